#pragma once

#include "sync/events/mabstractevent.h"

namespace MSync {

// The event that does nothing (type 16): it carries the uuid of a push
// notification that needs no work through the queue, so that the queue's
// completion still advances the last confirmed notification. The manager
// folds further such notifications into the one already waiting
// (updateUuid). Completes on the next turn of the event loop; the queue
// announces no work for it. Sync thread only.
class MEmptyEvent : public MAbstractEvent
{
    Q_OBJECT

public:
    explicit MEmptyEvent(const MUuid &uuid, QObject *parent = nullptr);

    bool start() override;
    // Nothing to stop: false, and the event still completes.
    bool abortEvent() override { return false; }
    QString text() const override;
    int type() const override { return EmptyEventType; }
    bool isLocal() const override { return false; }
    MUuid notificationUuid() const override { return m_uuid; }
    bool succeeded() const override { return true; }

    // Keeps the uuid when it is newer than the held one (by its time stamp);
    // a null uuid changes nothing.
    void updateUuid(const MUuid &uuid);

private:
    MUuid m_uuid;
};

} // namespace MSync
