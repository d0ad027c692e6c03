// c.db: its schema, its rows as the crash reporter reads and writes them, and
// its failures.
#include "errors/crashdatabase.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

using Crashreporter::CrashDatabase;
using Crashreporter::ReportFile;

namespace {

// A row as the reporter makes one: no file on disk is needed.
ReportFile entry(const QString &path, quint32 time, int kind = ReportFile::LogFile)
{
    // The kind defaults to a log file, and known, attempts and checksum keep the defaults of
    // ReportFile. The fixed size of 1234 is not arbitrary to the tests: updateOfNoRow() expects it
    // inside an error message.
    ReportFile file;
    file.kind = kind;
    file.path = path;
    file.time = time;
    file.size = 1234;
    file.valid = true;
    return file;
}

// The statements that made table c and its indexes, by name.
QHash<QString, QString> schema()
{
    // Goes through the connection named "cdb", the one CrashDatabase registers with Qt, so open()
    // must have succeeded before this is called. Filtering on tbl_name rather than name brings in
    // the indexes along with the table.
    QHash<QString, QString> statements;
    QSqlQuery query(QSqlDatabase::database(QStringLiteral("cdb")));
    query.exec(QStringLiteral("SELECT name, sql FROM sqlite_master WHERE tbl_name = 'c'"));
    while (query.next())
        statements.insert(query.value(0).toString(), query.value(1).toString());
    return statements;
}

} // namespace

// The tests share no files, but the connection "cdb" is registered by name for the whole process,
// so a test that left it open would hand its database to the next one.
class CrashDatabaseTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void createsTheSchema();
    void keepsAnExistingTable();
    void rowsRoundTrip_data();
    void rowsRoundTrip();
    void secondInsertFails();
    void updateOfNoRow();
    void unopenableFile();
    void closedConnection();

private:
    // Replaced in init(), which also deletes the folder of the test before, with its c.db.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void CrashDatabaseTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void CrashDatabaseTest::cleanup()
{
    // Closing belongs here and not at the end of the tests, because a failing QCOMPARE returns
    // from the test function at once. The object is made just for this call: the connection is
    // found by its name and does not depend on the object a test used.
    CrashDatabase(m_dir->path()).close();
}

void CrashDatabaseTest::createsTheSchema()
{
    CrashDatabase db(m_dir->path());
    QCOMPARE(db.path(), m_dir->path() + QStringLiteral("/c.db"));
    QCOMPARE(db.open().type(), Error::NoError);
    const QHash<QString, QString> made = schema();
    // AUTOINCREMENT makes SQLite add its own table sqlite_sequence, but that has another tbl_name
    // and so does not count here.
    QCOMPARE(made.size(), 3); // the table and its two indexes
    QCOMPARE(made.value(QStringLiteral("c")),
             QStringLiteral("CREATE TABLE c (id INTEGER PRIMARY KEY ASC AUTOINCREMENT,type "
                            "integer, time integer, size integer, attempts integer, checksum "
                            "string, path string, known )"));
    QCOMPARE(made.value(QStringLiteral("unique_file_path_time")),
             QStringLiteral("CREATE UNIQUE INDEX unique_file_path_time on c (path,time)"));
    QCOMPARE(made.value(QStringLiteral("file_path_idx")),
             QStringLiteral("CREATE INDEX file_path_idx on c (path)"));
    // The file holds the user's paths: the user's alone.
    QCOMPARE(QFile::permissions(db.path()) & 0x0077, QFileDevice::Permissions());

    // Opened again, it is the same database.
    QCOMPARE(db.insert(entry(QStringLiteral("/a.log"), 7)).type(), Error::NoError);
    // The second open() comes without a close() before it. It must succeed, and the row inserted
    // above must still be there.
    QCOMPARE(db.open().type(), Error::NoError);
    QCOMPARE(db.list().first.size(), 1);
}

