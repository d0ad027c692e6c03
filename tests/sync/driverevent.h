#pragma once

// The run of one event in the test drivers that tests kill mid-batch.

#include "sync/events/mabstractevent.h"
#include "sync/events/msynceventqueue.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

namespace SyncTest {

// A test driver's run of one event: prints "started <count>", then "done
// <count>" when the queue reports it finished, and quits the application;
// 0 when the event succeeded, 1 when not, 3 after ten minutes.
inline int runDriverEvent(QCoreApplication &app,
                          MSync::MSyncEventQueue &queue,
                          MSync::MAbstractEvent *event,
                          int count)
{
    int code = 1;
    QObject::connect(&queue,
                     &MSync::MSyncEventQueue::eventFinished,
                     &app,
                     [&](MSync::MAbstractEvent *done) {
                         code = done->succeeded() ? 0 : 1;
                         std::printf("done %d\n", count);
                         std::fflush(stdout);
                         delete done;
                         app.quit();
                     });
    queue.addEvent(event);
    std::printf("started %d\n", count);
    std::fflush(stdout);
    // Bounded: the test waits less than this.
    QTimer::singleShot(10 * 60 * 1000, &app, [&app] { app.exit(3); });
    const int result = app.exec();
    return result != 0 ? result : code;
}

} // namespace SyncTest
