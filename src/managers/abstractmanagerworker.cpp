#include "managers/abstractmanagerworker.h"

#include "foundation/log/logger.h"
#include "foundation/platform/crashhandler.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>

namespace {
const Log::LoggerRef abstractManagerWorkerLog("AbstractManagerWorker");
}

AbstractManagerWorker::AbstractManagerWorker()
{
    qRegisterMetaType<AbstractManagerWorker::WorkerErrors>("AbstractManagerWorker::WorkerErrors");
    moveToThread(this);
    // Direct: runs in the ending thread, before anyone may delete the object.
    connect(this,
            &QThread::finished,
            this,
            &AbstractManagerWorker::threadFinished,
            Qt::DirectConnection);
}

AbstractManagerWorker::~AbstractManagerWorker()
{
    if (isRunning()) {
        // The owner stops the worker before deleting it; this only keeps the
        // process alive when it did not.
        MLOG_ERROR(abstractManagerWorkerLog,
                   QStringLiteral("%1 destroyed while its thread runs").arg(objectName()));
        {
            QMutexLocker locker(&m_stateMutex);
            m_keepRunning = false;
            m_immediate = true;
        }
        quit();
        wait(QDeadlineTimer(m_immediateStopLimit));
    }
}

void AbstractManagerWorker::start()
{
    QMutexLocker locker(&m_stateMutex);
    m_immediate = false;
    if (m_state == Running)
        return;
    m_keepRunning = true;
    m_state = Running;
    m_stopResult = StoppedGracefully;
    if (objectName().isEmpty())
        setObjectName(QString::fromLatin1(metaObject()->className()));
    QThread::start(QThread::InheritPriority);
}

void AbstractManagerWorker::deleteWhenFinished()
{
    int immediateLimit = 0;
    bool loopEnded = false;
    {
        QMutexLocker locker(&m_stateMutex);
        immediateLimit = m_immediateStopLimit;
        loopEnded = m_state == Stopped;
    }
    // A run past its loop is only ending: not worth detaching.
    if (loopEnded)
        wait(QDeadlineTimer(immediateLimit));
    {
        // isRunning turns false when the thread's end begins, before its
        // finished(): threadFinished then sees the flag set here, or none.
        QMutexLocker locker(&m_detachMutex);
        if (isRunning()) {
            m_detached = true;
            locker.unlock();
            MLOG_ERROR(abstractManagerWorkerLog,
                       QStringLiteral("%1: its thread still runs; detached, deleted when it ends")
                           .arg(objectName()));
            return;
        }
    }
    // Never started, or ending: wait covers the last steps of its end.
    wait();
    delete this;
}

void AbstractManagerWorker::threadFinished()
{
    {
        QMutexLocker locker(&m_detachMutex);
        if (!m_detached)
            return;
    }
    MLOG_WARN(abstractManagerWorkerLog,
              QStringLiteral("%1: detached thread ended").arg(objectName()));
    QCoreApplication *application = QCoreApplication::instance();
    if (!application)
        return; // the process is ending: nothing would run the deletion
    // Deleted from another thread: ~QThread waits for the rest of this end.
    QMetaObject::invokeMethod(
        application,
        [this] { delete this; },
        Qt::QueuedConnection);
}

bool AbstractManagerWorker::stop(bool immediate)
{
    if (QThread::currentThread() == this) {
        MLOG_ERROR(abstractManagerWorkerLog,
                   QStringLiteral("%1 asked to stop from its own thread").arg(objectName()));
        return false;
    }
    int gracefulLimit = 0;
    int immediateLimit = 0;
    {
        QMutexLocker locker(&m_stateMutex);
        if (m_state == Stopped) {
            m_stopResult = immediate ? StoppedImmediately : StoppedGracefully;
            return true;
        }
        m_immediate = immediate;
        m_keepRunning = false;
        gracefulLimit = m_gracefulStopLimit;
        immediateLimit = m_immediateStopLimit;
    }
    // Wakes the loop at once instead of at the next timer tick.
    postTick();
    bool ended = wait(QDeadlineTimer(immediate ? immediateLimit : gracefulLimit));
    bool endedImmediately = immediate;
    if (!ended && !immediate) {
        MLOG_WARN(abstractManagerWorkerLog,
                  QStringLiteral(
                      "%1: graceful stop not finished within %2 ms; stopping immediately")
                      .arg(objectName())
                      .arg(gracefulLimit));
        {
            QMutexLocker locker(&m_stateMutex);
            m_immediate = true;
        }
        postTick();
        ended = wait(QDeadlineTimer(immediateLimit));
        endedImmediately = true;
    }
    if (!ended) {
        MLOG_ERROR(abstractManagerWorkerLog,
                   QStringLiteral(
                       "%1: immediate stop not finished within %2 ms; its thread still runs")
                       .arg(objectName())
                       .arg(immediateLimit));
        return false;
    }
    QMutexLocker locker(&m_stateMutex);
    m_stopResult = endedImmediately ? StoppedImmediately : StoppedGracefully;
    return true;
}

