/*
 * Collects confirm entries in memory and, once a predicate on the running count says so, in a
 * temporary SQLite file. ConfirmfileStore::add() makes the switch: it opens the database, writes
 * the whole backlog in one transaction and drops the two maps. From then on m_pending is only a
 * buffer between transactions, so the filling side must end with flush() to get the last rows into
 * the file. The store's destructor closes the connection and deletes the file.
 */
#include "mftp/tasks/confirmfilestore.h"

#include "foundation/settings/mwsettings.h"

#include <QDebug>
#include <QFile>
#include <QRandomGenerator>
#include <QSqlError>
#include <QSqlQuery>

namespace Mftp {

namespace {

// Rows gathered before the database mode writes a transaction: these and
// the new entry.
constexpr int BatchPending = 100;

QString unique_database_path()
{
    return temp_dir() + QStringLiteral("/confirmfiles-") + random_connection_name()
           + QStringLiteral(".db");
}

} // namespace

QString random_connection_name()
{
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz"
                                   "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                   "0123456789";
    // QRandomGenerator::global() is seeded per process and safe from any
    // thread, unlike qrand, whose sequence repeats in every thread.
    QString name;
    name.reserve(12);
    // bounded(62) gives 0 to 61, which covers the 26 + 26 + 10 characters and leaves out the
    // array's terminating zero.
    for (int i = 0; i < 12; ++i)
        name.append(QLatin1Char(alphabet[QRandomGenerator::global()->bounded(62)]));
    return name;
}

ConfirmfileDatabase::ConfirmfileDatabase(const QString &path)
    : m_path(path)
    , m_connectionName(random_connection_name())
{}

ConfirmfileDatabase::~ConfirmfileDatabase()
{
    close();
}

// May be called more than once: the first call leaves m_db invalid, so a later one, such as the
// destructor's, returns at once.
void ConfirmfileDatabase::close()
{
    if (!m_db.isValid())
        return;
    m_db.close();
    // Qt wants no QSqlDatabase object left on a connection that is being removed, so the member is
    // emptied before removeDatabase().
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_connectionName);
}

// On failure the connection stays registered under its name until close() or the destructor
// removes it.
bool ConfirmfileDatabase::open()
{
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
    if (!m_db.isValid()) {
        qDebug() << "QSqlDatabase::addDatabase error";
        return false;
    }
    m_db.setDatabaseName(m_path);
    if (!m_db.open()) {
        qDebug() << "QSqlDatabase::open error" << m_db.lastError().text();
        return false;
    }
    QSqlQuery query(m_db);
    if (!query.exec(QStringLiteral("CREATE TABLE files(id INTEGER PRIMARY KEY ASC "
                                   "AUTOINCREMENT,checksum,path,size,deleted,state)"))) {
        qDebug() << "QSqlQuery::exec::create error" << query.lastError().text();
        return false;
    }
    // A missing index only makes lookups by path slower, so this failure is logged and open()
    // still succeeds.
    if (!query.exec(QStringLiteral("CREATE INDEX path_indes ON files (path)")))
        qDebug() << "QSqlQueue::exec::index error" << query.lastError().text();
    return true;
}

// The entry's own id is not stored: SQLite numbers the rows itself, from 1 in the order of
// insertion.
bool ConfirmfileDatabase::add(const std::shared_ptr<ConfirmFile> &file)
{
    QSqlQuery query(m_db);
    query.prepare(QStringLiteral("INSERT INTO files (checksum,path,size,deleted,state)"
                                 "values(:checksum,:path,:size,:deleted,:state)"));
    query.bindValue(QStringLiteral(":checksum"), file->checksum);
    query.bindValue(QStringLiteral(":path"), file->path);
    query.bindValue(QStringLiteral(":size"), file->size);
    query.bindValue(QStringLiteral(":deleted"), file->deleted);
    query.bindValue(QStringLiteral(":state"), file->state);
    if (!query.exec()) {
        qDebug() << "Failed to add file" << query.lastError().text();
        return false;
    }
    return true;
}

