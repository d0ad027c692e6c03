#pragma once

#include "foundation/error.h"

#include <QMetaObject>

#include <utility>

namespace Mftp {

namespace Detail {

// Starts a task just made; a start that fails at once ends it with that error.
template<typename T>
T *startLaunched(T *task)
{
    const Error started = task->start();
    if (started.type() != Error::NoError) {
        task->setError(started);
        if (!task->isFinished())
            task->finish();
    }
    return task;
}

} // namespace Detail

// Creates a request task of class T (a NetworkRequest) on the calling thread
// and starts it. The caller owns the task: it connects to finished(int id),
// reads the task's results and error when it comes, and deletes the task.
//
// Every launched task ends with exactly one finished(id), always in a later
// event than this call: a start that fails at once stores its Error as the
// task's error and queues the end, so the owner hears of it like of any
// other. The calling thread must run an event loop.
template<typename T, typename... Args>
T *launch(Args &&...args)
{
    return Detail::startLaunched(new T(std::forward<Args>(args)...));
}

// As launch, the task taking the owner's id before it starts, so that every
// finished() it sends, a start that fails at once included, carries that id.
template<typename T, typename... Args>
T *launchWithId(int id, Args &&...args)
{
    T *task = new T(std::forward<Args>(args)...);
    task->setId(id);
    return Detail::startLaunched(task);
}

} // namespace Mftp
