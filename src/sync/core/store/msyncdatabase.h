#pragma once

#include "managers/messages/syncmanagermessage.h"
#include "sync/core/records/msyncfile.h"
#include "sync/core/records/sharedfolder.h"
#include "sync/core/records/syncfolderrecord.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

#include <functional>
#include <map>
#include <memory>

namespace MSync {
struct syncdata;
class Block;
} // namespace MSync

namespace MDao {

// The sync engine's persistent memory: one SQLite file mirroring the
// synchronised tree in five tables, mwt_folders, mwt_files,
// mwt_blockingevents, mwt_shares and mwt_mountfolders. Each instance opens its own named
// connection, so the set-up, the sync manager and the folder move may hold
// the same file at once. An instance is used only on the thread that loads
// it; it takes no locks. Log tag "MSDB".
//
// The file is created user-only. Paths are stored as the texts they are
// given (SQLite text, UTF-8), never normalised: a decomposed and a composed
// name are two rows, and lookups match exactly, letter case included.
//
// Reads never fail outwardly: they log and answer an empty list or hash, 0
// or an invalid record. Writes answer false. Statements do not check that
// the database is loaded: on a closed one they fail that way.
class MSyncDatabase : public QObject
{
    Q_OBJECT

public:
    // Without a sync state (the set-up's and the folder move's instances).
    MSyncDatabase(const QString &path, QObject *parent);
    // With the sync state, whose local root and path mapping the folder
    // insert and the folder moves use (the sync manager's instance).
    MSyncDatabase(const QString &path, std::shared_ptr<MSync::syncdata> state);
    // Does not close or remove the connection: that is unload().
    ~MSyncDatabase() override;

    // Opens the file and creates or upgrades the schema; true while loaded,
    // at once and without logging when it is loaded already.
    bool load();
    // Closes the connection and removes it from Qt's registry; always true.
    bool unload();
    bool isLoaded() const { return m_loaded; }
    // Hands the page cache's unused pages back: a read of every row (a full
    // confirmation) fills it to its 16 MiB for good otherwise. They are
    // read again from the file when needed.
    void releaseCache();
    // Transactions nest: one begun inside another is a savepoint of it, so
    // a rollback undoes only the inner one's writes and nothing is
    // committed before the outermost one ends.
    bool beginTransaction();
    // Commits when `commit`, else rolls back. A failed commit of the
    // outermost transaction leaves it open, for the caller's rollback.
    bool endTransaction(bool commit);
    // The writes from now until this thread's event loop next turns go in
    // one transaction, which a queued call commits (a batch of downloads
    // answered together: one commit, not one a row). Nothing when a
    // transaction is open already: the writes are in it.
    void batchThisTurn();
    // Commits the batch batchThisTurn opened, if any, at once.
    void commitBatch();

    const QString &connectionName() const { return m_connectionName; }
    const QString &path() const { return m_path; }

    // Files (mwt_files).
    QList<MSync::MSyncFile> getAllFiles();
    QList<MSync::MSyncFile> getUpdatedFiles();
    QList<MSync::MSyncFile> getMovingFiles();
    // The same two reads with their outcome: false, files empty, when the
    // read failed, which is never an empty table.
    bool readUpdatedFiles(QList<MSync::MSyncFile> &files);
    bool readMovingFiles(QList<MSync::MSyncFile> &files);
    // The rows in UpdatedFileState handed over one at a time, none held
    // (100,000 rows read once), with the columns a confirmation compares
    // and nothing else: paths, sizes, times, checksum, revision and state
    // (no id, folder, uuid or new path). False when the read failed, maybe
    // after some rows were handed over.
    bool readUpdatedFileStates(const std::function<void(const MSync::MSyncFile &)> &each);
    // The local size, modified time and local path of each row in
    // UpdatedFileState, handed over row by row (the local confirmation
    // needs nothing else of 100,000 rows); false when the read failed.
    bool readUpdatedFileFacts(
        const std::function<void(qint64 localSize, qint64 modified, const QString &localPath)>
            &each);
    // Local path -> file of the folder row.
    QHash<QString, MSync::MSyncFile> getFilesByFolder(qint64 folderId);
    // The local size, modified time and local path (its UTF-8, `length`
    // bytes, valid for the call only) of each file row of the folder,
    // handed over row by row; false when the read failed, maybe after some
    // rows were handed over.
    bool readFolderFileFacts(
        qint64 folderId,
        const std::function<
            void(qint64 localSize, qint64 modified, const char *localPath, int length)> &each);
    // How many file rows the folder holds (its own files, not those of its
    // folders); -1 when the read failed.
    qint64 countFolderFiles(qint64 folderId);
    MSync::MSyncFile getFileById(qint32 id);
    MSync::MSyncFile getFileByLocalPath(const QString &path);
    MSync::MSyncFile getFileByRemotePath(const QString &path);
    // A file in UpdatedFileState with the checksum at a local path other
    // than `path` (copy detection); invalid when none.
    MSync::MSyncFile findUpdatedFileByChecksum(const QString &checksum, const QString &path);
    // Inserts the file; its id becomes the new row's. A stale row that holds
    // the local path is replaced; a clash on the remote path changes nothing
    // and answers false.
    bool insertFile(MSync::MSyncFile &file);
    // Inserts the row exactly as the record holds it, its id included (the
    // folder move's copy, whose folder ids must keep naming the same rows);
    // false when a row holds that id or one of its paths.
    bool insertFileRow(const MSync::MSyncFile &file);
    // True when exactly the file's row changed.
    bool updateFile(const MSync::MSyncFile &file);
    // A finished upload: the row of its local path takes its checksum, size,
    // times and uuid and becomes UpdatedFileState.
    bool markUploaded(const SyncManagerMessage::SyncFile &file);
    // True when the statement ran, also when no row matched.
    bool deleteFile(const MSync::MSyncFile &file);
    bool deleteFileByLocalPath(const QString &path);
    bool deleteFolderFiles(const MSync::SyncFolderRecord &folder);

