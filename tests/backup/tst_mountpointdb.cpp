/*
 * Exercises MountpointDatabase against real SQLite files in a temporary directory: opening and
 * upgrading tables, loading with repairs, saving, and recovery from a save that fails or dies
 * part-way. Most tests seed the file or check it through the external sqlite3 program, so results
 * are compared with what is on disk rather than with what the connection under test reports. The
 * insert hook is the lever for the failure cases: it can refuse a row, or block so that the
 * process can be killed with its save unfinished. For the kill case the executable starts itself
 * again, and main() chooses between child and test run by an environment variable. The test object
 * shares one directory across all tests, while the database file is removed before each.
 */
#include "backup/mountpoint/mountpointdatabase.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <string>

namespace {

// The environment variable that makes this executable the child of the
// killed-save test: it saves into the file it names and blocks at the third insert.
const char *const kChildVariable = "MIVRA_MPDB_KILL_CHILD";

// Runs the sqlite3 program on the file; its output, or a failure.
QString sqlite(const QString &file, const QString &sql)
{
    // A separate process sees only what has been committed, so a check made here also proves that
    // the save under test finished its transaction. The sqlite3 program must be on the search
    // path.
    QProcess process;
    process.start(QStringLiteral("sqlite3"), {QStringLiteral("-batch"), file, sql});
    // waitForFinished() also returns false when the program could not be started. The marker text
    // returned here matches no expected value, so a comparison fails visibly; callers that only
    // seed the file ignore it and leave just the warning.
    if (!process.waitForFinished(20000) || process.exitCode() != 0) {
        qWarning() << "sqlite3 failed:" << process.readAllStandardError();
        return QStringLiteral("<sqlite3 failed>");
    }
    // Columns come back separated by '|' and rows by newlines, which is the form of the expected
    // strings. Trimming drops the final newline, and turns a query without rows into an empty
    // string.
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// Makes two multi-line texts comparable when the order of their lines is not fixed, as with values
// taken from the excludes map.
QStringList sortedLines(const QString &text)
{
    QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    lines.sort();
    return lines;
}

// Drops an entry only if it is under -1 and its pattern is in the system list. A user's own global
// pattern therefore survives: (-1, "*.iso") stays, while (-1, "/pagefile.sys") goes.
MExcluder::MExcludes withoutSystem(const MExcluder::MExcludes &excludes, const QStringList &system)
{
    MExcluder::MExcludes user;
    for (auto it = excludes.cbegin(); it != excludes.cend(); ++it) {
        if (!(it.key() == -1 && system.contains(it.value())))
            user.insert(it.key(), it.value());
    }
    return user;
}

// Seeds both tables, excludes and backup_schedule, so one script serves the excludes tests and the
// schedule tests. It creates no copy tables; a copy found later was made by a save, unless the
// test adds one itself.
const QString kOldExcludes = QStringLiteral(
    "CREATE TABLE excludes(id INTEGER PRIMARY KEY, mountpoint INTEGER, pattern VARCHAR(1024));"
    "INSERT INTO excludes(mountpoint, pattern) VALUES (1, '/old/a'), (1, '/old/b'), (-1, '*.iso');"
    "CREATE TABLE backup_schedule(id INTEGER PRIMARY KEY, mountpoint INTEGER, start_day TEXT, "
    "start_hour INTEGER, start_minute INTEGER, end_day TEXT, end_hour INTEGER, end_minute INTEGER);"
    "INSERT INTO backup_schedule(mountpoint, start_day, start_hour, start_minute, end_day, "
    "end_hour, end_minute) VALUES (1, 'Monday', 22, 0, 'Tuesday', 6, 0);");
// Written in the order of "ORDER BY pattern": '*' sorts before '/', so the row under -1 comes
// first. Queries compared with this text need that ordering.
const QString kOldExcludeRows = QStringLiteral("-1|*.iso\n1|/old/a\n1|/old/b");
const QString kOldScheduleRows = QStringLiteral("1|Monday|22|0|Tuesday|6|0");

// Four patterns, so that stopping at the third insert falls in the middle of a save, with rows
// before it and one still to come. None of them equals an old pattern, so leftovers of either set
// are easy to tell apart.
MExcluder::MExcludes newExcludes()
{
    MExcluder::MExcludes excludes;
    excludes.insert(2, QStringLiteral("/new/a"));
    excludes.insert(2, QStringLiteral("/new/b"));
    excludes.insert(3, QStringLiteral("/new/c"));
    excludes.insert(3, QStringLiteral("/new/d"));
    return excludes;
}

// Fields run start day, hour, minute, end day, hour, minute, folder id; day 1 gives {1, 1, 0, 1,
// 2, 0, 2}, Monday 01:00 to 02:00 for folder 2. The id is repeated inside the period and must
// agree with the key. The start days differ, which lets a test sort the periods into one definite
// order.
MScheduler::MSchedulerPeriods newSchedules()
{
    MScheduler::MSchedulerPeriods periods;
    for (int day = 1; day <= 4; ++day)
        periods.insert(2, MScheduler::MSchedulerPeriod{day, 1, 0, day, 2, 0, 2});
    return periods;
}

// The child of the killed-save test: saves the new excludes and stops for
// good at the third insert, after telling the parent.
int runKilledChild(const QString &file)
{
    // Neither return value is expected in a good run: 3 means the file did not open, 4 that the
    // save came back instead of blocking. In both cases the parent sees the process end without
    // the announcement it waits for, or with a normal exit status.
    MountpointDatabase db(file, QStringLiteral("child"));
    if (db.open().type() != Error::NoError)
        return 3;
    db.setInsertHook([](int number) {
        if (number == 3) {
            // std::endl matters here: standard output is a pipe to the parent, and without the
            // flush the text could stay in the buffer while this process blocks, leaving both
            // sides waiting.
            std::cout << "third insert" << std::endl;
            std::string line;
            // Blocks because the parent keeps the input pipe open and sends nothing. Staying
            // inside the hook is what holds the save's transaction open until the kill.
            std::getline(std::cin, line); // the parent kills us before it writes
        }
        return true;
    });
    db.saveExcludes(newExcludes());
    return 4;
}

} // namespace

// Qt Test calls initTestCase() once, then init() before each test function and again before each
// data row. The tests depend on that: they seed tables with plain CREATE TABLE, which would fail
// on a file left by the test before.
class TestMountpointDb : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // <base>/<organisation>/<application>/db/mm.db, as the program keeps it.
        QVERIFY(QDir().mkpath(m_dir.path() + QStringLiteral("/Org/App/db")));
        // With WINDIR set, loads add further system entries, as systemEntriesNotSaved() shows.
        // newFile() compares the complete list, so the variable must not leak in from the
        // surrounding environment.
        qunsetenv("WINDIR");
    }

    // Only the file is removed; the directories made by initTestCase() stay. The result of the
    // removal is not checked, since before the first test there is no file yet.
    void init()
    {
        m_file = m_dir.path() + QStringLiteral("/Org/App/db/mm.db");
        QFile::remove(m_file);
    }

    // A new file holds only "mountpoints", with "mwc_suspended"; the loads
    // find nothing but the system entries.
    void newFile()
    {
        MountpointDatabase db(m_file, QStringLiteral("new"));
        QCOMPARE(db.open(), Error());
        QVERIFY(db.isOpen());
        QCOMPARE(db.open(), Error()); // again: nothing to do
        // No excludes or backup_schedule table exists at this point, so the loads further down
        // also show that a missing table counts as empty and not as an error.
        QCOMPARE(sqlite(m_file, QStringLiteral(".tables")), QStringLiteral("mountpoints"));
        QVERIFY(sqlite(m_file, QStringLiteral("PRAGMA table_info(mountpoints)"))
                    .contains(QLatin1String("|mwc_suspended|")));

        // Starts as a real error so that the comparison after the load proves the load resets it;
        // an error left untouched on success would fail here.
        Error error(QStringLiteral("stale"));
        const MExcluder::MExcludes excludes = db.loadExcludes(&error);
        QCOMPARE(error, Error());
        // The first entry is the organisation directory, three levels above the database file
        // (mm.db, db, App, Org). It follows from the file's path, which is why initTestCase()
        // builds that layout.
        const QStringList expected{m_dir.path() + QStringLiteral("/Org"),
                                   QStringLiteral("/$Recycle.Bin"),
                                   QStringLiteral("/$RECYCLE.BIN"),
                                   QStringLiteral("/System Volume Information"),
                                   QStringLiteral("/pagefile.sys")};
        // The two counts together show that nothing is stored under another key: five entries
        // under -1 and five in total.
        QCOMPARE(excludes.count(-1), expected.size());
        QCOMPARE(excludes.size(), expected.size());
        QCOMPARE(sortedLines(excludes.values().join(QLatin1Char('\n'))),
                 sortedLines(expected.join(QLatin1Char('\n'))));
        QCOMPARE(db.systemExcludes(), expected);
        QVERIFY(db.loadSchedules(&error).isEmpty());
        QCOMPARE(error, Error());
        QVERIFY(db.loadMountpoints(&error).isEmpty());
        QCOMPARE(db.close(), Error());
        QVERIFY(!db.isOpen());
    }

    // The table seeded here lacks mwc_suspended, and opening must add the column without losing
    // the row. The existing row has no value for it and has to read as not suspended.
    void oldTableGainsSuspended()
    {
        sqlite(m_file,
               QStringLiteral(
                   "CREATE TABLE mountpoints(mwc_id INTEGER PRIMARY KEY ASC AUTOINCREMENT,"
                   "mwc_name,mwc_path,mwc_device,mwc_description,mwc_status,mwc_location,"
                   "mwc_type,mwc_ip);"
                   "INSERT INTO mountpoints(mwc_name,mwc_path,mwc_status,mwc_location,mwc_type)"
                   " VALUES ('Docs','/home/u/Docs','Ready','Local',0);"));
        MountpointDatabase db(m_file, QStringLiteral("old"));
        QCOMPARE(db.open(), Error());
        QVERIFY(sqlite(m_file, QStringLiteral("PRAGMA table_info(mountpoints)"))
                    .contains(QLatin1String("|mwc_suspended|")));
        const QList<Mountpoint> folders = db.loadMountpoints();
        QCOMPARE(folders.size(), 1);
        QCOMPARE(folders.at(0).name, QStringLiteral("Docs"));
        QCOMPARE(folders.at(0).status, Mountpoint::Ready);
        QCOMPARE(folders.at(0).location, 1);
        QVERIFY(!folders.at(0).suspended);
        db.close();
    }

    // Statuses of an interrupted run, drive-letter repairs (and none for a
    // Linux path), duplicate excludes, and a schedule without an end day.
    void loadFixture()
    {
        // Each row carries one case. Rows 1 to 4 vary status, location and the suspended text; 5
        // and 6 are drive-letter paths to repair; 7 and 8 look similar but are Linux paths to
        // leave alone. Patterns repeat across folders 3 and 5, and the schedules have one missing
        // end day and one start day in lower case.
        sqlite(m_file,
               QStringLiteral(
                   "CREATE TABLE mountpoints(mwc_id INTEGER PRIMARY KEY ASC AUTOINCREMENT,mwc_name,"
                   "mwc_path,mwc_device,mwc_description,mwc_status,mwc_location,mwc_type,mwc_ip,"
                   "mwc_suspended );"
                   "INSERT INTO "
                   "mountpoints(mwc_id,mwc_name,mwc_path,mwc_device,mwc_status,mwc_location,"
                   "mwc_type,mwc_ip,mwc_suspended) VALUES"
                   " (1,'Up','/u','PC','Uploading','Local',0,'','suspended'),"
                   " (2,'Del','/d','PC','Deleting','Remote',0,'10.0.0.2',''),"
                   " (3,'AddE','/a','PC','AddError','External',0,NULL,'x'),"
                   " (4,'Pause','/p','PC','Paused','Weird',1,NULL,NULL),"
                   " (5,'D:','D:','PC','Ready','Local',0,NULL,NULL),"
                   " (6,'E','E:\\Users\\a','PC','Ready','Local',0,NULL,NULL),"
                   " (7,'odd:','/home/u/odd:','PC','Ready','Local',0,NULL,NULL),"
                   " (8,'back','/home/u/back\\slash','PC','Ready','Local',0,NULL,NULL);"
                   "CREATE TABLE excludes(id INTEGER PRIMARY KEY, mountpoint INTEGER, pattern "
                   "VARCHAR(1024));"
                   "INSERT INTO excludes(id, mountpoint, pattern) VALUES"
                   " (1, 3, '/a/tmp'), (2, 5, '/a/tmp'), (3, 5, '*.bak'), (4, 3, '*.bak');"
                   "CREATE TABLE backup_schedule(id INTEGER PRIMARY KEY, mountpoint INTEGER, "
                   "start_day TEXT,"
                   " start_hour INTEGER, start_minute INTEGER, end_day TEXT, end_hour INTEGER, "
                   "end_minute INTEGER);"
                   "INSERT INTO backup_schedule(mountpoint, start_day, start_hour, start_minute, "
                   "end_day,"
                   " end_hour, end_minute) VALUES (2, 'Friday', 20, 15, NULL, 4, 45), (2, "
                   "'friday', 1, 2, 'Sunday', 3, 4);"));

        MountpointDatabase db(m_file, QStringLiteral("fixture"));
        QCOMPARE(db.open(), Error());
        Error error(QStringLiteral("stale"));
        const QList<Mountpoint> folders = db.loadMountpoints(&error);
        QCOMPARE(error, Error());
        QCOMPARE(folders.size(), 8);

        // Loading maps states that cannot continue after a restart to ones that can be picked up
        // again: Uploading to Ready, Deleting to DeleteQueue, AddError to Added. A text it does
        // not accept, here Paused, becomes InvalidStatus. Locations read as Local 1, External 2,
        // Remote 3, and 0 for unknown text such as Weird.
        QCOMPARE(folders.at(0).status, Mountpoint::Ready);
        QVERIFY(folders.at(0).suspended);
        QCOMPARE(folders.at(0).id, 1);
        QCOMPARE(folders.at(0).counts.mountpointId, 1);
        QCOMPARE(folders.at(0).device, QStringLiteral("PC"));
        QCOMPARE(folders.at(1).status, Mountpoint::DeleteQueue);
        QCOMPARE(folders.at(1).location, 3);
        QCOMPARE(folders.at(1).ip.toString(), QStringLiteral("10.0.0.2"));
        QCOMPARE(folders.at(2).status, Mountpoint::Added);
        QCOMPARE(folders.at(2).location, 2);
        QVERIFY(!folders.at(2).suspended); // one character is not "suspended"
        QCOMPARE(folders.at(3).status, Mountpoint::InvalidStatus);
        QCOMPARE(folders.at(3).location, 0);
        QCOMPARE(folders.at(3).type, 1);

        // For the path "D:" the name loses its colon but the path keeps it, and "E:\Users\a" gets
        // forward slashes. In folders 7 and 8 the colon and the backslash are legal characters of
        // a Linux file name, so changing them would point the folder at a different path.
        QCOMPARE(folders.at(4).name, QStringLiteral("D"));
        QCOMPARE(folders.at(4).path, QStringLiteral("D:"));
        QCOMPARE(folders.at(5).path, QStringLiteral("E:/Users/a"));
        QCOMPARE(folders.at(6).name, QStringLiteral("odd:"));
        QCOMPARE(folders.at(6).path, QStringLiteral("/home/u/odd:"));
        QCOMPARE(folders.at(7).path, QStringLiteral("/home/u/back\\slash"));

        // Repairs are in the file; statuses are not written back.
        QCOMPARE(sqlite(m_file,
                        QStringLiteral("SELECT mwc_id, mwc_name, mwc_path, mwc_status FROM "
                                       "mountpoints WHERE mwc_id >= 4")),
                 QStringLiteral("4|Pause|/p|Paused\n5|D|D:|Ready\n6|E|E:/Users/a|Ready\n"
                                "7|odd:|/home/u/odd:|Ready\n8|back|/home/u/back\\slash|Ready"));
        QCOMPARE(sqlite(m_file,
                        QStringLiteral("SELECT mwc_status FROM mountpoints WHERE mwc_id = 1")),
                 QStringLiteral("Uploading"));

        // The first of two equal patterns stays, the later row goes.
        const MExcluder::MExcludes excludes =
            withoutSystem(db.loadExcludes(&error), db.systemExcludes());
        QCOMPARE(error, Error());
        // Equality is by pattern alone, not by folder. Row 2 (folder 5) repeats the "/a/tmp" of
        // row 1 (folder 3) and goes; row 4 (folder 3) repeats the "*.bak" of row 3 (folder 5) and
        // goes. Rows 1 and 3 remain.
        QCOMPARE(excludes.size(), 2);
        QVERIFY(excludes.contains(3, QStringLiteral("/a/tmp")));
        QVERIFY(excludes.contains(5, QStringLiteral("*.bak")));
        QCOMPARE(sqlite(m_file,
                        QStringLiteral("SELECT id, mountpoint, pattern FROM excludes ORDER BY id")),
                 QStringLiteral("1|3|/a/tmp\n3|5|*.bak"));

        // The missing end day was set to Sunday when the file was opened;
        // an unknown start day reads as -1.
        const MScheduler::MSchedulerPeriods schedules = db.loadSchedules(&error);
        QCOMPARE(error, Error());
        QCOMPARE(schedules.size(), 2);
        // The order of the two periods under folder 2 is not fixed, so they are told apart by
        // start hour: 20 is the Friday row, 1 the row with "friday". Day names are matched with
        // case, which is why the second reads as -1. The flag makes sure that the Friday checks
        // really ran.
        const QList<MScheduler::MSchedulerPeriod> periods = schedules.values(2);
        bool sawFriday = false;
        for (const MScheduler::MSchedulerPeriod &period : periods) {
            if (period.startHour == 20) {
                sawFriday = true;
                QCOMPARE(period.startDay, 5);
                QCOMPARE(period.startMinute, 15);
                QCOMPARE(period.endDay, 7);
                QCOMPARE(period.endHour, 4);
                QCOMPARE(period.endMinute, 45);
                QCOMPARE(period.mountpoint, 2);
            } else {
                QCOMPARE(period.startDay, -1);
            }
        }
        QVERIFY(sawFriday);

        // The lookup by path is case-sensitive, and it still finds the drive folder after the
        // repair because only that folder's name was changed.
        QVERIFY(db.contains(QStringLiteral("D:")));
        QVERIFY(!db.contains(QStringLiteral("d:")));
        QCOMPARE(db.mountpointByPath(QStringLiteral("/d")).name, QStringLiteral("Del"));
        // Read as stored: the load's normalisation is not applied here.
        QCOMPARE(db.mountpointByPath(QStringLiteral("/d")).status, Mountpoint::Deleting);
        QCOMPARE(db.mountpointByPath(QStringLiteral("/none")).toString(),
                 QStringLiteral("Invalid mountpoint"));
        db.close();
    }

    // Follows one folder through insert, update and remove. insert() fills in the new id, both in
    // the folder and in its counts; the later update() and remove() find the row by that id.
    void insertUpdateRemove()
    {
        MountpointDatabase db(m_file, QStringLiteral("rows"));
        QCOMPARE(db.open(), Error());
        Mountpoint folder(QStringLiteral("Music"), m_dir.path(), Mountpoint::Ordinary);
        folder.suspended = true;
        folder.device = QStringLiteral("PC");
        QCOMPARE(db.insert(folder), Error());
        QVERIFY(folder.id > 0);
        QCOMPARE(folder.counts.mountpointId, folder.id);
        // insert() stores an empty suspended text even though the folder has the flag set;
        // update() is what writes it. quote() makes the difference visible, since it prints '' for
        // an empty text and NULL for a null.
        QCOMPARE(sqlite(m_file,
                        QStringLiteral("SELECT mwc_name, mwc_status, mwc_location, mwc_type, "
                                       "quote(mwc_suspended) FROM mountpoints")),
                 QStringLiteral("Music|Added|Local|0|''"));

        folder.name = QStringLiteral("Songs");
        folder.status = Mountpoint::AllGood;
        folder.type = Mountpoint::SyncFolder; // the type is never rewritten
        QCOMPARE(db.update(folder), Error());
        QCOMPARE(
            sqlite(m_file,
                   QStringLiteral(
                       "SELECT mwc_name, mwc_status, mwc_type, mwc_suspended FROM mountpoints")),
            QStringLiteral("Songs|AllGood|0|suspended"));
        QVERIFY(db.loadMountpoints().at(0).suspended);

        // The copy differs from the stored folder only in its id, so the failure shows that the id
        // alone selects the row. An update or removal that matches nothing is reported as
        // DoesNotExist rather than passing silently, and the same holds for removing a folder
        // twice.
        Mountpoint unknown = folder;
        unknown.id = folder.id + 100;
        const Error missing(Error::DoesNotExist, QStringLiteral("No such mountpoint existed"));
        QCOMPARE(db.update(unknown), missing);
        QCOMPARE(db.remove(unknown), missing);
        QCOMPARE(db.remove(folder), Error());
        QCOMPARE(db.remove(folder), missing);
        QVERIFY(db.loadMountpoints().isEmpty());
        db.close();
    }

    // The roots' mounts: none in a new file, one row per root (the last
    // save wins), and a removed root's row gone; the table comes with the
    // first save and stays across a reopening.
    void rootMounts()
    {
        MountpointDatabase db(m_file, QStringLiteral("mounts"));
        QCOMPARE(db.open(), Error());
        Error error(QStringLiteral("stale"));
        // The extra parentheses are needed: the preprocessor does not treat angle brackets or
        // braces as grouping, so the comma in QHash<QString, QString> would otherwise split the
        // macro argument. The same applies to the braced values compared in other tests.
        QCOMPARE(db.loadRootMounts(&error), (QHash<QString, QString>()));
        QCOMPARE(error, Error());
        // Removing a root that was not saved succeeds, even before the table exists, unlike
        // removing an unknown folder.
        QCOMPARE(db.removeRootMount(QStringLiteral("/media/a")), Error());
        // The same root is saved twice, first with "/" and then with "/media/a". After reopening,
        // only the second value may be there.
        QCOMPARE(db.saveRootMount(QStringLiteral("/media/a"), QStringLiteral("/")), Error());
        QCOMPARE(db.saveRootMount(QStringLiteral("/media/a"), QStringLiteral("/media/a")), Error());
        QCOMPARE(db.saveRootMount(QStringLiteral("/data/b"), QStringLiteral("/data")), Error());
        db.close();

        MountpointDatabase again(m_file, QStringLiteral("mounts again"));
        QCOMPARE(again.open(), Error());
        const QHash<QString, QString> both{{QStringLiteral("/media/a"), QStringLiteral("/media/a")},
                                           {QStringLiteral("/data/b"), QStringLiteral("/data")}};
        QCOMPARE(again.loadRootMounts(&error), both);
        QCOMPARE(error, Error());
        QCOMPARE(again.removeRootMount(QStringLiteral("/media/a")), Error());
        QCOMPARE(again.loadRootMounts(),
                 (QHash<QString, QString>{{QStringLiteral("/data/b"), QStringLiteral("/data")}}));
        again.close();
    }

    // An empty map empties the table and keeps the old rows in the copy.
    void saveEmptyExcludes()
    {
        sqlite(m_file, kOldExcludes);
        MountpointDatabase db(m_file, QStringLiteral("empty"));
        QCOMPARE(db.open(), Error());
        QCOMPARE(db.saveExcludes({}), Error());
        QCOMPARE(sqlite(m_file, QStringLiteral("SELECT count(*) FROM excludes")),
                 QStringLiteral("0"));
        QCOMPARE(sqlite(m_file,
                        QStringLiteral(
                            "SELECT mountpoint, pattern FROM excludes_copy ORDER BY pattern")),
                 QStringLiteral("-1|*.iso\n1|/old/a\n1|/old/b"));
        db.close();
    }

    // Periods go out under their own folder id, days by name (NULL for a
    // day outside 1..7); an end day 0 comes back as Sunday after reopening.
    void saveSchedules()
    {
        sqlite(m_file, kOldExcludes);
        {
            // The inner block ends the first database object before the file is opened again. The
            // second open is essential, because opening is the step that fills in a missing end
            // day.
            MountpointDatabase db(m_file, QStringLiteral("periods"));
            QCOMPARE(db.open(), Error());
            MScheduler::MSchedulerPeriods periods;
            // Saturday 23:30 until 01:15, with end day 0. Day 6 is written as "Saturday" and 0 as
            // NULL; the reopening turns the NULL into Sunday, so the period loads with end day 7.
            periods.insert(4, MScheduler::MSchedulerPeriod{6, 23, 30, 0, 1, 15, 4});
            QCOMPARE(db.saveSchedules(periods), Error());
            // Without quote() the sqlite3 program would print a NULL end day as nothing, the same
            // as an empty text.
            QCOMPARE(sqlite(m_file,
                            QStringLiteral(
                                "SELECT mountpoint, start_day, start_hour, start_minute, "
                                "quote(end_day), end_hour, end_minute FROM backup_schedule")),
                     QStringLiteral("4|Saturday|23|30|NULL|1|15"));
            QCOMPARE(sqlite(m_file,
                            QStringLiteral(
                                "SELECT mountpoint, start_day, start_hour, start_minute, end_day, "
                                "end_hour, end_minute FROM backup_schedule_copy")),
                     kOldScheduleRows);
            db.close();
        }
        MountpointDatabase db(m_file, QStringLiteral("periods-again"));
        QCOMPARE(db.open(), Error());
        const MScheduler::MSchedulerPeriods loaded = db.loadSchedules();
        QCOMPARE(loaded.size(), 1);
        QCOMPARE(loaded.value(4), (MScheduler::MSchedulerPeriod{6, 23, 30, 7, 1, 15, 4}));
        db.close();
    }

    // A save that fails part-way leaves the previous rows as they were,
    // copies included.
    void failingSaveKeepsRows_data()
    {
        // Qt Test pairs this function with the test of the same name without "_data" and runs that
        // test once per row, so both kinds of save go through the same checks, each on a fresh
        // file.
        QTest::addColumn<bool>("schedules");
        QTest::newRow("excludes") << false;
        QTest::newRow("schedules") << true;
    }
    void failingSaveKeepsRows()
    {
        QFETCH(bool, schedules);
        // The seeded excludes_copy holds a row unlike any in excludes. A save replaces the copy
        // with the current rows, so finding (9, "/older") after the failure proves that the copy
        // was rolled back too. The schedules get no copy table, which covers the other case: one
        // created inside the failed save must disappear.
        sqlite(m_file,
               kOldExcludes
                   + QStringLiteral(
                       "CREATE TABLE excludes_copy(id INTEGER PRIMARY KEY, mountpoint INTEGER, "
                       "pattern VARCHAR(1024));"
                       "INSERT INTO excludes_copy(mountpoint, pattern) VALUES (9, '/older');"));
        MountpointDatabase db(m_file, QStringLiteral("failing"));
        QCOMPARE(db.open(), Error());
        int calls = 0;
        // Returning false makes the save fail at that row. Two rows have been accepted by then,
        // and the count of 3 checked below shows that the save stops there instead of trying the
        // fourth.
        db.setInsertHook([&calls](int number) {
            ++calls;
            return number != 3;
        });
        const Error error =
            schedules ? db.saveSchedules(newSchedules()) : db.saveExcludes(newExcludes());
        QCOMPARE(calls, 3);
        QVERIFY(error.type() != Error::NoError);
        QCOMPARE(sqlite(m_file,
                        QStringLiteral(
                            "SELECT mountpoint, pattern FROM excludes ORDER BY pattern")),
                 kOldExcludeRows);
        QCOMPARE(sqlite(m_file, QStringLiteral("SELECT mountpoint, pattern FROM excludes_copy")),
                 QStringLiteral("9|/older"));
        QCOMPARE(sqlite(m_file,
                        QStringLiteral("SELECT mountpoint, start_day, start_hour, start_minute, "
                                       "end_day, end_hour, end_minute FROM backup_schedule")),
                 kOldScheduleRows);
        // The copy made inside the failed save went with it.
        QCOMPARE(sqlite(m_file,
                        QStringLiteral(
                            "SELECT name FROM sqlite_master WHERE name = 'backup_schedule_copy'")),
                 QString());

        // The connection is usable afterwards, and a save then succeeds.
        db.setInsertHook({});
        QCOMPARE(schedules ? db.saveSchedules(newSchedules()) : db.saveExcludes(newExcludes()),
                 Error());
        if (schedules) {
            // Periods of one folder may come back in another order.
            const auto sorted = [](const MScheduler::MSchedulerPeriods &periods) {
                QList<MScheduler::MSchedulerPeriod> list = periods.values();
                // Sorting by start day alone is enough, because newSchedules() uses a different
                // day for each period.
                std::sort(list.begin(), list.end(), [](const auto &a, const auto &b) {
                    return a.startDay < b.startDay;
                });
                return list;
            };
            QCOMPARE(sorted(db.loadSchedules()), sorted(newSchedules()));
        } else {
            QCOMPARE(withoutSystem(db.loadExcludes(), db.systemExcludes()), newExcludes());
            // The successful retry replaces "/older" with the rows that were current just before
            // it, so the copy holds one generation back and not a growing history.
            QCOMPARE(sqlite(m_file,
                            QStringLiteral(
                                "SELECT mountpoint, pattern FROM excludes_copy ORDER BY pattern")),
                     kOldExcludeRows);
        }
        db.close();
    }

    // A save killed part-way (SIGKILL while its transaction is open) leaves
    // the previous rows whole for the next open.
    void killedSaveKeepsRows()
    {
        sqlite(m_file, kOldExcludes);
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QLatin1String(kChildVariable), m_file);
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(), QStringList());
        QVERIFY(child.waitForStarted(20000));
        QByteArray output;
        // Output may arrive in pieces, so it is collected until the whole text is there. The wait
        // returns false on a timeout or when the child ends early, which leaves the loop and lets
        // the next check report the child's error output.
        while (!output.contains("third insert") && child.waitForReadyRead(60000))
            output += child.readAllStandardOutput();
        QVERIFY2(output.contains("third insert"), child.readAllStandardError().constData());
        child.kill(); // SIGKILL
        QVERIFY(child.waitForFinished(20000));
        // Confirms that the child died from the signal. A normal exit would mean that the save had
        // returned, and the checks below would then prove nothing about an interrupted one.
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);

        // The dead process could not roll anything back itself; SQLite discards the unfinished
        // transaction when the file is next used.
        MountpointDatabase db(m_file, QStringLiteral("after-kill"));
        QCOMPARE(db.open(), Error());
        QCOMPARE(sqlite(m_file,
                        QStringLiteral(
                            "SELECT mountpoint, pattern FROM excludes ORDER BY pattern")),
                 kOldExcludeRows);
        QCOMPARE(withoutSystem(db.loadExcludes(), db.systemExcludes()).size(), 3);
        db.close();
    }

    // The entries every load adds never reach the file, however the map
    // comes back to save; the user's own entries under -1 do.
    void systemEntriesNotSaved()
    {
        // Set before loading, to bring in the Windows entries. One value yields two patterns,
        // "C:/Windows" and "C:/windows", both with forward slashes.
        qputenv("WINDIR", "C:\\Windows");
        sqlite(m_file, kOldExcludes);
        MountpointDatabase db(m_file, QStringLiteral("system"));
        QCOMPARE(db.open(), Error());
        MExcluder::MExcludes loaded = db.loadExcludes();
        QVERIFY(loaded.contains(-1, QStringLiteral("C:/Windows")));
        QVERIFY(loaded.contains(-1, QStringLiteral("C:/windows")));
        QVERIFY(loaded.contains(-1, m_dir.path() + QStringLiteral("/Org")));
        // The map now mixes system entries with the user's under the same key -1, so the save has
        // to separate them by pattern. Four rows are expected: the three seeded ones and this one.
        loaded.insert(-1, QStringLiteral("/home/u/.cache"));
        QCOMPARE(db.saveExcludes(loaded), Error());
        QCOMPARE(sqlite(m_file,
                        QStringLiteral(
                            "SELECT mountpoint, pattern FROM excludes ORDER BY pattern")),
                 QStringLiteral("-1|*.iso\n-1|/home/u/.cache\n1|/old/a\n1|/old/b"));
        qunsetenv("WINDIR");
        db.close();
    }

private:
    // One directory for the whole run, deleted together with the test object. init() derives
    // m_file from its path.
    QTemporaryDir m_dir;
    QString m_file;
};

int main(int argc, char **argv)
{
    // Checked before any test object exists. The child inherits the variable from its parent's
    // settings, and without this branch it would run the whole suite, including the test that
    // starts a child.
    const QByteArray childFile = qgetenv(kChildVariable);
    if (!childFile.isEmpty()) {
        QCoreApplication app(argc, argv);
        return runKilledChild(QString::fromLocal8Bit(childFile));
    }
    QCoreApplication app(argc, argv);
    TestMountpointDb test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mountpointdb.moc"
