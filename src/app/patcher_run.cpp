// The two runs of Patcher: the main run, which converts an older client's
// database once, and the re-check run, which adds backup folders an earlier
// main run left out.
#include "app/patcher.h"
#include "app/patcher_p.h"
#include "backup/mountpoint/mountpointdatabase.h"
#include "backup/scan/scandatabase.h"
#include "errors/crashreporter.h"
#include "foundation/filesystem.h"
#include "foundation/settings/mwsettings.h"

#include <QFileInfo>
#include <QScopeGuard>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <algorithm>
#include <memory>

using PatcherInternal::OldConnection;
using PatcherInternal::patcherLog;

namespace {

// Patterns of photo-library caches that were never worth a backup.
const char *const kBuiltinExcludes[] = {
    "*.iphotolibrary/Preview*",
    "*.iphotolibrary/Thumbnails*",
    "*/iPhoto Library/Previews*",
    "*/iPhoto Library/Thumbnails*",
    "*.aplibrary/Previews*",
    "*.aplibrary/Thumbnails*",
    "*.photoslibrary/Previews*",
    "*.photoslibrary/Thumbnails*",
    "*.photolibrary/Previews*",
    "*.photolibrary/Thumbnails*",
};

Error databaseError(const QString &message)
{
    return Error(Error::DatabaseError, message);
}

// A run cut short counts as failed too, because its error type is Cancelled, so a stop takes the
// same early returns as a database error.
bool failed(const Error &error)
{
    return error.type() != Error::NoError;
}

// The crash dumps of the older client are of no use to anyone.
void removeOldCrashes(const QString &appDataDir)
{
    Crashreporter::Reporter reporter(nullptr,
                                     QStringLiteral("username"),
                                     appDataDir,
                                     QByteArrayLiteral("Patcher-user-agent"));
    const Crashreporter::FullReport report = reporter.findReports(15);
    // Best effort: reports of other kinds are left alone, and a dump that can't be deleted is only
    // logged, so leftovers here don't stop the migration.
    for (const Crashreporter::ReportFile &file : report.files) {
        if (file.kind != Crashreporter::ReportFile::CrashDump)
            continue;
        if (remove_path(file.path, false))
            MLOG_TRACE(patcherLog, QStringLiteral("Removed old crash %1").arg(file.path));
        else
            MLOG_WARN(patcherLog, QStringLiteral("Failed to remove old crash %1").arg(file.path));
    }
}

} // namespace

// Runs the whole migration on the calling thread and hands the result to finish(), whether the run
// succeeded, failed or was cut short. The timer starts first so that it covers the full run.
void Patcher::start()
{
    m_timer.start();
    finish(runMain());
}

void Patcher::start_windows_patch_patch()
{
    m_timer.start();
    finish(runRecheck());
}

