#pragma once

#include "sync/core/eventfactory.h"

#include <functional>

namespace MSync {

class MAbstractEvent;

// The event factory of the program, installed at start-up: makes for each
// run of the sync engine its event queue, its file-system adapter and its
// shared-folder manager, and the events the sync manager queues itself (the
// confirmations, re-uploads). The block index's retry events are handed to
// the running engine through the deliver function (by default the running
// sync manager, which queues them or deletes them when busy). With no engine
// to take it a retry batch is dropped and the block index's retry clock
// reset, so its blocks are tried again later rather than left marked as in
// flight.
class SyncEventFactory : public EventFactory
{
public:
    // Takes ownership of the event.
    using Deliver = std::function<void(MAbstractEvent *event)>;

    // Retry events go to the running sync manager.
    SyncEventFactory();
    explicit SyncEventFactory(Deliver deliver);

    // An upload event in retry mode holding the paths it accepts.
    void retryUploads(const QStringList &localPaths) override;
    // A download event in retry mode holding the records.
    void retryDownloads(const QList<SyncManagerMessage::SyncFile> &files) override;
    std::shared_ptr<SharedFolderManager> makeSharedFolderManager(
        std::shared_ptr<msynccontext> context) override;
    bool loadSharedFolders(const std::shared_ptr<SharedFolderManager> &manager) override;
    std::shared_ptr<SyncQueue> makeQueue(std::shared_ptr<msynccontext> context) override;
    std::shared_ptr<FileSystemEvents> makeFileSystemEvents() override;
    QObject *makeConfirm(const MUuid &uuid, const RemovalAnswer &answer = RemovalAnswer()) override;
    QObject *makeLocalConfirm(const MUuid &uuid) override;
    // An upload that sends the file even when the service has it.
    QObject *makeUpload(const QString &localPath) override;
    ShareRegistry *shareRegistry(const std::shared_ptr<SharedFolderManager> &manager) override;

    QObject *makeLocalUpload(const QString &localPath, UploadOffer offer) override;
    QObject *makeLocalFolderAdded(const QString &localPath) override;
    QObject *makeLocalDelete(const QString &localPath) override;
    QObject *makeLocalMove(const QString &oldPath, const QString &newPath, bool isFolder) override;
    QObject *makeClearShare(const SharedFolder &share, bool owned) override;
    QObject *makeDownload(const MNote::MNotification &note) override;
    QObject *makeRestore(const MNote::MNotification &note) override;
    QObject *makeRestoreOf(const QString &remotePath, const MUuid &uuid) override;
    QObject *makeDeletePath(const MNote::MNotification &note) override;
    QObject *makeDeletePathOf(const QString &remotePath, const MUuid &uuid) override;
    QObject *makeShareLossOf(const QString &remotePath, const MUuid &uuid) override;
    QObject *makeRemoteFolderAdded(const MNote::MNotification &note) override;
    QObject *makeMove(const MNote::MNotification &note) override;
    QObject *makeEmpty(const MUuid &uuid) override;
    QObject *makeConflict(const MNote::MNotification &note) override;

private:
    // Hands the event to the deliver function, or drops it.
    void deliver(MAbstractEvent *event, bool upload);

    Deliver m_deliver;
};

} // namespace MSync
