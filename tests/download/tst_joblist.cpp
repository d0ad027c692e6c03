// The restore job list jobs.db against real files: its table, the ids it
// hands out, the rows it reads back and how it fails. The file is read and
// tampered with through the sqlite3 program.
#include "download/jobdatabase.h"
#include "support/logcapture.h"
#include "support/sqliteprogram.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using TestSupport::sqlite3;
using Job = JobDatabase::Job;

namespace {

// The exact text that .schema prints, compared as a whole string, so even the space before the
// closing bracket counts. SQLite makes sqlite_sequence itself for an autoincrement table, which is
// why a second statement appears here. failures() builds its table from the first line alone, as
// SQLite refuses to create a table whose name starts with sqlite_.
const QString kSchema = QStringLiteral(
    "CREATE TABLE jobs (id integer primary key autoincrement, status integer, uri, name, path, "
    "databasepath, files integer, bytes integer, folderid );\n"
    "CREATE TABLE sqlite_sequence(name,seq);");

// Nothing is created at these paths; they are only strings to store. reserved and longestPath are
// set to values other than 0 so that readBack() can tell that they were not stored.
Job job(const QString &name, qint64 bytes = 1000)
{
    DownloadJobDescription description;
    description.uri = QStringLiteral("/alice/laptop/Documents");
    description.name = name;
    description.path = QStringLiteral("/restore/here");
    description.databasepath = QStringLiteral("/data/db/jobs/") + name;
    description.reserved = 7;
    description.longestPath = 120;
    description.files = 12;
    description.bytes = bytes;
    return Job(description);
}

// Keeps the order of the rows, so a comparison with a list of ids checks the order of selectAll()
// as well.
QList<int> ids(const QList<Job> &jobs)
{
    QList<int> list;
    for (const Job &row : jobs)
        list.append(row.id);
    return list;
}

} // namespace

// Each test builds its own JobDatabase on m_file and checks it from two sides: through the class,
// and through the sqlite3 program, which sees only what has reached the file.
class TestJobList : public QObject
{
    Q_OBJECT

private:
    // One folder serves the whole run; only the data folder inside it is renewed between tests.
    QTemporaryDir m_dir;
    QString m_file;

private slots:
    // Qt Test calls this before each test function and each data row. It only sets the path and
    // leaves the folder unmade, so a test that opens the database first also checks that open()
    // makes the folder.
    void init()
    {
        QVERIFY(m_dir.isValid());
        m_file = m_dir.path() + QStringLiteral("/data/db/jobs.db");
    }

    // Also runs after a failed test. Without it rows and the id counter would carry over, and the
    // fixed ids the tests expect, starting at 1, would be wrong.
    void cleanup() { QDir(m_dir.path() + QStringLiteral("/data")).removeRecursively(); }

    // A new file (in a folder made for it) gets exactly the table; opening
    // it again keeps its rows and adds nothing.
    void schemaAndReopen()
    {
        {
            JobDatabase db(QStringLiteral("JobDatabase"), m_file);
            QCOMPARE(db.open(), Error());
            QCOMPARE(sqlite3(m_file, QStringLiteral(".schema")), kSchema);
            Job first = job(QStringLiteral("dljdb.1.db"));
            Job second = job(QStringLiteral("dljdb.2.db"));
            QCOMPARE(db.insert(first), Error());
            QCOMPARE(db.insert(second), Error());
            db.close();
        }
        // The first object is closed and out of scope by now, so these rows can only come from the
        // file.
        JobDatabase db(QStringLiteral("JobDatabase"), m_file);
        QCOMPARE(db.open(), Error());
        QCOMPARE(sqlite3(m_file, QStringLiteral(".schema")), kSchema);
        const JobDatabase::SelectResult all = db.selectAll();
        QCOMPARE(all.error, Error());
        QCOMPARE(ids(all.jobs), QList<int>({1, 2}));
        QCOMPARE(all.jobs.at(1).name, QStringLiteral("dljdb.2.db"));
        db.close();
    }

    // A list an older version wrote, without the folder's identity, keeps
    // its rows and takes an identity; one recorded comes back with the row.
    void olderListTakesTheFolderIdentity()
    {
        // SQLite creates a missing file but not its folder, and here the sqlite3 program comes
        // before open().
        QVERIFY(QDir().mkpath(QFileInfo(m_file).path()));
        // This table ends at bytes and has no folderid column. Its single row gets id 1, which the
        // calls below use.
        QCOMPARE(sqlite3(m_file,
                         QStringLiteral(
                             "CREATE TABLE jobs (id integer primary key autoincrement, status "
                             "integer, uri, name, path, databasepath, files integer, bytes "
                             "integer ); INSERT INTO jobs (status, uri, name, path, databasepath, "
                             "files, bytes) VALUES (0, 'u', 'dljdb.1.db', '/r', '/d', 1, 2);")),
                 QString());
        JobDatabase db(QStringLiteral("JobDatabase"), m_file);
        QCOMPARE(db.open(), Error());
        QCOMPARE(db.select(1).name, QStringLiteral("dljdb.1.db"));
        QVERIFY(db.select(1).folderIdentity.isEmpty());
        QCOMPARE(db.setFolderIdentity(1, QStringLiteral("2049:131")), Error());
        QCOMPARE(db.select(1).folderIdentity, QStringLiteral("2049:131"));
        // Both ways of reading must carry the identity, the single row and the list.
        QCOMPARE(db.selectAll().jobs.value(0).folderIdentity, QStringLiteral("2049:131"));
        db.close();
    }

