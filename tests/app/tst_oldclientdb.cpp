// The readers of the older client's files: the schedule file, the weekly
// periods made of it (durations wrapping at the hour, the day and the week),
// the parent path of a backup folder, the drive kind of the old type texts
// and the rows of the old database.
#include "app/oldclientdb.h"
#include "app/patcher.h"
#include "backup/scan/folderdigest.h"
#include "oldclientfixture.h"

#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The backup folder both row tests write.
const QStringList kDocsFields = {"7", "Docs", "C:/Docs", "pc", "192.168.1.2", "network"};

// Flattens a mountpoint into the order of kDocsFields, so that one QCOMPARE covers all six fields
// and a failure gives the index that differs. The id is turned into text: 7 is compared as "7".
QStringList fields(const Old::Mountpoint &mountpoint)
{
    return {QString::number(mountpoint.id),
            mountpoint.name,
            mountpoint.path,
            mountpoint.device,
            mountpoint.ip,
            mountpoint.type};
}

// The first backup folder of a database as the migration reads it
// ("SELECT *"); an empty one when there is none.
Old::Mountpoint firstMountpoint(const QSqlDatabase &db)
{
    // The query is local to this function, so it is destroyed on return and holds no statement
    // open when the caller closes or removes the connection.
    QSqlQuery query(db);
    // The order matters: next() is tried only after a successful exec. A failed SELECT and an
    // empty table both end in a default Mountpoint, which then fails the comparison with
    // kDocsFields.
    if (!query.exec(QStringLiteral("SELECT * FROM mwt_mpl")) || !query.next())
        return Old::Mountpoint();
    return Old::Mountpoint(query.record());
}

} // namespace

// The tests share one temporary folder and otherwise keep no state, so they can run alone or in
// any order. The database tests write with the fixture first and read the file back through a
// connection of their own.
class TestOldClientDb : public QObject
{
    Q_OBJECT

private slots:
    void scheduleFile_data();
    void scheduleFile();
    void missingScheduleFile();
    void periods_data();
    void periods();
    void parentPath_data();
    void parentPath();
    void typeTexts_data();
    void typeTexts();
    void rowsAndDigest();
    void mountpointColumnsByName_data();
    void mountpointColumnsByName();

private:
    // One folder serves the whole run, so file names have to be kept apart: "none.xml" must never
    // be written, and each database needs its own name because its tables are created anew.
    QTemporaryDir m_dir;
};

// The text quotes the days as they stand in the file, while the number in front counts the parsed
// list: "Friday,,Sunday," is shown whole but counted as 2.
void TestOldClientDb::scheduleFile_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<QStringList>("days");
    QTest::addColumn<QString>("text");

    // Times without seconds are accepted and shown with them: 08:30 becomes 08:30:00.
    QTest::newRow("two days") << QByteArray(
        "<?xml version=\"1.0\"?><s><days>Monday,Wednesday</days><start>08:30</start>"
        "<maxduration>02:00</maxduration></s>")
                              << QStringList({"Monday", "Wednesday"})
                              << "2 days (Monday,Wednesday) - Start @ 08:30:00 , run for 02:00:00";
    // Empty parts between commas are dropped; seconds are read.
    QTest::newRow("double comma, any depth and order")
        << QByteArray("<a><b><maxduration>01:15:30</maxduration></b><days>Friday,,Sunday,</days>"
                      "<start>23:45:00</start></a>")
        << QStringList({"Friday", "Sunday"})
        << "2 days (Friday,,Sunday,) - Start @ 23:45:00 , run for 01:15:30";
    // Without a duration the text takes another form: the start stands in quotes and the "run for"
    // part is left out.
    QTest::newRow("no duration") << QByteArray("<s><days>Tuesday</days><start>07:05</start></s>")
                                 << QStringList({"Tuesday"})
                                 << "1 days (Tuesday) - Start @ '07:05:00'";
    // What stands before the broken part stays.
    QTest::newRow("broken XML") << QByteArray("<s><days>Saturday</days><start")
                                << QStringList({"Saturday"}) << "1 days (Saturday) - Start @ ''";
}

