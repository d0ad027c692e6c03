#pragma once

// The events an event queue reported finished, kept by a test bed for its
// test to read, and the waits on them.

#include "sync/events/mabstractevent.h"

#include <QTest>

#include <memory>
#include <vector>

namespace SyncTest {

using FinishedEvents = std::vector<std::unique_ptr<MSync::MAbstractEvent>>;

inline bool isFinished(const FinishedEvents &finished, const MSync::MAbstractEvent *event)
{
    for (const auto &done : finished) {
        if (done.get() == event)
            return true;
    }
    return false;
}

inline bool waitFinished(const FinishedEvents &finished,
                         const MSync::MAbstractEvent *event,
                         int timeoutMs)
{
    return QTest::qWaitFor([&] { return isFinished(finished, event); }, timeoutMs);
}

} // namespace SyncTest
