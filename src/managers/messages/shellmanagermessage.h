#pragma once

#include "managers/messagecontent.h"

#include <QString>

// What the shell manager publishes (message type 10), each about one path:
// the file manager's path-state queries for the scanner (kind 0) and its
// context-menu commands (kind 2) for the backup-folder manager and the task
// proxy.
class ShellmanagerMessage : public MessageContent
{
public:
    enum Kind {
        PathStateQuery = 0,     // path is a local path in a backup folder
        ContextMenuCommand = 2, // action says which command
    };
    // The context-menu command of kind 2, by the extension's command name.
    enum Action {
        View = 1,                // "view"; path is the item's service path
        Share = 2,               // "share"
        SharedFolderOptions = 4, // "sharedfolderoptions"
        Delete = 5,              // "delete"
        AddToBackup = 6,         // "addtobackup"
        CopyToSync = 7,          // "copytosync"
        Exclude = 8,             // "excludefile" or "exclude"
        Unexclude = 9,           // "unexcludefile" or "unexclude"
    };

    ShellmanagerMessage() = default;
    ShellmanagerMessage(int messageKind, int commandAction, const QString &itemPath)
        : path(itemPath)
        , kind(messageKind)
        , action(commandAction)
    {}

    // A local path with forward slashes, or a service path (View).
    QString path;
    qint32 kind = PathStateQuery;
    // Only for kind 2.
    qint32 action = 0;

    bool hasPayload() const override { return !path.isEmpty(); }
};
