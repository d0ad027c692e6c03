#include "foundation/dao/databasetemplate.h"

#include "foundation/platform/privatedir.h"

#include <QDebug>
#include <QDir>
#include <QSqlDriver>
#include <QSqlError>

namespace MDao {

namespace {

const QString kDriver = QStringLiteral("QSQLITE");

} // namespace

DatabaseTemplate::DatabaseTemplate(const QString &connectionName, const QString &filePath)
    : m_filePath(filePath)
    , m_connectionName(connectionName)
{}

DatabaseTemplate::~DatabaseTemplate() = default;

void DatabaseTemplate::setNames(const QString &connectionName, const QString &filePath)
{
    m_connectionName = connectionName;
    m_filePath = filePath;
}

Error DatabaseTemplate::open()
{
    // The path is checked before anything touches the disk, so a database
    // without a name never creates folders.
    if (m_filePath.isEmpty())
        return Error(Error::InvalidState, QStringLiteral("Cannot create database from null"));
    if (m_open)
        return Error(Error::AlreadyStarted, QString());

    // A database holds the user's file names and state: a missing folder is
    // created 0700 and the file is created 0600 before SQLite opens it (its
    // journals take the database's mode), or tightened when it exists.
    const int slash = m_filePath.lastIndexOf(QLatin1Char('/'));
    if (slash > 0) {
        const QString folder = m_filePath.left(slash);
        if (!QDir(folder).exists() && !PrivateDir::ensureOwn(folder))
            qDebug() << "Unable to create dir" << folder;
    }
    if (m_filePath != QLatin1String(":memory:") && !PrivateDir::ensureFile(m_filePath))
        qDebug() << "Unable to make private" << m_filePath;

    QSqlDatabase db = QSqlDatabase::addDatabase(kDriver, m_connectionName);
    if (!db.isValid())
        return Error(Error::InvalidState, QStringLiteral("Invalid database"));
    if (!db.driver()->hasFeature(QSqlDriver::Transactions))
        return Error(Error::InvalidState,
                     QStringLiteral("Database driver does not support transactions"));

    db.setDatabaseName(m_filePath);
    if (!db.open())
        return Error(Error::InvalidState,
                     QStringLiteral("Unable to open database %1 - %2")
                         .arg(db.databaseName(), db.lastError().text()));

    m_open = true;

    if (!db.transaction())
        return initialize();

    Error result = initialize();
    if (result.type() == Error::NoError && !db.commit()) {
        // A schema that was not committed is not there: report it rather
        // than letting the caller work on missing tables.
        result = Error(Error::DatabaseError,
                       QStringLiteral("Unable to commit database schema: %1")
                           .arg(db.lastError().text()));
    }
    if (result.type() != Error::NoError) {
        db.rollback();
        db = QSqlDatabase();
        close(false);
    }
    return result;
}

void DatabaseTemplate::close(bool keepConnection)
{
    if (!m_open)
        return;
    m_open = false;
    {
        QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
        if (db.isOpen())
            db.close();
    }
    if (!keepConnection)
        QSqlDatabase::removeDatabase(m_connectionName);
}

QSqlDatabase DatabaseTemplate::database() const
{
    if (!m_open)
        return QSqlDatabase();
    return QSqlDatabase::database(m_connectionName, true);
}

} // namespace MDao
