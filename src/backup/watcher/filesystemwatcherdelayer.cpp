#include "backup/watcher/filesystemwatcherdelayer.h"

#include "backup/watcher/watch.h"

#include <QPointer>
#include <QTimerEvent>

#include <chrono>

namespace {

// Hold times follow a monotonic clock: a step of the wall clock neither
// holds events back nor lets them out early.
qint64 steadyClockMsecs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

FilesystemWatcherDelayer::FilesystemWatcherDelayer(Watch *source, int waitMsecs)
    : m_source(source)
    , m_waitMsecs(qMax(0, waitMsecs))
{
    if (m_source)
        connect(m_source, &Watch::changed, this, &FilesystemWatcherDelayer::changedInternal);
}

FilesystemWatcherDelayer::~FilesystemWatcherDelayer() = default;

void FilesystemWatcherDelayer::changedInternal(const Event &event)
{
    m_queue.push_back({steadyClockMsecs(), event});
    if (m_timerId == -1)
        startTimerForFront();
}

void FilesystemWatcherDelayer::startTimerForFront()
{
    // Due once strictly older than the wait.
    const qint64 due = m_queue.front().receivedAt + m_waitMsecs + 1;
    const qint64 remaining = qMax<qint64>(0, due - steadyClockMsecs());
    m_timerId = startTimer(int(qMin<qint64>(remaining, m_waitMsecs + 1)), Qt::PreciseTimer);
}

void FilesystemWatcherDelayer::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_timerId)
        return;
    killTimer(m_timerId);
    m_timerId = -1;

    // A receiver may destroy this stage; then nothing more is delivered.
    const QPointer<FilesystemWatcherDelayer> alive(this);
    const qint64 now = steadyClockMsecs();
    while (!m_queue.empty() && now - m_queue.front().receivedAt > m_waitMsecs) {
        const Event due = std::move(m_queue.front().event);
        m_queue.pop_front();
        emit changed(due);
        if (!alive)
            return;
    }
    if (!m_queue.empty() && m_timerId == -1)
        startTimerForFront();
}
