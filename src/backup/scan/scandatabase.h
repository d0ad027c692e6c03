#pragma once

#include "foundation/error.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

#include <array>
#include <functional>
#include <initializer_list>
#include <memory>
#include <utility>

class QTemporaryFile;
struct sqlite3_stmt;

namespace Scan {

// The scanner's memory of the backup folders: one SQLite file ("sm.db") with
// a row per folder and file it has seen (path, parent, size, times, digest)
// and, per row, where it stands in the backup cycle (the action numbers of
// ScanManagerMessage::Action). The server task managers look files up by
// checksum in the same file, and the migration of an older client writes it.
//
// One instance at a time per process (the Qt SQL connection "scanmanager" is
// process-wide), used on its owner's thread only: the scanner worker's, or
// the migration's for a short while. No operation opens a transaction; a
// caller that wants several atomic wraps them itself. Statements that go
// through execQuery get up to five attempts.
class Database
{
public:
    // One row of the files table. An id of -1 means that no row matched.
    struct FilesTableRecord
    {
        qint32 state = 0;
        qint32 id = -1;
        QString path;
        qint32 parent = -1;
        qint64 size = 0;
        quint32 created = 0;  // seconds since 1970 UTC
        quint32 modified = 0; // seconds since 1970 UTC
        QString checksum;     // MD5 of the content once uploaded; empty before
        qint32 mountpoint = -1;
    };

    // One row of the folders table. The digest is its lower-case hex text as
    // bytes; empty means none is stored, so the next scan compares in full.
    struct FoldersTableRecord
    {
        qint32 state = 0;
        qint32 id = -1;
        QString path;
        qint32 parent = -1;
        qint32 mountpoint = -1;
        QByteArray checksum;
    };

    // A files row by value (fileByPath); id -1 when none matched.
    struct FileRow
    {
        QString path;
        qint32 id = -1;
        qint64 size = 0;
        quint32 modified = 0;
        quint32 created = 0;
        QString checksum;
        qint32 state = 0;
        qint32 mountpoint = -1;
    };

    // What removeFolder marked Removed.
    struct RemovalSummary
    {
        QList<qint32> pendingIds; // files that were Added or Updated
        qint32 pendingCount = 0;
        qint64 pendingBytes = 0;
        qint32 removedCount = 0; // every file of the tree not yet Removed
        qint64 removedBytes = 0;
    };

    enum JournalKind {
        FileJournal = 0,
        FolderJournal = 1,
        MountpointJournal = 2,
    };

    using StopCheck = std::function<bool()>;

    // Registers the connection (not opened); the object starts uninitialized.
    // The stop check answers true once the owner is stopping.
    Database(const QString &path, StopCheck stopCheck);
    // Removes the connection "scanmanager" from Qt's registry.
    ~Database();
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    // Creates or checks the file (setting a foreign one aside as path +
    // ".old"); true when usable. The first init in the process also clears
    // every folder digest and vacuums the file.
    bool init();
    // Until the next init every operation fails or returns its empty value.
    void uninitialize();
    bool isInitialized() const { return m_initialized; }
    const QString &path() const { return m_path; }

    // The open connection, or an invalid one when not initialized or the
    // file cannot be opened.
    QSqlDatabase database() const;
    // A transaction over the row changes of many operations, as a scan opens
    // for a batch of folders (a commit per folder cost a quarter of a first
    // scan). While it is open, the transactions of single operations join it
    // rather than open their own. beginBatch does nothing when one is open;
    // commitBatch nothing when none is (a failed commit is logged and rolled
    // back).
    bool beginBatch();
    // False when the commit failed (and was rolled back).
    bool commitBatch();
    // Drops the batch's changes.
    void rollbackBatch();
    bool inBatch() const { return m_inBatch; }
    // Runs a prepared, bound query: up to five executions, each failure
    // logged. False at once when not initialized.
    bool execQuery(QSqlQuery &query);
    // Keeps the journal of that kind next to the database under a
    // time-stamped name, marking the moment a folder purge failed.
    void preserveJournal(int kind);

    // Marks PersistedError every folder that holds a file whose upload
    // ended in error.
    void resetErrorFolders(int mountpoint);
    // Makes every file row of the backup folder that is neither Persisted
    // nor Removed PersistedError, and so each of their folders, so that the
    // scanner looks at them again.
    void resetUnpersisted(int mountpoint);

    // Look-ups.
    FileRow fileByPath(const QString &path, int parent = -1);
    int folderId(const QString &path);
    QString folderPath(int id);
    std::shared_ptr<FilesTableRecord> file(int id);
    std::shared_ptr<FoldersTableRecord> folder(const QString &path);
    std::shared_ptr<FoldersTableRecord> folder(int id);
    // parent -1 for all folders; without includeRemoved, Removed rows are
    // left out.
    QList<std::shared_ptr<FilesTableRecord>> files(int parent, bool includeRemoved);
    QList<std::shared_ptr<FoldersTableRecord>> folders(int parent, bool includeRemoved);

