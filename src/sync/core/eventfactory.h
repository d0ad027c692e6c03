#pragma once

#include "foundation/uuid.h"
#include "managers/messages/syncmanagermessage.h"
#include "sync/core/records/uploadoffer.h"
#include "sync/core/removalanswer.h"

#include <QList>
#include <QStringList>

#include <memory>

class QObject;
namespace MNote {
class MNotification;
}

namespace MSync {

class FileSystemEvents;
class msynccontext;
class ShareRegistry;
class SharedFolderManager;
class SyncQueue;
class SharedFolder;

// How the sync engine core makes sync events without linking the library
// that holds them (sync_events links sync_core, never the reverse). The
// program installs the one implementation at start-up, before the sync
// thread runs; tests install a recording one. Its calls are made on the sync
// thread, and an implementation makes the event there and hands it to the
// running engine.
class EventFactory
{
public:
    virtual ~EventFactory();

    // Makes an upload event in retry mode for the local paths of blocked
    // uploads and queues it; the event reports each path to the block index
    // (BlockIndex::uploadFinished) and resets its retry clock when done.
    virtual void retryUploads(const QStringList &localPaths) = 0;
    // Makes a download event in retry mode for the download records of
    // blocked downloads and queues it; the event reports each remote path to
    // the block index (BlockIndex::downloadFinished).
    virtual void retryDownloads(const QList<SyncManagerMessage::SyncFile> &files) = 0;
    // Makes the run's shared-folder manager on the sync thread, for the
    // sync manager's start to keep in the run's context; null refuses the
    // start.
    virtual std::shared_ptr<SharedFolderManager> makeSharedFolderManager(
        std::shared_ptr<msynccontext> context) = 0;
    // Reads the shared folders of the run's shared-folder manager from the
    // service and the sync folder; false when that failed.
    virtual bool loadSharedFolders(const std::shared_ptr<SharedFolderManager> &manager);
    // The sync manager's view of the run's shared-folder manager (the same
    // object); null from this default.
    virtual ShareRegistry *shareRegistry(const std::shared_ptr<SharedFolderManager> &manager);

    // What the sync manager's start makes for one run: the event queue on
    // the run's context and the file-system adapter. Null refuses the start
    // (these defaults make none).
    virtual std::shared_ptr<SyncQueue> makeQueue(std::shared_ptr<msynccontext> context);
    virtual std::shared_ptr<FileSystemEvents> makeFileSystemEvents();
    // The events the sync manager queues itself, owned by the caller (who
    // hands them to the queue): the full confirmation and the local one of
    // the notification uuid, and an upload of one local file. Null when
    // this factory makes none (the defaults). A full confirmation runs
    // with the user's answer that started it, if any.
    virtual QObject *makeConfirm(const MUuid &uuid, const RemovalAnswer &answer = RemovalAnswer());
    virtual QObject *makeLocalConfirm(const MUuid &uuid);
    virtual QObject *makeUpload(const QString &localPath);

    // The events of the change intakes, owned by the caller (who queues
    // them); null from these defaults. Local ones from local paths: an
    // upload of a new or changed file (offered as UploadOffer says), a
    // folder added, a delete, a move.
    virtual QObject *makeLocalUpload(const QString &localPath, UploadOffer offer);
    virtual QObject *makeLocalFolderAdded(const QString &localPath);
    virtual QObject *makeLocalDelete(const QString &localPath);
    virtual QObject *makeLocalMove(const QString &oldPath, const QString &newPath, bool isFolder);
    // Ends the user's part in a share whose folder went locally: unshared
    // when owned, else left.
    virtual QObject *makeClearShare(const SharedFolder &share, bool owned);
    // Remote ones, from a push notification or a remote path with the uuid
    // of the notification they answer.
    virtual QObject *makeDownload(const MNote::MNotification &note);
    virtual QObject *makeRestore(const MNote::MNotification &note);
    virtual QObject *makeRestoreOf(const QString &remotePath, const MUuid &uuid);
    virtual QObject *makeDeletePath(const MNote::MNotification &note);
    virtual QObject *makeDeletePathOf(const QString &remotePath, const MUuid &uuid);
    // The folder of a share the user lost: what of it the service holds
    // goes as for a delete; the rest stays, a folder of the user's own.
    // This default: makeDeletePathOf.
    virtual QObject *makeShareLossOf(const QString &remotePath, const MUuid &uuid);
    virtual QObject *makeRemoteFolderAdded(const MNote::MNotification &note);
    virtual QObject *makeMove(const MNote::MNotification &note);
    virtual QObject *makeEmpty(const MUuid &uuid);
    // Another device's new bytes for a file whose local version the service
    // has not got (or gets after them): both versions are kept.
    virtual QObject *makeConflict(const MNote::MNotification &note);

    // The installed factory; null before install.
    static std::shared_ptr<EventFactory> current();
    // Installs the factory, replacing any earlier one (null uninstalls).
    static void install(std::shared_ptr<EventFactory> factory);
};

} // namespace MSync
