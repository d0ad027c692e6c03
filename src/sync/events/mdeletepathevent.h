#pragma once

#include "sync/events/mabstractevent.h"

namespace MSync {

// Applies in the sync folder a delete made on the service (type 6). So far
// the least one the queue needs: its remote path, the local path that path
// maps to (the queue keeps it as the recent delete when the event
// completes), its notification uuid. Its start deletes nothing yet and
// completes without success on the next turn of the event loop; a remote
// path outside the sync area is refused there with a WARN. Sync thread only.
// Log tag "MDELP".
class MDeletePathEvent : public MAbstractEvent
{
    Q_OBJECT

public:
    MDeletePathEvent(const QString &remotePath, const MUuid &uuid, QObject *parent = nullptr);

    bool start() override;
    // Sets the aborted mark; the event still completes (false).
    bool abortEvent() override;
    QString text() const override;
    int type() const override { return DeletePathEventType; }
    bool isLocal() const override { return false; }
    MUuid notificationUuid() const override { return m_uuid; }
    bool succeeded() const override { return false; }

    // The local form of the remote path, worked out on first use; empty when
    // the remote path lies outside the sync area.
    QString localPath() const;
    QString remotePath() const { return m_remotePath; }

private:
    MUuid m_uuid;
    mutable QString m_localPath;
    mutable bool m_localPathKnown = false;
    QString m_remotePath;
};

} // namespace MSync
