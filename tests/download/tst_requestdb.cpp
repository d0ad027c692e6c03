// The download request database against real files: what open leaves in the
// file, which records add stores and which it hands back, the waiting rows,
// their states and deletes. The file is read and tampered with through the
// sqlite3 program.
#include "download/downloaddatabase.h"
#include "support/logcapture.h"
#include "support/sqliteprogram.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>

using TestSupport::sqlite3;
using RecordPtr = DownloadDatabase::RecordPtr;

namespace {

// The environment variable that makes this executable the driver of the
// killed-add test: it adds batches of 10,000 requests to dl.db in the folder
// it names until it is killed.
const char *const kDriverVariable = "MIVRA_DLDB_DRIVER";

// Compared as text with the output of .schema, so spaces, line breaks and the order of the
// statements count. SQLite makes sqlite_sequence itself because of the autoincrement column. The
// add test takes the first line alone to build its table.
const QString kSchema = QStringLiteral(
    "CREATE TABLE requests (id integer primary key autoincrement, callerid integer, localpath, "
    "remotepath, created integer, modified integer, revision integer, size integer, checksum "
    "varchar(32), queue integer, state integer, attempts integer, flags integer, root, rootid );\n"
    "CREATE TABLE sqlite_sequence(name,seq);\n"
    "CREATE INDEX stateindex ON requests (state);\n"
    "CREATE INDEX localpathindex ON requests (localpath);");

// A record with fixed values; tests change what they need before the add. With the default size of
// 100, a count of n stored files goes with n times 100 bytes, as in Count(3, 300). The localpath
// has to start with a slash, since the remotepath is made by joining the two.
RecordPtr request(const QString &localpath, qint32 queue = -1, qint64 size = 100)
{
    auto record = std::make_shared<DownloadDatabase::DownloadRecord>();
    record->localpath = localpath;
    record->remotepath = QStringLiteral("/alice/laptop") + localpath;
    record->queue = queue;
    record->size = size;
    record->revision = 3;
    record->callerid = 42;
    record->checksum = QStringLiteral("0123456789abcdef0123456789abcdef");
    return record;
}

// Callers keep the result in a named list, because add empties the list it is given.
QList<RecordPtr> requests(const QStringList &paths, qint32 queue = -1)
{
    QList<RecordPtr> list;
    for (const QString &path : paths)
        list.append(request(path, queue));
    return list;
}

// "queue:files:bytes" for each queue, sorted.
QStringList queueCounts(const QHash<qint32, Count> &queues)
{
    QStringList text;
    for (auto it = queues.cbegin(); it != queues.cend(); ++it)
        text.append(QStringLiteral("%1:%2:%3").arg(it.key()).arg(it->files).arg(it->bytes));
    // A QHash has no fixed order, so the text is sorted to compare equal from run to run. Two
    // files of 100 bytes in queue -1 read "-1:2:200".
    text.sort();
    return text;
}

// Returns just when the database cannot be opened; otherwise it adds batches until the process is
// killed.
int driverMain(const QString &folder)
{
    DownloadDatabase db(folder);
    if (db.open().type() != Error::NoError)
        return 2;
    std::puts("opened");
    // Flushed at once, since text still in the buffer would be lost with the kill.
    std::fflush(stdout);
    for (int batch = 0;; ++batch) {
        QList<RecordPtr> records;
        // The batch number is part of the path: /t/0/9999 is followed by /t/1/0. No path comes
        // twice, so no request is turned down as a duplicate and a whole batch is 10,000 rows.
        for (int i = 0; i < 10000; ++i)
            records.append(request(QStringLiteral("/t/%1/%2").arg(batch).arg(i)));
        db.add(records);
    }
}

} // namespace

// Tests DownloadDatabase from two sides: through its own calls, and through the sqlite3 program,
// which sees what has reached the file. The difference matters because state changes and queued
// deletes stay in memory until flushUpdates or flushDeletes. The waiting hint is a count in
// memory: 0 after open, raised by the rows add stores, and lowered when a flush writes a record
// that is no longer waiting.
class TestRequestDb : public QObject
{
    Q_OBJECT

private:
    // One temporary folder serves the whole run; init and cleanup give a test its fresh data
    // folder inside it.
    QTemporaryDir m_dir;
    QString m_folder;
    QString m_file;

