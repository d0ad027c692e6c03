#pragma once

#include "foundation/error.h"
#include "sync/core/syncsetup.h"

#include <QObject>
#include <QString>

namespace MSync {

// What a folder move needs to know of a path: the volume it lies on (the
// device number of what exists there) and the bytes free to the user on it.
struct filesysteminfo
{
    // Invalid when the path cannot be looked at or its free space told.
    static filesysteminfo of(const QString &path);

    QString path;
    quint64 volumeId = 0;
    qint64 freeBytes = -1;
    bool valid = false;
};

// Moves the local sync folder, with everything in it, into another folder,
// and carries the sync database and the state file along, so that sync can
// start again at the new place without a full re-synchronisation. The
// database's rows are copied, every local path translated to the new place
// and every row keeping its id (parent and folder ids keep joining the same
// rows), into a temporary database that takes the old one's place once the
// folder has moved. Every refusal before the folder moves leaves the folder,
// its database and its state file as they were. On one file system the
// folder is renamed; across file systems it is copied (the destination must
// have room for the files and 500 MiB more), the copy put in place, the
// database and the state file switched to it and the move marked, and only
// then is the original removed: the move has happened once the copy is in
// place, and an entry of the original that will not go (a mount inside it,
// an immutable file) is reported in the result, never a failure.
//
// One object per move; run() blocks on the caller's thread (the sync front's
// move thread) while sync is stopped. The two database connections are its
// own. Log tag "syncmover".
class moveoperation : public QObject
{
    Q_OBJECT

public:
    struct result
    {
        QString root;         // the new local sync root; empty on failure
        QString databasePath; // the database in use; empty on failure
        Error error;
        // After a move across file systems: what of the original folder
        // could not be removed (the entry and why); empty when it all went.
        QString notRemoved;
    };

    // The free room a move across file systems keeps on the destination.
    static constexpr qint64 SpareBytes = 524288000;

    // databasePath: the sync database in use; source: the local sync root;
    // destination: the folder that is to hold the sync folder (made when
    // missing).
    moveoperation(const QString &databasePath, const QString &source, const QString &destination);

    result run();
    // destination, one "/", and the last section of source.
    QString newRoot() const;

    // The marker of a move across file systems whose copy is in place and
    // in use: the new state record, kept beside the database the move
    // started with while the original folder is removed. A start that finds
    // it (movedTo) takes the new root, so that a kill during the removal
    // never leaves sync on the half-removed original; whoever stores the new
    // root for good clears it.
    static QString movedMarkerPath(const QString &databasePath);
    // True with the record when the marker of a move from this database is there.
    static bool movedTo(const QString &databasePath, syncdata *moved);
    static void clearMovedMarker(const QString &databasePath);

private:
    // The path under source moved under the new root; others unchanged.
    QString translate(const QString &path) const;
    result refuse(Error::ErrorType type, const QString &text) const;

    QString m_databasePath;
    QString m_source;
    QString m_destination;
    QString m_name;
    QString m_temporary;
};

} // namespace MSync
