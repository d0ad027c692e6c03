#pragma once

#include "foundation/appdata.h"
#include "managers/taskmanagerworker.h"
#include "servicefixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

// The scan database ("db/sm.db") and the sync database ("db/dlsq.db") of
// the application-data folder, with only the tables and columns the
// re-upload lookups read; the test service as the maintenance host; and a
// task worker whose signals the test reads.
namespace ReuploadFixture {

using Files = std::vector<QPair<QString, QString>>;

// Task names or checksums as the worker takes them.
inline std::vector<QString> strings(const QStringList &list)
{
    return std::vector<QString>(list.cbegin(), list.cend());
}

// The test service as every server root, the maintenance host ("tasks") too.
struct Service : ServiceFixture
{
    bool start()
    {
        if (!ServiceFixture::start())
            return false;
        Mftp::ServerRoots roots = Mftp::server_roots();
        roots[QStringLiteral("tasks")][QStringLiteral("tasks")] = base();
        Mftp::set_server_roots(roots);
        return true;
    }

    void reset()
    {
        ServiceFixture::reset();
        service.maintenance().clear();
    }
};

// A task worker on the application-data folder, outside a manager, whose
// signals arrive on the test's thread.
class WorkerProbe
{
public:
    ~WorkerProbe() { reset(); }

    // A new worker, not started yet. A graceful stop that has to fall back
    // to an immediate one shows in its stop result.
    TaskManagerWorker *create()
    {
        reset();
        worker = std::make_unique<TaskManagerWorker>(app_data_dir());
        worker->setStopLimits(20000, 5000);
        // Queued to this thread, where the test reads them. A receiver per
        // worker: signals still on their way from an earlier one die with it.
        receiver = std::make_unique<QObject>();
        QObject::connect(worker.get(),
                         &TaskManagerWorker::reupload_please,
                         receiver.get(),
                         [this](bool sync, Files f) { reuploads.append(qMakePair(sync, f)); });
        QObject::connect(worker.get(),
                         &TaskManagerWorker::get_reupload_checksums,
                         receiver.get(),
                         [this] { ++checksumRequests; });
        return worker.get();
    }

    // Stops and drops the worker, forgets what it signalled.
    void reset()
    {
        if (worker)
            worker->stop(true);
        worker.reset();
        receiver.reset();
        reuploads.clear();
        checksumRequests = 0;
    }

    std::unique_ptr<TaskManagerWorker> worker;
    std::unique_ptr<QObject> receiver;
    QList<QPair<bool, Files>> reuploads;
    int checksumRequests = 0;
};

// (checksum, local path)
using Rows = QList<QPair<QString, QString>>;

inline QString scanPath()
{
    return app_data_dir() + QStringLiteral("/db/sm.db");
}

inline QString syncPath()
{
    return app_data_dir() + QStringLiteral("/db/dlsq.db");
}

// Replaces the file by a database with one table of those rows.
inline bool write(const QString &path,
                  const QString &table,
                  const QString &pathColumn,
                  const QString &checksumColumn,
                  const Rows &rows)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile::remove(path);
    const QString name = QStringLiteral("fixture-writer");
    bool ok = false;
    {
        QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        database.setDatabaseName(path);
        ok = database.open();
        QSqlQuery query(database);
        ok = ok
             && query.exec(
                 QStringLiteral("CREATE TABLE %1 (id INTEGER PRIMARY KEY, %2 TEXT, %3 TEXT)")
                     .arg(table, pathColumn, checksumColumn));
        for (const auto &row : rows) {
            ok = ok
                 && query.prepare(QStringLiteral("INSERT INTO %1 (%2, %3) VALUES (?, ?)")
                                      .arg(table, pathColumn, checksumColumn));
            query.addBindValue(row.second);
            query.addBindValue(row.first);
            ok = ok && query.exec();
        }
        database.close();
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

inline bool writeScan(const Rows &rows)
{
    return write(scanPath(),
                 QStringLiteral("files"),
                 QStringLiteral("path"),
                 QStringLiteral("checksum"),
                 rows);
}

inline bool writeSync(const Rows &rows)
{
    return write(syncPath(),
                 QStringLiteral("mwt_files"),
                 QStringLiteral("mwc_localpath"),
                 QStringLiteral("mwc_checksum"),
                 rows);
}

} // namespace ReuploadFixture
