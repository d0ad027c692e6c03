/*
 * Moves the sync folder into another folder and makes the sync database and state file name the
 * new place. run first writes translated copies of the rows to a temporary database, then moves
 * the tree, swaps the databases, saves the state below the new root, and marks the move before it
 * removes an original that is still there. Until the tree has moved, a refusal leaves the old
 * database in use, and two scope guards clear away the temporary database and the folders made.
 * After that the move stands: later trouble changes only which database is used or whether the
 * original stays. movedTo and clearMovedMarker read and drop the mark.
 */
#include "sync/core/local/moveoperation.h"

#include "foundation/filesystem.h"
#include "foundation/log/logger.h"
#include "foundation/platform/filecopy.h"
#include "foundation/platform/fileops.h"
#include "foundation/platform/shellutil.h"
#include "foundation/text.h"
#include "sync/core/store/msyncdatabase.h"
#include "sync/core/syncsetup.h"

#include <QDebug>
#include <QDir>

#include <sys/stat.h>

namespace MSync {

namespace {

const Log::LoggerRef moveOperationLog("syncmover");

// The two databases of a move, closed when the move ends, and the temporary
// one removed again unless it became the database in use.
struct MoveDatabases
{
    // Nothing is opened here; run loads each database when its turn comes and can refuse in
    // between.
    MoveDatabases(const QString &currentPath, const QString &temporaryFile)
        : current(currentPath, static_cast<QObject *>(nullptr))
        , temporary(temporaryFile, static_cast<QObject *>(nullptr))
        , temporaryPath(temporaryFile)
    {}
    ~MoveDatabases()
    {
        // Both databases are closed first, so that the temporary file is not deleted while it is
        // open.
        close();
        if (!keepTemporary)
            delete_path(temporaryPath);
    }
    // May be called twice: run closes both before it renames the files, and the destructor calls
    // it again for the early returns.
    void close()
    {
        if (current.isLoaded())
            current.unload();
        if (temporary.isLoaded())
            temporary.unload();
    }

    MDao::MSyncDatabase current;
    MDao::MSyncDatabase temporary;
    QString temporaryPath;
    // Set when the temporary file must survive: either it may be the database in use, or something
    // at its name could not be cleared away.
    bool keepTemporary = false;
};

// The folders a move made for its destination, removed again (when still
// empty) unless the move took place.
struct MadeFolders
{
    ~MadeFolders()
    {
        if (kept)
            return;
        for (const QString &folder : qAsConst(made))
            delete_path(folder);
    }
    // Makes path with its missing parents, deepest last in `made`.
    bool make(const QString &path)
    {
        // The missing folders are noted before make_path runs, as afterwards new ones cannot be
        // told from old. With only /a present, /a/b/c gives missing as /a/b, /a/b/c and made as
        // /a/b/c, /a/b, so the destructor removes a child before its parent.
        QStringList missing;
        for (QString folder = QDir::cleanPath(path); !folder.isEmpty() && !path_exists(folder);
             folder = folder.left(folder.lastIndexOf(QLatin1Char('/'))))
            missing.prepend(folder);
        const bool done = make_path(path);
        // Done even when make_path failed, so that the folders it made before failing are removed
        // too.
        for (auto it = missing.crbegin(); it != missing.crend(); ++it) {
            if (path_exists(*it))
                made.append(*it);
        }
        return done;
    }

