#pragma once

#include "mftp/filemetadata.h"
#include "mftp/serverpath.h"

#include <QObject>
#include <QPointer>

#include <memory>

class MNetworkAccessManager;

namespace Mftp {

class CphashTask;
class ClearShareRequest;
class CreateDeviceTask;
class CreateFolderTask;
class CreateMountpointTask;
class CreateSharedFolderTask;
class DeleteDirTask;
class DeleteFileTask;
class DeleteMountpointTask;
class IncompleteFilesTask;
class ModeListTask;
class MoveTask;
class RestoreMountpointTask;
class listFolderSharesTask;
struct CphashRequestData;
struct CreateShareRequestData;
struct RemoveShareRequestData;

// One remote root (a backup folder's mountpoint) bound to a network access
// manager: one method per file-system operation on that root, each starting
// its request task through launch() and returning it. The caller owns each
// task: it connects finished(id), reads the task, and deletes it; a start
// that fails at once still ends with finished(id) after the method returned.
// A connection keeps no record of its tasks, and each task keeps the root it
// was given, whatever updateRoot does later. Used only on the thread that
// made it (the network manager's worker), with the manager of that thread.
class Connection : public QObject
{
    Q_OBJECT

public:
    Connection(MNetworkAccessManager *manager,
               const ServerPath &root,
               bool sync,
               QObject *parent = nullptr);

    const ServerPath &root() const { return m_root; }
    bool isSync() const { return m_sync; }

    CreateMountpointTask *createMountpoint();
    DeleteMountpointTask *deleteMountpoint();
    RestoreMountpointTask *restoreMountpoint();
    CreateFolderTask *createFolder(const QString &folderPath);
    DeleteDirTask *deleteDir(const QString &folderPath);
    DeleteFileTask *deleteFile(const FileMetaData &file);
    MoveTask *move(const QString &source, const QString &target, bool isFolder);
    ModeListTask *modeList(const QString &path);
    IncompleteFilesTask *incompleteFiles(const QString &path);
    CphashTask *cphash(const FileMetaData &file, std::shared_ptr<CphashRequestData> data);
    // The share operations do not use the root.
    listFolderSharesTask *listFolderShares();
    ClearShareRequest *clearShare(std::shared_ptr<RemoveShareRequestData> data);
    CreateSharedFolderTask *createSharedFolder(std::shared_ptr<CreateShareRequestData> data);

public slots:
    // Tasks started from now on use this root.
    void updateRoot(ServerPath root);

private:
    QPointer<MNetworkAccessManager> m_networkAccessManager;
    ServerPath m_root;
    bool m_sync;
};

} // namespace Mftp
