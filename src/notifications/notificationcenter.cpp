#include "notifications/notificationcenter.h"

#include "foundation/timeutils.h"

#include <QCoreApplication>
#include <QMutexLocker>
#include <QTimerEvent>

namespace notifications {

notification::notification(int subkindValue, int kindValue, Count countValue, click_action onClick)
    : subkind(subkindValue)
    , count(countValue)
    , kind(kindValue)
    , action(std::move(onClick))
{}

notification::notification(int subkindValue,
                           const QString &userName,
                           const QString &folderName,
                           click_action onClick)
    : subkind(subkindValue)
    , user(userName)
    , folder(folderName)
    , kind(3)
    , action(std::move(onClick))
{}

bool notification::isLike(const notification &other) const
{
    if (kind != other.kind || subkind != other.subkind)
        return false;
    return kind != 3 || (folder == other.folder && user == other.user);
}

namespace {

// Run by the application object's destructor while Qt is still whole.
void stopCentre()
{
    notificationcenter::instance()->stop();
}

} // namespace

std::shared_ptr<notificationcenter> notificationcenter::instance()
{
    // Made once, thread-safe, released at the end of the process.
    static const std::shared_ptr<notificationcenter> centre(new notificationcenter);
    return centre;
}

namespace {

// Makes the centre during static initialisation, on the main thread, so that
// it lives on the thread that becomes the GUI thread whoever posts first.
const std::shared_ptr<notificationcenter> s_madeAtStart = notificationcenter::instance();

} // namespace

void notificationcenter::setHandler(handler_func handler)
{
    QMutexLocker lock(&m_mutex);
    m_handler = std::move(handler);
    if (!m_timerId)
        m_timerId = startTimer(TickMs, Qt::CoarseTimer);
    // Once for each application object: its destructor runs the routines.
    qRemovePostRoutine(stopCentre);
    qAddPostRoutine(stopCentre);
}

void notificationcenter::stop()
{
    int timerId = 0;
    handler_func dropped;
    {
        QMutexLocker lock(&m_mutex);
        std::swap(timerId, m_timerId);
        dropped.swap(m_handler);
    }
    if (timerId)
        killTimer(timerId);
}

void notificationcenter::setClock(clock_func clock)
{
    QMutexLocker lock(&m_mutex);
    m_clock = std::move(clock);
}

qint64 notificationcenter::nowLocked() const
{
    return m_clock ? m_clock() : current_msecs_since_epoch();
}

void notificationcenter::add(std::shared_ptr<notification> item)
{
    if (!item)
        return;
    // Merged notifications are freed after the lock is released.
    std::vector<std::shared_ptr<notification>> merged;
    QMutexLocker lock(&m_mutex);
    // Like entries leave the list and their counts go to the newest; the
    // others keep their order.
    size_t kept = 0;
    for (size_t at = 0; at < m_entries.size(); ++at) {
        Entry &entry = m_entries[at];
        if (entry.value->isLike(*item)) {
            // The same notification posted again is not counted twice.
            if (entry.value != item)
                item->count += entry.value->count;
            merged.push_back(std::move(entry.value));
            continue;
        }
        if (kept != at)
            m_entries[kept] = std::move(entry);
        ++kept;
    }
    m_entries.resize(kept);
    m_entries.push_back(Entry{nowLocked(), std::move(item)});
}

QVector<std::shared_ptr<notification>> notificationcenter::pending() const
{
    QMutexLocker lock(&m_mutex);
    QVector<std::shared_ptr<notification>> items;
    items.reserve(int(m_entries.size()));
    for (const Entry &entry : m_entries)
        items.append(entry.value);
    return items;
}

void notificationcenter::deliverDue()
{
    handOn(false);
}

void notificationcenter::deliver()
{
    handOn(true);
}

void notificationcenter::handOn(bool everything)
{
    std::vector<Entry> due;
    handler_func handler;
    {
        QMutexLocker lock(&m_mutex);
        if (!m_handler)
            return;
        handler = m_handler;
        const qint64 now = nowLocked();
        std::vector<Entry> waiting;
        for (Entry &entry : m_entries) {
            if (everything || entry.timeMs + QuietMs < now)
                due.push_back(std::move(entry));
            else
                waiting.push_back(std::move(entry));
        }
        m_entries.swap(waiting);
    }
    for (const Entry &entry : due)
        handler(entry.value);
}

void notificationcenter::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == m_timerId)
        deliverDue();
    else
        QObject::timerEvent(event);
}

void post(std::shared_ptr<notification> item)
{
    notificationcenter::instance()->add(std::move(item));
}

} // namespace notifications