    // What stands where the table should be fails the open, and the open
    // leaves nothing behind.
    void createTablesFails_data()
    {
        QTest::addColumn<QString>("fixture");
        // Tables and views share one set of names in SQLite, so the view blocks a table called
        // jobs.
        QTest::newRow("a view named jobs") << "CREATE VIEW jobs AS SELECT 1;";
        QTest::newRow("not a database") << "";
    }

    void createTablesFails()
    {
        QFETCH(QString, fixture);
        QVERIFY(QDir().mkpath(QFileInfo(m_file).path()));
        if (fixture.isEmpty()) {
            // 4096 bytes without the SQLite header. SQLite reads the file only when the first
            // statement needs it, so the failure shows up while the table is being made. The block
            // closes the file, and so writes it out, before the database opens it.
            QFile junk(m_file);
            QVERIFY(junk.open(QIODevice::WriteOnly));
            junk.write(QByteArray(4096, 'x'));
        } else {
            QCOMPARE(sqlite3(m_file, fixture), QString());
        }
        JobDatabase db(QStringLiteral("JobDatabase"), m_file);
        const Error error = db.open();
        QCOMPARE(error.type(), int(Error::UnkownError));
        // Only the start is compared, since the reason after it differs between the two rows.
        QVERIFY2(error.message().startsWith(QLatin1String("Unable to create jobs table : ")),
                 qPrintable(error.message()));
        QVERIFY(!db.isOpen());
    }

    // Ids 1, 2, 3; after deleting 3 the next is 4 (ids are never reused);
    // deleting a missing id is no error.
    void idsNeverReused()
    {
        JobDatabase db(QStringLiteral("JobDatabase"), m_file);
        QCOMPARE(db.open(), Error());
        QList<int> given;
        for (int i = 0; i < 3; ++i) {
            Job row = job(QStringLiteral("dljdb.%1.db").arg(i));
            QCOMPARE(db.insert(row), Error());
            // insert() writes the new id into the job it is given, so it needs a named variable.
            given.append(row.id);
        }
        QCOMPARE(given, QList<int>({1, 2, 3}));
        // Deleting the highest id is the case that matters: a plain integer primary key would hand
        // out 3 again, while autoincrement remembers 3 and goes on with 4.
        QCOMPARE(db.remove(3), Error());
        QCOMPARE(db.remove(99), Error());
        Job next = job(QStringLiteral("dljdb.next.db"));
        QCOMPARE(db.insert(next), Error());
        QCOMPARE(next.id, 4);
        QCOMPARE(ids(db.selectAll().jobs), QList<int>({1, 2, 4}));
        QCOMPARE(sqlite3(m_file, QStringLiteral("SELECT id FROM jobs ORDER BY id")),
                 QStringLiteral("1\n2\n4"));
        db.close();
    }

    // A row comes back with its strings, files and a size past 4 GiB, status
    // 0 and both description integers 0; a missing id and an empty table
    // give nothing, without an error.
    void readBack()
    {
        JobDatabase db(QStringLiteral("JobDatabase"), m_file);
        QCOMPARE(db.open(), Error());
        const JobDatabase::SelectResult empty = db.selectAll();
        QCOMPARE(empty.error, Error());
        QVERIFY(empty.jobs.isEmpty());

        // A size cut to 32 bits would come back as 705032704. The name and the uri below also
        // differ from the defaults, the uri with a letter outside ASCII.
        Job stored = job(QStringLiteral("dljdb.2208988800.db"), 5000000000LL);
        stored.uri = QStringLiteral("3 files from /alice/laptop/Döcuments");
        QCOMPARE(db.insert(stored), Error());
        QCOMPARE(sqlite3(m_file, QStringLiteral("SELECT status, files, bytes FROM jobs")),
                 QStringLiteral("0|12|5000000000"));

        const Job got = db.select(stored.id);
        QCOMPARE(got.id, 1);
        QCOMPARE(got.uri, stored.uri);
        QCOMPARE(got.name, stored.name);
        QCOMPARE(got.path, stored.path);
        QCOMPARE(got.databasepath, stored.databasepath);
        QCOMPARE(got.files, 12);
        QCOMPARE(got.bytes, 5000000000LL);
        QCOMPARE(got.status, 0);
        // job() set 7 and 120, but the table has no column for either, so they come back as 0.
        QCOMPARE(got.reserved, 0);
        QCOMPARE(got.longestPath, 0);
        const DownloadJobDescription description = db.selectAll().jobs.value(0).description();
        QCOMPARE(description.databasepath, stored.databasepath);
        QCOMPARE(description.longestPath, 0);

        // select() returns a plain Job with no error beside it. Ids start at 1, so id 0 means that
        // no row was found.
        const Job missing = db.select(2);
        QCOMPARE(missing.id, 0);
        QVERIFY(missing.uri.isEmpty() && missing.name.isEmpty() && missing.path.isEmpty()
                && missing.databasepath.isEmpty());
        QCOMPARE(missing.files, 0);
        QCOMPARE(missing.bytes, 0);
        db.close();
    }

