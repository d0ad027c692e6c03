// The file database of one restore job against real files: its schema, the
// rows an insert stores and hands back, the Queued batches, the counts and
// status updates, the removal of the file, and a writer killed mid-way. The
// file is read, locked and tampered with through the sqlite3 program.
#include "download/downloadjobdatabase.h"
#include "support/logcapture.h"
#include "support/privileges.h"
#include "support/sqliteprogram.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

using TestSupport::sqlite3;
using File = DownloadJobDatabase::File;

namespace {

// The environment variable that makes this executable the driver of the
// killed-insert test: it inserts 100,000 rows in batches of 100 into the
// file it names, printing "batch" after each one.
const char *const kDriverVariable = "MIVRA_DLJDB_DRIVER";

// Serves both as the name of the Qt connection and, through init(), as the name of the file. The
// driver process opens its file under the same name, which cannot clash because connection names
// belong to one process.
const QString kConnection = QStringLiteral("dljdb.1700000000.db");

// Compared character for character with what .schema prints, so spacing such as the blank before
// the closing bracket counts. The CREATE TABLE has to stay alone on the first line:
// indexCannotBeMade() and insert() cut that line out to make a table without its indexes. SQLite
// adds sqlite_sequence by itself because of the autoincrement.
const QString kSchema = QStringLiteral(
    "CREATE TABLE files (id integer primary key autoincrement, filename, uri, localpath, "
    "relativeuri, checksum, status integer, bytes integer, modified integer, created integer, "
    "revision integer, error, attempts integer, handed integer );\n"
    "CREATE TABLE sqlite_sequence(name,seq);\n"
    "CREATE INDEX statusindex ON files (status);\n"
    "CREATE UNIQUE INDEX uniqueuriindex ON files (uri);");

// Builds a row from a short uri that must begin with a slash. "/big/late.iso" gives the filename
// "late.iso", the uri "/alice/laptop/big/late.iso" and the relativeuri "big/late.iso". The
// localpath stays unset, so a test that needs one sets it.
File file(const QString &uri, qint64 bytes = 100, int status = File::Queued)
{
    File row;
    row.filename = uri.section(QLatin1Char('/'), -1);
    row.uri = QStringLiteral("/alice/laptop") + uri;
    row.relativeuri = uri.mid(1);
    row.checksum = QStringLiteral("0123456789abcdef0123456789abcdef");
    row.status = status;
    row.bytes = bytes;
    row.modified = 1700000000;
    row.created = 1600000000;
    row.revision = 3;
    row.attempts = 2; // never stored: a new row has no attempts
    return row;
}

// Each row takes the defaults of file(), Queued and 100 bytes, so n stored rows are expected as
// Count(n, 100 * n).
QList<File> files(const QStringList &uris)
{
    QList<File> list;
    for (const QString &uri : uris)
        list.append(file(uri));
    return list;
}

// Undoes the prefix that file() puts in front, so that a list can be compared with the short uris
// of a test. It cuts by length and does not check the prefix, so it only suits rows made by
// file().
QStringList uris(const QList<File> &list)
{
    QStringList text;
    for (const File &row : list)
        text.append(row.uri.mid(int(qstrlen("/alice/laptop"))));
    return text;
}

// Runs in the child process of killedMidInsert(). Batch and index make up the uri, as in /t/4/17,
// so no row is refused as a repeat and each batch adds exactly 100 rows. The exit code tells a
// failed open (2) from a failed insert (3).
int driverMain(const QString &path)
{
    DownloadJobDatabase db(kConnection, path);
    if (db.open().type() != Error::NoError)
        return 2;
    for (int batch = 0; batch < 1000; ++batch) {
        QList<File> list;
        for (int i = 0; i < 100; ++i)
            list.append(file(QStringLiteral("/t/%1/%2").arg(batch).arg(i)));
        if (db.insert(&list).error.type() != Error::NoError)
            return 3;
        // Printed only after insert() has returned without an error, so the lines the parent
        // counts stand for finished batches.
        std::puts("batch");
        // Standard output is a pipe here and therefore buffered in blocks. Without the flush the
        // parent would wait for its first lines until the buffer had filled.
        std::fflush(stdout);
    }
    return 0;
}

} // namespace

// Qt Test runs the private slots in order and calls init() and cleanup() around each of them, and
// around each data row as well. No test therefore sees the file of another, and each may count on
// ids starting at 1.
class TestJobFile : public QObject
{
    Q_OBJECT

private:
    // Lives for the whole run. Only its "data" folder is removed between tests.
    QTemporaryDir m_dir;
    QString m_file;

