#pragma once

#include <QByteArray>
#include <QHash>
#include <QSqlDatabase>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace Mftp {

// One file of a backup folder as the service's device check lists it.
struct ConfirmFile
{
    qint32 id = -1;
    QString path;
    QString checksum;
    qint32 state = 0;
    bool deleted = false;
    qint64 size = -1; // -1 until the service gives a size
};

// What addresses one device check on the service.
struct BackupConfirmData
{
    QString deviceName;
    QString mountpointName;
};

// A temporary SQLite file of confirm entries. Each instance opens a
// connection of its own (a random name), so stores on several threads never
// share one. Used by one thread at a time; the connection is removed with
// the object.
class ConfirmfileDatabase
{
public:
    explicit ConfirmfileDatabase(const QString &path);
    ~ConfirmfileDatabase();
    ConfirmfileDatabase(const ConfirmfileDatabase &) = delete;
    ConfirmfileDatabase &operator=(const ConfirmfileDatabase &) = delete;

    // Creates the connection, the table and its index; false when the file
    // cannot be opened or already holds the table.
    bool open();
    bool add(const std::shared_ptr<ConfirmFile> &file);
    // Every entry in one transaction; an entry that cannot be written is
    // logged and skipped. False when any entry or the commit failed.
    bool add(const std::vector<std::shared_ptr<ConfirmFile>> &files);
    void close();

    const QString &path() const { return m_path; }
    const QString &connectionName() const { return m_connectionName; }

private:
    QString m_path;
    QString m_connectionName;
    QSqlDatabase m_db;
};

// The entries of one device check. Short lists stay in memory, with maps by
// path and by checksum; once the predicate says so (given the running
// count), the entries move into a temporary database file and later ones
// are written in transactions of 101 rows. A file that does not open is
// tried once; the entries then stay in memory. The file lives in the program's
// private temporary folder and is removed when the last holder releases the
// store. Filled on one thread, then handed on (through a shared pointer) to
// another that only reads it.
class ConfirmfileStore
{
public:
    using Predicate = std::function<bool(qint32 count)>;
    using Entries = std::vector<std::shared_ptr<ConfirmFile>>;

    // An empty databasePath picks a unique file in temp_dir(). Whatever is at
    // the path already (a crashed run's file) is removed first.
    explicit ConfirmfileStore(Predicate predicate, const QString &databasePath = QString());
    ~ConfirmfileStore();
    ConfirmfileStore(const ConfirmfileStore &) = delete;
    ConfirmfileStore &operator=(const ConfirmfileStore &) = delete;

    void add(const std::shared_ptr<ConfirmFile> &entry);
    // Writes the entries still pending to the database (database mode
    // only), so that the file holds every entry.
    void flush();

    qint32 count() const { return m_count; }
    bool usingDatabase() const { return m_usingDatabase; }
    const Entries &pending() const { return m_pending; }
    const QHash<QByteArray, std::shared_ptr<ConfirmFile>> &byPath() const { return m_byPath; }
    const QHash<QByteArray, std::shared_ptr<ConfirmFile>> &byChecksum() const
    {
        return m_byChecksum;
    }
    const QString &databasePath() const { return m_databasePath; }
    // Whether a write to the database failed: the file then lacks entries.
    bool writeFailed() const { return m_writeFailed; }
    // The rows written in the latest transaction (tests and logs).
    int lastBatchSize() const { return m_lastBatchSize; }

private:
    void writePending();

    qint32 m_count = 0;
    Entries m_pending;
    QHash<QByteArray, std::shared_ptr<ConfirmFile>> m_byPath;
    QHash<QByteArray, std::shared_ptr<ConfirmFile>> m_byChecksum;
    std::shared_ptr<ConfirmfileDatabase> m_database;
    bool m_usingDatabase = false;
    QString m_databasePath;
    Predicate m_predicate;
    int m_lastBatchSize = 0;
    bool m_writeFailed = false;
};

// A random name of 12 letters and digits for a database connection.
QString random_connection_name();

} // namespace Mftp
