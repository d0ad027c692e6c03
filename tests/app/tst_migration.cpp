// The migration of an older client's database on a fixture written by the
// test: what "mm.db" and "sm.db" hold afterwards (folders, the sync folder,
// excludes, the schedule, folder digests and file states), the flags and log
// lines, a start after a migration, and the runs that fail or end early.
#include "app/patch.h"
#include "app/patcher.h"
#include "backup/mountpoint/mountpointdatabase.h"
#include "foundation/appdata.h"
#include "foundation/settings/mwsettings.h"
#include "oldclientfixture.h"
#include "support/logcapture.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <csignal>
#include <memory>

namespace {

// MD5 over the big-endian stream of the folder's name and its entries by
// name, worked out apart from the program: "Photos" holds A.txt (created
// 1000, modified 2000, 11 bytes), the folder a, and b.txt (1100, 2100, 22).
const char kPhotosDigest[] = "7464775186fc2171f4fd6421875df1fd";
// "a" holds the folder deep and x.bin (1200, 2200, 33).
const char kADigest[] = "af39ef7f6887770ef58a4f2b6fe7829e";
// "Work" holds w.doc (1300, 2300, 44).
const char kWorkDigest[] = "c72597f4006c126cc25247cad351b8e3";
// "deep" is empty.
const char kDeepDigest[] = "dbcf83fe68340465a46149898d431462";

// Two hours from 22:30 run past midnight, so the converted period must end on another day than it
// starts; a conversion that only added hours within the day would fail the main test.
const char kSchedule[] = "<?xml version=\"1.0\"?>\n<schedule><days>Monday</days>"
                         "<start>22:30</start><maxduration>02:00</maxduration></schedule>\n";

// The old "main.db" and the new "mm.db" and "sm.db" all sit in this one folder; "schedule.xml"
// lies one level higher, directly in the data folder.
QString dbDir()
{
    return app_data_dir() + QStringLiteral("/db");
}

// Rows of a query on a database file, each row's columns joined by "|".
QStringList rows(const QString &file, const QString &sql)
{
    // The inner block makes the QSqlDatabase handle and the query go out of scope before
    // removeDatabase(), which Qt requires: a connection still referenced there brings a warning
    // and leaves queries on it unusable.
    QStringList result;
    {
        QSqlDatabase db =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("check"));
        db.setDatabaseName(file);
        // SQLite creates a missing file on opening, so asking for a table that was never written
        // ends in one "error: ..." row. Only a failed open gives an empty list, which looks the
        // same as a query without rows.
        if (db.open()) {
            QSqlQuery query(db);
            if (query.exec(sql)) {
                while (query.next()) {
                    QStringList columns;
                    // Values are compared as text: a file row reads
                    // "/data/Photos/A.txt|11|2000|1000|...". A NULL column turns into an empty
                    // string and cannot be told from empty text.
                    for (int i = 0; i < query.record().count(); ++i)
                        columns << query.value(i).toString();
                    result << columns.join(QLatin1Char('|'));
                }
            } else {
                result << QStringLiteral("error: ") + query.lastError().text();
            }
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("check"));
    return result;
}

} // namespace

// Most tests take the same path: init() clears the data folder and flags, writeOldDatabase() and
// writeSchedule() lay down the old client's files, runPatch() drives one start through the event
// loop, and the outcome is read back from the database files, the settings and the captured log.
// Databases are read through connections of their own, so only what really reached the files
// counts.
class TestMigration : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function and again before each data row, so no row sees
    // the files or flags of the one before it.
    void init();

    void mainRunConvertsEverything();
    void failuresAndEarlyEnds_data();
    void failuresAndEarlyEnds();
    void recheckAddsAMissingFolder();
    void vanishedOldFileEndsTheRun();
    void loopedFoldersAreWalkedOnce();
    void runCutShortGoesOnAtTheNextStart();
    void killedBetweenAFoldersWrites_data();
    void killedBetweenAFoldersWrites();
    void setupNotCompletedTouchesNothing();

private:
    // Without the mountpoint table the fixture has every other table and row, which narrows the
    // failure to the list of mountpoints.
    void writeOldDatabase(const QString &file, bool withMountpointTable = true);
    void writeSchedule(const QByteArray &content);
    // One Patch start; the error it finished with.
    Error runPatch();
    // "mm.db" and "sm.db" as a whole run over the fixture leaves them.
    void verifyMigratedWhole();

    // Created once for the whole test object. Its path goes into the settings in init() and must
    // come back as the path of the "Sync" row.
    QTemporaryDir m_sync;
};