bool ConfirmfileDatabase::add(const std::vector<std::shared_ptr<ConfirmFile>> &files)
{
    QSqlQuery begin(m_db);
    // If the transaction cannot be started, the rows are still inserted, each committed on its
    // own, and no END is sent.
    const bool began = begin.exec(QStringLiteral("BEGIN TRANSACTION"));
    bool whole = true;
    for (const std::shared_ptr<ConfirmFile> &file : files) {
        if (!add(file)) {
            qDebug() << "Unable to add file to db in transaction" << file->path;
            whole = false;
        }
    }
    if (began) {
        QSqlQuery end(m_db);
        if (!end.exec(QStringLiteral("END TRANSACTION"))) {
            qDebug() << "Unable to end the transaction" << end.lastError().text();
            whole = false;
        }
    }
    return whole;
}

ConfirmfileStore::ConfirmfileStore(Predicate predicate, const QString &databasePath)
    : m_databasePath(databasePath.isEmpty() ? unique_database_path() : databasePath)
    , m_predicate(std::move(predicate))
{
    // A file left at the path by a crashed run would make every open fail
    // (its table exists) and keep this store in memory for good.
    QFile::remove(m_databasePath);
}

ConfirmfileStore::~ConfirmfileStore()
{
    // In memory mode there is no file to remove: add() has already deleted what a failed open
    // left.
    if (!m_usingDatabase)
        return;
    // The connection has to let go of the file first, because Windows does not delete a file that
    // is open.
    m_database->close();
    m_database.reset();
    QFile::remove(m_databasePath);
}

void ConfirmfileStore::add(const std::shared_ptr<ConfirmFile> &entry)
{
    // Counted before the predicate is asked, so the predicate sees the new entry too: with "count
    // > 500" the 501st entry causes the switch and is written together with the 500 before it.
    ++m_count;
    if (!m_usingDatabase) {
        // A file that would not open once stays unopened: the entries stay
        // in memory.
        if (!m_database && m_predicate && m_predicate(m_count)) {
            m_database = std::make_shared<ConfirmfileDatabase>(m_databasePath);
            if (m_database->open()) {
                m_usingDatabase = true;
                // Nothing empties m_pending in memory mode, so with this entry it holds the
                // complete list, duplicates included, and one transaction moves it all.
                m_pending.push_back(entry);
                writePending();
                m_byPath.clear();
                m_byChecksum.clear();
                return;
            }
            // Only the connection is closed; m_database stays set, and that is what keeps the
            // condition above from trying again.
            m_database->close();
            QFile::remove(m_databasePath); // what the failed open left
        }
        const QByteArray checksum = entry->checksum.toUtf8();
        // The first entry with a given checksum or path keeps its place in the map; later
        // duplicates are found only in m_pending.
        if (!m_byChecksum.contains(checksum))
            m_byChecksum.insert(checksum, entry);
        const QByteArray path = entry->path.toUtf8();
        if (!m_byPath.contains(path))
            m_byPath.insert(path, entry);
        m_pending.push_back(entry);
        return;
    }
    // Taken before the new entry is added: with 100 pending, the new one makes 101 and all are
    // written, while with 99 it makes 100 and they wait.
    const bool full = m_pending.size() >= size_t(BatchPending);
    m_pending.push_back(entry);
    if (full)
        writePending();
}

void ConfirmfileStore::flush()
{
    if (m_usingDatabase && !m_pending.empty())
        writePending();
}

void ConfirmfileStore::writePending()
{
    // The flag stays set once raised. The batch is cleared either way, so rows that failed are not
    // tried again.
    if (!m_database->add(m_pending))
        m_writeFailed = true;
    m_lastBatchSize = int(m_pending.size());
    m_pending.clear();
}

} // namespace Mftp