    // Counts the rows in the file, not those the database object knows of. The argument is a
    // complete WHERE clause or empty.
    int rows(const QString &where = QString())
    {
        const QString answer =
            sqlite3(m_file, QStringLiteral("SELECT count(*) FROM requests ") + where);
        bool ok = false;
        const int count = answer.toInt(&ok);
        // An answer that is not a number, such as that of a failed query, gives -1 and so cannot
        // pass for an empty table.
        return ok ? count : -1;
    }

private slots:
    // Runs before each test and each data row. It sets the paths but makes no folder: open has to
    // create it, and a test that writes the file beforehand has to make it first.
    void init()
    {
        QVERIFY(m_dir.isValid());
        m_folder = m_dir.path() + QStringLiteral("/data/db");
        m_file = m_folder + QStringLiteral("/dl.db");
    }

    // Removes the database with its side files, so the next test or row starts without a file.
    void cleanup() { QDir(m_dir.path() + QStringLiteral("/data")).removeRecursively(); }

    // A new file gets exactly the table and its two indexes, and only the
    // user may read it.
    void newFileSchema()
    {
        DownloadDatabase db(m_folder);
        QCOMPARE(db.open(), Error());
        QCOMPARE(sqlite3(m_file, QStringLiteral(".schema")), kSchema);
        // Masks out the user's own rights; what is left has to be empty, so a right for the group
        // or for others fails here.
        QCOMPARE(QFileInfo(m_file).permissions()
                     & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther
                        | QFile::WriteOther),
                 QFile::Permissions());
        // The same object is still open, so a second call is refused instead of starting over.
        QCOMPARE(db.open(), Error(Error::AlreadyStarted, QString()));
    }

    // A second open finds the table and the indexes, creates nothing and
    // empties the table.
    void reopenEmptiesTable()
    {
        {
            // The inner block closes this database before the file is opened again.
            DownloadDatabase db(m_folder);
            QCOMPARE(db.open(), Error());
            QList<RecordPtr> list = requests({"/t/a", "/t/b", "/t/c"});
            QCOMPARE(db.add(list).total, Count(3, 300));
        }
        // The rows outlive the closing, so it is the next open that empties the table.
        QCOMPARE(rows(), 3);
        TestSupport::LogCapture log;
        DownloadDatabase db(m_folder);
        QCOMPARE(db.open(), Error());
        QCOMPARE(sqlite3(m_file, QStringLiteral(".schema")), kSchema);
        QCOMPARE(rows(), 0);
        QCOMPARE(db.waitingHint(), 0);
        QCOMPARE(log.count(QStringLiteral("TRACE DLDB - Initialized ") + m_file), 1);
    }

    void folderCannotBeMade()
    {
        // A plain file stands where a parent folder would have to be. That fails for any user,
        // while a folder without write permission would not stop root.
        QFile blocker(m_dir.path() + QStringLiteral("/blocker"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        DownloadDatabase db(blocker.fileName() + QStringLiteral("/db"));
        QCOMPARE(db.open(),
                 Error(Error::DoesNotExist, QStringLiteral("The database folder did not exist")));
    }

    void add_data()
    {
        // Prepares the database before the add: "earlier" stores a row first, "trigger" makes a
        // table with refusing triggers, "lock" lets another program hold the write lock, "closed"
        // closes the database, and an empty text does nothing.
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QStringList>("paths");
        QTest::addColumn<int>("error");
        // "path|code|part of the message", sorted by path.
        QTest::addColumn<QStringList>("unstored");
        QTest::addColumn<QStringList>("queues");
        QTest::addColumn<Count>("total");
        QTest::addColumn<int>("rowsInFile");

        // The first request for /t/a is stored and the second comes back, so two rows of 100 bytes
        // remain.
        QTest::newRow("one local path twice in one call")
            << "" << QStringList{"/t/a", "/t/a", "/t/b"} << 0
            << QStringList{"/t/a|13|Duplicate request ignored for /t/a"} << QStringList{"-1:2:200"}
            << Count(2, 200) << 2;
        // total counts what this call stored, 1, while rowsInFile has the earlier row as well, 2.
        QTest::newRow("a path waiting from an earlier call")
            << "earlier" << QStringList{"/t/b", "/t/earlier"} << 0
            << QStringList{"/t/earlier|13|Duplicate request ignored for /t/earlier"}
            << QStringList{"-1:1:100"} << Count(1, 100) << 2;
        // RAISE(FAIL) stops the one insert and keeps the transaction, so /t/a before it and /t/b
        // after it are both stored.
        QTest::newRow("an insert a trigger refuses")
            << "trigger" << QStringList{"/t/a", "/t/refused", "/t/b"} << 0
            << QStringList{"/t/refused|12|refused by the test"} << QStringList{"-1:2:200"}
            << Count(2, 200) << 2;
        // RAISE(ROLLBACK) also undoes /t/a, which had gone in already, so /t/a has to come back
        // with the same message. /t/b comes after the rollback and is stored, which leaves one
        // row.
        QTest::newRow("an insert whose trigger rolls the transaction back")
            << "trigger" << QStringList{"/t/a", "/t/rollback", "/t/b"} << 0
            << QStringList{"/t/a|12|rolled back by the test",
                           "/t/rollback|12|rolled back by the test"}
            << QStringList{"-1:1:100"} << Count(1, 100) << 1;
        // The file keeps a write-ahead log: another program's writing holds
        // the inserts off until they fail.
        QTest::newRow("inserts refused while another program writes")
            << "lock" << QStringList{"/t/a", "/t/b"} << 0
            << QStringList{"/t/a|12|locked", "/t/b|12|locked"} << QStringList{} << Count() << 0;
        // Here the call as a whole reports error 20 too; in the rows above it reports 0 and the
        // errors belong to single records. The file still exists, so its rows can be counted as 0.
        QTest::newRow("a closed database") << "closed" << QStringList{"/t/a", "/t/b"} << 20
                                           << QStringList{"/t/a|20|Invalid database connection",
                                                          "/t/b|20|Invalid database connection"}
                                           << QStringList{} << Count() << 0;
    }

    // Only stored rows are counted and waited for; every other record comes
    // back with its reason, so no requester waits for a request never stored.
    void add()
    {
        QFETCH(QString, fixture);
        QFETCH(QStringList, paths);
        QFETCH(int, error);
        QFETCH(QStringList, unstored);
        QFETCH(QStringList, queues);
        QFETCH(Count, total);
        QFETCH(int, rowsInFile);

        if (fixture == QLatin1String("trigger")) {
            // The database has not been opened yet, and the sqlite3 program makes a file but not
            // its folders.
            QVERIFY(QDir().mkpath(m_folder));
            // Just the CREATE TABLE line: SQLite does not let a statement create sqlite_sequence,
            // as that name is reserved. The line ends with a semicolon, so the triggers can follow
            // directly.
            const QString table = kSchema.section(QLatin1Char('\n'), 0, 0);
            QCOMPARE(sqlite3(m_file,
                             table
                                 + QStringLiteral(
                                     "CREATE TRIGGER refuse BEFORE INSERT ON requests WHEN "
                                     "NEW.localpath = '/t/refused' BEGIN SELECT RAISE(FAIL, "
                                     "'refused by the test'); END;"
                                     "CREATE TRIGGER rollback BEFORE INSERT ON requests WHEN "
                                     "NEW.localpath = '/t/rollback' BEGIN SELECT "
                                     "RAISE(ROLLBACK, 'rolled back by the test'); END;")),
                     QString());
        }
        DownloadDatabase db(m_folder);
        QCOMPARE(db.open(), Error());
        // What the hint has to be before the call under test; the "earlier" row raises it to 1.
        int hint = 0;
        if (fixture == QLatin1String("earlier")) {
            QList<RecordPtr> earlier = requests({"/t/earlier"});
            QVERIFY(db.add(earlier).unstored.isEmpty());
            hint = 1;
        }
        std::unique_ptr<TestSupport::SqliteReadLock> lock;
        if (fixture == QLatin1String("lock")) {
            // Taken after the open, which has to write itself. BEGIN IMMEDIATE takes the write
            // lock at once, without waiting for a first change.
            lock = std::make_unique<TestSupport::SqliteReadLock>(m_file, "BEGIN IMMEDIATE;");
            QVERIFY(lock->isHeld());
        }
        if (fixture == QLatin1String("closed"))
            db.close();

        QList<RecordPtr> list = requests(paths);
        // add empties list, so this copy keeps the records for the check that the very same
        // objects come back.
        const QList<RecordPtr> call = list;
        const DownloadDatabase::AddResult result = db.add(list);
        // Lets go of the write lock, if there is one, so that the later add can write.
        lock.reset();

        // The list is emptied whatever the outcome, even for a closed database; what was not
        // stored is found in the result.
        QVERIFY(list.isEmpty());
        QCOMPARE(result.error.type(), error);
        QCOMPARE(result.unstored.size(), unstored.size());
        // The order of the unstored records is not part of the test, so they are sorted by path
        // like the expected texts.
        QList<DownloadDatabase::Unstored> sorted = result.unstored;
        std::sort(sorted.begin(), sorted.end(), [](const auto &a, const auto &b) {
            return a.record->localpath < b.record->localpath;
        });
        for (int i = 0; i < unstored.size(); ++i) {
            const QStringList expected = unstored.at(i).split(QLatin1Char('|'));
            const DownloadDatabase::Unstored &got = sorted.at(i);
            QCOMPARE(got.record->localpath, expected.at(0));
            // Compares shared pointers, so a copy with equal fields would not do: the requester
            // has to get its own record back.
            QVERIFY(call.contains(got.record));
            QCOMPARE(got.error.type(), expected.at(1).toInt());
            QVERIFY2(got.error.message().contains(expected.at(2)), qPrintable(got.error.message()));
        }
        QCOMPARE(queueCounts(result.queues), queues);
        QCOMPARE(result.total, total);
        // The hint grows by the stored files alone. With "earlier" it is 1 + 1 = 2; with "lock" it
        // stays 0.
        QCOMPARE(db.waitingHint(), hint + total.files);
        QCOMPARE(rows(), rowsInFile);

        // What the lock refused can be added once it is gone.
        if (fixture == QLatin1String("lock")) {
            // New records for the same paths: the refused ones must not have left a trace that
            // turns these down as duplicates.
            QList<RecordPtr> again = requests(paths);
            QCOMPARE(db.add(again).total, Count(2, 200));
            QCOMPARE(rows(), 2);
        }
    }

    // Rows come back as they were stored, times past 2038 and before 1970
    // and sizes past 4 GiB included.
    void fieldsRoundTrip()
    {
        DownloadDatabase db(m_folder);
        QCOMPARE(db.open(), Error());
        // The size is past 4294967296 and the times set below are past 2147483647, so a field cut
        // to 32 bits anywhere on the way would show.
        RecordPtr late = request(QStringLiteral("/t/late"), 7, 5000000000LL);
        late->created = 2208988800LL; // 2040-01-01
        late->modified = 2208988801LL;
        late->flags = 4;
        late->revision = 11;
        late->callerid = 1234;
        RecordPtr early = request(QStringLiteral("/t/early"), 7);
        // One day before 1970, to show that negative times stay negative.
        early->created = -86400; // 1969-12-31
        early->modified = -1;
        QList<RecordPtr> list{late, early};
        QCOMPARE(db.add(list).total, Count(2, 5000000100LL));
        // Read from the file before nextWaiting is called, which tells an error in storing from
        // one in reading back. New rows have state 1 and 0 attempts.
        QCOMPARE(sqlite3(m_file,
                         QStringLiteral("SELECT created, modified, size, state, attempts FROM "
                                        "requests ORDER BY id")),
                 QStringLiteral("2208988800|2208988801|5000000000|1|0\n-86400|-1|100|1|0"));

        const DownloadDatabase::QueryResult got = db.nextWaiting(10);
        QCOMPARE(got.error, Error());
        QCOMPARE(got.records.size(), 2);
        // The late record was added first, so it has id 1 and comes first; got keeps the object
        // alive for this reference.
        const DownloadDatabase::DownloadRecord &first = *got.records.at(0);
        QCOMPARE(first.id, 1);
        QCOMPARE(first.callerid, 1234);
        QCOMPARE(first.localpath, late->localpath);
        QCOMPARE(first.remotepath, late->remotepath);
        QCOMPARE(first.checksum, late->checksum);
        QCOMPARE(first.created, 2208988800LL);
        QCOMPARE(first.modified, 2208988801LL);
        QCOMPARE(first.size, 5000000000LL);
        QCOMPARE(first.revision, 11);
        QCOMPARE(first.queue, 7);
        QCOMPARE(first.flags, 4);
        QCOMPARE(first.attempts, 0);
        QCOMPARE(got.records.at(1)->created, -86400LL);
        QCOMPARE(got.records.at(1)->modified, -1LL);
    }

    // Right after the open the hint says nothing waits: nextWaiting does not
    // even look (a table gone underneath goes unnoticed).
    void nextWaitingAfterOpenRunsNoQuery()
    {
        DownloadDatabase db(m_folder);
        QCOMPARE(db.open(), Error());
        // A query on requests would now fail, so an empty answer without an error shows that none
        // was run.
        QCOMPARE(sqlite3(m_file, QStringLiteral("ALTER TABLE requests RENAME TO gone;")),
                 QString());
        const DownloadDatabase::QueryResult got = db.nextWaiting(5);
        QCOMPARE(got.error, Error());
        QVERIFY(got.records.isEmpty());

        // With a row believed waiting it does query, and says when that fails.
        QCOMPARE(sqlite3(m_file, QStringLiteral("ALTER TABLE gone RENAME TO requests;")),
                 QString());
        QList<RecordPtr> list = requests({"/t/a"});
        QCOMPARE(db.add(list).total, Count(1, 100));
        QCOMPARE(sqlite3(m_file, QStringLiteral("ALTER TABLE requests RENAME TO gone;")),
                 QString());
        // The hint is 1 now, so the query runs and meets the missing table.
        const Error failed = db.nextWaiting(5).error;
        QCOMPARE(failed.type(), int(Error::InvalidState));
        QVERIFY2(failed.message().startsWith(QLatin1String("Unable to query ")),
                 qPrintable(failed.message()));
    }

    // Space 5 of 8 waiting: five rows, started in memory, waiting in the file
    // until flushUpdates writes them.
    void nextWaitingByWindow()
    {
        DownloadDatabase db(m_folder);
        QCOMPARE(db.open(), Error());
        QList<RecordPtr> list =
            requests({"/t/1", "/t/2", "/t/3", "/t/4", "/t/5", "/t/6", "/t/7", "/t/8"});
        db.add(list);
        QCOMPARE(db.waitingHint(), 8);

        const DownloadDatabase::QueryResult got = db.nextWaiting(5);
        QCOMPARE(got.error, Error());
        QCOMPARE(got.records.size(), 5);
        for (const RecordPtr &record : got.records) {
            // nextWaiting has set the state in the record already; queueUpdate notes it for the
            // next flush.
            QCOMPARE(record->state, int(DownloadDatabase::Started));
            db.queueUpdate(record);
        }
        // Neither taking the rows nor queueing their updates has touched the file.
        QCOMPARE(rows(QStringLiteral("WHERE state = 1")), 8);
        db.flushUpdates();
        QCOMPARE(rows(QStringLiteral("WHERE state = 2")), 5);
        QCOMPARE(rows(QStringLiteral("WHERE state = 1")), 3);
        // The hint fell by the five records written as started: 8 - 5 = 3.
        QCOMPARE(db.waitingHint(), 3);

        // Fewer rows than asked for is no error. These records are dropped without an update, so
        // the rows still wait in the file and the next call gets them again.
        QCOMPARE(db.nextWaiting(5).records.size(), 3);
        for (const RecordPtr &record : db.nextWaiting(5).records)
            db.queueUpdate(record);
        db.flushUpdates();
        QCOMPARE(db.waitingHint(), 0);
    }

    // An update of a row that is gone writes its debug line and still lowers
    // the hint; a record put back to waiting does not.
    void updateOfVanishedRow()
    {
        DownloadDatabase db(m_folder);
        QCOMPARE(db.open(), Error());
        QList<RecordPtr> list = requests({"/t/a", "/t/b"});
        db.add(list);
        const QList<RecordPtr> got = db.nextWaiting(2).records;
        QCOMPARE(got.size(), 2);
        // Deleted behind the database's back: the hint still counts both rows as waiting, and got
        // still holds the record.
        QCOMPARE(sqlite3(m_file, QStringLiteral("DELETE FROM requests WHERE id = 1;")), QString());

        TestSupport::LogCapture log;
        db.queueUpdate(got.at(0));
        got.at(1)->state = DownloadDatabase::Waiting;
        db.queueUpdate(got.at(1));
        db.flushUpdates();
        // The capture starts before the flush, because that is when the line is written: the
        // update runs there and finds no row with id 1.
        QCOMPARE(log.count(QStringLiteral(
                     "DEBUG DLDB - No request affected by update of id 1 to state 2")),
                 1);
        // From 2 the hint goes down by one for the vanished row, which was started, and stays
        // there for the row put back to waiting.
        QCOMPARE(db.waitingHint(), 1);
        QCOMPARE(sqlite3(m_file, QStringLiteral("SELECT id, state FROM requests")),
                 QStringLiteral("2|1"));
    }

    void waitingOfQueueOnly()
    {
        DownloadDatabase db(m_folder);
        QCOMPARE(db.open(), Error());
        // Two, three and one requests in three queues, so that a query that ignores the queue
        // would return six rows instead of three.
        QList<RecordPtr> list = requests({"/t/sync1", "/t/sync2"}, -1);
        list += requests({"/t/job1", "/t/job2", "/t/job3"}, 7);
        list += requests({"/t/other"}, 9);
        db.add(list);

        const DownloadDatabase::QueryResult got = db.waitingOfQueue(7);
        QCOMPARE(got.error, Error());
        QStringList paths;
        for (const RecordPtr &record : got.records) {
            QCOMPARE(record->queue, 7);
            QCOMPARE(record->state, int(DownloadDatabase::Started));
            paths.append(record->localpath);
        }
        paths.sort();
        QCOMPARE(paths, QStringList({"/t/job1", "/t/job2", "/t/job3"}));
        // Taking the rows sets them to started in memory only. With no update queued or flushed,
        // the hint and the file still say that six are waiting.
        QCOMPARE(db.waitingHint(), 6);
        QCOMPARE(rows(QStringLiteral("WHERE state = 1")), 6);
    }

    // remove deletes at once, a missing id only warns; queued deletes go with
    // flushDeletes; clearAllBut(2) keeps only the started rows.
    void removeAndClear()
    {
        DownloadDatabase db(m_folder);
        QCOMPARE(db.open(), Error());
        QList<RecordPtr> list = requests({"/t/1", "/t/2", "/t/3", "/t/4", "/t/5", "/t/6"});
        db.add(list);

        TestSupport::LogCapture log;
        QCOMPARE(db.remove(1), Error());
        // A missing id gives no error, so the warning in the log is the one sign of it.
        QCOMPARE(db.remove(99), Error());
        QCOMPARE(log.count(QStringLiteral(
                     "WARN DLDB - Invalid number of rows removed. expected: 1 actual: 0")),
                 1);
        // One id that exists and one that does not: the unknown one must not keep the flush from
        // deleting the other.
        db.queueDelete(2);
        db.queueDelete(98);
        // Of six rows just the removed one is gone; the queued delete of id 2 has not reached the
        // file.
        QCOMPARE(rows(), 5);
        db.flushDeletes();
        QCOMPARE(sqlite3(m_file, QStringLiteral("SELECT id FROM requests ORDER BY id")),
                 QStringLiteral("3\n4\n5\n6"));

        // Takes ids 3 and 4, the first two still waiting. Their new state has to be flushed before
        // clearAllBut, which would otherwise find them waiting in the file and delete them with 5
        // and 6.
        for (const RecordPtr &record : db.nextWaiting(2).records)
            db.queueUpdate(record);
        db.flushUpdates();
        QCOMPARE(db.clearAllBut(DownloadDatabase::Started), Error());
        QCOMPARE(sqlite3(m_file, QStringLiteral("SELECT id, state FROM requests ORDER BY id")),
                 QStringLiteral("3|2\n4|2"));

        // A closed database has to answer with an error, not with the success a missing id gets.
        db.close();
        QCOMPARE(db.remove(3).type(), int(Error::InvalidState));
        QCOMPARE(db.clearAllBut(DownloadDatabase::Started).type(), int(Error::InvalidState));
    }

    // A driver adding 10,000 requests at a time, killed inside a transaction
    // (stopped first while its journal shows a transaction open): the next
    // open succeeds and leaves the table empty.
    // The database keeps a write-ahead log: a writer killed while it adds
    // batch after batch leaves whole batches only, and the file opens sound.
    void killedMidTransaction()
    {
        const QString wal = m_file + QStringLiteral("-wal");
        QProcess driver;
        // Starts from the full environment and adds the one variable, so the child keeps the
        // settings this program runs with.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QLatin1String(kDriverVariable), m_folder);
        driver.setProcessEnvironment(environment);
        driver.start(QCoreApplication::applicationFilePath(), QStringList());
        QVERIFY(driver.waitForStarted(20000));
        // A log with content shows that the driver has begun to write. The expression builds a new
        // QFileInfo at each try; one kept from before could answer with the size it has stored.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(wal).size() > 0, 60000);
        // Gives the driver a moment to get on with its batches, so that the kill lands while it is
        // adding.
        QTest::qWait(50);
        driver.kill(); // SIGKILL
        QVERIFY(driver.waitForFinished(20000));
        // Shows that the kill ended the driver. Had its open failed, it would have returned 2 and
        // exited normally.
        QCOMPARE(driver.exitStatus(), QProcess::CrashExit);

        DownloadDatabase db(m_folder);
        QCOMPARE(db.open(), Error());
        // Part of a batch must not be left: 0 or 20,000 rows would pass, 10,001 would not. The -1
        // of a failed count fails too, as its remainder is -1.
        const int kept = rows();
        QCOMPARE(kept % 10000, 0);
        QCOMPARE(sqlite3(m_file, QStringLiteral("PRAGMA integrity_check;")), QStringLiteral("ok"));
        QList<RecordPtr> list = requests({"/t/after"});
        QCOMPARE(db.add(list).total, Count(1, 100));
        // Compared with kept and not with a fixed number, so this checks just that the file takes
        // a new row after the kill.
        QCOMPARE(rows(), kept + 1);
    }
};

// Written out in place of QTEST_MAIN because the same executable also serves as the driver.
// killedMidTransaction starts it again with the variable set, and the choice has to be made before
// any test runs, or the child would run the tests itself.
int main(int argc, char **argv)
{
    const QByteArray driverFolder = qgetenv(kDriverVariable);
    QCoreApplication app(argc, argv);
    // An unset variable reads as empty, so a normal start goes on to the tests.
    if (!driverFolder.isEmpty())
        return driverMain(QString::fromLocal8Bit(driverFolder));
    TestRequestDb test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_requestdb.moc"
