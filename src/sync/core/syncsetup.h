#pragma once

#include "foundation/error.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>

namespace MSync {

// The description of the sync folder, kept as the JSON sync-state file in
// the local folder.
struct syncdata
{
    // Every text empty.
    syncdata() = default;
    syncdata(QString remote,
             QString local,
             QString username,
             QString appdata,
             QString databasepath);

    // {"username", "remote", "local", "appdata", "databasepath"}
    QByteArray toJson() const;
    // Replaces the file at `path` with the JSON form (user-only, through a
    // flushed temporary file renamed over it; a link there is replaced, not
    // followed) and marks it hidden; false when it cannot be written
    // completely, leaving the old file as it was.
    bool save(const QString &path) const;
    // Reads a state file written by save(); false, leaving the record
    // unchanged, when it cannot be read, is a link or lacks one of the first
    // four texts (older state files have no database path).
    bool load(const QString &path);

    QString remote;
    QString local;
    QString username;
    QString appdata;
    QString databasepath;
};

// Sets a fresh sync folder up, synchronously, on the caller's thread.
// So far the least form: it creates the local folder; the sync database
// comes with the sync engine.
class SyncSetup : public QObject
{
    Q_OBJECT

public:
    explicit SyncSetup(QObject *parent = nullptr);

    Error start(std::shared_ptr<syncdata> data);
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