void TestOldClientDb::scheduleFile()
{
    QFETCH(QByteArray, xml);
    QFETCH(QStringList, days);
    QFETCH(QString, text);
    const QString path = m_dir.filePath(QStringLiteral("schedule.xml"));
    QFile file(path);
    // Every row writes the same file. Truncate keeps the tail of a longer earlier row from staying
    // behind a shorter one, and the close below flushes the bytes before the reader opens the
    // path.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(xml);
    file.close();

    Old::Schedule schedule;
    // This holds for every row, the broken XML too: a parse that stops early is no error, and the
    // start not reached is simply empty in the text.
    QCOMPARE(read_schedule_file(path, schedule).type(), Error::NoError);
    QCOMPARE(schedule.dayList, days);
    QCOMPARE(schedule.toString(), text);
}

void TestOldClientDb::missingScheduleFile()
{
    Old::Schedule schedule;
    // A file that is absent has an error type of its own, apart from the NotOpen of something that
    // exists but cannot be read, and it carries no message.
    const Error error = read_schedule_file(m_dir.filePath(QStringLiteral("none.xml")), schedule);
    QCOMPARE(error.type(), Error::DoesNotExist);
    QVERIFY(error.message().isEmpty());
    // A folder of that name cannot be read as a file.
    QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("folder.xml")));
    QCOMPARE(read_schedule_file(m_dir.filePath(QStringLiteral("folder.xml")), schedule).type(),
             Error::NotOpen);
}

// The seven numbers are start day, hour and minute, end day, hour and minute, and the mountpoint.
// Days run from 1 for Monday to 7 for Sunday; the mountpoint is -1 throughout, as schedulePeriod
// is given none.
void TestOldClientDb::periods_data()
{
    QTest::addColumn<QString>("day");
    QTest::addColumn<QTime>("start");
    QTest::addColumn<QTime>("duration");
    QTest::addColumn<QList<int>>("period");

    // 22 + 2 = 24 hours wraps to 0 and moves the day from 5 to 6; the 30 minutes stay.
    QTest::newRow("Friday 22:30 for 2h")
        << "Friday" << QTime(22, 30) << QTime(2, 0) << QList<int>({5, 22, 30, 6, 0, 30, -1});
    // 45 + 15 = 60 minutes gives minute 0 and one more hour, and only that hour makes 23 into 24.
    // The minutes must therefore be carried before the hour is wrapped.
    QTest::newRow("minutes carry into the next day")
        << "Wednesday" << QTime(23, 45) << QTime(0, 15) << QList<int>({3, 23, 45, 4, 0, 0, -1});
    // 50 + 20 = 70 minutes leaves 10 and carries one hour: 8 + 1 + 1 = 10, on the same day.
    QTest::newRow("minutes carry into the hour")
        << "Monday" << QTime(8, 50) << QTime(1, 20) << QList<int>({1, 8, 50, 1, 10, 10, -1});
    // A zero duration would make start and end the same moment; it counts as 24 hours, so the end
    // is 09:05 one day later.
    QTest::newRow("zero is a whole day")
        << "Tuesday" << QTime(9, 5) << QTime(0, 0) << QList<int>({2, 9, 5, 3, 9, 5, -1});
    // Day 7 is still a valid end. A plain remainder by 7 would turn it into 0.
    QTest::newRow("Saturday's day ends on Sunday")
        << "Saturday" << QTime(12, 0) << QTime(0, 0) << QList<int>({6, 12, 0, 7, 12, 0, -1});
    // 23 + 3 = 26 hours gives hour 2 on day 8, which wraps to 1 and not to 0.
    QTest::newRow("Sunday wraps to Monday")
        << "Sunday" << QTime(23, 0) << QTime(3, 0) << QList<int>({7, 23, 0, 1, 2, 0, -1});
    // Day names are matched with their letter case. An unknown one gives -1 for both days, with no
    // step to a next day, while the times are still worked out: 8 + 1 = 9.
    QTest::newRow("unknown day name")
        << "monday" << QTime(8, 0) << QTime(1, 0) << QList<int>({-1, 8, 0, -1, 9, 0, -1});
}

