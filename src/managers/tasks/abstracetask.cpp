/*
 * Keeps the run-once rule: started is set before onStart is called, so a nested or repeated run
 * does nothing.
 */
#include "managers/tasks/abstracetask.h"

#include "managers/tasks/db.h"

abstracetask::abstracetask(qint32 taskKind)
    : kind(taskKind)
{}

abstracetask::~abstracetask() = default;

void abstracetask::run()
{
    if (started)
        return;
    started = true;
    if (onStart)
        onStart();
}

void abstracetask::setError(const Error &taskError)
{
    error = taskError;
}