    // Reads through another process and not through the connection under test, so it sees what has
    // been committed to the file and nothing that is still pending.
    QString query(const QString &statement) { return sqlite3(m_file, statement); }

    // A fresh open database with the given files stored, statuses and all.
    void fill(DownloadJobDatabase &db, const QList<File> &rows)
    {
        // A failing QCOMPARE returns from this helper only. The test is then marked as failed, but
        // the calling function carries on with its next line.
        QCOMPARE(db.open(), Error());
        // insert() takes the stored rows out of the list it is given, so it works on a copy and
        // the caller's rows stay whole.
        QList<File> list = rows;
        QCOMPARE(db.insert(&list).error, Error());
        QVERIFY(list.isEmpty());
    }

private slots:
    // Only sets the path; neither the folders nor the file exist yet. open() is expected to make
    // both, while a test that lets sqlite3 create the file first has to make the folder itself.
    void init()
    {
        QVERIFY(m_dir.isValid());
        m_file = m_dir.path() + QStringLiteral("/data/db/jobs/") + kConnection;
    }

    // Needs write permission on the folders below "data", which is why removeFile() gives it back
    // before it checks anything.
    void cleanup() { QDir(m_dir.path() + QStringLiteral("/data")).removeRecursively(); }

    // The table and both indexes exactly; a second open (through the
    // default constructor and setNames, as the committer opens it) adds
    // nothing.
    void schema()
    {
        {
            // The inner block ends this object before the next one takes over the same connection
            // name.
            DownloadJobDatabase db(kConnection, m_file);
            QCOMPARE(db.open(), Error());
            db.close();
        }
        QCOMPARE(query(QStringLiteral(".schema")), kSchema);
        DownloadJobDatabase db;
        db.setNames(kConnection, m_file);
        QCOMPARE(db.open(), Error());
        QCOMPARE(query(QStringLiteral(".schema")), kSchema);
        // The four are the table, sqlite_sequence and the two indexes. A second open that made
        // anything more would raise the number.
        QCOMPARE(query(QStringLiteral("SELECT count(*) FROM sqlite_master")), QStringLiteral("4"));
        db.close();
    }

    // A file whose rows already repeat a uri cannot get the unique index:
    // the open fails and leaves the file as it was.
    void indexCannotBeMade()
    {
        // SQLite creates a missing file but not a missing folder.
        QVERIFY(QDir().mkpath(QFileInfo(m_file).path()));
        // Only the CREATE TABLE line is used. With the unique index in place the second '/a' would
        // already be refused here, and open() would have nothing to stumble over.
        QCOMPARE(query(kSchema.section(QLatin1Char('\n'), 0, 0)
                       + QStringLiteral("INSERT INTO files (uri) VALUES ('/a'), ('/a');")),
                 QString());
        DownloadJobDatabase db(kConnection, m_file);
        QCOMPARE(db.open(),
                 Error(Error::UnkownError, QStringLiteral("Could not create index for database")));
        QVERIFY(!db.isOpen());
        // Zero covers both indexes: the one on status must not stay behind alone when the one on
        // uri cannot be made.
        QCOMPARE(query(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'index'")),
                 QStringLiteral("0"));
    }

    // The fixture names a preparation that insert() carries out before the tested call, and an
    // empty one means none. The error is the plain number of the expected type, and an empty
    // "logged" skips the look into the log.
    void insert_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QStringList>("batch");
        QTest::addColumn<int>("error");
        QTest::addColumn<QStringList>("left"); // what stays in the list
        QTest::addColumn<Count>("count");
        QTest::addColumn<QString>("stored"); // the uris in the file
        QTest::addColumn<QString>("logged"); // a "DLJDB" line that must be written

        // The first /a and /b go in, 2 * 100 = 200 bytes. The second /a breaks the unique index
        // and is the one row left in the list, without making the whole call an error.
        QTest::newRow("a repeated uri")
            << "" << QStringList{"/a", "/b", "/a"} << 0 << QStringList{"/a"} << Count(2, 200)
            << "/alice/laptop/a\n/alice/laptop/b"
            << "WARN DLJDB - UNIQUE constraint failed: files.uri";
        // The count covers this call alone: one row of 100 bytes, although the file then holds
        // two.
        QTest::newRow("a uri stored by an earlier call")
            << "earlier" << QStringList{"/a", "/earlier"} << 0 << QStringList{"/earlier"}
            << Count(1, 100) << "/alice/laptop/earlier\n/alice/laptop/a"
            << "WARN DLJDB - UNIQUE constraint failed: files.uri";
        // Past the rows one statement takes: the repeat still refused alone.
        QStringList many;
        // Expected in list order, because the file is read back by id and ids follow the order of
        // insertion.
        QStringList manyStored;
        for (int i = 0; i < 120; ++i) {
            many << QStringLiteral("/r%1").arg(i);
            manyStored << QStringLiteral("/alice/laptop/r%1").arg(i);
        }
        // Puts the repeat between /r69 and /r70, far from the first /r3 at index 3. The list then
        // has 121 entries, of which 120 are stored (120 * 100 = 12000 bytes) and one stays.
        many.insert(70, QStringLiteral("/r3"));
        QTest::newRow("a repeated uri in a long list")
            << "" << many << 0 << QStringList{"/r3"} << Count(120, 12000)
            << manyStored.join(QLatin1Char('\n'))
            << "WARN DLJDB - UNIQUE constraint failed: files.uri";
        QTest::newRow("an empty list") << "" << QStringList{} << 0 << QStringList{} << Count() << ""
                                       << "";
        // A read lock lets the other connection prepare its rows but not commit them. The failure
        // therefore comes at the very end, when all three rows seemed stored, and all three have
        // to be back in the list with nothing counted.
        QTest::newRow("a commit refused while the file is locked")
            << "lock" << QStringList{"/a", "/b", "/c"} << 12 << QStringList{"/a", "/b", "/c"}
            << Count() << ""
            << "TRACE DLJDB - Error committing queue database is locked";
        // RAISE(ROLLBACK) ends the whole transaction and not just the one statement, so /a, which
        // went in before, is lost too. /b must not slip in afterwards on its own, hence an empty
        // file and a full list in the original order.
        QTest::newRow("a trigger that rolls the transaction back")
            << "trigger" << QStringList{"/a", "/rollback", "/b"} << 12
            << QStringList{"/a", "/rollback", "/b"} << Count() << ""
            << "WARN DLJDB - rolled back by the test";
        QTest::newRow("a closed database")
            << "closed" << QStringList{"/a"} << 29 << QStringList{"/a"} << Count() << ""
            << "";
    }