// Reads the old mountpoints before it opens the new databases, then carries over excludes,
// schedule, sync folder and backup folders in that order. An early return leaves main.db where it
// was, since backupOldDatabase() is reached only once the list is empty or worked through. A later
// run can then start over, and patchMountpoint() skips the folders whose records were already
// committed.
Error Patcher::runMain()
{
    // The old database is closed before it is moved aside.
    auto old = std::make_unique<OldConnection>(m_dbDir + QStringLiteral("/main.db"),
                                               QStringLiteral("client_patcher"));
    if (!old->isOpen())
        return Error(Error::NotOpen, QStringLiteral("Could not open the main database"));
    MLOG_INFO(patcherLog, QStringLiteral("[1/6] Old database OK"));

    // m_dbDir must not end in a slash: path() turns "/x/db" into "/x", but "/x/db/" into "/x/db",
    // and the dumps would be looked for in the wrong folder.
    removeOldCrashes(QFileInfo(m_dbDir).path()); // the data folder holds "db"

    QList<Old::Mountpoint> mountpoints;
    {
        // The block ends the life of both queries before old.reset() further down; a query still
        // alive would keep using a connection that is being removed.
        QSqlQuery version(old->database());
        if (!version.exec(QStringLiteral("SELECT mwc_major,mwc_minor,mwc_hotfix,mwc_build FROM "
                                         "mwt_version ORDER BY mwc_id DESC LIMIT 1")))
            return databaseError(
                QStringLiteral("Unable to get version information from database : %1")
                    .arg(version.lastError().text()));
        if (version.next())
            m_stats.version = QStringLiteral("%1.%2.%3.%4")
                                  .arg(version.value(0).toInt())
                                  .arg(version.value(1).toInt())
                                  .arg(version.value(2).toInt())
                                  .arg(version.value(3).toInt());

        QSqlQuery list(old->database());
        if (!list.exec(QStringLiteral("SELECT * FROM mwt_mpl")))
            return databaseError(QStringLiteral("Could not select list of mountpoints : %1")
                                     .arg(list.lastError().text()));
        while (list.next()) {
            mountpoints.append(Old::Mountpoint(list.record()));
            addStat(QStringLiteral("mountpoint.found"));
        }
    }
    // The SELECT has no ORDER BY, so SQLite promises no order. Sorting by id makes the folders
    // migrate, and report progress, in the same order on each run.
    std::stable_sort(mountpoints.begin(),
                     mountpoints.end(),
                     [](const Old::Mountpoint &a, const Old::Mountpoint &b) {
                         return a.id < b.id;
                     });
    const int total = mountpoints.size();
    MLOG_INFO(patcherLog, QStringLiteral("[2/6] Listed %1 mounts OK").arg(total));

    MountpointDatabase mpdb(m_dbDir + QStringLiteral("/mm.db"));
    // The connection name is the backup-folder manager's: free it for it.
    const auto closeMpdb = qScopeGuard([&mpdb] { mpdb.close(); });
    Error lastResult = mpdb.open();
    if (failed(lastResult))
        return lastResult;
    Scan::Database scanDb(m_dbDir + QStringLiteral("/sm.db"), [] { return false; });
    if (!scanDb.init())
        return databaseError(QStringLiteral("Unable to initialize scan db"));
    MLOG_INFO(patcherLog, QStringLiteral("[3/6] New databases OK"));

    // Losing the excludes ends the run before a backup folder is recorded, so the old database
    // stays in place for another try.
    lastResult = patchExcludes(old->database(), mpdb);
    if (failed(lastResult))
        return lastResult;
    // Two results come back. The returned error is fatal and covers a schedule file that exists
    // but can't be read; a failure to save the periods only lands in lastResult, and the run goes
    // on.
    const Error schedule = patchSchedule(mpdb, &lastResult);
    if (failed(schedule))
        return schedule;

    // The check lets the run be repeated without recording the sync folder twice. When the insert
    // does happen, its result replaces whatever the schedule left in lastResult.
    if (!mpdb.contains(m_syncLocation)) {
        Mountpoint sync(QStringLiteral("Sync"), m_syncLocation, Mountpoint::SyncFolder);
        sync.device = QStringLiteral("Mivra");
        sync.setStatus(Mountpoint::Ready);
        lastResult = mpdb.insert(sync);
        if (failed(lastResult))
            return lastResult;
    }

    // An old client without backup folders is still finished with: its database is moved aside as
    // after a full run. The result is success even if saving the schedule failed.
    if (mountpoints.isEmpty()) {
        MLOG_INFO(patcherLog, QStringLiteral("[6/6] No mountpoints to patch. Exiting"));
        old.reset();
        backupOldDatabase();
        return Error();
    }

    MLOG_INFO(patcherLog, QStringLiteral("Patching %1 mountpoints").arg(total));
    // Counts only folders whose tree was written, while total counts all that were listed. With 5
    // listed, 1 already there and 1 without a tree, the last progress signal says 3 of 5.
    int done = 0;
    for (const Old::Mountpoint &mountpoint : qAsConst(mountpoints)) {
        Outcome outcome = Outcome::AlreadyThere;
        const Error patched =
            patchMountpoint(mountpoint, old->database(), mpdb, scanDb, true, &outcome);
        // The first failing folder ends the loop, and the ones after it wait for another run, with
        // the old database still under its own name.
        if (failed(patched))
            return patched;
        if (outcome == Outcome::AlreadyThere)
            continue;
        // An insert that succeeded is the last result recorded.
        lastResult = Error();
        if (outcome == Outcome::WithoutTree)
            continue;
        ++done;
        emit progress(done, total, mountpoint.parentPath());
        MLOG_INFO(patcherLog, QStringLiteral("[6/6] Patched %1/%2 mounts OK").arg(done).arg(total));
        addStat(QStringLiteral("mountpoint.patched"));
    }
    old.reset();
    backupOldDatabase();
    {
        QSqlDatabase db = scanDb.database();
        db.close();
    }
    // Carries a schedule error only when nothing was inserted after it: if the sync folder and all
    // old folders were already recorded, that error is returned, but a single newly recorded
    // folder resets it to success.
    return lastResult;
}

