#pragma once

// Runs a sync event as the queue does and waits for its end.

#include "sync/events/mabstractevent.h"

#include <QSignalSpy>
#include <QTest>

namespace SyncTest {

// validate, mayStart, start, then the one eventCompleted (waited for up to
// 20 s, and a little longer so that a second one would show). False when
// the queue would have skipped the event or it did not end exactly once.
inline bool runEvent(MSync::MAbstractEvent &event)
{
    if (!event.validate() || !event.mayStart())
        return false;
    QSignalSpy completed(&event, &MSync::MAbstractEvent::eventCompleted);
    if (!event.start())
        return false;
    if (completed.isEmpty() && !completed.wait(20000))
        return false;
    QTest::qWait(20);
    return completed.count() == 1;
}

} // namespace SyncTest