    // The list keeps exactly the rows that are not in the file, and only
    // stored rows are counted: what the committer reports matches the file.
    void insert()
    {
        QFETCH(QString, fixture);
        QFETCH(QStringList, batch);
        QFETCH(int, error);
        QFETCH(QStringList, left);
        QFETCH(Count, count);
        QFETCH(QString, stored);
        QFETCH(QString, logged);

        // The trigger needs its table, so both are made before open(), which then has to accept
        // the existing table and add the indexes.
        if (fixture == QLatin1String("trigger")) {
            QVERIFY(QDir().mkpath(QFileInfo(m_file).path()));
            QCOMPARE(query(kSchema.section(QLatin1Char('\n'), 0, 0)
                           + QStringLiteral("CREATE TRIGGER rollback BEFORE INSERT ON files WHEN "
                                            "NEW.uri = '/alice/laptop/rollback' BEGIN SELECT "
                                            "RAISE(ROLLBACK, 'rolled back by the test'); END;")),
                     QString());
        }
        DownloadJobDatabase db(kConnection, m_file);
        QCOMPARE(db.open(), Error());
        if (fixture == QLatin1String("earlier")) {
            QList<File> earlier = files({"/earlier"});
            QCOMPARE(db.insert(&earlier).count, Count(1, 100));
        }
        // Held by a pointer so that the lock outlives the block that takes it and can be released
        // at a chosen point. In the other fixtures the pointer stays null.
        std::unique_ptr<TestSupport::SqliteReadLock> lock;
        if (fixture == QLatin1String("lock")) {
            lock = std::make_unique<TestSupport::SqliteReadLock>(m_file);
            QVERIFY(lock->isHeld());
        }
        if (fixture == QLatin1String("closed"))
            db.close();

        QList<File> list = files(batch);
        // Starts after the fixtures, so only lines written by the tested call are counted.
        TestSupport::LogCapture log;
        const DownloadJobDatabase::InsertResult result = db.insert(&list);
        // Released before the checks, since the second insert further down can only commit without
        // it. On a null pointer this does nothing.
        lock.reset();
        // Exactly one line: a refused row must not be reported twice, for instance once with its
        // group and once alone.
        if (!logged.isEmpty())
            QCOMPARE(log.count(logged), 1);

        QCOMPARE(result.error.type(), error);
        if (error == Error::DatabaseError)
            QVERIFY(!result.error.message().isEmpty());
        QCOMPARE(uris(list), left);
        QCOMPARE(result.count, count);
        QCOMPARE(query(QStringLiteral("SELECT uri FROM files ORDER BY id")), stored);

        // What the lock refused goes in once the lock is gone.
        if (fixture == QLatin1String("lock")) {
            // Uses the same list again, so it also shows that the refused rows came back usable
            // and that the failed commit left no transaction open on the connection.
            QCOMPARE(db.insert(&list).count, Count(3, 300));
            QVERIFY(list.isEmpty());
        }
        db.close();
    }