// Collects the active old patterns, adds the built-in ones and saves them in one call. The
// built-in patterns are saved even when the old table is empty or has no active row.
Error Patcher::patchExcludes(const QSqlDatabase &old, MountpointDatabase &mpdb)
{
    QList<Old::Exclude> rows;
    {
        QSqlQuery query(old);
        if (!query.prepare(QStringLiteral("SELECT * FROM mwt_excludes")) || !query.exec())
            return databaseError(QStringLiteral("Unable to get excludes from old database"));
        while (query.next()) {
            rows.append(Old::Exclude(query.record()));
            addStat(QStringLiteral("excludes.found"));
        }
    }
    MExcluder::MExcludes excludes;
    for (const Old::Exclude &exclude : qAsConst(rows)) {
        if (!exclude.active)
            continue;
        addStat(QStringLiteral("excludes.valid"));
        excludes.insert(-1, exclude.pattern);
    }
    for (const char *pattern : kBuiltinExcludes)
        excludes.insert(-1, QLatin1String(pattern));
    const Error saved = mpdb.saveExcludes(excludes);
    if (failed(saved))
        return databaseError(saved.message());
    // The second number counts all old rows, inactive ones included; the first is the size of the
    // new set with the built-in patterns in it, so the two need not match.
    MLOG_INFO(patcherLog,
              QStringLiteral("[4/6] Patched excludes %1 OK")
                  .arg(QStringLiteral("[%1/%2]").arg(excludes.size()).arg(rows.size())));
    return Error();
}

// A missing file, a disabled setting and an incomplete schedule all return success without saving
// anything. The caller's lastResult is left untouched in the first case and holds the successful
// read in the other two.
Error Patcher::patchSchedule(MountpointDatabase &mpdb, Error *lastResult)
{
    Old::Schedule schedule;
    const Error read = read_schedule_file(m_scheduleFile, schedule);
    if (read.type() == Error::DoesNotExist) {
        // The older client wrote the file only for a schedule.
        MLOG_INFO(patcherLog, QStringLiteral("[5/6] No schedule file %1").arg(m_scheduleFile));
        return Error();
    }
    if (failed(read))
        return read;
    *lastResult = read;
    if (!MWSettings::instance()->useScheduledBackup()) {
        MLOG_INFO(patcherLog, QStringLiteral("[5/6] Scheduled backup not in use"));
        return Error();
    }
    // Checked before the periods are built, because each of them is made from both values. Such a
    // schedule is dropped with a warning and does not end the migration.
    if (!schedule.start.isValid() || !schedule.maxDuration.isValid()) {
        MLOG_WARN(patcherLog,
                  QStringLiteral("Schedule without start or duration skipped: %1")
                      .arg(schedule.toString()));
        return Error();
    }
    MScheduler::MSchedulerPeriods periods;
    for (const QString &day : qAsConst(schedule.dayList)) {
        MLOG_INFO(patcherLog,
                  QStringLiteral("Adding schedule %1 %2")
                      .arg(day)
                      .arg(schedule.maxDuration.hour()));
        // One period per day, all with the same start and length: a list of three days gives three
        // periods and raises schedules.found by three.
        periods.insert(-1, schedulePeriod(day, schedule.start, schedule.maxDuration));
        addStat(QStringLiteral("schedules.found"));
    }
    const Error saved = mpdb.saveSchedules(periods);
    *lastResult = saved;
    if (failed(saved))
        MLOG_WARN(patcherLog,
                  QStringLiteral("Unable to parse and patch schedule %1").arg(saved.toString()));
    MLOG_INFO(patcherLog,
              QStringLiteral("[5/6] Patched 1 schedule OK - %1").arg(schedule.toString()));
    return Error();
}