    // Folders (mwt_folders).
    QList<MSync::SyncFolderRecord> getAllFolders();
    // Local path -> child folder of the folder row.
    QHash<QString, MSync::SyncFolderRecord> getChildFolders(const MSync::SyncFolderRecord &folder);
    MSync::SyncFolderRecord getFolderByLocalPath(const QString &path);
    MSync::SyncFolderRecord getFolderByRemotePath(const QString &path);
    // The row id of the folder at the local path; 0 when none.
    qint64 getParentId(const QString &localPath);
    // Inserts the folder (looking its parent up when it has none and lies
    // below the root); its id becomes the new row's. A clash on a unique
    // path updates the row of its local path instead.
    bool insertFolder(MSync::SyncFolderRecord &folder);
    // Inserts the row exactly as the record holds it, its id and parent id
    // included (the folder move's copy); false when a row holds that id or
    // one of its paths.
    bool insertFolderRow(const MSync::SyncFolderRecord &folder);
    // True when the folder's row changed.
    bool updateFolder(const MSync::SyncFolderRecord &folder);
    // updateFolder, with the id taken from the row of the local path when
    // the record has none.
    bool updateFolderUncertain(MSync::SyncFolderRecord &folder);
    // True when the folder's row went (its files and children stay).
    bool deleteFolder(const MSync::SyncFolderRecord &folder);
    // Moves the folder at oldLocalPath, its files and its child folders to
    // the new paths.
    bool renameFolder(const QString &oldLocalPath,
                      const QString &newLocalPath,
                      const QString &newRemotePath);
    // Moves the row of `from` to the paths of `to`, then its files and,
    // recursively, its child folders. False when the folder or a child
    // folder could not be moved; file failures are logged only.
    bool moveFolderTree(const MSync::SyncFolderRecord &from, MSync::SyncFolderRecord to);

    // Blocked operations (mwt_blockingevents). One row per type and path.
    // Inserts the block with its snapshot; its id becomes the new row's.
    // False, without a log line, when the statement fails (a row of the same
    // type and path exists); the block is then unchanged.
    bool insertBlock(MSync::Block &block);
    // Appends one block per row, in row order; false (logged) when the rows
    // cannot be read.
    bool getAllBlocks(QList<MSync::Block> &blocks);
    // True when exactly the block's row went.
    bool deleteBlock(const MSync::Block &block);
    // Writes the block's path, attempts and last attempt; true when exactly
    // its row changed.
    bool updateBlock(const MSync::Block &block);

    // Removes the rows of files left in UploadingFileState; their number to
    // *count when asked for.
    bool clearUploadingFiles(int *count = nullptr);

    // Shared folders (mwt_shares). One row per share id.
    // Inserts the share; when its id is stored with the same remote path
    // but for letter case, updates that row instead.
    bool insertShare(const MSync::SharedFolder &share);
    // Of rows with equal paths, the earlier; empty (logged) on failure.
    MSync::SharedFolderSet getAllShares();
    // Rewrites the row of the share's id; true when exactly it changed.
    bool updateShare(const MSync::SharedFolder &share);
    // Removes the row of the share's id, failing that of its local path,
    // failing that of its remote path; true when one went.
    bool deleteShare(const MSync::SharedFolder &share);

