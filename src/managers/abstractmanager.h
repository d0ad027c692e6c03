#pragma once

#include "managers/abstractmanagerworker.h"
#include "managers/publishsubscribe.h"

#include <QMutex>
#include <QTimer>

// The base of every backup manager: a bus participant that lives on the
// backup thread, ticks every 5000 ms (purging the messages of its store that
// every subscriber has taken, then managerTick) from construction on, and
// owns one worker thread that does its slow work.
//
// start returns at once; stop blocks the backup thread until the worker
// thread has ended (within the worker's stop limits). A worker that is
// destroyed, or that reports a fatal failure, leaves the manager failed: it
// emits unrecoverableError and keeps ticking and handling bus messages.
class AbstractManager : public PublishSubscribe
{
    Q_OBJECT

public:
    static constexpr int TickInterval = 5000;

    // Takes ownership of the worker, which may be null.
    explicit AbstractManager(AbstractManagerWorker *worker, QObject *parent = nullptr);
    // Stops a worker that still runs, then deletes it; a worker whose thread
    // outlasts the stop limits is detached instead (deleteWhenFinished).
    ~AbstractManager() override;

    // preStart, start the worker, mark running, emit started.
    virtual void start();
    // Stop the worker (blocking), postStop, emit stopped. Does not clear
    // the running flag.
    virtual void stop(bool immediate);

    // The worker's run state and last stop result; 0 and 0 without a worker.
    AbstractManagerWorker::State workerState() const;
    AbstractManagerWorker *worker() const;

    bool isRunning() const;
    // Cleared for every manager by one kind of emergency stop.
    void setRunning(bool running);
    // The worker died or reported a fatal failure.
    bool hasFailed() const;

signals:
    void recoverableError();
    void unrecoverableError();
    void started();
    void stopped();
    void paused();
    void resumed();

public slots:
    void workerDied();
    void tick();
    void workerFailure(AbstractManagerWorker::WorkerErrors error);

protected:
    // Called by start before the worker starts.
    virtual void preStart() {}
    // Called by stop after the worker stopped.
    virtual void postStop() {}
    // Called by every tick after the purge.
    virtual void managerTick() {}

private:
    mutable QMutex m_mutex; // guards m_running, m_worker and m_failed
    bool m_running = false;
    QTimer m_timer;
    AbstractManagerWorker *m_worker;
    bool m_failed = false;
};