// Adds what is missing from the new database and, unlike runMain(), leaves the old file where it
// is and touches neither excludes nor schedule.
Error Patcher::runRecheck()
{
    std::unique_ptr<MountpointDatabase> mpdb;
    std::unique_ptr<OldConnection> old;
    const auto closeMpdb = qScopeGuard([&mpdb] {
        if (mpdb)
            mpdb->close();
    });
    // The first file that exists and opens is used, so main.db is preferred and main.db.old serves
    // when it is absent or won't open.
    for (const QString &name : {QStringLiteral("main.db"), QStringLiteral("main.db.old")}) {
        const QString file = m_dbDir + QLatin1Char('/') + name;
        if (!path_exists(file)) {
            MLOG_TRACE(patcherLog, QStringLiteral("No file @ %1").arg(file));
            continue;
        }
        // Opened only once an old file is found, and kept for the second name if the first won't
        // open. With neither file present, mm.db isn't touched.
        if (!mpdb) {
            mpdb = std::make_unique<MountpointDatabase>(m_dbDir + QStringLiteral("/mm.db"),
                                                        QStringLiteral("mpdb_patch_do"));
            const Error opened = mpdb->open();
            if (failed(opened)) {
                MLOG_TRACE(patcherLog,
                           QStringLiteral("Could not open db for do %1").arg(opened.toString()));
                return opened;
            }
        }
        old = std::make_unique<OldConnection>(file,
                                              QStringLiteral("client_patch_patcher_") + name
                                                  + QStringLiteral("_do"));
        if (old->isOpen())
            break;
        MLOG_TRACE(patcherLog, QStringLiteral("No valid db @ %1").arg(file));
        old.reset();
    }
    // The file read by the decision went away or stopped opening since.
    if (!old)
        return Error(Error::NotOpen, QStringLiteral("Could not open the main database"));

    Scan::Database scanDb(m_dbDir + QStringLiteral("/sm.db"), [] { return false; });
    if (!scanDb.init())
        return databaseError(QStringLiteral("Unable to initialize scan db"));

    // A hash has no fixed order, so these folders are not added by id as in the main run. The
    // outcome is not used here; only an error ends the loop.
    const QHash<QString, Old::Mountpoint> missing = findMissingMountpoints();
    for (auto it = missing.cbegin(); it != missing.cend(); ++it) {
        MLOG_TRACE(patcherLog, QStringLiteral("Patching %1").arg(it.key()));
        Outcome outcome = Outcome::AlreadyThere;
        const Error patched =
            patchMountpoint(it.value(), old->database(), *mpdb, scanDb, false, &outcome);
        if (failed(patched))
            return patched;
    }
    {
        QSqlDatabase db = scanDb.database();
        db.close();
    }
    scanDb.uninitialize();
    return Error();
}