void TestOldClientDb::periods()
{
    QFETCH(QString, day);
    QFETCH(QTime, start);
    QFETCH(QTime, duration);
    QFETCH(QList<int>, period);
    const MScheduler::MSchedulerPeriod p = Patcher::schedulePeriod(day, start, duration);
    QCOMPARE(QList<int>({p.startDay,
                         p.startHour,
                         p.startMinute,
                         p.endDay,
                         p.endHour,
                         p.endMinute,
                         p.mountpoint}),
             period);
}

// The parent is what stands before the last slash. Only a drive root keeps its slash, since "C:"
// alone does not mean the root on Windows; a folder directly below "/" gives an empty text.
void TestOldClientDb::parentPath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("parent");
    QTest::newRow("drive root") << "C:/Photos"
                                << "C:/";
    QTest::newRow("two levels") << "D:/Data/Work"
                                << "D:/Data";
    QTest::newRow("unix") << "/home/anna/Photos"
                          << "/home/anna";
    QTest::newRow("below the root") << "/Photos"
                                    << "";
}

void TestOldClientDb::parentPath()
{
    QFETCH(QString, path);
    QFETCH(QString, parent);
    Old::Mountpoint mountpoint;
    mountpoint.path = path;
    QCOMPARE(mountpoint.parentPath(), parent);
}

// Only "network" gives 3, in any letter case. Everything else, the empty and the unknown text
// included, falls back to 1.
void TestOldClientDb::typeTexts_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<int>("kind");
    QTest::newRow("normal") << "normal" << 1;
    QTest::newRow("network") << "network" << 3;
    QTest::newRow("NETWORK") << "NETWORK" << 3;
    QTest::newRow("Normal") << "Normal" << 1;
    QTest::newRow("empty") << "" << 1;
    QTest::newRow("other") << "usb" << 1;
}

void TestOldClientDb::typeTexts()
{
    QFETCH(QString, type);
    QFETCH(int, kind);
    QCOMPARE(mountpoint_location_from_type(type), kind);
}

void TestOldClientDb::rowsAndDigest()
{
    const QString file = m_dir.filePath(QStringLiteral("rows.db"));
    {
        // The block destroys the fixture before the test opens the same file through its own
        // connection.
        TestSupport::OldClientDb old(file);
        old.createSchema();
        // The values go in by position, so this insert and those into mwt_folder and mwt_fl depend
        // on the column order that createSchema sets up.
        old.exec(QStringLiteral("INSERT INTO mwt_mpl VALUES (7, 'Docs', 'C:/Docs', 'pc', "
                                "'192.168.1.2', 'network')"));
        old.exec(QStringLiteral("INSERT INTO mwt_folder VALUES (3, 1, 'C:/', 'Docs')"));
        // Times beyond 2^31 are unsigned; sizes beyond 2^32 are 64-bit.
        old.exec(QStringLiteral("INSERT INTO mwt_fl VALUES (5, 3, 7, 0, 'abc', 5000000000, "
                                "3000000000, 4000000000, 'C:/Docs/', 'r.txt')"));
        old.exec(QStringLiteral("INSERT INTO mwt_excludes (mwc_string, mwc_active) VALUES "
                                "('*.tmp', 1)"));
        // Checked once after all statements, so that a refused insert shows up here and not later
        // as a puzzling field value.
        QCOMPARE(old.errors(), QStringList());
    }
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("rows"));
    db.setDatabaseName(file);
    QVERIFY(db.open());
    {
        QCOMPARE(fields(firstMountpoint(db)), kDocsFields);

        // Query and records live in this inner block. They must be gone before the connection is
        // closed and removed below.
        QSqlQuery query(db);
        QVERIFY(query.exec(QStringLiteral("SELECT * FROM mwt_folder")) && query.next());
        const Old::Folder folder(query.record());
        QCOMPARE(folder.id, 3);
        QCOMPARE(folder.parentId, 1);
        // The path already ends with "/".
        QCOMPARE(folder.fullPath(), QStringLiteral("C:/Docs"));

        QVERIFY(query.exec(QStringLiteral("SELECT * FROM mwt_fl")) && query.next());
        const Old::File entry(query.record());
        QCOMPARE(entry.fullPath(), QStringLiteral("C:/Docs/r.txt"));
        // Cut to 32 bits this size would read 705032704.
        QCOMPARE(entry.size, Q_INT64_C(5000000000));
        // Read as a signed 32-bit number this would be -1294967296.
        QCOMPARE(entry.modified, 3000000000u);
        QCOMPARE(entry.created, 4000000000u);
        QCOMPARE(entry.revision, 0);
        QCOMPARE(entry.mountpointId, 7);
        QCOMPARE(entry.checksum, QStringLiteral("abc"));

        // Only some columns: the others read as empty or zero.
        QVERIFY(query.exec(QStringLiteral("SELECT mwc_name FROM mwt_fl")) && query.next());
        // The only column of this record is the name, at position 0. A reader that went by
        // position would take it for the id.
        const Old::File partial(query.record());
        QCOMPARE(partial.name, QStringLiteral("r.txt"));
        QCOMPARE(partial.size, Q_INT64_C(0));
        QVERIFY(partial.path.isEmpty());

        QVERIFY(query.exec(QStringLiteral("SELECT * FROM mwt_excludes")) && query.next());
        const Old::Exclude exclude(query.record());
        QCOMPARE(exclude.pattern, QStringLiteral("*.tmp"));
        QVERIFY(exclude.active);

        // A file serialises its name, created, modified and size.
        Scan::FolderDigest digest(QStringLiteral("Docs"));
        entry.serialize(digest);
        Scan::FolderDigest expected(QStringLiteral("Docs"));
        // addFile takes the created time before the modified one. The two differ here, so swapping
        // them in serialize would change the digest.
        expected.addFile(QStringLiteral("r.txt"), 4000000000u, 3000000000u, Q_INT64_C(5000000000));
        QCOMPARE(digest.hex(), expected.hex());
    }
    db.close();
    // The handle must let go of the connection first; Qt warns when removeDatabase is called for
    // one still in use.
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("rows"));
}

