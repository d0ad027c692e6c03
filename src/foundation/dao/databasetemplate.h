#pragma once

#include "foundation/error.h"

#include <QSqlDatabase>
#include <QString>

namespace MDao {

// The base of the program's SQLite databases. It owns one named connection
// of Qt's "QSQLITE" driver and opens it with the derived class's schema step
// inside a transaction: the schema is either fully created or not at all.
//
// A database object is opened, used and closed on one thread (Qt SQL
// connections belong to the thread that made them); the base adds no locking.
// Connection names must differ between databases that are open at the same
// time anywhere in the process. The owner calls close() before destroying it.
class DatabaseTemplate
{
public:
    DatabaseTemplate() = default;
    DatabaseTemplate(const QString &connectionName, const QString &filePath);
    // Releases the names only; the connection stays as it is.
    virtual ~DatabaseTemplate();

    DatabaseTemplate(const DatabaseTemplate &) = delete;
    DatabaseTemplate &operator=(const DatabaseTemplate &) = delete;

    void setNames(const QString &connectionName, const QString &filePath);
    const QString &connectionName() const { return m_connectionName; }
    const QString &filePath() const { return m_filePath; }

    // Creates the file's folder when missing, opens the connection and runs
    // initialize() in a transaction. Code 20 (InvalidState) for an empty path,
    // a missing driver, a driver without transactions or a file that cannot
    // be opened; 13 (AlreadyStarted) when already open; a failing schema step
    // is rolled back, the connection removed and its Error returned as it is.
    Error open();
    // Closes the connection and, unless keepConnection, removes it from Qt's
    // registry. Does nothing when not open.
    void close(bool keepConnection = false);
    // The connection while open; an invalid QSqlDatabase otherwise.
    QSqlDatabase database() const;
    bool isOpen() const { return m_open; }

protected:
    // The schema step: create what is missing (see the helpers in
    // foundation/dao/schema.h) and return an Error with code 0 on success.
    // Called by open() with the new connection, normally inside a transaction.
    virtual Error initialize() = 0;

private:
    QString m_filePath;
    QString m_connectionName;
    bool m_open = false;
};

} // namespace MDao