bool AbstractManagerWorker::isImmediateStop() const
{
    QMutexLocker locker(&m_stateMutex);
    return m_immediate;
}

AbstractManagerWorker::State AbstractManagerWorker::state() const
{
    QMutexLocker locker(&m_stateMutex);
    State current;
    current.state = m_state;
    current.stopResult = m_stopResult;
    return current;
}

void AbstractManagerWorker::setStopLimits(int gracefulMsecs, int immediateMsecs)
{
    QMutexLocker locker(&m_stateMutex);
    m_gracefulStopLimit = gracefulMsecs;
    m_immediateStopLimit = immediateMsecs;
}

int AbstractManagerWorker::tuningValue() const
{
    QMutexLocker locker(&m_stateMutex);
    return m_tuningValue;
}

void AbstractManagerWorker::setTuningValue(int value)
{
    QMutexLocker locker(&m_stateMutex);
    m_tuningValue = value;
}

bool AbstractManagerWorker::isWorking() const
{
    QMutexLocker locker(&m_stateMutex);
    return m_phase == Working;
}

bool AbstractManagerWorker::keepRunning() const
{
    QMutexLocker locker(&m_stateMutex);
    return m_keepRunning;
}

void AbstractManagerWorker::tick()
{
    bool keepRunning = false;
    bool immediate = false;
    int phase = Working;
    {
        QMutexLocker locker(&m_stateMutex);
        keepRunning = m_keepRunning;
        immediate = m_immediate;
        phase = m_phase;
    }
    switch (phase) {
    case GracefulStopping:
        if (immediate) // the graceful stop took too long
            endLoopImmediately();
        else if (gracefulStopDone())
            endLoop(GracefulStopDone);
        return;
    case ImmediateStopDone:
    case GracefulStopDone:
        return; // ticks already queued while the loop ends
    default:
        break;
    }
    if (keepRunning) {
        workStep();
    } else if (immediate) {
        endLoopImmediately();
    } else {
        beginGracefulStop();
        QMutexLocker locker(&m_stateMutex);
        m_phase = GracefulStopping;
    }
}

void AbstractManagerWorker::run()
{
    install_thread_crash_stack();
    // Made and deleted on this thread, the only one that touches it.
    QTimer tickTimer;
    // Precise: each tick is one wake-up at its 250 ms. Qt's default coarse
    // kind lets a tick come a little early and wakes the thread a second
    // time for it, and nine workers ticking that way cost an idle program
    // twice the CPU time of their plain wake-ups.
    tickTimer.setTimerType(Qt::PreciseTimer);
    connect(&tickTimer, &QTimer::timeout, this, &AbstractManagerWorker::tick);
    m_tickTimer = &tickTimer;
    init();
    for (;;) {
        exec_loop();
        QMutexLocker locker(&m_stateMutex);
        if (!m_keepRunning)
            break;
    }
    cleanup();
    m_tickTimer = nullptr;
    QMutexLocker locker(&m_stateMutex);
    m_state = Stopped;
}

void AbstractManagerWorker::exec_loop()
{
    if (m_tickTimer->isActive())
        m_tickTimer->stop();
    m_tickTimer->start(WorkInterval);
    {
        QMutexLocker locker(&m_stateMutex);
        m_phase = Working;
    }
    exec();
    m_tickTimer->stop();
}

void AbstractManagerWorker::postTick()
{
    QMetaObject::invokeMethod(this, &AbstractManagerWorker::tick, Qt::QueuedConnection);
}

void AbstractManagerWorker::endLoopImmediately()
{
    immediateStop();
    endLoop(ImmediateStopDone);
}

void AbstractManagerWorker::endLoop(int phase)
{
    {
        QMutexLocker locker(&m_stateMutex);
        m_phase = phase;
    }
    exit(0);
}
