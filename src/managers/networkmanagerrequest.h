#pragma once

#include "managers/messages/mountpoint.h"
#include "mftp/filemetadata.h"
#include "mftp/request/networkrequest.h"

#include <QString>

#include <memory>

namespace Mftp {
struct CphashRequestData;
struct CreateShareRequestData;
struct RemoveShareRequestData;
} // namespace Mftp

// One unit of server work of the network manager. Made by the manager (or
// by the worker for a restore), owned by the worker from enqueue on;
// deleting it deletes its running task.
struct NetworkManagerRequest
{
    enum Kind {
        FileRequest = 0,
        FolderRequest = 1,
        MountpointRequest = 2,
        TaskRequest = 3,
    };
    enum Operation {
        Delete = 0,
        Move = 1,
        Create = 2,
        ModeList = 3,
        ListShares = 4,
        ClearShare = 5,
        CreateShare = 6,
        Cphash = 7,
        IncompleteFiles = 8,
        Activate = 9,
        Deactivate = 10,
        Restore = 11,
        MaintenanceTasks = 12,
        ReuploadList = 13,
        BackupConfirm = 14,
    };

    NetworkManagerRequest(int requestKind, int requestOperation)
        : kind(requestKind)
        , operation(requestOperation)
    {}

    qint32 kind;
    qint32 operation;
    Mountpoint mountpoint;
    qint32 mountpointId = -1;
    QString path;
    QString path2;
    qint32 id = 0;
    qint32 parentId = 0;
    Mftp::FileMetaData metaData;
    qint32 retries = 0;
    std::unique_ptr<Mftp::NetworkRequest> task;
    bool sync = false;
    std::shared_ptr<Mftp::CreateShareRequestData> createShareData;
    std::shared_ptr<Mftp::RemoveShareRequestData> clearShareData;
    std::shared_ptr<Mftp::CphashRequestData> cphashData;
};
