#pragma once

#include "backup/scan/scandatabase.h"
#include "backup/scan/scanmanagerworker.h"

#include <QSqlQuery>
#include <QString>
#include <QVariant>

// A scanner worker whose database is opened on the test's own thread, with
// no thread started, so that a test calls the scanner's decision steps
// directly and reads the rows they wrote.
class ScanHarness : public ScanManagerWorker
{
public:
    explicit ScanHarness(const QString &databasePath)
        : ScanManagerWorker(false, databasePath)
    {
        init();
    }
    ~ScanHarness() override { cleanup(); }

    // No thread runs, so no stop is under way.
    bool stopRequested() const override { return false; }

    using ScanManagerWorker::compareFolder;
    using ScanManagerWorker::database;
    using ScanManagerWorker::ensureRootFolder;
    using ScanManagerWorker::push_found;
    using ScanManagerWorker::removeExcludedEntries;
    using ScanManagerWorker::revertPendingWork;
    using ScanManagerWorker::scanCounts;
    using ScanManagerWorker::scanFolder;
    using ScanManagerWorker::scanState;
    using ScanManagerWorker::scanTree;
    using ScanManagerWorker::setRemovalAnswerLimit;
    using ScanManagerWorker::settleDue;
    using ScanManagerWorker::uploadStub;
    // The intake, watches, exclusions, resets, results and path states.
    using ScanManagerWorker::answerStateQueries;
    using ScanManagerWorker::excludePaths;
    using ScanManagerWorker::processResults;
    using ScanManagerWorker::resetFiles;
    using ScanManagerWorker::startWatch;
    using ScanManagerWorker::stopWatch;
    using ScanManagerWorker::takeTask;
    using ScanManagerWorker::unExcludePaths;
    using ScanManagerWorker::watchMountpoints;

    // A folders row as a migration or an earlier scan would leave it.
    int addFolderRow(const QString &path,
                     int parent,
                     int mountpoint,
                     int state,
                     const QByteArray &checksum = QByteArray(""))
    {
        QSqlQuery query(database().database());
        query.prepare(QStringLiteral("INSERT INTO folders (path, state, parent, mountpoint, "
                                     "checksum) VALUES (?, ?, ?, ?, ?)"));
        query.addBindValue(path);
        query.addBindValue(state);
        query.addBindValue(parent);
        query.addBindValue(mountpoint);
        query.addBindValue(checksum);
        return query.exec() ? query.lastInsertId().toInt() : -1;
    }

    int addFileRow(const QString &path,
                   int parent,
                   int mountpoint,
                   int state,
                   qint64 size,
                   quint32 created,
                   quint32 modified)
    {
        QSqlQuery query(database().database());
        query.prepare(
            QStringLiteral("INSERT INTO files (path, parent, size, modified, created, "
                           "checksum, state, mountpoint) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"));
        query.addBindValue(path);
        query.addBindValue(parent);
        query.addBindValue(size);
        query.addBindValue(modified);
        query.addBindValue(created);
        query.addBindValue(QStringLiteral("0123"));
        query.addBindValue(state);
        query.addBindValue(mountpoint);
        return query.exec() ? query.lastInsertId().toInt() : -1;
    }

    // The state of the row of that path in either table; -1 when none.
    int rowState(const QString &path)
    {
        QSqlQuery query(database().database());
        query.prepare(QStringLiteral("SELECT state FROM files WHERE path = ? UNION ALL "
                                     "SELECT state FROM folders WHERE path = ?"));
        query.addBindValue(path);
        query.addBindValue(path);
        return query.exec() && query.next() ? query.value(0).toInt() : -1;
    }

    int rowCount(const QString &table, int mountpoint)
    {
        QSqlQuery query(database().database());
        query.prepare(QStringLiteral("SELECT count(*) FROM %1 WHERE mountpoint = ?").arg(table));
        query.addBindValue(mountpoint);
        return query.exec() && query.next() ? query.value(0).toInt() : -1;
    }
};
