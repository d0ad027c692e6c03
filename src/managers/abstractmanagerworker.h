#pragma once

#include <QMutex>
#include <QThread>

class QTimer;

// The worker thread of one backup manager. The object moves itself into the
// thread it runs, so its slots and its 250 ms work tick run there, in the
// thread's own event loop. Each tick runs one workStep while the worker runs.
//
// The manager (on the backup thread) owns the worker, starts it and stops it:
// an immediate stop ends the loop at the next tick; a graceful stop lets the
// subclass finish its in-flight work, polling gracefulStopDone every tick.
// stop blocks the caller until the thread has ended, at most for the stop
// limits: a graceful stop that does not finish in time becomes an immediate
// one. Long work steps poll isImmediateStop to abort early.
//
// A thread that outlasts both limits is never destroyed running: its owner
// hands the worker to deleteWhenFinished, which leaves it running detached
// (and logged) and deletes it on the application's thread once it ends.
//
// The run flags are guarded by an internal mutex; subclasses guard the
// queues and tables they share with their manager with dataMutex.
class AbstractManagerWorker : public QThread
{
    Q_OBJECT

public:
    // What a worker reports through workerFailure; the fixed type carries a
    // number this build does not name as it is.
    enum WorkerErrors : int {
        FatalError = 0, // the worker cannot go on; its manager fails
    };
    Q_ENUM(WorkerErrors)

    enum RunState {
        Running = 1,
        Stopped = 3,
    };
    // stopResult: 0 after a start or a graceful stop, 3 after an immediate one.
    enum StopResult {
        StoppedGracefully = 0,
        StoppedImmediately = 3,
    };
    struct State
    {
        int state = Stopped;
        int stopResult = StoppedGracefully;
    };

    static constexpr int WorkInterval = 250;
    static constexpr int DefaultGracefulStopLimit = 10000;
    static constexpr int DefaultImmediateStopLimit = 5000;

    AbstractManagerWorker();
    ~AbstractManagerWorker() override;

    // Starts the thread; on a running worker it only cancels a pending
    // immediate flag. Returns at once.
    void start();
    // Stops the worker and waits for its thread to end. Returns whether it
    // ended within the limits; a worker that was never started returns true
    // at once. Must not be called from the worker's own thread.
    bool stop(bool immediate);

    // How the owner lets go of the worker, from any thread but its own:
    // deletes it at once when its thread is not running; otherwise logs and
    // leaves the thread running detached, and the object is deleted on the
    // application's thread after the thread ends. Never blocks for long.
    void deleteWhenFinished();

    // Whether the pending stop is an immediate one.
    bool isImmediateStop() const;
    // The run state and the result of the last stop.
    State state() const;

    // How long stop waits for a graceful stop before it turns it into an
    // immediate one, and how long it then waits for the immediate stop.
    void setStopLimits(int gracefulMsecs, int immediateMsecs);

    // A value that belongs to the subclass (the bases never read it); 20 at
    // construction.
    int tuningValue() const;
    void setTuningValue(int value);

signals:
    // Raised by a worker that cannot go on.
    void workerFailure(AbstractManagerWorker::WorkerErrors error);

public slots:
    // The work tick: every 250 ms while the loop runs, and once on each stop.
    void tick();

protected:
    void run() override;
    // Runs in the worker thread when an immediate stop arrives.
    virtual void immediateStop() {}
    // Runs once in the worker thread when a graceful stop arrives.
    virtual void beginGracefulStop() {}
    // One unit of work, every tick while the worker runs.
    virtual void workStep() = 0;
    // Polled every tick during a graceful stop; true ends the loop.
    virtual bool gracefulStopDone() = 0;
    // Runs the thread's event loop with the work tick until it is quit.
    virtual void exec_loop();
    // The first and the last thing the thread does.
    virtual void init() {}
    virtual void cleanup() {}

    // Whether the loop is in its working phase (no stop under way).
    bool isWorking() const;
    // False from the moment a stop is requested, also in the middle of a
    // work step; long work polls it to end early.
    bool keepRunning() const;

    // For the subclass's own queues and tables; the bases never take it.
    QMutex &dataMutex() const { return m_dataMutex; }

private:
    enum Phase {
        Working = 1,
        GracefulStopping = 2,
        ImmediateStopDone = 3,
        GracefulStopDone = 4,
    };

    void postTick();
    void endLoopImmediately();
    void endLoop(int phase);
    // Runs in the ending thread, from QThread::finished.
    void threadFinished();

    mutable QMutex m_stateMutex; // guards the members up to m_tuningValue
    int m_state = Stopped;
    int m_stopResult = StoppedGracefully;
    bool m_keepRunning = false;
    bool m_immediate = false;
    int m_phase = Working;
    int m_gracefulStopLimit = DefaultGracefulStopLimit;
    int m_immediateStopLimit = DefaultImmediateStopLimit;
    int m_tuningValue = 20;

    // Guards m_detached. Its own mutex: threadFinished runs while QThread's
    // end holds up a start() that holds m_stateMutex.
    QMutex m_detachMutex;
    // Handed to deleteWhenFinished while its thread ran: deleted after its end.
    bool m_detached = false;

    mutable QMutex m_dataMutex;
    // Created by run on the worker thread, and deleted there when run ends.
    QTimer *m_tickTimer = nullptr;
};
