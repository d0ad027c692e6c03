/*
 * Lets one thread wait, with a time limit, for the arming result another thread hands over.
 */
#include "backup/watcher/watch.h"

#include <QDeadlineTimer>

bool WatchArming::wait(int msecs)
{
    QMutexLocker locker(&m_mutex);
    const QDeadlineTimer deadline(msecs);
    // Looped because a wait can wake without a signal; the fixed deadline keeps repeats from
    // extending the total time.
    while (!m_done) {
        if (!m_doneSignal.wait(&m_mutex, deadline))
            return m_done;
    }
    return true;
}

void WatchArming::armingDone(const Error &error)
{
    QMutexLocker locker(&m_mutex);
    m_error = error;
    m_done = true;
    m_doneSignal.wakeAll();
}

void WatchArming::reset()
{
    QMutexLocker locker(&m_mutex);
    m_done = false;
    m_error.clear();
}

Error WatchArming::error() const
{
    QMutexLocker locker(&m_mutex);
    return m_error;
}

Watch::Watch(int id, const QString &path, int recursive)
    : m_arming(std::make_shared<WatchArming>())
    , m_id(id)
    , m_path(path)
    , m_recursive(recursive)
{
    register_event_meta_type();
}