void TestMigration::init()
{
    // Leftover "mm.db", "sm.db" or "main.db.old" files would turn a first migration into a
    // continued one or a re-check, and a leftover "schedule.xml" would be converted by the row
    // that expects none.
    QDir(app_data_dir()).removeRecursively();
    QVERIFY(QDir().mkpath(dbDir()));
    MWSettings *settings = MWSettings::instance();
    // The settings are one shared instance that outlives each test.
    // setupNotCompletedTouchesNothing() leaves the setup marked incomplete and every successful
    // run sets both patch flags, so all three are put back here.
    settings->setupCompleted();
    settings->setPatchApplied(false);
    settings->setPatchAppliedAgain(false);
    settings->setUseScheduledBackup(true);
    settings->setSyncLocalLocation(m_sync.path());
}

void TestMigration::writeOldDatabase(const QString &file, bool withMountpointTable)
{
    TestSupport::OldClientDb old(file);
    old.createSchema();
    // Dropped after createSchema() and before any insert; the inserts into mwt_mpl are left out as
    // well, since they would fail and show up in errors() below.
    if (!withMountpointTable)
        old.exec(QStringLiteral("DROP TABLE mwt_mpl"));
    old.exec(QStringLiteral("INSERT INTO mwt_version VALUES (1, 3, 1, 0, 100)"));
    old.exec(QStringLiteral("INSERT INTO mwt_version VALUES (2, 3, 2, 5, 777)"));
    if (withMountpointTable) {
        // Inserted with id 2 before id 1, yet the tests expect "Work" (1) to be migrated before
        // "Photos" (2). 'normal' has to become location 1 and 'NETWORK' location 3, with the IP
        // address kept.
        old.exec(QStringLiteral(
            "INSERT INTO mwt_mpl VALUES (2, 'Photos', '/data/Photos', 'laptop', '', 'normal')"));
        old.exec(QStringLiteral(
            "INSERT INTO mwt_mpl VALUES (1, 'Work', '/net/Work', 'nas', '10.0.0.5', 'NETWORK')"));
    }
    // Columns are id, parent id, parent path and name: 0 marks a top folder, and "/data" with
    // "Photos" gives the mountpoint's path "/data/Photos". The chain 12 to 11 to 10 makes "deep" a
    // grandchild of "Photos".
    old.exec(QStringLiteral("INSERT INTO mwt_folder VALUES (10, 0, '/data', 'Photos')"));
    old.exec(QStringLiteral("INSERT INTO mwt_folder VALUES (11, 10, '/data/Photos', 'a')"));
    old.exec(QStringLiteral("INSERT INTO mwt_folder VALUES (12, 11, '/data/Photos/a', 'deep')"));
    old.exec(QStringLiteral("INSERT INTO mwt_folder VALUES (20, 0, '/net', 'Work')"));
    const QString file_ =
        QStringLiteral("INSERT INTO mwt_fl VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    // The fourth value decides the new state: 0 for A.txt becomes state 1, while 3, 1 and 2 for
    // the others become state 6. b.txt goes in before A.txt, so a digest over rows in insertion
    // order would not match kPhotosDigest, which needs "A.txt", "a", "b.txt"; by byte value 'A'
    // (65) comes before 'a' (97).
    old.exec(file_, {100, 10, 2, 3, "c-b", 22, 2100, 1100, "/data/Photos", "b.txt"});
    old.exec(file_, {101, 10, 2, 0, "c-A", 11, 2000, 1000, "/data/Photos", "A.txt"});
    old.exec(file_, {102, 11, 2, 1, "c-x", 33, 2200, 1200, "/data/Photos/a", "x.bin"});
    old.exec(file_, {103, 20, 1, 2, "c-w", 44, 2300, 1300, "/net/Work", "w.doc"});
    // The last value tells active from inactive: "*.tmp" with 1 must be carried over, "*.bak" with
    // 0 must not appear among the new patterns.
    old.exec(QStringLiteral("INSERT INTO mwt_excludes VALUES (1, '*.tmp', 1)"));
    old.exec(QStringLiteral("INSERT INTO mwt_excludes VALUES (2, '*.bak', 0)"));
    // A failing QCOMPARE returns from this helper only. The test is marked as failed, but the
    // caller still goes on with the incomplete fixture.
    QCOMPARE(old.errors(), QStringList());
}

void TestMigration::writeSchedule(const QByteArray &content)
{
    // The QFile is closed and flushed when it goes out of scope, so the content is on disk before
    // the caller starts a run.
    QFile file(app_data_dir() + QStringLiteral("/schedule.xml"));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

// QVERIFY and QCOMPARE return without a value and cannot be used in a function that returns one.
// Problems with the signal itself are therefore handed back as an Error with its own text, for the
// caller to compare.
Error TestMigration::runPatch()
{
    Patch patch;
    // The spy must be attached before start(), or a signal sent from within that call would go
    // unseen.
    QSignalSpy finished(&patch, &Patch::finished);
    patch.start();
    // Never within the call itself.
    if (finished.count() != 0)
        return Error(QStringLiteral("finished within start"));
    // wait() runs the event loop, which the run needs to deliver its result here, and gives up
    // after 30 seconds.
    if (!finished.wait(30000))
        return Error(QStringLiteral("no finished"));
    // Exactly once.
    QTest::qWait(20);
    // The 20 ms of event loop just before give a second signal the time to arrive; without them a
    // double finish could pass unnoticed.
    if (finished.count() != 1)
        return Error(QStringLiteral("finished %1 times").arg(finished.count()));
    // The Error is copied out of the spy, so it stays valid after the Patch is destroyed on
    // return.
    return finished.first().first().value<Error>();
}

// The reference case: a complete fixture, one run, then every table of the result compared row by
// row. The other tests check only what differs for them.
void TestMigration::mainRunConvertsEverything()
{
    writeOldDatabase(dbDir() + QStringLiteral("/main.db"));
    writeSchedule(kSchedule);
    TestSupport::LogCapture log;

    const Error result = runPatch();
    QCOMPARE(result.type(), Error::NoError);

    // The backup folders, the sync folder once.
    {
        MountpointDatabase mpdb(dbDir() + QStringLiteral("/mm.db"), QStringLiteral("mm_check"));
        QCOMPARE(mpdb.open().type(), Error::NoError);
        QStringList folders;
        for (const Mountpoint &mountpoint : mpdb.loadMountpoints())
            folders << QStringLiteral("%1 %2 type %3 status %4 location %5 ip '%6' device %7")
                           .arg(mountpoint.name, mountpoint.path)
                           .arg(mountpoint.type)
                           .arg(mountpoint.status)
                           .arg(mountpoint.location)
                           .arg(mountpoint.ip.toString(), mountpoint.device);
        // "Sync" is not in the old database: it comes from the sync location in the settings and
        // is written before the old folders, which is why it leads the list.
        QCOMPARE(folders,
                 QStringList(
                     {QStringLiteral("Sync %1 type 1 status 6 location 1 ip '' device Mivra")
                          .arg(m_sync.path()),
                      "Work /net/Work type 0 status 6 location 3 ip '10.0.0.5' device nas",
                      "Photos /data/Photos type 0 status 6 location 1 ip '' device laptop"}));

        // The active exclude and the ten built-ins, for every folder.
        const MExcluder::MExcludes excludes = mpdb.loadExcludes();
        // Key -1 holds what applies to every folder. The system excludes are taken out first
        // because they are not the migration's work; what is left must be "*.tmp" and the ten
        // photo library patterns.
        QStringList patterns = excludes.values(-1);
        for (const QString &system : mpdb.systemExcludes())
            patterns.removeAll(system);
        // Both lists are sorted because the order in which the patterns are stored is not part of
        // the check.
        patterns.sort();
        QStringList expected = {"*.tmp",
                                "*.iphotolibrary/Preview*",
                                "*.iphotolibrary/Thumbnails*",
                                "*/iPhoto Library/Previews*",
                                "*/iPhoto Library/Thumbnails*",
                                "*.aplibrary/Previews*",
                                "*.aplibrary/Thumbnails*",
                                "*.photoslibrary/Previews*",
                                "*.photoslibrary/Thumbnails*",
                                "*.photolibrary/Previews*",
                                "*.photolibrary/Thumbnails*"};
        expected.sort();
        QCOMPARE(patterns, expected);
        // Equal counts mean that no pattern was stored for a single folder instead of for all.
        QCOMPARE(excludes.size(), excludes.count(-1));

        // Monday 22:30 for two hours.
        const MScheduler::MSchedulerPeriods schedules = mpdb.loadSchedules();
        QCOMPARE(schedules.size(), 1);
        const MScheduler::MSchedulerPeriod period = schedules.first();
        // 22:30 plus 02:00 is 24:30, thus 00:30 on day 2. The last value, -1, means that the
        // period is for every folder, as with the excludes.
        QCOMPARE(QList<int>({period.startDay,
                             period.startHour,
                             period.startMinute,
                             period.endDay,
                             period.endHour,
                             period.endMinute,
                             period.mountpoint}),
                 QList<int>({1, 22, 30, 2, 0, 30, -1}));
        mpdb.close();
    }

    // The trees: folders backed up with the digests the scanner computes,
    // files by their revision.
    const QString sm = dbDir() + QStringLiteral("/sm.db");
    // The folder rows in "sm.db" refer to these ids, so they are read rather than assumed. Index 0
    // is "Sync", which gets no tree from the migration.
    const QStringList mountpointIds =
        rows(dbDir() + QStringLiteral("/mm.db"),
             QStringLiteral("SELECT mwc_id FROM mountpoints ORDER BY mwc_id"));
    // Must hold before the at() calls below, which assert on an index out of range.
    QCOMPARE(mountpointIds.size(), 3);
    const QString work = mountpointIds.at(1);
    const QString photos = mountpointIds.at(2);
    const QStringList folders =
        rows(sm,
             QStringLiteral("SELECT path, state, mountpoint, checksum FROM folders ORDER BY id"));
    // Ordered by id, this also shows the order of writing: the tree of "Work" first, and within
    // "Photos" each parent before its child.
    QCOMPARE(folders,
             QStringList({QStringLiteral("/net/Work|6|%1|%2").arg(work, kWorkDigest),
                          QStringLiteral("/data/Photos|6|%1|%2").arg(photos, kPhotosDigest),
                          QStringLiteral("/data/Photos/a|6|%1|%2").arg(photos, kADigest),
                          QStringLiteral("/data/Photos/a/deep|6|%1|%2").arg(photos, kDeepDigest)}));
    // Subfolders point at their parent's new row.
    QCOMPARE(rows(sm,
                  QStringLiteral("SELECT c.path FROM folders c JOIN folders p ON c.parent = p.id "
                                 "ORDER BY c.id")),
             QStringList({"/data/Photos/a", "/data/Photos/a/deep"}));
    // Text compares by byte in SQLite, so "A.txt" precedes "a/x.bin". The join shows that each
    // file hangs under the new row of its own folder, not under an old id such as 10 or 20.
    QCOMPARE(rows(sm,
                  QStringLiteral("SELECT f.path, f.size, f.modified, f.created, f.checksum, "
                                 "f.state, d.path FROM files f JOIN folders d ON f.parent = d.id "
                                 "ORDER BY f.path")),
             QStringList({"/data/Photos/A.txt|11|2000|1000|c-A|1|/data/Photos",
                          "/data/Photos/a/x.bin|33|2200|1200|c-x|6|/data/Photos/a",
                          "/data/Photos/b.txt|22|2100|1100|c-b|6|/data/Photos",
                          "/net/Work/w.doc|44|2300|1300|c-w|6|/net/Work"}));

    QVERIFY(!QFile::exists(dbDir() + QStringLiteral("/main.db")));
    QVERIFY(QFile::exists(dbDir() + QStringLiteral("/main.db.old")));
    QVERIFY(MWSettings::instance()->isPatchApplied());
    // A full run sets the second flag too, so the start further down does not even go into a
    // re-check.
    QVERIFY(MWSettings::instance()->isPatchAppliedAgain());
    for (const char *line : {"INFO STPTCH - Patch starting",
                             "INFO Patcher - [1/6] Old database OK",
                             "INFO Patcher - [2/6] Listed 2 mounts OK",
                             "INFO Patcher - [3/6] New databases OK",
                             "INFO Patcher - [4/6] Patched excludes [11/2] OK",
                             "INFO Patcher - Adding schedule Monday 2",
                             "INFO Patcher - [5/6] Patched 1 schedule OK - 1 days (Monday) - Start "
                             "@ 22:30:00 , run for 02:00:00",
                             "INFO Patcher - Patching 2 mountpoints",
                             "INFO Patcher - [6/6] Patched 1/2 mounts OK",
                             "INFO Patcher - [6/6] Patched 2/2 mounts OK",
                             "INFO STPTCH - Patch finished"})
        QVERIFY2(log.count(QLatin1String(line)) == 1, line);

    // The next start finds nothing to do and writes nothing.
    log.clear();
    // Taken after the log was cleared and before the second start: the counts of zero below then
    // speak of that start alone.
    const QStringList before = rows(sm, QStringLiteral("SELECT count(*) FROM files"));
    QCOMPARE(runPatch().type(), Error::NoError);
    QCOMPARE(log.count(QStringLiteral("Patch starting")), 0);
    QCOMPARE(log.count(QStringLiteral("Patch restarting")), 0);
    QCOMPARE(log.count(QStringLiteral("Patcher -")), 0);
    QCOMPARE(rows(sm, QStringLiteral("SELECT count(*) FROM files")), before);
}

void TestMigration::failuresAndEarlyEnds_data()
{
    // Each row gives the old state, the expected error, part of a log line and the row counts. A
    // count of -1 is never compared, because the test returns early when an error is expected.
    QTest::addColumn<bool>("mountpointTable");
    QTest::addColumn<QByteArray>("schedule"); // empty: no schedule file
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("logLine");
    QTest::addColumn<int>("files");
    QTest::addColumn<int>("schedules");

    // The old table is missing: nothing is converted, main.db stays, the
    // next start tries again.
    QTest::newRow("no mwt_mpl") << false << QByteArray(kSchedule) << int(Error::DatabaseError)
                                << "Could not select list of mountpoints" << -1 << -1;
    // The older client wrote the file only for a schedule.
    QTest::newRow("no schedule file")
        << true << QByteArray() << int(Error::NoError) << "[5/6] No schedule file" << 4 << 0;
    // An incomplete schedule costs only the schedule: the run still succeeds, all 4 files are
    // converted and 0 periods are stored.
    QTest::newRow("schedule without duration")
        << true << QByteArray("<schedule><days>Friday</days><start>08:00</start></schedule>")
        << int(Error::NoError) << "Schedule without start or duration skipped" << 4 << 0;
    // Broken XML keeps what was read before.
    QTest::newRow("schedule cut short")
        << true
        << QByteArray("<schedule><days>Friday,,Sunday</days><start>08:00</start>"
                      "<maxduration>00:00</maxduration><oops")
        << int(Error::NoError) << "[5/6] Patched 1 schedule OK - 2 days (Friday,,Sunday)" << 4 << 2;
}

void TestMigration::failuresAndEarlyEnds()
{
    // The types named here must be those given to addColumn(), or Qt Test aborts. The error
    // travels as a plain int, hence the cast of result.type() below.
    QFETCH(bool, mountpointTable);
    QFETCH(QByteArray, schedule);
    QFETCH(int, error);
    QFETCH(QString, logLine);
    QFETCH(int, files);
    QFETCH(int, schedules);

    writeOldDatabase(dbDir() + QStringLiteral("/main.db"), mountpointTable);
    if (!schedule.isEmpty())
        writeSchedule(schedule);
    TestSupport::LogCapture log;
    const Error result = runPatch();
    QCOMPARE(int(result.type()), error);
    // Only the presence of the line matters here, not how often it comes; if it is missing, the
    // whole captured log is printed.
    QVERIFY2(log.count(logLine) >= 1, qPrintable(log.lines().join('\n')));

    // The flags and the renaming go together: on success both flags are set and only "main.db.old"
    // exists, on failure neither is set and only "main.db" exists, ready for another try.
    const bool done = error == Error::NoError;
    QCOMPARE(MWSettings::instance()->isPatchApplied(), done);
    QCOMPARE(MWSettings::instance()->isPatchAppliedAgain(), done);
    QCOMPARE(QFile::exists(dbDir() + QStringLiteral("/main.db")), !done);
    QCOMPARE(QFile::exists(dbDir() + QStringLiteral("/main.db.old")), done);
    if (!done) {
        QCOMPARE(log.count(QStringLiteral("ERROR STPTCH - Patch finished but fail")), 1);
        return;
    }
    QCOMPARE(rows(dbDir() + QStringLiteral("/sm.db"), QStringLiteral("SELECT count(*) FROM files")),
             QStringList(QString::number(files)));
    MountpointDatabase mpdb(dbDir() + QStringLiteral("/mm.db"), QStringLiteral("mm_check"));
    QCOMPARE(mpdb.open().type(), Error::NoError);
    QCOMPARE(mpdb.loadSchedules().size(), schedules);
    // "Friday,,Sunday" has an empty name between its commas. It adds no period, so two are
    // expected and not three, although the log repeats the text as it was read.
    if (schedules == 2) {
        // A zero duration is a whole day; Sunday's ends on Monday.
        QStringList periods;
        // The time parts are not padded, so 08:00 reads "8:0".
        for (const MScheduler::MSchedulerPeriod &period : mpdb.loadSchedules())
            periods << weekdayTimeToString(period.startDay, period.startHour, period.startMinute)
                           + QStringLiteral(" - ")
                           + weekdayTimeToString(period.endDay, period.endHour, period.endMinute);
        periods.sort();
        QCOMPARE(periods, QStringList({"Friday 8:0 - Saturday 8:0", "Sunday 8:0 - Monday 8:0"}));
    }
    mpdb.close();
}

void TestMigration::recheckAddsAMissingFolder()
{
    // An earlier migration moved main.db aside but "mm.db" lacks Photos.
    writeOldDatabase(dbDir() + QStringLiteral("/main.db.old"));
    {
        // Only the record of "Work" is made, with no tree in "sm.db". That lets the checks below
        // show that the run leaves a folder already recorded alone.
        MountpointDatabase mpdb(dbDir() + QStringLiteral("/mm.db"), QStringLiteral("mm_setup"));
        QCOMPARE(mpdb.open().type(), Error::NoError);
        Mountpoint work(QStringLiteral("Work"), QStringLiteral("/net/Work"), Mountpoint::Ordinary);
        QCOMPARE(mpdb.insert(work).type(), Error::NoError);
        mpdb.close();
    }
    // This flag set and the second one still unset from init() is the state in which a start
    // compares the old file with "mm.db".
    MWSettings::instance()->setPatchApplied(true);
    TestSupport::LogCapture log;

    QCOMPARE(runPatch().type(), Error::NoError);
    QCOMPARE(log.count(QStringLiteral("TRACE STPTCH - Patch restarting...")), 1);
    // Found by the decision and again by the run.
    QCOMPARE(log.count(QStringLiteral("Found missing mp /data/Photos")), 2);
    // No "Sync" row appears: the re-check adds the missing old folder and nothing else.
    QCOMPARE(rows(dbDir() + QStringLiteral("/mm.db"),
                  QStringLiteral("SELECT mwc_name FROM mountpoints ORDER BY mwc_id")),
             QStringList({"Work", "Photos"}));
    QCOMPARE(rows(dbDir() + QStringLiteral("/sm.db"),
                  QStringLiteral("SELECT path, checksum FROM folders ORDER BY id")),
             QStringList({QStringLiteral("/data/Photos|") + kPhotosDigest,
                          QStringLiteral("/data/Photos/a|") + kADigest,
                          QStringLiteral("/data/Photos/a/deep|") + kDeepDigest}));
    // A.txt, b.txt and x.bin belong to "Photos"; w.doc, the fourth file, belongs to "Work" and is
    // not converted.
    QCOMPARE(rows(dbDir() + QStringLiteral("/sm.db"), QStringLiteral("SELECT count(*) FROM files")),
             QStringList("3"));
    // The re-check run leaves the old file where it is.
    QVERIFY(QFile::exists(dbDir() + QStringLiteral("/main.db.old")));
    QVERIFY(MWSettings::instance()->isPatchApplied());
    QVERIFY(MWSettings::instance()->isPatchAppliedAgain());

    // Nothing is missing any more.
    MWSettings::instance()->setPatchAppliedAgain(false);
    log.clear();
    QCOMPARE(runPatch().type(), Error::NoError);
    QCOMPARE(log.count(QStringLiteral("Patch restarting")), 0);
}

void TestMigration::vanishedOldFileEndsTheRun()
{
    // The decision saw the file; by the run it is gone. Each run still ends,
    // once, and creates nothing in its place.
    for (const char *run : {"start", "start_windows_patch_patch"}) {
        // The Patcher is used directly, without Patch and its decision, on the empty database
        // folder that init() leaves.
        Patcher patcher(app_data_dir(), m_sync.path());
        QSignalSpy finished(&patcher, &Patcher::finished);
        // The direct connection runs the slot inside this call, so the signal has already been
        // sent when the count is checked and no event loop is needed. A name that is no invokable
        // method makes invokeMethod() return false.
        QVERIFY(QMetaObject::invokeMethod(&patcher, run, Qt::DirectConnection));
        QCOMPARE(finished.count(), 1);
        // Patcher::finished carries the statistics first and the error second, while runPatch()
        // reads the error as the first argument of Patch::finished.
        const Error error = finished.first().at(1).value<Error>();
        QCOMPARE(error.type(), Error::NotOpen);
        QCOMPARE(error.message(), QStringLiteral("Could not open the main database"));
        // SQLite would create the missing file on a plain open; an empty "main.db" left behind
        // would look like an old database to the next start.
        QVERIFY(!QFile::exists(dbDir() + QStringLiteral("/main.db")));
        const Patcher::PatchStats stats = finished.first().at(0).value<Patcher::PatchStats>();
        // The statistics come with a failed run too. Only the key is checked, since the time
        // itself differs from run to run.
        QVERIFY(stats.counters.contains(QStringLiteral("patch.stats.duration.ms")));
    }
}

void TestMigration::loopedFoldersAreWalkedOnce()
{
    // A damaged database: "Photos" names its own subfolder "deep" as parent.
    const QString file = dbDir() + QStringLiteral("/main.db");
    writeOldDatabase(file);
    {
        TestSupport::OldClientDb old(file);
        // Now 10 has parent 12, 12 has parent 11 and 11 has parent 10, so following children or
        // parents blindly would never end.
        old.exec(QStringLiteral("UPDATE mwt_folder SET mwc_parentid = 12 WHERE mwc_id = 10"));
        QCOMPARE(old.errors(), QStringList());
    }
    TestSupport::LogCapture log;
    QCOMPARE(runPatch().type(), Error::NoError);
    QCOMPARE(log.count(QStringLiteral("Folder /data/Photos is its own ancestor: left out")), 1);
    // The digests equal those of the undamaged fixture: "deep" still counts as empty, so the link
    // back to "Photos" is dropped before it can enter any digest.
    QCOMPARE(rows(dbDir() + QStringLiteral("/sm.db"),
                  QStringLiteral("SELECT path, checksum FROM folders WHERE path LIKE '/data/%' "
                                 "ORDER BY id")),
             QStringList({QStringLiteral("/data/Photos|%1").arg(kPhotosDigest),
                          QStringLiteral("/data/Photos/a|%1").arg(kADigest),
                          QStringLiteral("/data/Photos/a/deep|%1").arg(kDeepDigest)}));
}

void TestMigration::runCutShortGoesOnAtTheNextStart()
{
    writeOldDatabase(dbDir() + QStringLiteral("/main.db"));
    writeSchedule(kSchedule);
    TestSupport::LogCapture log;
    {
        // Held by a pointer so that the Patch can be destroyed in the middle of its run, at a
        // moment the test chooses.
        auto patch = std::make_unique<Patch>();
        Patcher *patcher = patch->patcher();
        // Once "Work" is written the run waits (on its own thread) until the
        // Patch is destroyed: "Photos" is next.
        std::atomic<bool> reached{false};
        // With a direct connection the lambda blocks the thread that sends the signal. A queued
        // one would run later and let the migration go on to "Photos" in the meantime.
        connect(
            patcher,
            &Patcher::progress,
            patcher,
            [patcher, &reached](int done, int, const QString &) {
                // Only the report after the first of the two folders stops the run; other progress
                // reports pass straight through.
                if (done != 1)
                    return;
                reached = true;
                // Bounds the wait, so that a cancel that never arrives ends in a failed check and
                // not in a hang.
                QDeadlineTimer deadline(30000);
                while (!patcher->isCancelled() && !deadline.hasExpired())
                    QThread::msleep(1);
            },
            Qt::DirectConnection);
        patch->start();
        // Waits until the worker stands still inside the lambda; destroying the Patch earlier
        // could cut the run before "Work" is written.
        QTRY_VERIFY_WITH_TIMEOUT(reached.load(), 30000);
        patch.reset();
    }
    QCOMPARE(log.count(QStringLiteral("WARN Patcher - Error : Migration cut short")), 1);
    QCOMPARE(log.count(QStringLiteral("left to end")), 0);

    // "Work" is kept whole; "Photos" left nothing behind; nothing says done.
    QVERIFY(QFile::exists(dbDir() + QStringLiteral("/main.db")));
    QVERIFY(!QFile::exists(dbDir() + QStringLiteral("/main.db.old")));
    QVERIFY(!MWSettings::instance()->isPatchApplied());
    QVERIFY(!MWSettings::instance()->isPatchAppliedAgain());
    const QString mm = dbDir() + QStringLiteral("/mm.db");
    const QString sm = dbDir() + QStringLiteral("/sm.db");
    // The two files must agree: what has a record in "mm.db" has its tree in "sm.db", and "Photos"
    // is in neither.
    QCOMPARE(rows(mm, QStringLiteral("SELECT mwc_name FROM mountpoints ORDER BY mwc_id")),
             QStringList({"Sync", "Work"}));
    QCOMPARE(rows(sm, QStringLiteral("SELECT path, checksum FROM folders ORDER BY id")),
             QStringList({QStringLiteral("/net/Work|") + kWorkDigest}));

    // The next start goes on from there and ends where an uncut run ends.
    log.clear();
    QCOMPARE(runPatch().type(), Error::NoError);
    // "Work" is recognised as done and skipped, so its rows are not written twice.
    QCOMPARE(log.count(QStringLiteral("Already patched mountpoint")), 1);
    verifyMigratedWhole();
}

void TestMigration::setupNotCompletedTouchesNothing()
{
    // Undoes what init() has just set; the next test's init() marks the setup as completed again.
    MWSettings::instance()->setupIncomplete();
    writeOldDatabase(dbDir() + QStringLiteral("/main.db"));
    // A start with nothing to do must still send its finished signal, once and without an error,
    // or runPatch() would time out.
    QCOMPARE(runPatch().type(), Error::NoError);
    QVERIFY(!QFile::exists(dbDir() + QStringLiteral("/mm.db")));
    QVERIFY(QFile::exists(dbDir() + QStringLiteral("/main.db")));
    QVERIFY(!MWSettings::instance()->isPatchApplied());
}

// Shared by the tests that interrupt a run: however it was cut, the end state must be the same. A
// failed check leaves only this helper, so the caller's later checks still run.
void TestMigration::verifyMigratedWhole()
{
    const QString mm = dbDir() + QStringLiteral("/mm.db");
    const QString sm = dbDir() + QStringLiteral("/sm.db");
    QCOMPARE(rows(mm, QStringLiteral("SELECT mwc_name FROM mountpoints ORDER BY mwc_id")),
             QStringList({"Sync", "Work", "Photos"}));
    // Sorted by path and not by id, as the ids depend on how the work was split between the runs.
    QCOMPARE(rows(sm, QStringLiteral("SELECT path, checksum FROM folders ORDER BY path")),
             QStringList({QStringLiteral("/data/Photos|") + kPhotosDigest,
                          QStringLiteral("/data/Photos/a|") + kADigest,
                          QStringLiteral("/data/Photos/a/deep|") + kDeepDigest,
                          QStringLiteral("/net/Work|") + kWorkDigest}));
    QCOMPARE(rows(sm, QStringLiteral("SELECT count(*) FROM files")), QStringList("4"));
    QVERIFY(QFile::exists(dbDir() + QStringLiteral("/main.db.old")));
    QVERIFY(MWSettings::instance()->isPatchApplied());
}

void TestMigration::killedBetweenAFoldersWrites_data()
{
    // The name of the write after which the child dies, compared with the text handed to the write
    // hook. Dying after "record" leaves no tree; dying after "tree" leaves the tree of "Work" in
    // "sm.db" without a record.
    QTest::addColumn<QString>("after");
    QTest::addColumn<QStringList>("treeLeft");
    QTest::newRow("after the record") << "record" << QStringList();
    QTest::newRow("after the tree")
        << "tree" << QStringList({QStringLiteral("/net/Work|") + kWorkDigest});
}

// The process dies between the two writes of its first folder ("Work"): the
// record never counts without its tree, and the next start migrates the
// folder whole.
void TestMigration::killedBetweenAFoldersWrites()
{
    QFETCH(QString, after);
    QFETCH(QStringList, treeLeft);
    writeOldDatabase(dbDir() + QStringLiteral("/main.db"));
    writeSchedule(kSchedule);

    // This program again, as a migration killed at that point.
    QProcess child;
    // The child gets the parent's environment plus one variable, which makes main() run a
    // migration in place of the tests.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("MIGRATION_KILLED_AFTER"), after);
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), QStringList());
    // False when the child could not be started or is still running after 60 seconds.
    QVERIFY(child.waitForFinished(60000));
    // Death by a signal counts as a crash exit. A child whose run ended without reaching the write
    // leaves with code 3, a normal exit, and fails here.
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);

    const QString mm = dbDir() + QStringLiteral("/mm.db");
    const QString sm = dbDir() + QStringLiteral("/sm.db");
    // "Work" is missing in both cases, even when the child died just after writing the record: the
    // record does not last until the tree is in place.
    QCOMPARE(rows(mm, QStringLiteral("SELECT mwc_name FROM mountpoints ORDER BY mwc_id")),
             QStringList({"Sync"}));
    QCOMPARE(rows(sm, QStringLiteral("SELECT path, checksum FROM folders ORDER BY id")), treeLeft);
    QVERIFY(!MWSettings::instance()->isPatchApplied());

    // This start meets a possible leftover tree of "Work" from the child. The count at the end
    // must still be one row, under id 2, the id after that of "Sync", so the leftover is neither
    // doubled nor left with a stale id.
    QCOMPARE(runPatch().type(), Error::NoError);
    verifyMigratedWhole();
    // Every tree row belongs to the folder's record.
    QCOMPARE(rows(sm,
                  QStringLiteral("SELECT count(*) FROM folders WHERE path LIKE '/net/Work%' AND "
                                 "mountpoint = 2")),
             QStringList("1"));
}

