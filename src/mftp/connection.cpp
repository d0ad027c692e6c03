/*
 * Turns each operation into a launch() call whose template argument is the task type and whose
 * arguments go to that task. Operations on the root pass m_root as it stands at the call, while
 * the share operations pass their request data, if they have some, and the manager. The manager is
 * held through a QPointer, so data() gives null once it has been destroyed.
 */
#include "mftp/connection.h"

#include "mftp/net/mnetworkaccessmanager.h"
#include "mftp/request/launch.h"
#include "mftp/tasks/cphashtask.h"
#include "mftp/tasks/foldertasks.h"
#include "mftp/tasks/listtasks.h"
#include "mftp/tasks/mountpointtasks.h"
#include "mftp/tasks/sharetasks.h"

#include <QtDebug>

namespace Mftp {

Connection::Connection(MNetworkAccessManager *manager,
                       const ServerPath &root,
                       bool sync,
                       QObject *parent)
    : QObject(parent)
    , m_networkAccessManager(manager)
    , m_root(root)
    , m_sync(sync)
{
    // An empty device is only logged: the object is still built, and updateRoot() can supply a
    // usable root later.
    if (m_root.device.isEmpty())
        qWarning() << "Created empty connection" << m_root.device << m_root.mountpoint
                   << m_root.localRoot;
}

// Taken by value so a temporary is moved in without a copy. The constructor's check for an empty
// device is not repeated here.
void Connection::updateRoot(ServerPath root)
{
    m_root = std::move(root);
}

CreateMountpointTask *Connection::createMountpoint()
{
    return launch<CreateMountpointTask>(m_root, m_networkAccessManager.data());
}

DeleteMountpointTask *Connection::deleteMountpoint()
{
    return launch<DeleteMountpointTask>(m_root, m_networkAccessManager.data());
}

RestoreMountpointTask *Connection::restoreMountpoint()
{
    return launch<RestoreMountpointTask>(m_root, m_networkAccessManager.data());
}

CreateFolderTask *Connection::createFolder(const QString &folderPath)
{
    return launch<CreateFolderTask>(m_root, folderPath, m_networkAccessManager.data());
}

DeleteDirTask *Connection::deleteDir(const QString &folderPath)
{
    return launch<DeleteDirTask>(m_root, folderPath, m_networkAccessManager.data());
}

DeleteFileTask *Connection::deleteFile(const FileMetaData &file)
{
    return launch<DeleteFileTask>(m_root, file, m_networkAccessManager.data());
}

// isFolder is the caller's word; nothing here compares it with what the source path really is.
MoveTask *Connection::move(const QString &source, const QString &target, bool isFolder)
{
    return launch<MoveTask>(m_root, source, target, isFolder, m_networkAccessManager.data());
}

// This task takes the path before the root, the reverse of its siblings; keep the order when
// copying a call.
ModeListTask *Connection::modeList(const QString &path)
{
    return launch<ModeListTask>(path, m_root, m_networkAccessManager.data());
}

IncompleteFilesTask *Connection::incompleteFiles(const QString &path)
{
    // The listing names the whole backup root; the path only says which
    // backup folder asked.
    Q_UNUSED(path)
    return launch<IncompleteFilesTask>(m_root, m_networkAccessManager.data());
}

// The shared data is moved into the launch, so the connection holds no reference to it afterwards.
CphashTask *Connection::cphash(const FileMetaData &file, std::shared_ptr<CphashRequestData> data)
{
    return launch<CphashTask>(m_root, file, std::move(data), m_networkAccessManager.data());
}

listFolderSharesTask *Connection::listFolderShares()
{
    return launch<listFolderSharesTask>(m_networkAccessManager.data());
}

ClearShareRequest *Connection::clearShare(std::shared_ptr<RemoveShareRequestData> data)
{
    return launch<ClearShareRequest>(std::move(data), m_networkAccessManager.data());
}

CreateSharedFolderTask *Connection::createSharedFolder(std::shared_ptr<CreateShareRequestData> data)
{
    return launch<CreateSharedFolderTask>(std::move(data), m_networkAccessManager.data());
}

} // namespace Mftp