    QStringList made; // deepest first
    bool kept = false;
};

} // namespace

// valid is set only when both the status and the free space could be read; after a failure of the
// second, volumeId is already filled but the result stays invalid.
filesysteminfo filesysteminfo::of(const QString &path)
{
    filesysteminfo info;
    info.path = path;
    struct stat status;
    if (::stat(Platform::nativePath(path).constData(), &status) != 0)
        return info;
    info.volumeId = quint64(status.st_dev);
    info.freeBytes = free_disk_space(path);
    if (info.freeBytes < 0) {
        qDebug() << "Error GetDiskFreeSpaceEx for " << path;
        return info;
    }
    info.valid = true;
    return info;
}

// A source that ends in a slash gives an empty name, which run refuses. The temporary database
// lies beside the current one: its path, a dot, 12 random characters and .db.
moveoperation::moveoperation(const QString &databasePath,
                             const QString &source,
                             const QString &destination)
    : m_databasePath(databasePath)
    , m_source(source)
    , m_destination(destination)
    , m_name(source.split(QLatin1Char('/')).last())
    , m_temporary(databasePath + QLatin1Char('.') + random_alnum_string(12) + QStringLiteral(".db"))
{}

// The destination is the folder to move into, not the new name: /a/docs moved to /b becomes
// /b/docs. A destination ending in a slash, such as /, gets no second one.
QString moveoperation::newRoot() const
{
    if (m_destination.endsWith(QLatin1Char('/')))
        return m_destination + m_name;
    return m_destination + QLatin1Char('/') + m_name;
}

// With /a/docs moved to /b, /a/docs/x.txt keeps its tail /x.txt, slash included, and becomes
// /b/docs/x.txt. A path outside the source is returned unchanged.
QString moveoperation::translate(const QString &path) const
{
    if (path == m_source)
        return newRoot();
    if (!is_path_inside(m_source, path))
        return path;
    return newRoot() + path.mid(m_source.size());
}

// A refusal carries the error alone; the new root and the database path stay empty.
moveoperation::result moveoperation::refuse(Error::ErrorType type, const QString &text) const
{
    return result{QString(), QString(), Error(type, text), QString()};
}

moveoperation::result moveoperation::run()
{
    qDebug() << "\n\n\n\n------------ Moving --------------- \n\n\n";
    MLOG_DEBUG(moveOperationLog,
               QStringLiteral("Moving started with appdata @ %1").arg(m_databasePath));
    MLOG_DEBUG(moveOperationLog, QStringLiteral("Source: %1").arg(m_source));
    MLOG_DEBUG(moveOperationLog, QStringLiteral("Dest  : %1").arg(m_destination));

    // Moving /a/docs to /a gives /a/docs again, and moving it to /a/docs/sub gives
    // /a/docs/sub/docs; both are refused.
    const QString root = newRoot();
    // Into itself the folder cannot go, and nothing must be made inside it
    // on the way to finding that out.
    if (m_name.isEmpty() || root == m_source || is_path_inside(m_source, root))
        return refuse(Error::UnkownError, QStringLiteral("Could not move folder"));

    // Declared before the databases and so destroyed after them: on a refusal the temporary
    // database goes first, then the folders.
    MadeFolders madeFolders;
    if (!path_exists(m_destination) && !madeFolders.make(m_destination))
        return refuse(Error::CannotCreate, QStringLiteral("Could not create destination folder"));

    MoveDatabases databases(m_databasePath, m_temporary);
    if (!databases.current.load())
        return refuse(Error::DatabaseError, QStringLiteral("Unable to open old database"));
    if (path_exists(m_temporary) && !remove_path(m_temporary, false)) {
        databases.keepTemporary = true; // not ours
        return refuse(Error::UnkownError, QStringLiteral("Could not setup tmp folder for move"));
    }
    if (!databases.temporary.load())
        return refuse(Error::DatabaseError, QStringLiteral("Unable to open new database"));

    const QList<MSyncFile> files = databases.current.getAllFiles();
    // The need is summed from the sizes in the database rows, not from the disk, so files without
    // a row are not counted.
    qint64 required = 0;
    for (const MSyncFile &file : files)
        required += file.localSize();

    const filesysteminfo from = filesysteminfo::of(m_source);
    if (!from.valid)
        return refuse(Error::UnkownError,
                      QStringLiteral("Could not parse filesysteminfo of original path"));
    const filesysteminfo to = filesysteminfo::of(m_destination);
    if (!to.valid) {
        MLOG_WARN(moveOperationLog,
                  QStringLiteral("Invalid filesystem info for: %1").arg(m_destination));
        return refuse(Error::UnkownError,
                      QStringLiteral("Could not parse filesysteminfo of destination path"));
    }
    const qint64 free = free_disk_space(m_destination);
    if (free < 0)
        return refuse(Error::InvalidRequest,
                      QStringLiteral("Unable to determine if destination has enough free space"));

    // Loaded before anything is moved, so that an unreadable state refuses the move while the
    // source is whole. The same object is saved below the new root later, with its folder and
    // database path changed.
    const QString stateFile = syncStateFilePath(m_source);
    syncdata state;
    if (!state.load(stateFile))
        return refuse(Error::InvalidState,
                      QStringLiteral("Could not load sync state from file : %1").arg(stateFile));

    MLOG_TRACE(moveOperationLog, QStringLiteral("------------------------------------------"));
    MLOG_TRACE(moveOperationLog, QStringLiteral("required space: %1").arg(format_size(required)));
    MLOG_TRACE(moveOperationLog, QStringLiteral("free space    : %1").arg(format_size(free)));
    MLOG_TRACE(moveOperationLog, QStringLiteral("source id     : %1").arg(from.volumeId));
    MLOG_TRACE(moveOperationLog, QStringLiteral("destination id: %1").arg(to.volumeId));
    // Within one file system the data stays where it is, so the space check applies only when the
    // ids differ. Free space exactly equal to the need plus the spare is enough.
    if (from.volumeId == to.volumeId) {
        MLOG_DEBUG(moveOperationLog,
                   QStringLiteral("Source and destionation are on the same filesystem. Using "
                                  "shell mv"));
    } else if (free < required + SpareBytes) {
        return refuse(Error::InvalidRequest,
                      QStringLiteral("There is not enough disk space to move. %1 required( + "
                                     "%2 buffer ). %3 is availiable")
                          .arg(format_size(required), format_size(SpareBytes), format_size(free)));
    } else {
        MLOG_DEBUG(moveOperationLog, QStringLiteral("Using copy/delete"));
    }

    // Every row keeps its id, so that parent and folder ids keep naming
    // the rows they named.
    databases.temporary.beginTransaction();
    const QList<SyncFolderRecord> folders = databases.current.getAllFolders();
    for (SyncFolderRecord folder : folders) {
        folder.setLocalPath(translate(folder.localPath()));
        // A path that already has a row is skipped, so the first of two rows with the same
        // translated path stays.
        if (databases.temporary.getFolderByLocalPath(folder.localPath()).isValid())
            continue;
        if (!databases.temporary.insertFolderRow(folder))
            MLOG_WARN(moveOperationLog,
                      QStringLiteral("Unable to insert folder: %1").arg(folder.localPath()));
    }
    for (MSyncFile file : files) {
        file.setLocalPath(translate(file.localPath()));
        if (databases.temporary.getFileByLocalPath(file.localPath()).isValid())
            continue;
        if (!databases.temporary.insertFileRow(file))
            MLOG_WARN(moveOperationLog,
                      QStringLiteral("Unable to insert folder: %1").arg(file.localPath()));
    }
    // The new rows must be committed before the tree moves; a refusal here still leaves the old
    // database and the source as they were.
    if (!databases.temporary.endTransaction(true))
        return refuse(Error::DatabaseError, QStringLiteral("Unable to open new database"));
    // Closed here because both files may be renamed below.
    databases.close();
    MLOG_DEBUG(moveOperationLog, QStringLiteral("database moved. starting files and folders"));

    MLOG_TRACE(moveOperationLog,
               QStringLiteral("Starting move: [%1] => [%2]").arg(m_source, m_destination));
    // Across file systems the original stays until everything names the
    // copy: a removal that fails part-way, or a kill during it, must leave
    // the copy in use, never sync on a half-emptied original.
    if (shellutil::move_folder_result(m_source, m_destination, shellutil::SourceAfterCopy::Kept)
        != 0) {
        MLOG_WARN(moveOperationLog,
                  QStringLiteral("Unable to move folder: %1 => %2").arg(m_source, m_destination));
        return refuse(Error::UnkownError, QStringLiteral("Could not move folder"));
    }
    // Set only once the tree is in place; an earlier return lets the destructor remove the folders
    // made for the move.
    madeFolders.kept = true;
    MLOG_WARN(moveOperationLog, QStringLiteral("Moved ok: %1 => %2").arg(m_source, m_destination));
    MLOG_DEBUG(moveOperationLog, QStringLiteral("files and folders moved. saving new state"));

    // From here on the move is done: database trouble only changes which
    // file is the database.
    databases.keepTemporary = true;
    // Three outcomes follow. If the old database cannot be archived, it keeps its name and the
    // temporary one is used. If both steps work, the new one takes the old name and the archive is
    // deleted. If only the second fails, the temporary one is used and the old one remains as
    // .save.
    QString inUse = m_temporary;
    const QString archived = m_databasePath + QStringLiteral(".save");
    if (!rename_path(m_databasePath, archived)) {
        MLOG_WARN(moveOperationLog,
                  QStringLiteral("Unable to archive old database: %1").arg(m_databasePath));
        MLOG_WARN(moveOperationLog,
                  QStringLiteral("Temporarily using new database instread: %1").arg(m_temporary));
    } else if (move_file(m_temporary, m_databasePath)) {
        inUse = m_databasePath;
        delete_path(archived);
        MLOG_TRACE(moveOperationLog, QStringLiteral("Database successfully moved back"));
    } else {
        MLOG_WARN(moveOperationLog, QStringLiteral("Unable to move new database back"));
        MLOG_WARN(moveOperationLog,
                  QStringLiteral("Temporarily using new database instread: %1").arg(m_temporary));
    }

    // The tree may have brought its old state file along; it is removed so that a failed save does
    // not leave the old root and database named here.
    const QString movedState = syncStateFilePath(root);
    if (path_exists(movedState))
        delete_path(movedState);
    state.local = root;
    state.databasepath = inUse;
    // The state is read back from disk to prove that it names the new root before the original may
    // be removed.
    syncdata readBack;
    if (!state.save(movedState) || !readBack.load(movedState) || readBack.local != root) {
        // Without a state file the copy cannot be synced: the original stays
        // whole, and the caller, reading none, fails the move.
        MLOG_WARN(moveOperationLog, QStringLiteral("Unable to persist new syncstate."));
        return result{root, inUse, Error(), QString()};
    }
    // A plain rename leaves no source behind, so there is nothing to mark or remove.
    if (!path_exists(m_source))
        return result{root, inUse, Error(), QString()};
    // A start after a kill from here on takes the copy (movedMarker).
    if (!state.save(movedMarkerPath(m_databasePath))) {
        MLOG_WARN(moveOperationLog,
                  QStringLiteral("Unable to mark the move; the original stays: %1").arg(m_source));
        return result{root,
                      inUse,
                      Error(),
                      m_source + QStringLiteral(": kept, as the move could not be marked")};
    }
    // The error stays empty even when the removal fails: the copy is already in use, and
    // notRemoved only tells the caller what was left.
    result done{root, inUse, Error(), QString()};
    const Platform::OsResult removed = Platform::removeTree(m_source);
    if (!removed.ok()) {
        done.notRemoved = removed.text();
        MLOG_WARN(moveOperationLog,
                  QStringLiteral("The old sync folder could not be removed completely: %1")
                      .arg(done.notRemoved));
    }
    return done;
}

// Built from the old database path even when the temporary database is in use, so the marker can
// be found from the usual path; the state inside names the database really used.
QString moveoperation::movedMarkerPath(const QString &databasePath)
{
    return databasePath + QStringLiteral(".moved");
}

// The caller should use moved only when this returns true: a marker that loads but names no folder
// has already filled it.
bool moveoperation::movedTo(const QString &databasePath, syncdata *moved)
{
    return path_exists(movedMarkerPath(databasePath)) && moved->load(movedMarkerPath(databasePath))
           && !moved->local.isEmpty();
}

// A missing marker is no error. One that cannot be deleted is only logged, and movedTo can then
// still find it.
void moveoperation::clearMovedMarker(const QString &databasePath)
{
    const QString marker = movedMarkerPath(databasePath);
    if (path_exists(marker) && !delete_path(marker))
        MLOG_WARN(moveOperationLog, QStringLiteral("Unable to remove %1").arg(marker));
}

} // namespace MSync
