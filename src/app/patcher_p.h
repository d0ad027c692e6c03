#pragma once

// Shared by the source files of Patcher: its logger and the read-only
// connection to an old database.

#include "foundation/error.h"
#include "foundation/log/logger.h"

#include <QSqlDatabase>
#include <QString>

namespace PatcherInternal {

inline const Log::LoggerRef patcherLog("Patcher");

inline Error cutShort()
{
    return Error(Error::Cancelled, QStringLiteral("Migration cut short"));
}

// A read-only connection to an old client's database under its own name,
// removed when the object goes: opening never creates a missing file, and
// the program never changes the old rows. Queries on it must be gone first.
class OldConnection
{
public:
    OldConnection(const QString &file, const QString &name)
        : m_name(name)
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        db.setDatabaseName(file);
        m_open = db.open();
    }
    ~OldConnection()
    {
        {
            QSqlDatabase db = QSqlDatabase::database(m_name, false);
            if (db.isOpen())
                db.close();
        }
        QSqlDatabase::removeDatabase(m_name);
    }
    OldConnection(const OldConnection &) = delete;
    OldConnection &operator=(const OldConnection &) = delete;

    bool isOpen() const { return m_open; }
    QSqlDatabase database() const { return QSqlDatabase::database(m_name, false); }

private:
    QString m_name;
    bool m_open = false;
};

} // namespace PatcherInternal