    // Refusals and failures come back as errors and "DLJDB" lines; a list
    // that cannot be read is an error, never an empty list.
    void failures()
    {
        QVERIFY(QDir().mkpath(QFileInfo(m_file).path()));
        // The trigger refuses only rows named 'refused', so one table serves both the insert that
        // works and the one that fails.
        QCOMPARE(sqlite3(m_file,
                         kSchema.section(QLatin1Char('\n'), 0, 0)
                             + QStringLiteral(
                                 "CREATE TRIGGER refuse BEFORE INSERT ON jobs WHEN NEW.name = "
                                 "'refused' BEGIN SELECT RAISE(FAIL, 'refused by the test'); "
                                 "END;")),
                 QString());
        JobDatabase db(QStringLiteral("JobDatabase"), m_file);
        QCOMPARE(db.open(), Error());
        Job accepted = job(QStringLiteral("accepted"));
        QCOMPARE(db.insert(accepted), Error());

        // Capturing starts after the accepted insert, so the counts below cover only the failures.
        TestSupport::LogCapture log;
        Job refused = job(QStringLiteral("refused"));
        const Error insertError = db.insert(refused);
        QCOMPARE(insertError.type(), int(Error::DatabaseError));
        QVERIFY2(insertError.message().startsWith(QLatin1String("unable to insert into jobs "))
                     && insertError.message().contains(QLatin1String("refused by the test")),
                 qPrintable(insertError.message()));
        // A failed insert leaves the id at 0.
        QCOMPARE(refused.id, 0);
        QCOMPARE(log.count(QStringLiteral("WARN DLJDB - refused by the test")), 1);

        // The table is renamed by another process while db stays open, so its next queries fail
        // although the connection itself is still good.
        QCOMPARE(sqlite3(m_file, QStringLiteral("ALTER TABLE jobs RENAME TO gone;")), QString());
        const JobDatabase::SelectResult all = db.selectAll();
        QCOMPARE(all.error.type(), int(Error::DatabaseError));
        QVERIFY2(all.error.message().contains(QLatin1String("no such table")),
                 qPrintable(all.error.message()));
        QVERIFY(all.jobs.isEmpty());
        QCOMPARE(log.count(QStringLiteral("TRACE DLJDB - Error querying ")), 1);
        // A failed query gives the same id 0 as a missing row.
        QCOMPARE(db.select(1).id, 0);
        const Error removeError = db.remove(1);
        QCOMPARE(removeError.type(), int(Error::DatabaseError));
        QCOMPARE(log.count(QStringLiteral("WARN DLJDB - Error deleting from jobs ")
                           + removeError.message()),
                 1);
        db.close();
    }

    // After close() the calls that return an error report NotOpen with an empty message, and
    // select() falls back to id 0.
    void closedDatabase()
    {
        JobDatabase db(QStringLiteral("JobDatabase"), m_file);
        QCOMPARE(db.open(), Error());
        Job row = job(QStringLiteral("dljdb.1.db"));
        QCOMPARE(db.insert(row), Error());
        db.close();

        Job later = job(QStringLiteral("dljdb.2.db"));
        QCOMPARE(db.insert(later), Error(Error::NotOpen, QString()));
        QCOMPARE(db.remove(1), Error(Error::NotOpen, QString()));
        const JobDatabase::SelectResult all = db.selectAll();
        QCOMPARE(all.error, Error(Error::NotOpen, QString()));
        QVERIFY(all.jobs.isEmpty());
        QCOMPARE(db.select(1).id, 0);
        // The row stored before close() is still there; a lone late insert would give 2, a lone
        // late delete 0.
        QCOMPARE(sqlite3(m_file, QStringLiteral("SELECT count(*) FROM jobs")), QStringLiteral("1"));
    }
};

// Provides main() with a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(TestJobList)
#include "tst_joblist.moc"
