#pragma once

#include "app/oldclientdb.h"
#include "backup/mountpoint/mscheduler.h"
#include "foundation/error.h"

#include <QElapsedTimer>
#include <QHash>
#include <QMetaType>
#include <QObject>
#include <QSqlDatabase>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

class MountpointDatabase;

namespace Scan {
class Database;
}

// The conversion of an older client's database ("main.db" in the database
// folder, with "schedule.xml" beside the folder) into the backup-folder
// database "mm.db" and the scan database "sm.db".
//
// Two runs, each ending with exactly one finished(stats, error): start, the
// main run, converts everything once and moves "main.db" to "main.db.old";
// start_windows_patch_patch, the re-check run, adds backup folders an earlier
// run left out of "mm.db". Created by Patch on the GUI thread and moved to
// the Patch's thread for a run; every database connection it opens is its
// own and closed before the run ends.
class Patcher : public QObject
{
    Q_OBJECT

public:
    // What a run saw and did; travels by value to the GUI thread.
    struct PatchStats
    {
        QString version; // "major.minor.hotfix.build" of the older client
        QHash<QString, qint32> counters;
    };

    // appDataDir: the folder that holds "db" and "schedule.xml".
    Patcher(const QString &appDataDir, const QString &syncLocation, QObject *parent = nullptr);
    ~Patcher() override;

    // "PatchStats" and "Patcher::PatchStats"; calling it again is harmless.
    static void registerMetaTypes();

    bool hasOldDatabase() const;
    // False without "mm.db"; else whether findMissingMountpoints finds any.
    bool hasMissingMountpoints();
    // Old backup folders, by path, that "mm.db" has no folder of that name
    // and path for; read from "main.db" and "main.db.old".
    QHash<QString, Old::Mountpoint> findMissingMountpoints();
    // "main.db" to "main.db.old", replacing an older copy.
    bool backupOldDatabase();

    // One day of the old schedule as a weekly period: from the start time
    // for maxDuration, or 24 hours when the duration is zero.
    static MScheduler::MSchedulerPeriod schedulePeriod(const QString &day,
                                                       const QTime &start,
                                                       const QTime &maxDuration);

    const QString &databaseDir() const { return m_dbDir; }

    // Cuts a run short, from any thread: it stops before the next folder or
    // file and ends with a Cancelled error. The backup folder being written
    // goes again (its tree rolled back, its row removed from "mm.db"), the
    // folders done before stay, and "main.db" stays where it is, so the next
    // start goes on from there.
    void cancel() { m_cancelled.store(true); }
    bool isCancelled() const { return m_cancelled.load(); }

    // Test seam: called on the run's thread after a backup folder's record
    // is written into "mm.db" ("record") and after its tree is committed
    // into "sm.db" ("tree"), both before the record is committed.
    void setWriteHook(std::function<void(const QString &written)> hook)
    {
        m_writeHook = std::move(hook);
    }

public slots:
    void start();
    void start_windows_patch_patch();

signals:
    void progress(int mountpoint_done, int mountpoint_total, QString mountpoint_current);
    void finished(Patcher::PatchStats stats, Error err);

private:
    // Adds n to "patch.stats." + name.
    void addStat(const QString &name, qint32 n = 1);
    void finish(const Error &err);

    Error runMain();
    Error runRecheck();
    // Main run steps 4 to 6 of one part each.
    Error patchExcludes(const QSqlDatabase &old, MountpointDatabase &mpdb);
    Error patchSchedule(MountpointDatabase &mpdb, Error *lastResult);
    enum class Outcome {
        AlreadyThere, // "mm.db" had a folder with the path: nothing written
        WithoutTree,  // inserted; the old database has no root folder row
        Patched,      // inserted with its whole tree
    };
    // Inserts the old folder into "mm.db" unless its path is there already,
    // then writes its tree. The record is committed after the tree, so that
    // a run killed in between leaves no record and the next start migrates
    // the folder again, whole.
    Error patchMountpoint(const Old::Mountpoint &old,
                          const QSqlDatabase &oldDb,
                          MountpointDatabase &mpdb,
                          Scan::Database &scanDb,
                          bool mainRun,
                          Outcome *outcome);
    // The breadth-first walk from the root folder, writing each folder and
    // its files into the scan database.
    Error walkTree(const Old::Folder &root,
                   int mountpointId,
                   const QSqlDatabase &oldDb,
                   const QSqlDatabase &scanDb,
                   bool mainRun);

    QString m_dbDir;
    QString m_scheduleFile;
    QString m_syncLocation;
    QElapsedTimer m_timer;
    PatchStats m_stats;
    std::atomic<bool> m_cancelled{false};
    std::function<void(const QString &)> m_writeHook;
};

Q_DECLARE_METATYPE(Patcher::PatchStats)
