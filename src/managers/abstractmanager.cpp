/*
 * Ties a manager's life to that of its worker thread. start and stop forward to the worker and
 * announce the outcome by signal, while a timer drives purge and then managerTick. The worker
 * reports back on two paths, its destruction and its fatal failure, and both mark the manager
 * failed. One mutex guards the worker pointer and the two flags; it is released before a signal is
 * emitted or the worker is called, so a slot or a blocking stop can use the accessors without a
 * deadlock.
 */
#include "managers/abstractmanager.h"

#include "foundation/log/logger.h"


namespace {
const Log::LoggerRef abstractManagerLog("AbstractManager");
}

AbstractManager::AbstractManager(AbstractManagerWorker *worker, QObject *parent)
    : PublishSubscribe(parent)
    , m_timer(this)
    , m_worker(worker)
{
    connect(&m_timer, &QTimer::timeout, this, &AbstractManager::tick);
    if (m_worker) {
        // Direct: the pointer is forgotten in the thread that deletes the
        // worker, before anyone can use it again.
        connect(m_worker,
                &QObject::destroyed,
                this,
                &AbstractManager::workerDied,
                Qt::DirectConnection);
        connect(m_worker,
                &AbstractManagerWorker::workerFailure,
                this,
                &AbstractManager::workerFailure);
    }
    m_timer.start(TickInterval);
}

AbstractManager::~AbstractManager()
{
    AbstractManagerWorker *worker = nullptr;
    {
        // Takes the pointer out under the lock and works on it outside, because stop below can
        // block for the worker's whole immediate limit, 5000 ms by default.
        QMutexLocker locker(&m_mutex);
        worker = m_worker;
        m_worker = nullptr;
    }
    if (!worker)
        return;
    // Deleting the worker emits destroyed, and the direct connection would then report this
    // intended deletion as a lost worker.
    disconnect(worker, &QObject::destroyed, this, &AbstractManager::workerDied);
    if (worker->state().state == AbstractManagerWorker::Running) {
        MLOG_WARN(abstractManagerLog,
                  QStringLiteral("%1 destroyed with its worker running; stopping it")
                      .arg(metaObject()->className()));
        worker->stop(true);
    }
    // A thread that outlasted the stop limits is detached, never destroyed running.
    worker->deleteWhenFinished();
}

void AbstractManager::start()
{
    preStart();
    if (AbstractManagerWorker *current = worker())
        current->start();
    {
        QMutexLocker locker(&m_mutex);
        m_running = true;
    }
    emit started();
}

void AbstractManager::stop(bool immediate)
{
    if (AbstractManagerWorker *current = worker())
        current->stop(immediate);
    postStop();
    emit stopped();
}

AbstractManagerWorker::State AbstractManager::workerState() const
{
    if (AbstractManagerWorker *current = worker())
        return current->state();
    // 0 is neither Running (1) nor Stopped (3), so a caller can tell a missing worker from a
    // stopped one.
    AbstractManagerWorker::State none;
    none.state = 0;
    none.stopResult = 0;
    return none;
}

AbstractManagerWorker *AbstractManager::worker() const
{
    QMutexLocker locker(&m_mutex);
    return m_worker;
}

bool AbstractManager::isRunning() const
{
    QMutexLocker locker(&m_mutex);
    return m_running;
}

void AbstractManager::setRunning(bool running)
{
    QMutexLocker locker(&m_mutex);
    m_running = running;
}

bool AbstractManager::hasFailed() const
{
    QMutexLocker locker(&m_mutex);
    return m_failed;
}

void AbstractManager::workerDied()
{
    {
        QMutexLocker locker(&m_mutex);
        m_failed = true;
        m_worker = nullptr;
    }
    MLOG_ERROR(abstractManagerLog,
               QStringLiteral("%1 lost its worker").arg(metaObject()->className()));
    emit unrecoverableError();
}

void AbstractManager::tick()
{
    purge();
    managerTick();
}

void AbstractManager::workerFailure(AbstractManagerWorker::WorkerErrors error)
{
    // Any other number is ignored: it neither sets the failed flag nor emits a signal.
    if (error != AbstractManagerWorker::FatalError)
        return;
    {
        QMutexLocker locker(&m_mutex);
        m_failed = true;
    }
    MLOG_ERROR(abstractManagerLog,
               QStringLiteral("The worker of %1 failed").arg(metaObject()->className()));
    emit unrecoverableError();
}
