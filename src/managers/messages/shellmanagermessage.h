#pragma once

#include "managers/messagecontent.h"

#include <QString>

// What the shell manager publishes (message type 10): so far the file
// manager's context-menu commands, each about one path.
class ShellmanagerMessage : public MessageContent
{
public:
    enum Action {
        ContextMenuCommand = 2,
    };
    // The context-menu command of action 2, by the extension's command name.
    enum Command {
        View = 1,                // "view"
        Share = 2,               // "share"
        SharedFolderOptions = 4, // "sharedfolderoptions"
        Delete = 5,              // "delete"
        AddToBackup = 6,         // "addtobackup"
        CopyToSync = 7,          // "copytosync"
        Exclude = 8,             // "excludefile" or "exclude"
        Unexclude = 9,           // "unexcludefile" or "unexclude"
    };

    ShellmanagerMessage() = default;
    ShellmanagerMessage(int messageAction, int commandCode, const QString &itemPath)
        : path(itemPath)
        , action(messageAction)
        , command(commandCode)
    {}

    QString path;
    qint32 action = 0;
    qint32 command = 0;

    bool hasPayload() const override { return !path.isEmpty(); }
};