    // Sizes past 4 GiB and times past 2038 (and before 1970) are stored as
    // they are and read back; attempts start at 0 whatever the row held.
    void fieldsRoundTrip()
    {
        DownloadJobDatabase db(kConnection, m_file);
        // Cut to 32 bits, 5000000000 would come back as 705032704.
        File late = file(QStringLiteral("/big/late.iso"), 5000000000LL);
        // Above 2147483647, the largest signed 32-bit value, as is the created time below.
        late.modified = 2208988800LL; // 2040-01-01
        late.created = 4102444800LL;  // 2100-01-01
        late.revision = 11;
        late.localpath = QStringLiteral("/restore/big/late.iso");
        File early = file(QStringLiteral("/early"));
        early.created = -86400; // 1969-12-31
        fill(db, {late, early});
        // The sqlite3 program separates columns with a bar. The fourth column is attempts: it
        // reads 0 although file() put 2 into the row.
        QCOMPARE(query(QStringLiteral(
                     "SELECT bytes, modified, created, attempts, status FROM files ORDER BY id")),
                 QStringLiteral("5000000000|2208988800|4102444800|0|1\n100|1700000000|-86400|0|1"));

        // The table has no column for the job, so the 7 can only reach the rows by way of this
        // argument.
        const DownloadJobDatabase::SelectResult got = db.select(10, 7);
        QCOMPARE(got.error, Error());
        QCOMPARE(got.files.size(), 2);
        const File &first = got.files.at(0);
        QCOMPARE(first.id, 1);
        QCOMPARE(first.jobid, 7);
        QCOMPARE(first.filename, late.filename);
        QCOMPARE(first.uri, late.uri);
        QCOMPARE(first.relativeuri, late.relativeuri);
        QCOMPARE(first.localpath, late.localpath);
        QCOMPARE(first.checksum, late.checksum);
        QCOMPARE(first.status, int(File::Queued));
        QCOMPARE(first.bytes, 5000000000LL);
        QCOMPARE(first.modified, 2208988800LL);
        QCOMPARE(first.created, 4102444800LL);
        QCOMPARE(first.revision, 11);
        QCOMPARE(first.attempts, 0);
        QCOMPARE(got.files.at(1).created, -86400LL);
        // The sizes of both rows together, 5000000000 + 100, which again does not fit into 32
        // bits.
        QCOMPARE(got.count, Count(2, 5000000100LL));
        db.close();
    }

