#pragma once

#include "sync/core/blockitem.h"

#include <QString>

namespace MTray {

// Everything the tray's look depends on, as the tray's slots last set it.
struct TrayState
{
    bool setupCompleted = false;
    bool paused = false;
    bool initializing = true;
    bool scanning = false;
    bool synching = false;
    bool netConnected = false;
    bool uploading = false;
    bool downloading = false;
    bool accountFull = false;
    bool deviceDeleted = false;
    bool exception = false;
    bool noBackupFolders = false;
    int lockCause = 0; // the account's lock-cause error type, 0 unlocked
    int runState = 0;
    QString exceptionMessage;
    MSync::BlockState blocks;
    int uploadErrorRows = 0;        // rows of the upload error model
    int transformRows = 0;          // rows of the transform model
    bool transformProblems = false; // any per-action block count of it >= 1
    bool syncWaits = false;         // sync holds its plan for the user's answer

    bool transferring() const { return uploading || downloading; }
};

// The icon to show; Frames is the running animation.
enum class TrayIcon { Unchanged = -1, Frames = 0, Attention = 1, Error = 2, App = 3, Complete = 4 };
enum class Animation { Keep, Start, Stop };
// What line1/line2 show. Text goes through the status line (silent while
// files transfer), ForcedText replaces the lines whatever the transfers,
// Transfers shows the transfer lines, the two links open a problem window.
// QuestionEntry takes the lines away whatever the transfers: the sync
// question's own entry of the menu says the status (the text then is the
// tooltip's).
enum class StatusKind {
    Unchanged,
    Text,
    ForcedText,
    Transfers,
    UploadErrorLink,
    TransformLink,
    QuestionEntry
};

// What the tray shows for one state.
struct TrayLook
{
    bool changes = false; // false: leave icon, lines and tooltip as they are
    TrayIcon icon = TrayIcon::Unchanged;
    Animation animation = Animation::Keep;
    StatusKind status = StatusKind::Unchanged;
    QString statusText;
    int idle = -1;                 // the idle signal to emit: -1 none, 0 false, 1 true
    bool entriesEnabled = true;    // share, open folder and pause/continue usable
    bool removePauseEntry = false; // the computer is gone: no pause/continue
    bool refreshCapacity = false;  // rewrite the capacity line
    bool invalid = false;          // no branch applies ("Invalid tray state")
    int branch = 0;                // the rule that decided, for the log and tests
};

// The tray's one decision: the first rule of a fixed priority table that
// applies to the state gives the look. Pure; translated texts in the
// "MWSystemTray" context.
TrayLook decideTrayLook(const TrayState &state);

// Lock causes 42 to 51 lock the account; 52 does not.
bool isAccountLockCause(int type);

} // namespace MTray
