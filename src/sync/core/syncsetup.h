#pragma once

#include "foundation/error.h"
#include "foundation/uuid.h"

#include <QByteArray>
#include <QMetaType>
#include <QObject>
#include <QString>

#include <memory>

namespace MSync {

// The description of the sync folder: where it lies, which folder of the
// service it mirrors, whose account it is, where the application data and
// the sync database lie, and (in memory only) the newest push notification
// whose effects are applied. Kept as the hidden JSON state file
// ".mivracloudsyncstate" in the folder (syncStateFilePath). Held by
// std::shared_ptr between the GUI thread and the sync thread; only the sync
// thread writes lastConfirmed while sync runs. Log tag "MSD".
struct syncdata
{
    // Every text empty, lastConfirmed null.
    syncdata() = default;
    syncdata(QString remote,
             QString local,
             QString username,
             QString appdata,
             QString databasepath);

    // Registers "std::shared_ptr<MSync::syncdata>"; calling it again is harmless.
    static void registerMetaType();

    // Username, remote and local are all set.
    bool isValid() const;

    // The indented JSON object of the five texts, keys sorted ("appdata",
    // "databasepath", "local", "remote", "username"); never lastConfirmed.
    QByteArray toJson() const;
    // Replaces the file at `path` with the JSON form (user-only, through a
    // flushed temporary file renamed over it; a link there is replaced, not
    // followed) and marks it hidden; false when it cannot be written
    // completely, leaving the old file as it was.
    bool save(const QString &path) const;
    // Reads a state file written by save(): false, leaving the record
    // unchanged, when the file is missing, a link or not a regular file,
    // unreadable, not a JSON object, or the record read is not valid (a
    // missing key reads as an empty text). lastConfirmed becomes null.
    bool load(const QString &path);

    // The local path of a path in the service's sync area: `remote` itself
    // gives `local`; a path continuing `remote` at a "/" gives local + "/" +
    // the rest (a trailing "/" kept, "//" collapsed). Any other path, a rest
    // with an empty, "." or ".." section, or a NUL character gives an empty
    // text: "not in the sync area".
    QString toLocalPath(const QString &remotePath) const;
    // The same from a local path inside `local` to the service's path.
    QString toRemotePath(const QString &localPath) const;

    QString remote;
    QString local;
    QString username;
    QString appdata;
    QString databasepath;
    MUuid lastConfirmed;
};

// Sets a fresh sync folder up, synchronously, on the caller's thread (the
// GUI thread, or the unattended set-up's loop): clears an old sync database
// and state file, creates the database with the sync root's folder row and
// the local folder, and writes the state file. Made on the caller's stack for
// one call. Log tag "SyncSetup".
class SyncSetup : public QObject
{
    Q_OBJECT

public:
    explicit SyncSetup(QObject *parent = nullptr);

public slots:
    // Every failure returns at once with its step's error; the steps before
    // it are not undone: 8 "Unable to clear old db file", 8 "Unable to clear
    // old syncstate file", 12 "Invalid database", 9 "Unable to create
    // folder", 12 "Unable to insert sync root folder", 10 "Could not save
    // syncstate". A record without a folder or database path: 20.
    Error start(std::shared_ptr<syncdata> data);

signals:
    // Declared for the set-up's callers; the set-up is synchronous and
    // never emits it.
    void completed(Error error);
};

// The sync-state file of a sync folder.
QString syncStateFilePath(const QString &folder);

// What setting a sync folder up gave: the set-up's error, whether the
// sync-state file (at `stateFile`) was written, tried only after success,
// and the record's JSON form.
struct FolderSetupOutcome
{
    Error error;
    bool saved = false;
    QString stateFile;
    QByteArray json;
};

// Sets the sync folder of `data` up and writes its sync-state file.
FolderSetupOutcome setUpFolder(std::shared_ptr<syncdata> data);

} // namespace MSync

Q_DECLARE_METATYPE(std::shared_ptr<MSync::syncdata>)
