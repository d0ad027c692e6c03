/*
 * Creates a SQLite file with five tables and two indexes, and fills it through one named Qt
 * connection that lives as long as the writer object. A caller constructs the writer on a path,
 * creates the schema, inserts its rows, and then reads the collected errors, because a failed
 * statement neither throws nor stops the ones after it. The file is complete for other readers
 * once the writer is destroyed.
 */
#pragma once

// Writes an older client's database ("main.db") the way that client laid it
// out, for the migration's tests and benchmark.
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace TestSupport {

inline const QStringList &oldClientSchema()
{
    static const QStringList schema = {
        QStringLiteral("CREATE TABLE mwt_version(mwc_id INTEGER PRIMARY KEY, mwc_major INTEGER, "
                       "mwc_minor INTEGER, mwc_hotfix INTEGER, mwc_build INTEGER)"),
        QStringLiteral("CREATE TABLE mwt_mpl(mwc_id INTEGER PRIMARY KEY, mwc_name TEXT, mwc_path "
                       "TEXT, mwc_device TEXT, mwc_ip TEXT, mwc_type TEXT)"),
        QStringLiteral("CREATE TABLE mwt_folder(mwc_id INTEGER PRIMARY KEY, mwc_parentid INTEGER, "
                       "mwc_path TEXT, mwc_name TEXT)"),
        QStringLiteral("CREATE INDEX mwi_folder_parent ON mwt_folder(mwc_parentid)"),
        QStringLiteral(
            "CREATE TABLE mwt_fl(mwc_id INTEGER PRIMARY KEY, mwc_folderid INTEGER, mwc_mp "
            "INTEGER, mwc_revision INTEGER, mwc_chksum TEXT, mwc_size INTEGER, "
            "mwc_modified INTEGER, mwc_created INTEGER, mwc_path TEXT, mwc_name TEXT)"),
        QStringLiteral("CREATE INDEX mwi_fl_folder ON mwt_fl(mwc_folderid)"),
        QStringLiteral("CREATE TABLE mwt_excludes(mwc_id INTEGER PRIMARY KEY, mwc_string TEXT, "
                       "mwc_active INTEGER)"),
    };
    return schema;
}

// One connection to a database file being written; statements that fail
// are collected in errors().
class OldClientDb
{
public:
    explicit OldClientDb(const QString &file)
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), kName);
        db.setDatabaseName(file);
        if (!db.open())
            m_errors << db.lastError().text();
    }
    ~OldClientDb()
    {
        {
            // The handle lives in a block of its own because removeDatabase needs every
            // QSqlDatabase copy of the connection to be gone first. Passing false fetches the
            // connection without trying to open it again.
            QSqlDatabase db = QSqlDatabase::database(kName, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(kName);
    }

    void createSchema()
    {
        for (const QString &statement : oldClientSchema())
            exec(statement);
    }
    // Runs one statement with positional values.
    void exec(const QString &statement, const QVariantList &values = {})
    {
        // Values bind to the question marks from left to right, so their order must follow the
        // statement.
        QSqlQuery query(QSqlDatabase::database(kName, false));
        query.prepare(statement);
        for (const QVariant &value : values)
            query.addBindValue(value);
        if (!query.exec())
            m_errors << statement + QStringLiteral(": ") + query.lastError().text();
    }
    // Inserts made between transaction and commit reach the file as one SQLite commit; otherwise
    // each would be its own.
    void transaction() { QSqlDatabase::database(kName, false).transaction(); }
    void commit() { QSqlDatabase::database(kName, false).commit(); }

    const QStringList &errors() const { return m_errors; }

private:
    // The name is fixed, so only one writer may exist at a time: adding a second connection under
    // it would replace the first.
    static constexpr const char *kName = "old_client_fixture";
    QStringList m_errors;
};

} // namespace TestSupport
