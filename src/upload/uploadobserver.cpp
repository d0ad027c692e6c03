/*
 * Keeps two separate tallies: completed and total counts per tag, and the latest state of each
 * observed path under a numeric id. Changes go out as signals, which observer forwards to its
 * callbacks. A tag must enter through add_total before completions or failures alter its counts,
 * and a path through observe before update accepts it. Once the pairs of all tags match and at
 * least one file is done, the whole round is announced and the counts return to zero.
 */
#include "upload/uploadobserver.h"

#include "foundation/log/logger.h"

namespace mupl {

namespace {

const Log::LoggerRef uploadObserverLog("observer");

// A pair of two zero counts is complete too, so a tag with nothing left in it does not hold up the
// others.
bool isComplete(const std::pair<Count, Count> &counts)
{
    return counts.first == counts.second;
}

} // namespace

// Qt needs these types registered to carry them through queued connections, as between threads.
// Both constructors call this; registering a type again is harmless.
void register_types()
{
    Count::registerMetaTypes();
    qRegisterMetaType<mupl::Action>("mupl::Action");
    qRegisterMetaType<mupl::tag_t>("mupl::tag_t");
    qRegisterMetaType<mupl::upload_id_t>("mupl::upload_id_t");
    qRegisterMetaType<mupl::config>("mupl::config");
    qRegisterMetaType<std::shared_ptr<mupl::uploadrequest>>();
}

uploadobserver::uploadobserver()
    : m_counts(std::make_shared<bytagcount>())
{
    register_types();
}

std::pair<Count, Count> uploadobserver::sums() const
{
    std::pair<Count, Count> total;
    for (const auto &counts : *m_counts) {
        total.first += counts.first;
        total.second += counts.second;
    }
    return total;
}

void uploadobserver::emitSums()
{
    const auto total = sums();
    emit counts(total.first, total.second);
}

bool uploadobserver::allDone()
{
    for (const auto &counts : *m_counts) {
        if (!isComplete(counts))
            return false;
    }
    const Count done = sums().first;
    // After a reset all pairs are 0 of 0 and pass the loop above; without this test the next
    // remove would announce completion again.
    if (done.files == 0)
        return false;
    MLOG_TRACE(uploadObserverLog, QStringLiteral("COMPLETED %1").arg(done.toString()));
    emit completed(done);
    emit counts(Count(), Count());
    // The tags stay as keys with zero counts, so they remain known to later calls. Returning true
    // tells the caller not to emit the sums again.
    for (auto &counts : *m_counts)
        counts = {Count(), Count()};
    m_stored.clear();
    return true;
}

void uploadobserver::add_total(tag_t tag, const Count &count)
{
    auto it = m_counts->find(tag);
    if (it == m_counts->end())
        it = m_counts->insert(tag, {Count(), count});
    else
        it->second += count;
    // Copied before emitting, so the tags signal carries this call's values even if a directly
    // connected slot changes the map.
    const auto tagCounts = *it;
    emitSums();
    emit tags(tag, tagCounts.first, tagCounts.second);
}

void uploadobserver::observe(const QString &path, Action action, qint64 size)
{
    const auto known = m_idByPath.constFind(path);
    if (known == m_idByPath.constEnd()) {
        // Ids only grow: a path removed and observed again gets a new one.
        const int id = ++m_lastId;
        auto observation = std::make_shared<Observation>();
        observation->path = path;
        observation->id = id;
        observation->action = action;
        observation->total = size;
        m_idByPath.insert(path, id);
        m_observations.insert(id, observation);
        emit added(id, path, action, size);
        return;
    }
    const auto observation = m_observations.value(*known);
    if (observation && observation->total - size != 0)
        MLOG_TRACE(uploadObserverLog,
                   QStringLiteral("size-update %1bytes for [%2]")
                       .arg(observation->total - size)
                       .arg(path));
    // Under a different action this restarts the path's progress at 0.
    update(path, action, 0, size);
}

void uploadobserver::update(const QString &path, Action action, qint64 completed, qint64 total)
{
    const auto known = m_idByPath.constFind(path);
    if (known == m_idByPath.constEnd()) {
        MLOG_WARN(uploadObserverLog, QStringLiteral("invalid update [%1]").arg(path));
        return;
    }
    const auto observation = m_observations.value(*known);
    if (!observation) {
        MLOG_WARN(uploadObserverLog, QStringLiteral("invalid obs [%1] [%2]").arg(*known).arg(path));
        return;
    }
    // Progress never goes backwards within one action.
    if (action == observation->action && completed < observation->completed)
        return;
    observation->action = action;
    observation->total = total;
    observation->completed = completed;
    emit updated(observation->id, action, completed, total);
}

// For a tag that add_total never entered, no count changes, yet tagDone stays true and
// completed_tag still goes out with an empty count.
void uploadobserver::count_completed(tag_t tag, const Count &count, bool stored)
{
    auto it = m_counts->find(tag);
    const bool known = it != m_counts->end();
    if (known) {
        it->first += count;
        if (stored)
            m_stored[tag] += count;
    }
    emitSums();
    bool tagDone = true;
    if (known) {
        const auto tagCounts = it.value();
        emit tags(tag, tagCounts.first, tagCounts.second);
        tagDone = isComplete(tagCounts);
    }
    if (tagDone) {
        emit tags(tag, Count(), Count());
        // What was sent, not what was asked for: a backup whose files the
        // service held already (a drive back with nothing changed) stored
        // nothing, and a tag completed twice before everything was done
        // counts each file once.
        emit completed_tag(tag, m_stored.take(tag));
    }
    if (!allDone())
        emitSums();
}

// With 4 of 5 files completed, one failure makes it 4 of 4, which can finish the round. If the
// only file fails, 0 of 0 remains and no completion is announced.
void uploadobserver::count_failed(tag_t tag, const Count &count)
{
    auto it = m_counts->find(tag);
    if (it != m_counts->end()) {
        // A failed file leaves the total instead of counting as completed.
        it->second.files -= count.files;
        it->second.bytes -= count.bytes;
        const auto tagCounts = it.value();
        emit tags(tag, tagCounts.first, tagCounts.second);
    }
    if (!allDone())
        emitSums();
}

void uploadobserver::remove(const QString &path)
{
    const auto known = m_idByPath.constFind(path);
    if (known == m_idByPath.constEnd())
        return;
    // The id is copied first because erasing the entry invalidates the iterator. The tag counts
    // are not touched.
    const int id = *known;
    m_idByPath.erase(known);
    m_observations.remove(id);
    emit removed(id);
    if (!allDone())
        emitSums();
}

namespace {

// Shared do-nothing callbacks, copied into every new observer.
const auto noAdded =
    std::function<void(int, QString, Action, qint64)>([](int, QString, Action, qint64) {});
const auto noUpdated =
    std::function<void(int, Action, qint64, qint64)>([](int, Action, qint64, qint64) {});
const auto noRemoved = std::function<void(int)>([](int) {});
const auto noCounts = std::function<void(Count, Count)>([](Count, Count) {});
const auto noTags = std::function<void(int, Count, Count)>([](int, Count, Count) {});

} // namespace

// The do-nothing defaults let the forwarding slots call their callbacks unchecked; an empty
// std::function would throw. A null source leaves an observer that receives nothing.
observer::observer(const std::shared_ptr<uploadobserver> &source)
    : on_added(noAdded)
    , on_updated(noUpdated)
    , on_removed(noRemoved)
    , on_counts(noCounts)
    , on_tags(noTags)
{
    register_types();
    if (!source)
        return;
    const uploadobserver *from = source.get();
    // The completed slot listens to completed_tag, which fires per tag, not to the signal that
    // ends the whole round.
    m_connections.push_back(
        connect(from, &uploadobserver::completed_tag, this, &observer::completed));
    m_connections.push_back(connect(from, &uploadobserver::tags, this, &observer::tags));
    m_connections.push_back(connect(from, &uploadobserver::counts, this, &observer::counts));
    m_connections.push_back(connect(from, &uploadobserver::added, this, &observer::added));
    m_connections.push_back(connect(from, &uploadobserver::updated, this, &observer::updated));
    m_connections.push_back(connect(from, &uploadobserver::removed, this, &observer::removed));
}

// Disconnecting here stops delivery before the callback members are destroyed; the QObject base
// would do it only afterwards.
observer::~observer()
{
    for (const auto &connection : m_connections)
        disconnect(connection);
}

void observer::tags(tag_t t, Count completedCount, Count total)
{
    on_tags(t, completedCount, total);
}

void observer::counts(Count completedCount, Count total)
{
    on_counts(completedCount, total);
}

void observer::added(upload_id_t id, QString path, Action action, qint64 size)
{
    on_added(id, path, action, size);
}

// The byte count is the position reached within the action, not an increment since the last call.
void observer::updated(upload_id_t id, Action action, qint64 completedBytes, qint64 total)
{
    on_updated(id, action, completedBytes, total);
}

void observer::removed(upload_id_t id)
{
    on_removed(id);
}

} // namespace mupl