    // Inserts as Added; an existing path updates that row instead. The row
    // id, or -1; *created tells a new row from an existing one.
    int insertFile(const std::shared_ptr<FilesTableRecord> &record);
    int insertFolder(const std::shared_ptr<FoldersTableRecord> &record, bool *created = nullptr);
    int updateFolderOnAdd(const std::shared_ptr<FoldersTableRecord> &record);

    // Changes of one file row.
    void cancelFileUpload(const std::shared_ptr<FilesTableRecord> &record);
    void removeFile(int id);
    // These three tell whether the row was written.
    bool setFilePersisted(int id, const QString &checksum, bool error);
    void updateFile(const std::shared_ptr<FilesTableRecord> &record);
    bool updateFileTimes(int id, qint64 size, quint32 created, quint32 modified);
    void deleteFileRow(int id);

    // Changes of one folder row.
    void setFolderPersisted(int id, bool error);
    bool updateFolderChecksum(const QByteArray &checksum, int id);

    // The folders found to be mount points: one unmounted keeps its rows,
    // after a restart too. setMountFolder records (mount) or forgets one.
    bool isMountFolder(const QString &path);
    void setMountFolder(const QString &path, bool mount);

    // Tree operations.
    RemovalSummary removeFolder(int id);
    void restoreFolder(int id);
    void purgeFolder(int id);
    Error resetFile(const QString &path);

    // All rows of one backup folder. Mind the argument orders: the pending
    // removals take the state to match first, the pending updates the new
    // state first.
    void deleteFilesOfMountpoint(int mountpoint);
    void deleteFoldersOfMountpoint(int mountpoint);
    void deletePendingAdditions(int state, int mountpoint);
    void revertPendingRemovals(int matchState, int newState, int mountpoint);
    void revertPendingUpdates(int newState, qint64 size, int matchState, int mountpoint);
    void revertPendingFolderRemovals(int matchState, int newState, int mountpoint);
    void revertPendingFolderUpdates(int newState,
                                    const QByteArray &checksum,
                                    int matchState,
                                    int mountpoint);

private:
    bool createTables();
    bool checkTables();
    void createIndexes(const QSqlDatabase &db);
    // The connection from database() when it is open (the open check).
    bool isOpen() const;
    // A fresh query on database() with the statement prepared.
    QSqlQuery prepared(const QString &statement) const;
    // A statement prepared once and kept while the connection is open: taken
    // from the idle ones, or prepared anew when none is idle (the same
    // statement run inside itself); given back finished, so that no read
    // stays open, and kept only after a successful execution.
    class PooledQuery
    {
    public:
        PooledQuery(const Database &db, const QString &statement);
        ~PooledQuery();
        PooledQuery(const PooledQuery &) = delete;
        PooledQuery &operator=(const PooledQuery &) = delete;
        QSqlQuery &operator*() { return m_query; }
        QSqlQuery *operator->() { return &m_query; }

    private:
        const Database &m_db;
        const QString m_statement;
        QSqlQuery m_query;
    };
    using Bindings = std::initializer_list<std::pair<const char *, QVariant>>;
    // Prepares, binds by name and runs the statement through execQuery;
    // on failure the error text goes to *errorText when given.
    bool run(const QString &statement, Bindings bindings, QString *errorText = nullptr);
    // The statements a scan runs for each file and folder go straight
    // through SQLite on the connection's own handle, each prepared once: the
    // generic query path (bind by name, variants, cached results) costs as
    // much as the statements themselves.
    enum class Raw {
        InsertFile,
        InsertFolder,
        FolderByPath,
        UpdateFolderChecksum,
    };
    static constexpr size_t kRawCount = 4;
    // The statement, prepared on the open connection on first use; null when
    // the connection is not open or the statement cannot be prepared.
    sqlite3_stmt *rawStatement(Raw which) const;
    // The new file row's id; -1 when the path has a row already (*duplicate
    // set) or the insert failed. Up to five attempts, as execQuery.
    int insertFileRow(const FilesTableRecord &record, bool *duplicate);
    // Finalizes the raw statements: before the connection closes or is
    // replaced.
    void dropRawStatements() const;

    StopCheck m_stopCheck;
    QString m_path;
    bool m_initialized = false;
    bool m_inBatch = false;
    std::array<std::shared_ptr<QTemporaryFile>, 3> m_journals;
    // The idle pooled statements by their text; cleared before the
    // connection closes.
    mutable QHash<QString, QSqlQuery> m_idleStatements;
    mutable std::array<sqlite3_stmt *, kRawCount> m_raw{};
};

} // namespace Scan