void CrashDatabaseTest::keepsAnExistingTable()
{
    {
        // The inner scope matters: the query and the QSqlDatabase handle have to be destroyed
        // before removeDatabase(), or Qt warns that the connection is still in use.
        QSqlDatabase older =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("older"));
        older.setDatabaseName(m_dir->path() + QStringLiteral("/c.db"));
        QVERIFY(older.open());
        QSqlQuery query(older);
        QVERIFY(query.exec(QStringLiteral("CREATE TABLE c (path string, time integer)")));
        QVERIFY(query.exec(QStringLiteral("INSERT INTO c VALUES ('/old.log', 42)")));
        older.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("older"));

    CrashDatabase db(m_dir->path());
    QCOMPARE(db.open().type(), Error::NoError);
    const QHash<QString, QString> made = schema();
    // Neither the missing columns nor the two indexes are added to a table that is already there.
    QCOMPARE(made.keys(), QStringList{QStringLiteral("c")});
    QCOMPARE(made.value(QStringLiteral("c")),
             QStringLiteral("CREATE TABLE c (path string, time integer)"));
    // Columns the table lacks leave their fields at the defaults.
    const auto rows = db.list();
    QCOMPARE(rows.second.type(), Error::NoError);
    QCOMPARE(rows.first.size(), 1);
    const ReportFile row = rows.first.first();
    QCOMPARE(row.path, QStringLiteral("/old.log"));
    QCOMPARE(row.time, quint32(42));
    QCOMPARE(row.kind, 0);
    QCOMPARE(row.attempts, 0);
    // The table has no column for this, so list() marks the rows it reads as valid by itself.
    QVERIFY(row.valid);
}

void CrashDatabaseTest::rowsRoundTrip_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("plain") << "/home/u/.local/state/M/log/app.log";
    // Pasted into a statement, this path would end the string literal and drop the table. It comes
    // back unchanged only if it is bound as a value or escaped.
    QTest::newRow("quotes and semicolons") << "/home/u/it's \"a\"; DROP TABLE c; --.log";
    // The accent is a code point of its own after the e. QCOMPARE compares code units, so a path
    // normalised to the single composed letter would fail.
    QTest::newRow("decomposed accent") << QString::fromUtf8("/home/u/cafe\xcc\x81.log");
}

void CrashDatabaseTest::rowsRoundTrip()
{
    QFETCH(QString, path);
    CrashDatabase db(m_dir->path());
    QCOMPARE(db.open().type(), Error::NoError);
    // 4000000000 is above 2147483647, the largest signed 32-bit number, yet fits quint32. The size
    // of 5000000000 below does not fit 32 bits at all. A column read back through too narrow a
    // type would show in either.
    ReportFile file = entry(path, 4000000000u, ReportFile::Database);
    file.size = 5000000000LL;
    QVERIFY(!db.contains(file));
    QCOMPARE(db.insert(file).type(), Error::NoError);
    QVERIFY(db.contains(file));
    // One second later is a different key: a row is matched by path and time together.
    QVERIFY(!db.contains(entry(path, 4000000001u)));

    file.known = true;
    file.attempts = 3;
    file.checksum = QStringLiteral("0123456789abcdef0123456789abcdef");
    // Path and time are unchanged and select the row, while known, attempts and checksum carry the
    // new values.
    QCOMPARE(db.update(file).type(), Error::NoError);

    const auto rows = db.list();
    QCOMPARE(rows.second.type(), Error::NoError);
    QCOMPARE(rows.first.size(), 1);
    const ReportFile row = rows.first.first();
    QCOMPARE(row.path, path);
    QCOMPARE(row.time, 4000000000u);
    QCOMPARE(row.kind, int(ReportFile::Database));
    QCOMPARE(row.size, 5000000000LL);
    QCOMPARE(row.attempts, 3);
    QVERIFY(row.known);
    QVERIFY(row.valid);
    QVERIFY(row.copyPath.isEmpty());
    QVERIFY(row.checksum.isEmpty()); // written, never read back

    // Asks the table directly, since list() leaves the checksum empty and could not show that
    // update() stored it.
    QSqlQuery stored(QSqlDatabase::database(QStringLiteral("cdb")));
    QVERIFY(stored.exec(QStringLiteral("SELECT checksum FROM c")) && stored.next());
    QCOMPARE(stored.value(0).toString(), file.checksum);
}