namespace {

// The child of killedBetweenAFoldersWrites: a main run that dies by SIGKILL
// at the named write of its first folder.
int runKilledMigration(const QString &after)
{
    // SIGKILL cannot be caught, so no destructor runs and no open transaction is completed: the
    // files stay as a sudden end of the process leaves them.
    Patch patch;
    // Set before start(), so that the first write cannot slip past it.
    patch.patcher()->setWriteHook([after](const QString &written) {
        if (written == after)
            std::raise(SIGKILL);
    });
    QObject::connect(&patch, &Patch::finished, QCoreApplication::instance(), [] {
        QCoreApplication::exit(3); // the run ended without reaching the write
    });
    patch.start();
    // Returns only if the kill did not happen; the value is then the 3 passed to exit() above.
    return QCoreApplication::exec();
}

} // namespace

int main(int argc, char *argv[])
{
    // Both ways through main() need the application object, for its event loop and for the path of
    // the program that the test starts again.
    QCoreApplication app(argc, argv);
    // Checked before any test is set up: a child that ran the tests as well would start further
    // children of its own.
    const QString killedAfter = qEnvironmentVariable("MIGRATION_KILLED_AFTER");
    if (!killedAfter.isEmpty())
        return runKilledMigration(killedAfter);
    TestMigration test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_migration.moc"
