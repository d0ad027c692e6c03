#include "sync/core/store/msyncdatabase.h"

#include "foundation/filesystem.h"
#include "foundation/log/logger.h"
#include "foundation/platform/privatedir.h"
#include "foundation/timeutils.h"
#include "sync/core/store/msyncdatabaselog.h"
#include "sync/core/syncsetup.h"

#include <QCryptographicHash>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>

#include <atomic>

namespace MDao {

namespace {

// The connection name: MD5 over the time in milliseconds, a process-wide
// count and the path. The count keeps two instances on one path made in the
// same millisecond apart; with one name, the second would replace the first's
// connection under it.
QString makeConnectionName(const QString &path)
{
    static std::atomic<quint64> made{0};
    QCryptographicHash hash(QCryptographicHash::Md5);
    hash.addData(QByteArray::number(current_msecs_since_epoch()));
    hash.addData(QByteArray::number(++made));
    hash.addData(path.toLatin1());
    return QString::fromLatin1(hash.result().toHex());
}

} // namespace

MSyncDatabase::MSyncDatabase(const QString &path, QObject *parent)
    : QObject(parent)
    , m_connectionName(makeConnectionName(path))
    , m_path(path)
{}

MSyncDatabase::MSyncDatabase(const QString &path, std::shared_ptr<MSync::syncdata> state)
    : QObject(nullptr)
    , m_state(std::move(state))
    , m_connectionName(makeConnectionName(path))
    , m_path(path)
{}

MSyncDatabase::~MSyncDatabase()
{
    commitBatch();
    MLOG_DEBUG(syncDbLog, QStringLiteral("~MSyncDatabase %1").arg(m_path));
}

bool MSyncDatabase::load()
{
    if (m_loaded)
        return true;
    m_loaded = open();
    MLOG_TRACE(syncDbLog,
               QStringLiteral("Loaded database @ %1 (%2) : %3")
                   .arg(m_path,
                        m_connectionName,
                        m_loaded ? QStringLiteral("valid") : QStringLiteral("invalid")));
    return m_loaded;
}

bool MSyncDatabase::open()
{
    MLOG_TRACE(syncDbLog, QStringLiteral("Loading %1").arg(m_path));
    if (!path_exists(m_path))
        MLOG_INFO(syncDbLog, QStringLiteral("Creating %1").arg(m_path));

    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
    if (!m_db.isValid()) {
        MLOG_FATAL(syncDbLog, QStringLiteral("Unable to load DB driver"));
        discardConnection();
        return false;
    }
    if (!m_db.driver()->hasFeature(QSqlDriver::Transactions)) {
        MLOG_FATAL(syncDbLog, QStringLiteral("DB does not support transactions"));
        discardConnection();
        return false;
    }
    // The file holds the user's file names: it is created 0600 (its journal
    // takes that mode) or tightened, and a link at its name is refused.
    m_db.setDatabaseName(m_path);
    if (!PrivateDir::ensureFile(m_path) || !m_db.open()) {
        MLOG_FATAL(syncDbLog, QStringLiteral("Unable to open DB %1").arg(m_path));
        discardConnection();
        return false;
    }

    // The schema is made whole or not at all. Without a transaction it still
    // runs, so that a file that is no database is found out here.
    const bool inTransaction = m_db.transaction();
    bool schema = createSchema();
    if (schema && inTransaction && !m_db.commit()) {
        MLOG_ERROR(syncDbLog,
                   QStringLiteral("Unable to commit the schema: %1").arg(m_db.lastError().text()));
        schema = false;
    }
    if (!schema) {
        MLOG_ERROR(syncDbLog, QStringLiteral("Error while initializing the download cache"));
        if (inTransaction)
            m_db.rollback();
        discardConnection();
        return false;
    }

    QSqlQuery pragma(m_db);
    if (!pragma.exec(QStringLiteral("PRAGMA synchronous=OFF"))) {
        MLOG_WARN(syncDbLog, QStringLiteral("DAO.CriticalError.Pragma.Synschronous.StillON"));
        pragma = QSqlQuery();
        discardConnection();
        return false;
    }
    // A moved folder of thousands of rows touches more pages than the
    // default cache holds: they would be written out and read back within
    // the one transaction.
    if (!pragma.exec(QStringLiteral("PRAGMA cache_size=-16384")))
        MLOG_WARN(syncDbLog, QStringLiteral("Unable to set the page cache size"));
    // Deleted rows are not overwritten with zeros (the default of some
    // builds of SQLite), neither by writing out every page they leave empty
    // (forgetting a folder of 10,000 rows wrote 6.7 MB that way, now 3.3 MB)
    // nor cell by cell where their page is written anyway (a twentieth of
    // that delete's instructions, for no write less). Zeros in part of the
    // pages would hide little: the pages a delete empties keep their text
    // either way, as does the kept journal, and the file is the user's own
    // (0600). The same on every build.
    if (!pragma.exec(QStringLiteral("PRAGMA secure_delete=OFF")))
        MLOG_WARN(syncDbLog, QStringLiteral("Unable to set how deleted rows are cleared"));
    // The rollback journal stays between transactions, a commit clearing
    // its header, in place of being created, filled anew and deleted by
    // each one: a remote delete of a folder of 10,000 files spent a third of
    // its time in the kernel making and freeing the journal's blocks. A
    // journal left by a crash still rolls its transaction back at the next
    // opening; it takes the database's mode (0600), is cut back to 8 MiB
    // after a larger transaction and goes with unload().
    if (!pragma.exec(QStringLiteral("PRAGMA journal_mode=PERSIST")))
        MLOG_WARN(syncDbLog, QStringLiteral("Unable to keep the journal between transactions"));
    if (!pragma.exec(QStringLiteral("PRAGMA journal_size_limit=8388608")))
        MLOG_WARN(syncDbLog, QStringLiteral("Unable to limit the journal's size"));
    MLOG_TRACE(syncDbLog, QStringLiteral("Loaded %1").arg(m_path));
    return true;
}

void MSyncDatabase::discardConnection()
{
    m_kept.clear();
    if (m_db.isOpen())
        m_db.close();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_connectionName);
}

