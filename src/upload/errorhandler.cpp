/*
 * Holds failed upload requests for a while and hands them back for another try. A claimed request
 * waits in m_delayed until take_handled finds it due; abort and aborttag move it to m_cleared with
 * a Cancelled error instead. Both ways out lead through take_handled, so a cancelled request too
 * comes back only at the next such call.
 */
#include "upload/errorhandler.h"

#include <QDateTime>

#include <algorithm>

namespace mupl {

void error_handler::ended(const std::shared_ptr<uploadrequest> &, const Error &) {}

delay_error_handler::delay_error_handler(clock_t clock)
    : m_clock(std::move(clock))
{}

qint64 delay_error_handler::now() const
{
    return m_clock ? m_clock() : QDateTime::currentMSecsSinceEpoch();
}

error_handler::outcome delay_error_handler::handle(std::shared_ptr<uploadrequest> request,
                                                   Error error)
{
    if (!request || request->attempts > MaxAttempts)
        return {};
    // The wait is linear in the attempts: at attempt 3, changed data waits 30000 ms and a time-out
    // 15000 ms. Other errors stay unclaimed.
    qint64 perAttempt = 0;
    if (error.type() == Error::DataChanged)
        perAttempt = 10000;
    else if (error.type() == Error::Timeout)
        perAttempt = 5000;
    else
        return {};
    auto entry = std::make_shared<delayed>();
    entry->due = now() + perAttempt * qint64(request->attempts);
    entry->request = std::move(request);
    m_delayed.push_back(std::move(entry));
    return {true, Waiting};
}

std::vector<std::shared_ptr<handled_error>> delay_error_handler::take_handled()
{
    std::vector<std::shared_ptr<handled_error>> result;
    result.swap(m_cleared);
    const qint64 current = now();
    // Waiting entries move to the front and due ones behind them, both in arrival order. An entry
    // due exactly now still waits for a later call.
    auto due =
        std::stable_partition(m_delayed.begin(), m_delayed.end(), [current](const auto &entry) {
            return entry->due >= current;
        });
    for (auto it = due; it != m_delayed.end(); ++it)
        result.push_back(std::make_shared<handled_error>((*it)->request));
    m_delayed.erase(due, m_delayed.end());
    return result;
}

bool delay_error_handler::abort(upload_id_t id)
{
    auto found = std::find_if(m_delayed.begin(), m_delayed.end(), [id](const auto &entry) {
        return entry->request->id == id;
    });
    if (found == m_delayed.end())
        return false;
    // Built before the erase below, which invalidates found.
    m_cleared.push_back(
        std::make_shared<handled_error>((*found)->request, Error(Error::Cancelled, QString())));
    m_delayed.erase(found);
    return true;
}

int delay_error_handler::aborttag(tag_t tag)
{
    int count = 0;
    // A partition, not remove_if: the dropped entries must still be readable behind kept.
    auto kept = std::stable_partition(m_delayed.begin(), m_delayed.end(), [tag](const auto &e) {
        return e->request->data->tag != tag;
    });
    for (auto it = kept; it != m_delayed.end(); ++it, ++count)
        m_cleared.push_back(
            std::make_shared<handled_error>((*it)->request, Error(Error::Cancelled, QString())));
    m_delayed.erase(kept, m_delayed.end());
    return count;
}

QString delay_error_handler::name() const
{
    return QStringLiteral("delay_error_handler");
}

} // namespace mupl
