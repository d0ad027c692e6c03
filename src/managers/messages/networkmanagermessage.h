/*
 * Carries one outcome of server work from NetworkManager to the bus: the action says what
 * happened, the error in the base class says whether it worked, and only the result fields
 * belonging to that action are filled. Large results are held by shared pointer, so copies of a
 * message refer to the same result object.
 */
#pragma once

#include "managers/messagecontent.h"
#include "managers/messages/mountpoint.h"
#include "mftp/tasks/confirmfilestore.h"
#include "mftp/tasks/cphashtask.h"
#include "mftp/tasks/sharetasks.h"
#include "mftp/xml/filelistreader.h"
#include "mftp/xml/modelistreader.h"
#include "mftp/xml/sharedfolder.h"

#include <QString>

#include <memory>
#include <vector>

// What the network manager publishes (message type 4): the outcome of one
// piece of server work. Every int field an action does not fill stays -1
// ("none"), so that a reader never takes an unset field for folder 0.
class NetworkManagerMessage : public MessageContent
{
public:
    enum Action {
        MountpointCreated = 0,
        MountpointRemoved = 1,
        Removed = 2,
        Renamed = 3,
        FolderCreated = 4,
        Failure = 5,
        Listed = 6,
        Shares = 7,
        Posted = 8,
        Incomplete = 9,
        ShareCleared = 10,
        ShareCreated = 11,
        Available = 12,
        Unavailable = 13,
        MaintenanceTasks = 14,
        ReuploadList = 15,
        BackupConfirmList = 16,
    };
    // NoScope is a set value, 0, and differs from the initial -1 of the scope field, which means
    // that no scope was given.
    enum Scope {
        NoScope = 0,
        MountpointScope = 1,
        FolderScope = 2,
        FileScope = 3,
    };

    NetworkManagerMessage() = default;
    NetworkManagerMessage(int messageAction, const Error &outcome)
        : MessageContent(outcome)
        , action(messageAction)
    {}

    qint32 id = -1;
    qint32 parentId = -1;
    QString path;
    QString path2;
    qint32 mountpointId = -1;
    bool sync = false;
    qint32 action = -1;
    qint32 scope = -1;
    Mountpoint mountpoint;
    std::shared_ptr<Mftp::ModeListResult> modeList;
    std::shared_ptr<Mftp::SharedFolderList> shares;
    std::shared_ptr<Mftp::FileList> incompleteFiles;
    std::shared_ptr<Mftp::CreateShareRequestData> createShareData;
    std::shared_ptr<Mftp::RemoveShareRequestData> clearShareData;
    std::shared_ptr<Mftp::CphashRequestData> cphashData;
    std::shared_ptr<Mftp::ConfirmfileStore> confirmFiles;
    // Used by two actions: task texts for MaintenanceTasks, checksums for ReuploadList.
    std::vector<QString> strings;

    // Looks at path alone. A message with only a list, a share result or a mountpoint has an empty
    // path and so returns false.
    bool hasPayload() const override { return !path.isEmpty(); }
};

// These declarations let the pointers be used as meta-types; NetworkManager::registerMetaTypes
// adds the run-time names.
Q_DECLARE_METATYPE(std::shared_ptr<Mftp::ConfirmfileStore>)
Q_DECLARE_METATYPE(std::shared_ptr<Mftp::FileList>)
Q_DECLARE_METATYPE(std::shared_ptr<Mftp::ModeListResult>)
Q_DECLARE_METATYPE(std::shared_ptr<Mftp::SharedFolderList>)
Q_DECLARE_METATYPE(std::shared_ptr<Mftp::CreateShareRequestData>)
Q_DECLARE_METATYPE(std::shared_ptr<Mftp::RemoveShareRequestData>)
Q_DECLARE_METATYPE(std::shared_ptr<Mftp::CphashRequestData>)
