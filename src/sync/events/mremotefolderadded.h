#pragma once

#include "sync/events/mabstractevent.h"

#include <QString>

namespace MNote {
class MNotification;
}

namespace MSync {

// Creates locally a folder that appeared on the service (type 9): the
// folder cache makes it on disk, in the table and in the cache, unless it
// is there and cached already. A remote path without a local form (outside
// the sync area, or with an empty, "." or ".." section) fails and creates
// nothing. Always leaves one kind-9 notice. Sync thread only. Log tag "MRFA".
class MRemoteFolderAdded : public MAbstractEvent
{
    Q_OBJECT

public:
    explicit MRemoteFolderAdded(const MNote::MNotification &notification,
                                QObject *parent = nullptr);
    MRemoteFolderAdded(const QString &remotePath, const MUuid &uuid, QObject *parent = nullptr);
    // The folder made at localPath: remotePath's local path, or a spelling
    // of it the disk no longer shows (the recorded one of a folder gone
    // from disk).
    MRemoteFolderAdded(const QString &remotePath,
                       const QString &localPath,
                       const MUuid &uuid,
                       QObject *parent = nullptr);

    bool start() override;
    bool abortEvent() override;
    QString text() const override;
    int type() const override { return RemoteFolderAddedEventType; }
    bool isLocal() const override { return false; }
    MUuid notificationUuid() const override { return m_uuid; }
    bool succeeded() const override { return m_succeeded; }

public slots:
    void startDelayed();

private:
    QString m_remotePath;
    QString m_localPath;
    MUuid m_uuid;
    bool m_succeeded = false;
};

} // namespace MSync
