#pragma once

#include "foundation/error.h"

#include <functional>
#include <memory>
#include <vector>

class db;

// The base of the tasks the service asks the client to carry out. A task is
// created, driven and dropped by the server-task worker, on the worker's
// thread: the worker sets the three callbacks, calls run every work step
// (the first run asks for the task's input through onStart) and drops the
// task once it has called onDone.
class abstracetask
{
public:
    enum Kind {
        ConfirmKind = 0,
        ReuploadKind = 1,
    };

    explicit abstracetask(qint32 taskKind);
    virtual ~abstracetask();

    abstracetask(const abstracetask &) = delete;
    abstracetask &operator=(const abstracetask &) = delete;

    // Only the first call acts: it marks the task started and calls onStart.
    virtual void run();
    // The error the task finishes with.
    virtual void setError(const Error &taskError);

    const qint32 kind;
    bool started = false;
    // The databases to search, in search order.
    std::vector<std::shared_ptr<db>> databases;
    // Called once when the task has finished.
    std::function<void(Error)> onDone;
    // Polled by long work; answers false until the worker sets its own.
    std::function<bool()> isCancelled = [] {
        return false;
    };
    Error error;
    // Called by the first run.
    std::function<void()> onStart;
};
