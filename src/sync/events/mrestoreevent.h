#pragma once

#include "sync/events/mabstractevent.h"

namespace MSync {

// Brings a whole remote folder into the sync folder (type 8). So far the
// least one the queue needs: the folder's remote path, its local and
// relative parent paths and the notification uuid; its start completes
// without success on the next turn of the event loop (a remote path outside
// the sync area is refused there with a WARN), and it has no inner download
// whose files the queue's isDownloading could cancel. Sync thread only. Log
// tag "MRSE".
class MRestoreEvent : public MAbstractEvent
{
    Q_OBJECT

public:
    MRestoreEvent(const QString &remotePath, const MUuid &uuid, QObject *parent = nullptr);

    bool start() override;
    // Sets the aborted mark; the event still completes (false).
    bool abortEvent() override;
    QString text() const override;
    int type() const override { return RestoreEventType; }
    bool isLocal() const override { return false; }
    MUuid notificationUuid() const override { return m_uuid; }
    bool succeeded() const override { return false; }

    // Passed to the inner download; false without one.
    bool cancelUnder(const QString &folder);

private:
    QString m_localPath;
    QString m_remotePath;
    QString m_relativeParentPath;
    MUuid m_uuid;
};

} // namespace MSync
