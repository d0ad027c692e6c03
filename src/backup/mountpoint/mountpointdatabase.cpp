#include "backup/mountpoint/mountpointdatabase.h"

#include "foundation/dao/schema.h"
#include "managers/messages/mountpoint.h"

#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace {

const char MountpointsTable[] =
    "CREATE TABLE mountpoints(mwc_id INTEGER PRIMARY KEY ASC AUTOINCREMENT,mwc_name,mwc_path,"
    "mwc_device,mwc_description,mwc_status,mwc_location,mwc_type,mwc_ip,mwc_suspended )";
const char ExcludesTable[] =
    "CREATE TABLE excludes(id INTEGER PRIMARY KEY, mountpoint INTEGER, pattern VARCHAR(1024))";

Error sqlError(const QSqlQuery &query)
{
    return Error(Error::UnkownError, query.lastError().text());
}

QString statusName(int status)
{
    switch (status) {
    case Mountpoint::Ready:
        return QStringLiteral("Ready");
    case Mountpoint::Added:
    default:
        return QStringLiteral("Added");
    }
}

} // namespace

MountpointDatabase::MountpointDatabase(const QString &path, const QString &connectionName)
    : m_path(path)
    , m_connectionName(connectionName)
{
    QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
}

Error MountpointDatabase::open()
{
    if (m_db.isOpen())
        return Error();
    m_db = QSqlDatabase::database(m_connectionName, false);
    if (!m_db.isValid())
        return Error(QStringLiteral("Invalid database"));
    if (!m_db.driver()->hasFeature(QSqlDriver::Transactions))
        return Error(QStringLiteral("Database driver does not support transactions"));
    m_db.setDatabaseName(m_path);
    if (!m_db.open())
        return Error(
            QStringLiteral("Unable to open database %1 - %2").arg(m_path, m_db.lastError().text()));
    if (m_db.transaction()) {
        const Error created = createTables();
        if (created.type() != Error::NoError) {
            m_db.rollback();
            m_db.close();
            m_db = QSqlDatabase();
            return created;
        }
        m_db.commit();
    }
    QSqlQuery pragma(m_db);
    if (!pragma.exec(QStringLiteral("PRAGMA synchronous=OFF")))
        return Error(QStringLiteral("Unable to set sqlite synchronous too OFF"));
    return Error();
}

Error MountpointDatabase::createTables()
{
    if (!MDao::table_exists(QStringLiteral("mountpoints"), m_db)) {
        QSqlQuery query(m_db);
        if (!query.exec(QString::fromLatin1(MountpointsTable)))
            return Error(
                QStringLiteral("Unable to create table : %1").arg(query.lastError().text()));
    }
    const QSqlError added = MDao::add_column_if_missing(QStringLiteral("mountpoints"),
                                                        QStringLiteral("mwc_suspended"),
                                                        m_db);
    if (added.isValid())
        return Error(Error::DatabaseError,
                     QStringLiteral("Unable to add suspended table to : %1").arg(added.text()));
    return Error();
}

bool MountpointDatabase::isOpen() const
{
    return m_db.isOpen();
}

Error MountpointDatabase::close()
{
    if (m_db.isValid())
        m_db.close();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_connectionName);
    return Error();
}

Error MountpointDatabase::saveExcludes(const QMultiHash<int, QString> &excludes)
{
    if (!m_db.transaction())
        return Error(Error::UnkownError, m_db.lastError().text());
    const auto fail = [this](const QSqlQuery &query) {
        const Error error = sqlError(query);
        m_db.rollback();
        return error;
    };
    QSqlQuery query(m_db);
    if (MDao::table_exists(QStringLiteral("excludes"), m_db)) {
        if (!query.exec(QStringLiteral("DELETE FROM excludes")))
            return fail(query);
    } else if (!query.exec(QString::fromLatin1(ExcludesTable))) {
        return fail(query);
    }
    if (!query.prepare(QStringLiteral("INSERT INTO excludes(mountpoint, pattern) VALUES(?, ?)")))
        return fail(query);
    for (auto it = excludes.cbegin(); it != excludes.cend(); ++it) {
        query.addBindValue(it.key());
        query.addBindValue(it.value());
        if (!query.exec())
            return fail(query);
    }
    if (!m_db.commit())
        return Error(Error::UnkownError, m_db.lastError().text());
    return Error();
}

Error MountpointDatabase::insert(Mountpoint &mountpoint)
{
    QSqlQuery query(m_db);
    query.prepare(QStringLiteral(
        "INSERT INTO mountpoints(mwc_name,mwc_path,mwc_device,mwc_description,mwc_status,"
        "mwc_location,mwc_type,mwc_ip,mwc_suspended) VALUES(?,?,?,?,?,?,?,?,?)"));
    query.addBindValue(mountpoint.name);
    query.addBindValue(mountpoint.path);
    query.addBindValue(mountpoint.device);
    query.addBindValue(QString());
    query.addBindValue(statusName(mountpoint.status()));
    query.addBindValue(QStringLiteral("Local"));
    query.addBindValue(mountpoint.type);
    query.addBindValue(QString());
    query.addBindValue(QString());
    if (!query.exec())
        return sqlError(query);
    mountpoint.id = query.lastInsertId().toInt();
    return Error();
}

Error MountpointDatabase::update(const Mountpoint &mountpoint)
{
    QSqlQuery query(m_db);
    query.prepare(QStringLiteral("UPDATE mountpoints SET mwc_name=?,mwc_path=?,mwc_device=?,"
                                 "mwc_status=?,mwc_type=? WHERE mwc_id=?"));
    query.addBindValue(mountpoint.name);
    query.addBindValue(mountpoint.path);
    query.addBindValue(mountpoint.device);
    query.addBindValue(statusName(mountpoint.status()));
    query.addBindValue(mountpoint.type);
    query.addBindValue(mountpoint.id);
    if (!query.exec())
        return sqlError(query);
    if (query.numRowsAffected() == 0)
        return Error(Error::DoesNotExist, QStringLiteral("No such mountpoint existed"));
    return Error();
}