void MSyncDatabase::releaseCache()
{
    if (!m_loaded)
        return;
    QSqlQuery pragma(m_db);
    if (!pragma.exec(QStringLiteral("PRAGMA shrink_memory")))
        MLOG_DEBUG(syncDbLog, QStringLiteral("Unable to shrink the page cache"));
}

bool MSyncDatabase::unload()
{
    commitBatch();
    m_depth = 0;
    m_batchOpen = false;
    m_batchDue = false;
    m_kept.clear();
    if (m_loaded) {
        // Back to a journal made per transaction, which deletes the one kept
        // (it holds pages of the last transaction). Not within a
        // transaction left open: that one's journal is needed until it ends.
        QSqlQuery pragma(m_db);
        if (!pragma.exec(QStringLiteral("PRAGMA journal_mode=DELETE")))
            MLOG_DEBUG(syncDbLog, QStringLiteral("The journal is left beside %1").arg(m_path));
    }
    m_loaded = false;
    m_db.close();
    m_db = QSqlDatabase();
    MLOG_INFO(syncDbLog, QStringLiteral("Unloaded %1").arg(m_path));
    QSqlDatabase::removeDatabase(m_connectionName);
    return true;
}

bool MSyncDatabase::beginTransaction()
{
    if (m_depth == 0) {
        if (!m_db.transaction())
            return false;
    } else {
        QSqlQuery query(m_db);
        if (!query.exec(QStringLiteral("SAVEPOINT nested%1").arg(m_depth)))
            return false;
    }
    ++m_depth;
    return true;
}

bool MSyncDatabase::endTransaction(bool commit)
{
    if (m_depth <= 1) {
        const bool ended = commit ? m_db.commit() : m_db.rollback();
        if (ended || !commit) {
            m_depth = 0;
            m_batchOpen = false;
            m_batchDue = false;
        }
        return ended;
    }
    --m_depth;
    const QString name = QStringLiteral("nested%1").arg(m_depth);
    QSqlQuery query(m_db);
    const bool ended = commit ? query.exec(QStringLiteral("RELEASE ") + name)
                              : query.exec(QStringLiteral("ROLLBACK TO ") + name)
                                    && query.exec(QStringLiteral("RELEASE ") + name);
    if (m_depth == 1 && m_batchDue)
        commitBatch();
    return ended;
}

void MSyncDatabase::batchThisTurn()
{
    if (m_depth > 0 || !m_loaded || !beginTransaction())
        return;
    m_batchOpen = true;
    QMetaObject::invokeMethod(this, &MSyncDatabase::commitBatch, Qt::QueuedConnection);
}

void MSyncDatabase::commitBatch()
{
    if (!m_batchOpen)
        return;
    if (m_depth > 1) {
        // A transaction inside the batch is still open: the batch commits
        // as that one ends.
        m_batchDue = true;
        return;
    }
    m_batchOpen = false;
    m_batchDue = false;
    if (endTransaction(true))
        return;
    MLOG_ERROR(syncDbLog,
               QStringLiteral("Unable to commit a batch of writes: %1").arg(m_db.lastError().text()));
    endTransaction(false);
}

QSqlQuery MSyncDatabase::newQuery() const
{
    return QSqlQuery(m_db);
}

MSyncDatabase::KeptQuery MSyncDatabase::kept(const QString &statement)
{
    const auto found = m_kept.find(statement);
    if (found != m_kept.end())
        return KeptQuery(found->second);
    QSqlQuery query = newQuery();
    // The kept statements are read one row, front to back: no row cache.
    query.setForwardOnly(true);
    if (query.prepare(statement))
        m_kept.emplace(statement, query);
    return KeptQuery(query);
}

bool MSyncDatabase::select(QSqlQuery &query,
                           const QString &statement,
                           const QList<QPair<QString, QVariant>> &values,
                           const std::function<QString(const QString &)> &failure) const
{
    query.prepare(statement);
    return run(query, statement, values, failure);
}

bool MSyncDatabase::run(QSqlQuery &query,
                        const QString &statement,
                        const QList<QPair<QString, QVariant>> &values,
                        const std::function<QString(const QString &)> &failure) const
{
    for (const auto &value : values) {
        if (statement.contains(value.first))
            query.bindValue(value.first, value.second);
    }
    if (query.exec())
        return true;
    if (failure)
        MLOG_ERROR(syncDbLog, failure(query.lastError().text()));
    return false;
}

QString MSyncDatabase::localRoot(const MSync::SyncFolderRecord &folder) const
{
    // An instance without a sync state (set-up, folder move) takes the
    // folder's own base path as the root.
    return m_state ? m_state->local : folder.basePath();
}

} // namespace MDao