// Records one old backup folder and copies its tree, which live in two databases with a
// transaction each. The tree is committed first, inside walkTree(), and the record last. In the
// reverse order, a stop between the two would leave a record without its tree, and the contains()
// check would skip that folder from then on.
Error Patcher::patchMountpoint(const Old::Mountpoint &old,
                               const QSqlDatabase &oldDb,
                               MountpointDatabase &mpdb,
                               Scan::Database &scanDb,
                               bool mainRun,
                               Outcome *outcome)
{
    Mountpoint mountpoint(old.name, old.path, Mountpoint::Ordinary);
    mountpoint.setStatus(Mountpoint::Ready);
    mountpoint.location = mountpoint_location_from_type(old.type);
    mountpoint.ip = Network::IPAddress(old.ip);
    mountpoint.device = old.device;
    const QString parentPath = old.parentPath();
    if (mpdb.contains(mountpoint.path)) {
        MLOG_INFO(patcherLog,
                  QStringLiteral("Already patched mountpoint (%2) %1").arg(parentPath).arg(old.id));
        *outcome = Outcome::AlreadyThere;
        return Error();
    }
    // The record waits in a transaction for its tree: a run killed before
    // the commit leaves no record, and the next start migrates the folder
    // again, whole.
    QSqlDatabase records = QSqlDatabase::database(mpdb.connectionName(), false);
    // If no transaction can be started, the insert takes effect at once. recordSettled is then
    // true from the outset, which turns both the rollback guard and commitRecord() into no-ops.
    const bool recordPending = records.isOpen() && records.transaction();
    bool recordSettled = !recordPending;
    const auto dropRecord = qScopeGuard([&records, &recordSettled] {
        if (!recordSettled)
            records.rollback();
    });
    const Error inserted = mpdb.insert(mountpoint);
    if (failed(inserted)) {
        if (!mainRun)
            MLOG_WARN(patcherLog,
                      QStringLiteral("Unable to add mountpoint : %1").arg(inserted.toString()));
        return inserted;
    }
    if (m_writeHook)
        m_writeHook(QStringLiteral("record"));
    if (mainRun)
        MLOG_INFO(patcherLog, QStringLiteral("Patching %1 - %2").arg(mountpoint.id).arg(old.path));
    const auto commitRecord = [&records, &recordSettled, &mountpoint]() -> Error {
        if (recordSettled)
            return Error();
        // Set before the commit, so that the guard doesn't roll back a second time when the commit
        // fails and is undone right here.
        recordSettled = true;
        if (records.commit())
            return Error();
        const QString why = records.lastError().text();
        records.rollback();
        return Error(Error::DatabaseError,
                     QStringLiteral("Unable to keep the record of %1: %2")
                         .arg(mountpoint.path, why));
    };

    Old::Folder root;
    {
        QSqlQuery query(oldDb);
        query.prepare(
            QStringLiteral("SELECT * FROM mwt_folder WHERE mwc_name = :name AND mwc_path = :path"));
        query.bindValue(QStringLiteral(":name"), mountpoint.name);
        query.bindValue(QStringLiteral(":path"), parentPath);
        // Returning from here leaves the record unsettled, so the guard rolls it back and the
        // folder is tried again by a later run.
        if (!query.exec()) {
            if (!mainRun)
                MLOG_TRACE(patcherLog, QStringLiteral("FAil Fail %1").arg(parentPath));
            return databaseError(QStringLiteral("Missing root folder for mountpoint : %1")
                                     .arg(query.lastError().text()));
        }
        if (!query.next()) {
            // The folder stays, without a tree: the scanner fills it.
            MLOG_TRACE(patcherLog, QStringLiteral("No folder found %1").arg(parentPath));
            *outcome = Outcome::WithoutTree;
            return commitRecord();
        }
        root = Old::Folder(query.record());
    }
    *outcome = Outcome::Patched;
    // Rows of this id are what a run killed after writing the tree left.
    scanDb.deleteFilesOfMountpoint(mountpoint.id);
    scanDb.deleteFoldersOfMountpoint(mountpoint.id);
    const Error walked = walkTree(root, mountpoint.id, oldDb, scanDb.database(), mainRun);
    if (walked.type() == Error::Cancelled) {
        // Its tree was rolled back: without its row the next run writes
        // the folder again, whole.
        if (recordPending) {
            recordSettled = true;
            records.rollback();
            return walked;
        }
        // Reached when the record was written without a transaction: there is nothing to roll
        // back, so the row has to be deleted, or the next run would take the folder as done.
        const Error removed = mpdb.remove(mountpoint);
        if (failed(removed))
            MLOG_ERROR(patcherLog,
                       QStringLiteral("Unable to remove the folder cut short %1: %2")
                           .arg(mountpoint.path, removed.toString()));
        return walked;
    }
    if (m_writeHook)
        m_writeHook(QStringLiteral("tree"));
    const Error kept = commitRecord();
    // A walk that failed without being cut short still keeps its record and the rows written so
    // far, and the walk's error takes precedence over one from the commit.
    return failed(walked) ? walked : kept;
}
