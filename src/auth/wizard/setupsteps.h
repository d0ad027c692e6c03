#pragma once

#include "foundation/error.h"

#include <QJsonObject>
#include <QList>
#include <QMultiHash>
#include <QString>

#include <functional>
#include <memory>

class MNetworkAccessManager;

// One first backup folder chosen in the set-up wizard.
struct DefaultFolder
{
    int kind = 0; // position in the wizard's list, from 0
    QString name; // display name as sent
    QString path; // local path with "/" separators
    Error error;
};

// One exclusion pattern handed to the backup set-up.
using DefaultExclude = QString;

// The built-in exclusion table: every entry under the key -1 (all backup
// folders), the system folders named by the environment first (an unset
// variable gives an empty pattern), then the photo-library caches. Built
// anew on every call.
QMultiHash<int, DefaultExclude> default_excludes();

// The sync folder set-up that the wizard asks for, as the sync engine takes
// it.
struct SyncRequest
{
    QString remote;
    QString local;
    QString username;
    QString appdata;
    QString databasepath;
};

// What the sync engine's set-up gave: its error, whether the sync-state file
// (at `stateFile`) was written, only tried after success, and the
// description's JSON form.
struct SyncOutcome
{
    Error error;
    bool saved = false;
    QString stateFile;
    QByteArray json;
};

// The set-up work of the backup and sync subsystems, which the
// authentication subsystem does not link: the application installs these at
// start-up (tests install their own). GUI thread.
struct SetupHooks
{
    // Clears old databases, creates the backup-folder database with the
    // exclusions and registers the folders; `done` runs once on this thread.
    std::function<void(const QString &deviceName,
                       const QString &databaseFolder,
                       const QList<DefaultFolder> &folders,
                       const QMultiHash<int, DefaultExclude> &excludes,
                       std::function<void(Error)> done)>
        backupSetup;
    // Sets the sync folder up and, on success, saves the description to the
    // folder's sync-state file.
    std::function<SyncOutcome(const SyncRequest &request)> syncSetup;
};

void set_setup_hooks(SetupHooks hooks);
const SetupHooks &setup_hooks();

// The three first-run set-up steps the wizard asks for after a successful
// sign-in. Each answers exactly once through `answer`, on the GUI thread.
namespace setupsteps {

using Answer = std::function<void(Error)>;

// Message 5: registers this computer as a device of the account.
void device(const QJsonObject &payload,
            std::shared_ptr<MNetworkAccessManager> manager,
            Answer answer);
// Message 7: hands the first backup folders to the backup set-up.
void backupFolders(const QJsonObject &payload, Answer answer);
// Message 9: sets the sync folder up; synchronous.
Error syncFolder(const QJsonObject &payload);

} // namespace setupsteps