    // Each text is stored as Qt's driver stores a bound text: the same
    // type and bytes for every kind of character, a surrogate pair and a
    // lone surrogate too, and a null text stays NULL.
    void textsStoredAsBound_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("null") << QString();
        QTest::newRow("empty") << QString(QLatin1String(""));
        QTest::newRow("ascii") << QStringLiteral("photo 1.jpg");
        QTest::newRow("two bytes") << QString::fromUtf8("caf\xc3\xa9");
        QTest::newRow("three bytes") << QString::fromUtf8("\xe6\x97\xa5\xe6\x9c\xac.txt");
        QTest::newRow("the plane's last") << QString(QChar(0xFFFF));
        QTest::newRow("a pair") << QString::fromUtf8("\xf0\x9f\x98\x80.png");
        // Half a pair has no valid UTF-8 form. The test does not say which bytes should stand for
        // it, only that they match those of a bound value.
        QTest::newRow("a lone high surrogate") << QString(QChar(0xD83D)) + QLatin1Char('x');
        QTest::newRow("a lone low surrogate") << QLatin1Char('x') + QString(QChar(0xDE00));
        // The length is given because the text would otherwise end at the nul.
        QTest::newRow("a nul inside") << QString::fromLatin1("a\0b", 3);
    }
    // Stores the same text twice in one file, through insert() and through a bound value in a
    // table of its own, and compares the two. What Qt's driver does is the yardstick, so no
    // expected bytes are written down.
    void textsStoredAsBound()
    {
        QFETCH(QString, text);
        DownloadJobDatabase db(kConnection, m_file);
        // The uri stays plain in every case, so the check at the end shows whether an odd text
        // beside it has spilled into its neighbour.
        File row = file(QStringLiteral("/t"));
        row.filename = text;
        row.localpath = text;
        row.checksum = text;
        fill(db, {row});
        {
            // The block destroys the query before close(), as Qt wants no query left on a
            // connection that goes away.
            QSqlQuery bound(db.database());
            QVERIFY(bound.exec(QStringLiteral("CREATE TABLE bound (t)")));
            QVERIFY(bound.prepare(QStringLiteral("INSERT INTO bound (t) VALUES (?)")));
            bound.addBindValue(text);
            QVERIFY(bound.exec());
        }
        db.close();
        // hex() shows bytes that printed text would hide, such as a nul. typeof() is needed as
        // well, because hex() gives an empty text for NULL.
        const QString expected = query(QStringLiteral("SELECT typeof(t), hex(t) FROM bound"));
        QCOMPARE(query(QStringLiteral("SELECT typeof(filename), hex(filename) FROM files")),
                 expected);
        QCOMPARE(query(QStringLiteral("SELECT typeof(localpath), hex(localpath) FROM files")),
                 expected);
        QCOMPARE(query(QStringLiteral("SELECT typeof(checksum), hex(checksum) FROM files")),
                 expected);
        QCOMPARE(query(QStringLiteral("SELECT uri FROM files")), QStringLiteral("/alice/laptop/t"));
    }

    // 10 of 25 Queued rows (others Sent, Completed or Failed are not
    // picked), each with the job id and lastAttempt false.
    void selectQueued()
    {
        DownloadJobDatabase db(kConnection, m_file);
        QList<File> rows;
        // Sizes run from 10 to 34, all different, so a count that belongs to other rows than those
        // returned is likely to show.
        for (int i = 0; i < 25; ++i)
            rows.append(file(QStringLiteral("/q/%1").arg(i), 10 + i));
        // These carry the prefix /s/, so the check on the uri catches any of them that is picked.
        for (int status : {File::Sent, File::Completed, File::Failed})
            rows.append(file(QStringLiteral("/s/%1").arg(status), 1, status));
        fill(db, rows);

        const DownloadJobDatabase::SelectResult got = db.select(10, 42);
        QCOMPARE(got.error, Error());
        QCOMPARE(got.files.size(), 10);
        QCOMPARE(got.ids.size(), 10);
        // Added up from the returned rows, since the test leaves open which ten of the 25 are
        // chosen.
        Count sum;
        for (const File &row : got.files) {
            QCOMPARE(row.jobid, 42);
            QCOMPARE(row.status, int(File::Queued));
            QVERIFY(!row.lastAttempt);
            QVERIFY(row.uri.startsWith(QLatin1String("/alice/laptop/q/")));
            QVERIFY(got.ids.contains(row.id));
            sum += Count(1, row.bytes);
        }
        QCOMPARE(got.count, sum);
        db.close();
    }

    // Nothing Queued is an empty batch without an error; a select that
    // cannot run is an error, not a job with nothing left.
    void selectNothingOrFailing()
    {
        DownloadJobDatabase db(kConnection, m_file);
        fill(db, {file(QStringLiteral("/done"), 5, File::Completed)});
        const DownloadJobDatabase::SelectResult none = db.select(10, 1);
        QCOMPARE(none.error, Error());
        QVERIFY(none.files.isEmpty());
        QCOMPARE(none.count, Count());

        // Renames the table from outside while the connection is open, so that its next statement
        // fails. The same trick serves in later tests.
        QCOMPARE(query(QStringLiteral("ALTER TABLE files RENAME TO gone;")), QString());
        const DownloadJobDatabase::SelectResult failed = db.select(10, 1);
        QCOMPARE(failed.error.type(), int(Error::DatabaseError));
        QVERIFY2(failed.error.message().contains(QLatin1String("no such table")),
                 qPrintable(failed.error.message()));
        QVERIFY(failed.files.isEmpty());
        db.close();
    }

    // Status 3 is the completed one. In "mixed" the third and fifth rows have it, with 30 and 50
    // bytes, and the other three make up 10 + 20 + 40.
    void counts_data()
    {
        QTest::addColumn<QList<int>>("statuses"); // one row each, bytes 10, 20, 30 ...
        QTest::addColumn<Count>("notCompleted");
        QTest::addColumn<Count>("completed");
        QTest::newRow("mixed") << QList<int>{1, 2, 3, 4, 3} << Count(3, 10 + 20 + 40)
                               << Count(2, 30 + 50);
        QTest::newRow("all completed") << QList<int>{3, 3} << Count() << Count(2, 30);
        QTest::newRow("empty") << QList<int>{} << Count() << Count();
    }

    void counts()
    {
        QFETCH(QList<int>, statuses);
        QFETCH(Count, notCompleted);
        QFETCH(Count, completed);
        DownloadJobDatabase db(kConnection, m_file);
        QList<File> rows;
        for (int i = 0; i < statuses.size(); ++i)
            rows.append(file(QStringLiteral("/%1").arg(i), 10 * (i + 1), statuses.at(i)));
        fill(db, rows);

        // This does more than hide the line: Qt Test fails the test if the message does not come.
        // It has to be set before the call that writes it.
        QTest::ignoreMessage(QtDebugMsg,
                             qPrintable(QStringLiteral("Recounted ") + notCompleted.toString()));
        const DownloadJobDatabase::CountResult recount = db.recount();
        QCOMPARE(recount.error, Error());
        QCOMPARE(recount.count, notCompleted);
        const DownloadJobDatabase::CountResult done = db.countCompleted();
        QCOMPARE(done.error, Error());
        QCOMPARE(done.count, completed);

        QCOMPARE(query(QStringLiteral("ALTER TABLE files RENAME TO gone;")), QString());
        QCOMPARE(db.recount().error.type(), int(Error::DatabaseError));
        // A failed recount must not hand out a figure along with its error.
        QCOMPARE(db.recount().count, Count());
        QCOMPARE(db.countCompleted().error.type(), int(Error::DatabaseError));
        db.close();
    }

    // Sent and Failed go back to Queued, Completed stays.
    void resetStatuses()
    {
        DownloadJobDatabase db(kConnection, m_file);
        fill(db,
             {file(QStringLiteral("/q"), 1, File::Queued),
              file(QStringLiteral("/s"), 1, File::Sent),
              file(QStringLiteral("/c"), 1, File::Completed),
              file(QStringLiteral("/f"), 1, File::Failed)});
        // The last two numbers are the bound values: 1 is the status to set and 3 the one to leave
        // alone.
        QTest::ignoreMessage(QtDebugMsg,
                             "EXECUTE UPDATE files SET status = :status WHERE status != "
                             ":notstatus 1 3");
        const DownloadJobDatabase::UpdateResult result = db.resetStatuses();
        QCOMPARE(result.error, Error());
        // Three and not two, because the row already Queued also matches "status != 3" and is
        // written again.
        QCOMPARE(result.rows, 3);
        QCOMPARE(result.failures, 0);
        QCOMPARE(query(QStringLiteral("SELECT uri, status FROM files ORDER BY id")),
                 QStringLiteral("/alice/laptop/q|1\n/alice/laptop/s|1\n/alice/laptop/c|3\n"
                                "/alice/laptop/f|1"));
        db.close();
    }

    // A batch marked Sent with its local paths in one transaction: a row
    // that is gone is not counted; when the commit is refused, nothing of the
    // batch is in the file and the caller hears of it.
    void setStatusAndLocalPath()
    {
        DownloadJobDatabase db(kConnection, m_file);
        fill(db, files({"/a", "/b", "/c", "/d"}));
        QList<File> batch = db.select(3, 1).files;
        QCOMPARE(batch.size(), 3);
        for (File &row : batch)
            row.localpath = QStringLiteral("/restore/") + row.relativeuri;
        // A copy of the first row under an id that the file does not hold. Its update runs but
        // matches nothing, so it adds neither to rows nor to failures.
        File vanished = batch.at(0);
        vanished.id = 99;
        batch.append(vanished);

        const DownloadJobDatabase::UpdateResult sent = db.setStatusAndLocalPath(&batch, File::Sent);
        QCOMPARE(sent.error, Error());
        QCOMPARE(sent.rows, 3);
        QCOMPARE(sent.failures, 0);
        // The fourth row was not in the batch: it keeps status 1, and its localpath, never set,
        // prints as nothing after the bar.
        QCOMPARE(query(QStringLiteral("SELECT status, localpath FROM files ORDER BY id")),
                 QStringLiteral("2|/restore/a\n2|/restore/b\n2|/restore/c\n1|"));

        // The other three are Sent by now, so this can only be the row with id 4.
        const QList<File> last = db.select(1, 1).files;
        {
            TestSupport::SqliteReadLock lock(m_file);
            QVERIFY(lock.isHeld());
            const DownloadJobDatabase::UpdateResult refused =
                db.setStatusAndLocalPath(&last, File::Sent);
            QCOMPARE(refused.error.type(), int(Error::DatabaseError));
            QVERIFY(!refused.error.message().isEmpty());
            // The update itself may have matched its row, but without the commit nothing of it
            // counts.
            QCOMPARE(refused.rows, 0);
        }
        QCOMPARE(query(QStringLiteral("SELECT status FROM files WHERE id = 4")),
                 QStringLiteral("1"));
        // The connection is usable again once the lock is gone.
        QCOMPARE(db.setStatusAndLocalPath(&last, File::Sent).rows, 1);
        db.close();
    }

    // Each writes its own row and nothing else.
    void setStatusAndAttemptsAndSetStatus()
    {
        DownloadJobDatabase db(kConnection, m_file);
        fill(db, files({"/a", "/b", "/c"}));
        // value() gives a default row if fewer than three came back, where at() would abort. The
        // check of the id further down then reports it.
        File done = db.select(10, 1).files.value(2);
        const DownloadJobDatabase::UpdateResult failed =
            db.setStatusAndAttempts(2, 5, File::Failed);
        QCOMPARE(failed.error, Error());
        QCOMPARE(failed.rows, 1);
        // An unknown id is no row written.
        QCOMPARE(db.setStatusAndAttempts(99, 1, File::Failed).rows, 0);

        QCOMPARE(done.id, 3);
        done.status = File::Completed;
        done.localpath = QStringLiteral("/restore/c");
        QCOMPARE(db.setStatus(done), Error());
        // Each row shows one case: the first untouched, the second with the status and attempts
        // given by id, the third with the status and local path from setStatus(), its attempts
        // still 0.
        QCOMPARE(query(QStringLiteral("SELECT status, attempts, localpath FROM files ORDER BY id")),
                 QStringLiteral("1|0|\n4|5|\n3|0|/restore/c"));

        QCOMPARE(query(QStringLiteral("ALTER TABLE files RENAME TO gone;")), QString());
        const DownloadJobDatabase::UpdateResult broken = db.setStatusAndAttempts(1, 1, 3);
        QCOMPARE(broken.error.type(), int(Error::DatabaseError));
        // Here the statement itself fails, which counts as a failure, unlike an update that finds
        // no row.
        QCOMPARE(broken.failures, 1);
        QCOMPARE(db.setStatus(done).type(), int(Error::DatabaseError));
        db.close();
    }

    // Each operation has to report NotOpen by itself, so that a caller does not take a closed file
    // for an empty job. The row offered to insert() stays in the list, and the file keeps its
    // single row.
    void closedDatabase()
    {
        DownloadJobDatabase db(kConnection, m_file);
        fill(db, files({"/a"}));
        db.close();
        const Error notOpen(Error::NotOpen, QString());
        QList<File> list = files({"/b"});
        QCOMPARE(db.insert(&list).error, notOpen);
        QCOMPARE(list.size(), 1);
        QCOMPARE(db.select(10, 1).error, notOpen);
        QCOMPARE(db.recount().error, notOpen);
        QCOMPARE(db.countCompleted().error, notOpen);
        QCOMPARE(db.resetStatuses().error, notOpen);
        QCOMPARE(db.setStatusAndLocalPath(&list, File::Sent).error, notOpen);
        QCOMPARE(db.setStatusAndAttempts(1, 1, File::Sent).error, notOpen);
        QCOMPARE(db.setStatus(list.at(0)), notOpen);
        QCOMPARE(query(QStringLiteral("SELECT count(*) FROM files")), QStringLiteral("1"));
    }

    // Refused while open; closed, the file goes; a file that cannot go is
    // reported and stays.
    void removeFile()
    {
        DownloadJobDatabase db(kConnection, m_file);
        fill(db, files({"/a"}));
        QCOMPARE(db.removeFile(), Error(Error::AlreadyStarted, QString()));
        QVERIFY(QFile::exists(m_file));
        db.close();
        QCOMPARE(db.removeFile(), Error());
        QVERIFY(!QFile::exists(m_file));

        // Opens the same object again after its file was removed, which has to create the file
        // anew.
        fill(db, files({"/a"}));
        db.close();
        const QString folder = QFileInfo(m_file).path();
        // Deleting a file takes write permission on its folder, not on the file, so the folder is
        // the one to lose it.
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
        // Declared out here so that the result can be checked after the permissions are back.
        Error error;
        TestSupport::LogCapture log;
        {
            PermissionBitsApply bits;
            if (!bits.applies()) {
                // QSKIP leaves the function at once, so the permission has to be restored before
                // it.
                QFile::setPermissions(folder,
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
                QSKIP("permission bits do not stop this user");
            }
            error = db.removeFile();
        }
        // Comes before the checks, since a failing one returns and cleanup() could then not empty
        // the folder.
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QString text = QStringLiteral("unable to remove database file %1").arg(m_file);
        QCOMPARE(error, Error(Error::CannotCreate, text));
        QVERIFY(QFile::exists(m_file));
        QCOMPARE(log.count(QStringLiteral("WARN DLJDB - ") + text), 1);
    }

    // A driver inserting 100,000 rows in batches of 100, killed with SIGKILL
    // (stopped first while its journal shows a transaction open): the file
    // opens and holds whole batches only, no uri twice.
    void killedMidInsert()
    {
        // SQLite keeps its rollback journal beside the database under this name while a
        // transaction is being written.
        const QString journal = m_file + QStringLiteral("-journal");
        bool killedInside = false;
        // The driver may happen to be stopped between two transactions, which proves nothing about
        // recovery, so up to five runs are allowed.
        for (int attempt = 0; attempt < 5 && !killedInside; ++attempt) {
            QFile::remove(m_file);
            // A journal left by the previous run would be taken for that of the new file and
            // played back into it.
            QFile::remove(journal);
            QProcess driver;
            // Starts from the full environment so that the child still finds its libraries and
            // plugins.
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QLatin1String(kDriverVariable), m_file);
            driver.setProcessEnvironment(environment);
            // Starts this same executable; the variable makes main() take the driver's path.
            driver.start(QCoreApplication::applicationFilePath(), QStringList());
            QVERIFY(driver.waitForStarted(20000));
            // Some batches in, then stop it inside a transaction.
            QByteArray output;
            // Each read returns only the new bytes, so they are collected and the whole is counted
            // again.
            const auto batches = [&] {
                output += driver.readAllStandardOutput();
                return output.count("batch");
            };
            // Also ends when the driver has quit, so that one which failed early does not cost the
            // full minute.
            QTRY_VERIFY_WITH_TIMEOUT(batches() >= 5 || driver.state() == QProcess::NotRunning,
                                     60000);
            killedInside = TestSupport::stopInsideTransaction(driver, journal);
            // Ends even a stopped process and gives it no chance to roll back or close the file.
            driver.kill(); // SIGKILL
            QVERIFY(driver.waitForFinished(20000));
        }
        QVERIFY(killedInside);

        DownloadJobDatabase db(kConnection, m_file);
        // Any unfinished transaction has to be undone from the journal when the file is next used,
        // before the counts below are taken.
        QCOMPARE(db.open(), Error());
        QCOMPARE(query(QStringLiteral("PRAGMA integrity_check;")), QStringLiteral("ok"));
        bool ok = false;
        // The flag keeps an answer that is no number from passing as a count of 0.
        const int rows = query(QStringLiteral("SELECT count(*) FROM files")).toInt(&ok);
        QVERIFY(ok);
        QVERIFY(rows > 0);
        // A remainder would be part of a batch. With 700 rows the last batch is number 700 / 100 -
        // 1 = 6, and the final check wants exactly 100 uris under /t/6/.
        QCOMPARE(rows % 100, 0);
        QCOMPARE(query(QStringLiteral("SELECT count(DISTINCT uri) FROM files")).toInt(), rows);
        // Whole batches are the first ones, in order.
        QCOMPARE(query(QStringLiteral("SELECT count(*) FROM files WHERE uri LIKE '/alice/laptop/t/"
                                      "%1/%'")
                           .arg(rows / 100 - 1)),
                 QStringLiteral("100"));
        db.close();
    }
};

// Written out instead of using Qt's macro because the executable has two roles, test and driver.
int main(int argc, char **argv)
{
    const QByteArray driverFile = qgetenv(kDriverVariable);
    // Made before the roles part, as Qt's SQL drivers need an application object in both.
    QCoreApplication app(argc, argv);
    if (!driverFile.isEmpty())
        return driverMain(QString::fromLocal8Bit(driverFile));
    TestJobFile test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_jobfile.moc"