// The rows change only the layout of the table, never the values, so a reader that relies on
// column positions fails here even if it passes rowsAndDigest.
void TestOldClientDb::mountpointColumnsByName_data()
{
    // The schema's own order is rowsAndDigest's.
    QTest::addColumn<QString>("columns");
    QTest::newRow("reordered columns")
        << "mwc_type TEXT, mwc_path TEXT, mwc_ip TEXT, mwc_name TEXT, mwc_device TEXT, "
           "mwc_id INTEGER PRIMARY KEY";
    // The extra column shifts every other one by a place; the insert does not name it, so it stays
    // NULL.
    QTest::newRow("an older column in front")
        << "mwc_flags INTEGER, mwc_id INTEGER PRIMARY KEY, mwc_name TEXT, mwc_path TEXT, "
           "mwc_device TEXT, mwc_ip TEXT, mwc_type TEXT";
}

void TestOldClientDb::mountpointColumnsByName()
{
    QFETCH(QString, columns);
    // The row's tag is part of the name, so each row starts with a new file and CREATE TABLE meets
    // no table left by the row before.
    const QString file =
        m_dir.filePath(QStringLiteral("columns-%1.db").arg(QTest::currentDataTag()));
    {
        TestSupport::OldClientDb old(file);
        old.exec(QStringLiteral("CREATE TABLE mwt_mpl(%1)").arg(columns));
        // The columns are named here, so the same values land in the right places whatever order
        // the table has.
        old.exec(QStringLiteral("INSERT INTO mwt_mpl (mwc_id, mwc_name, mwc_path, mwc_device, "
                                "mwc_ip, mwc_type) VALUES (7, 'Docs', 'C:/Docs', 'pc', "
                                "'192.168.1.2', 'network')"));
        QCOMPARE(old.errors(), QStringList());
    }
    {
        // Declared inside the block, so that the handle is gone before removeDatabase. The removal
        // also frees the name "columns" for the next row.
        QSqlDatabase db =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("columns"));
        db.setDatabaseName(file);
        QVERIFY(db.open());
        QCOMPARE(fields(firstMountpoint(db)), kDocsFields);
    }
    QSqlDatabase::removeDatabase(QStringLiteral("columns"));
}

QTEST_MAIN(TestOldClientDb)
#include "tst_oldclientdb.moc"
