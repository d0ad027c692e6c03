#include "gui/tray/traydecision.h"

#include "gui/tray/traytexts.h"

#include <QCoreApplication>

namespace MTray {

namespace {

// Run states 1 (running), 3 (paused) and above 5 (quitting) show their own
// status; the others keep "Connecting..." or "Disconnecting...".
bool showsRunStatus(int runState)
{
    return runState == 1 || runState == 3 || runState > 5;
}

bool modelsHaveRows(const TrayState &s)
{
    return s.uploadErrorRows > 0 || s.transformRows > 0;
}

TrayLook still(TrayIcon icon, bool idle, const char *status)
{
    TrayLook look;
    look.icon = icon;
    look.animation = Animation::Stop;
    look.idle = idle ? 1 : 0;
    if (status) {
        look.status = StatusKind::Text;
        look.statusText = trayText(status);
    }
    return look;
}

TrayLook animated(const char *status)
{
    TrayLook look;
    look.icon = TrayIcon::Frames;
    look.animation = Animation::Start;
    look.idle = 0;
    if (status) {
        look.status = StatusKind::Text;
        look.statusText = trayText(status);
    }
    return look;
}

// One row of the priority table: the first whose test holds decides.
struct Rule
{
    bool (*applies)(const TrayState &);
    TrayLook (*look)(const TrayState &);
};

const Rule rules[] = {
    // A locked account wins over everything, transfers included: the
    // animation stops and line1 says so even while files move.
    {[](const TrayState &s) { return isAccountLockCause(s.lockCause); },
     [](const TrayState &) {
         TrayLook look;
         look.icon = TrayIcon::Attention;
         look.animation = Animation::Stop;
         look.status = StatusKind::ForcedText;
         look.statusText = trayText("Account is locked");
         return look;
     }},
    {[](const TrayState &s) {
         return !s.uploading && !s.downloading && !s.scanning && !s.synching && !s.paused
                && !s.initializing && !s.accountFull && !s.deviceDeleted && !s.exception
                && s.blocks.isEmpty() && s.netConnected && !modelsHaveRows(s) && !s.syncWaits;
     },
     [](const TrayState &) {
         return still(TrayIcon::Complete, true, "All is good :)");
     }},
    {[](const TrayState &s) { return s.deviceDeleted; },
     [](const TrayState &) {
         TrayLook look = still(TrayIcon::Attention, false, "This computer has been deleted");
         look.removePauseEntry = true;
         return look;
     }},
    {[](const TrayState &s) { return s.exception; },
     [](const TrayState &s) {
         TrayLook look = still(TrayIcon::Error, false, nullptr);
         look.status = StatusKind::Text;
         look.refreshCapacity = true;
         if (s.exceptionMessage.isEmpty()) {
             look.statusText = trayText("mwsystray.status.disconnected");
         } else {
             look.statusText = s.exceptionMessage;
             look.entriesEnabled = false;
         }
         return look;
     }},
    {[](const TrayState &s) { return s.paused; },
     [](const TrayState &) {
         TrayLook look = still(TrayIcon::Error, false, "mwsystray.status.paused");
         look.refreshCapacity = true;
         return look;
     }},
    {[](const TrayState &s) { return !s.netConnected; },
     [](const TrayState &s) {
         return still(TrayIcon::Error,
                      false,
                      showsRunStatus(s.runState) ? "mwsystray.status.disconnected" : nullptr);
     }},
    // Sync holds its plan until the user answers: said even while files
    // move, since nothing else would show it, by the question's own entry
    // of the menu (a line under it would say it twice).
    {[](const TrayState &s) { return s.syncWaits; },
     [](const TrayState &) {
         TrayLook look = still(TrayIcon::Attention, false, nullptr);
         look.status = StatusKind::QuestionEntry;
         look.statusText =
             QCoreApplication::translate("MWSystemTray", "Sync waits for your answer");
         return look;
     }},
    {[](const TrayState &s) { return s.transferring(); },
     [](const TrayState &) {
         TrayLook look = animated(nullptr);
         look.status = StatusKind::Transfers;
         return look;
     }},
    {[](const TrayState &s) { return modelsHaveRows(s); },
     [](const TrayState &s) {
         TrayLook look = still(TrayIcon::Attention, false, nullptr);
         if (s.uploadErrorRows > 0) {
             look.status = StatusKind::UploadErrorLink;
             look.statusText = trayText("Backup problem. Show details...");
         } else if (s.transformProblems) {
             look.status = StatusKind::TransformLink;
             look.statusText = trayText("Synchronization problem. Show details...");
         }
         return look;
     }},
    {[](const TrayState &s) { return !s.blocks.isEmpty(); },
     [](const TrayState &s) {
         TrayLook look = still(TrayIcon::Attention, false, nullptr);
         look.status = StatusKind::Text;
         look.statusText = syncBlockStatusText(s.blocks);
         return look;
     }},
    {[](const TrayState &s) { return s.accountFull; },
     [](const TrayState &) {
         return still(TrayIcon::Attention, false, "Your account is full");
     }},
    {[](const TrayState &s) { return s.initializing; },
     [](const TrayState &) {
         return still(TrayIcon::App, false, "Initializing...");
     }},
    {[](const TrayState &s) { return s.synching; },
     [](const TrayState &) {
         return animated("Synching");
     }},
    {[](const TrayState &s) { return s.noBackupFolders; },
     [](const TrayState &) {
         return still(TrayIcon::Complete, true, "Updated");
     }},
    // Scanning while starting or pausing shows nothing of its own: the
    // state falls through to the log line below.
    {[](const TrayState &s) { return s.scanning && showsRunStatus(s.runState); },
     [](const TrayState &) {
         return animated("Scanning...");
     }},
};

} // namespace

bool isAccountLockCause(int type)
{
    return type >= 42 && type <= 51;
}

TrayLook decideTrayLook(const TrayState &state)
{
    if (!state.setupCompleted)
        return TrayLook();
    int branch = 1;
    for (const Rule &rule : rules) {
        if (rule.applies(state)) {
            TrayLook look = rule.look(state);
            look.changes = true;
            look.branch = branch;
            // Whatever the branch, the animation runs only while files move.
            if (look.animation == Animation::Keep && !state.transferring())
                look.animation = Animation::Stop;
            // A stopping exception with its own message takes the entries
            // away until it is cleared, whatever the branch.
            look.entriesEnabled = !(state.exception && !state.exceptionMessage.isEmpty());
            return look;
        }
        ++branch;
    }
    TrayLook look;
    look.changes = true;
    look.invalid = true;
    look.branch = branch;
    if (!state.transferring())
        look.animation = Animation::Stop;
    return look;
}

} // namespace MTray
