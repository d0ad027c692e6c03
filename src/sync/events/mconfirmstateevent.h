#pragma once

#include "sync/events/mabstractevent.h"

namespace MSync {

// The full reconciliation of the sync folder with the service (type 12).
// So far the least one the queue's reset needs: it carries the uuid of the
// notification it confirms, completes on the next turn of the event loop
// without doing anything and reports no success, so the manager treats it
// as a failed confirmation. Sync thread only. Log tag "MCONF".
class MConfirmStateEvent : public MAbstractEvent
{
    Q_OBJECT

public:
    explicit MConfirmStateEvent(const MUuid &uuid, QObject *parent = nullptr);

    bool start() override;
    // Sets the aborted mark; the event still completes (false).
    bool abortEvent() override;
    QString text() const override;
    int type() const override { return ConfirmStateEventType; }
    bool isLocal() const override { return false; }
    MUuid notificationUuid() const override { return m_uuid; }
    bool succeeded() const override { return false; }

    // The queue's questions while the confirmation runs: whether one of its
    // delete-path follow-ups holds the remote path, and whether its upload
    // follow-up covers the local path. No follow-ups yet: false.
    bool holdsDeletePath(const QString &remotePath) const;
    bool uploadCovers(const QString &path) const;

private:
    MUuid m_uuid;
};

} // namespace MSync