void CrashDatabaseTest::secondInsertFails()
{
    CrashDatabase db(m_dir->path());
    QCOMPARE(db.open().type(), Error::NoError);
    const ReportFile file = entry(QStringLiteral("/a.log"), 10);
    QCOMPARE(db.insert(file).type(), Error::NoError);
    // The same path and time again break the unique index on (path,time), and the failure comes
    // back as an error instead of replacing the row.
    const Error again = db.insert(file);
    QCOMPARE(again.type(), Error::DatabaseError);
    QVERIFY2(again.toString().startsWith(QLatin1String("Error adding ")),
             qPrintable(again.toString()));
    // Another detection time is another row.
    QCOMPARE(db.insert(entry(QStringLiteral("/a.log"), 11)).type(), Error::NoError);
    QCOMPARE(db.list().first.size(), 2);
}

void CrashDatabaseTest::updateOfNoRow()
{
    CrashDatabase db(m_dir->path());
    QCOMPARE(db.open().type(), Error::NoError);
    QCOMPARE(db.insert(entry(QStringLiteral("/a.log"), 10)).type(), Error::NoError);
    // The row has time 10 and the update asks for 11, so the statement runs but changes nothing.
    // That counts as an error too, and its text ends with the path, time and size of the file
    // given.
    const Error error = db.update(entry(QStringLiteral("/a.log"), 11));
    QCOMPARE(error.type(), Error::DatabaseError);
    QCOMPARE(error.toString(), QStringLiteral("No rows updated /a.log 11 1234"));
    // The row with time 10 was not touched in place of the one asked for.
    QCOMPARE(db.list().first.first().attempts, 0);
}

void CrashDatabaseTest::unopenableFile()
{
    // The data folder is a file: nothing can be made inside it.
    const QString notAFolder = m_dir->path() + QStringLiteral("/file");
    // It only has to exist as a regular file: SQLite then cannot create c.db below it.
    QFile blocker(notAFolder);
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    CrashDatabase db(notAFolder);
    const Error error = db.open();
    QCOMPARE(error.type(), Error::DatabaseError);
    QCOMPARE(error.toString(), QStringLiteral("Unable to open database %1/c.db").arg(notAFolder));
    // Every statement then fails rather than reading nothing.
    const auto rows = db.list();
    QCOMPARE(rows.second.type(), Error::DatabaseError);
    QVERIFY(rows.second.toString().startsWith(QLatin1String("Error h ")));
    QCOMPARE(db.insert(entry(QStringLiteral("/a.log"), 1)).type(), Error::DatabaseError);
    QCOMPARE(db.update(entry(QStringLiteral("/a.log"), 1)).type(), Error::DatabaseError);
    // contains() has no error to return, so a failed query looks the same to its caller as a row
    // that is not there.
    QVERIFY(!db.contains(entry(QStringLiteral("/a.log"), 1)));
}

void CrashDatabaseTest::closedConnection()
{
    CrashDatabase db(m_dir->path());
    QCOMPARE(db.open().type(), Error::NoError);
    QVERIFY(QSqlDatabase::contains(QStringLiteral("cdb")));
    db.close();
    // close() also takes the connection out of Qt's registry, so looking it up by name finds
    // nothing until open() is called again.
    QVERIFY(!QSqlDatabase::contains(QStringLiteral("cdb")));
    // Using the object after close() is allowed and gives an error with the same opening words as
    // a refused duplicate.
    const Error error = db.insert(entry(QStringLiteral("/a.log"), 1));
    QVERIFY2(error.toString().startsWith(QLatin1String("Error adding ")),
             qPrintable(error.toString()));
}

QTEST_GUILESS_MAIN(CrashDatabaseTest)
#include "tst_crashdatabase.moc"
