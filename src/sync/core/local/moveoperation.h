#pragma once

#include "foundation/error.h"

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
// folder is renamed; across file systems it is copied and then removed, and
// the destination must have room for the files and 500 MiB more.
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