    // Folders below the root that were mounts of their own (mwt_mountfolders).
    // The recorded paths into *paths; false (logged) when the read failed,
    // which is never an empty table.
    bool readMountFolders(QSet<QString> *paths);
    // Records the folder as a mount (mount) or forgets it; false when the
    // statement failed.
    bool setMountFolder(const QString &path, bool mount);
    // How many synchronised files (UpdatedFileState) lie below the folder,
    // into *count; false (logged) when the read failed.
    bool countUpdatedFilesBelow(const QString &folder, qint64 *count);

    // Names kept on this computer only because a twin holds their item
    // (mwt_keptnames): whether path is one; false also when the read fails.
    bool isKeptName(const QString &path);
    // Records path as such a name; false when the statement failed.
    bool addKeptName(const QString &path);

signals:
    // A folder move deleted the row of this folder because it held the
    // move's target path; the folder cache drops it.
    void invalidatedCache(qint64 folderid);

private:
    bool open();
    bool createSchema();
    // Closes and forgets a connection that failed to open.
    void discardConnection();
    QSqlQuery newQuery() const;
    // A statement run once or more per synced file, kept prepared on the
    // connection (see kept()). Parsing the SQL anew for each row cost more
    // than running it. When this goes, the query is finished: its prepared
    // form stays, but a read left open would hold the file's shared lock
    // and keep the other connections from writing.
    class KeptQuery
    {
    public:
        explicit KeptQuery(QSqlQuery query)
            : m_query(std::move(query))
        {}
        ~KeptQuery() { m_query.finish(); }
        KeptQuery(const KeptQuery &) = delete;
        KeptQuery &operator=(const KeptQuery &) = delete;
        QSqlQuery &operator*() { return m_query; }
        QSqlQuery *operator->() { return &m_query; }

    private:
        QSqlQuery m_query; // shares the kept one's prepared statement
    };
    // The statement prepared on first use and kept until the connection
    // closes. One that fails to prepare is not kept: its run fails and
    // logs as any failed statement.
    KeptQuery kept(const QString &statement);
    // Binds the values whose names the statement holds and runs the
    // prepared query; on failure logs failure(error text) at ERROR, when
    // given, and answers false.
    bool run(QSqlQuery &query,
             const QString &statement,
             const QList<QPair<QString, QVariant>> &values,
             const std::function<QString(const QString &)> &failure) const;
    // Prepares the statement on the query, then run().
    bool select(QSqlQuery &query,
                const QString &statement,
                const QList<QPair<QString, QVariant>> &values,
                const std::function<QString(const QString &)> &failure) const;
    // *ok (when given) tells a failed read from an empty result.
    QList<MSync::MSyncFile> filesWhere(const QString &statement,
                                       const QVariant &state,
                                       bool *ok = nullptr);
    MSync::SyncFolderRecord folderWhere(const QString &statement,
                                        const QString &path,
                                        const char *failure);
    // The root that folder inserts compare base paths with.
    QString localRoot(const MSync::SyncFolderRecord &folder) const;
    bool insertFile(MSync::MSyncFile &file, bool nested);
    // Another file's row holds the file's remote path.
    bool remotePathHeldElsewhere(const MSync::MSyncFile &file);
    void bindFile(QSqlQuery &query, const MSync::MSyncFile &file, bool update) const;
    MSync::MSyncFile firstFile(QSqlQuery &query) const;
    QList<MSync::MSyncFile> fileList(QSqlQuery &query) const;
    MSync::SyncFolderRecord firstFolder(QSqlQuery &query) const;
    enum class FolderUpdate { Changed, NoRow, Failed };
    // The folder row's update; a missing row is logged here, a failed
    // statement's error text goes to *error.
    FolderUpdate runFolderUpdate(const MSync::SyncFolderRecord &folder, QString *error);
    bool moveFolderTree(const MSync::SyncFolderRecord &from,
                        MSync::SyncFolderRecord to,
                        QSet<qint64> *moved);
    // Moves the file rows of a moved folder's row (to keeps its id).
    void moveFolderFiles(const MSync::SyncFolderRecord &from, const MSync::SyncFolderRecord &to);

    std::shared_ptr<MSync::syncdata> m_state;
    QString m_connectionName;
    bool m_loaded = false;
    // Open transactions, the outermost counted; 0 outside any.
    int m_depth = 0;
    // A transaction batchThisTurn began, and whether its commit came due
    // while a transaction inside it was open.
    bool m_batchOpen = false;
    bool m_batchDue = false;
    QSqlDatabase m_db;
    // Statement text -> its kept query; emptied before the connection
    // closes, as a query belongs to its connection (and so to its thread).
    std::map<QString, QSqlQuery> m_kept;
    QString m_path;
};

} // namespace MDao
