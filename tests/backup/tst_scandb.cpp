/*
 * Checks the scan database from both sides: the tests call Scan::Database and then read the file
 * with the separate sqlite3 program, so a wrong answer cannot hide behind the class's own reading
 * code. Most tests open a new file through init, fill it with the rows of kTree and compare text
 * dumps from before and after a call. The operations test does this from a table of small
 * functions, each with its expected answer and changed rows. Other tests cover the opening of
 * damaged files, failing statements, closed databases and the resets for one backup folder.
 */
#include "backup/scan/scandatabase.h"
#include "managers/messages/scanmanagermessage.h"
#include "managers/tasks/scandb.h"
#include "support/logcapture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

using Scan::Database;
using TestSupport::LogCapture;

namespace {

// Runs SQL with the sqlite3 program on the file; its output, one row a
// line, columns split by one space. Without waiting for the disk, as the
// client writes.
QString sqlite(const QString &file, const QString &sql)
{
    QProcess process;
    process.start(QStringLiteral("sqlite3"),
                  {QStringLiteral("-batch"),
                   QStringLiteral("-separator"),
                   QStringLiteral(" "),
                   QStringLiteral("-cmd"),
                   QStringLiteral("PRAGMA synchronous=OFF;"),
                   file,
                   sql});
    // A program that cannot be started also makes waitForFinished return false, so a missing
    // sqlite3 ends here as well as a timeout or an SQL error.
    if (!process.waitForFinished(30000) || process.exitCode() != 0) {
        qWarning() << "sqlite3 failed:" << process.readAllStandardError();
        // A marker instead of an empty string, so that a failed call cannot pass for a query
        // without rows.
        return QStringLiteral("<sqlite3 failed>");
    }
    // Trimming drops the newline after the last row, so a single value compares directly with its
    // text.
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

QString schemaNames(const QString &file, const QString &type)
{
    // The names come sorted from SQL and are joined by spaces, so a whole schema compares as one
    // string whatever order the tables were made in.
    return sqlite(file,
                  QStringLiteral("SELECT name FROM sqlite_master WHERE type='%1' ORDER BY name;")
                      .arg(type))
        .replace(QLatin1Char('\n'), QLatin1Char(' '));
}

// SQLite adds sqlite_sequence itself as soon as a table uses autoincrement, so it belongs to the
// expected names although no statement here creates it.
const QString kTables =
    QStringLiteral("files folders mount_folders mountpoint_status sqlite_sequence");
// The explicitly created indexes only. The ones SQLite makes for UNIQUE columns are appended where
// the comparison is done.
const QString kIndexes = QStringLiteral("files_parent_index folder_parent_index folder_path_index");

// A file with three of the tables and none of the explicit indexes. It lacks mount_folders, yet
// init must accept it and add what is missing, not set it aside.
const QString kCreateTables = QStringLiteral(
    "CREATE TABLE folders (id integer primary key autoincrement, path text UNIQUE, state integer, "
    "parent integer, mountpoint integer, checksum varchar(20));"
    "CREATE TABLE files (id integer primary key autoincrement, path text UNIQUE, parent integer, "
    "size integer, modified integer, created integer, checksum varchar(16), state integer, "
    "mountpoint integer);"
    "CREATE TABLE mountpoint_status (id integer primary key autoincrement, mountpoint integer, "
    "date integer, files integer, folders integer, other integer, bytes integer);");

// Backup folder 1: /m with a/b below it and a removed folder; backup
// folder 2: /n. Files in every state the operations care about.
const QString kTree = QStringLiteral(
    "INSERT INTO folders(id, path, state, parent, mountpoint, checksum) VALUES"
    " (1, '/m', 6, 0, 1, 'aa'), (2, '/m/a', 6, 1, 1, 'bb'), (3, '/m/a/b', 6, 2, 1, 'cc'),"
    " (4, '/m/gone', 2, 1, 1, 'dd'), (5, '/n', 6, 0, 2, 'ee');"
    "INSERT INTO files(id, path, parent, size, modified, created, checksum, state, mountpoint)"
    " VALUES (1, '/m/f1', 1, 10, 100, 90, 'c1', 6, 1), (2, '/m/a/f2', 2, 20, 100, 90, NULL, 1, 1),"
    " (3, '/m/a/b/f3', 3, 30, 100, 90, 'c3', 5, 1), (4, '/m/a/b/f4', 3, 40, 100, 90, 'c4', 7, 1),"
    " (5, '/m/gone/f5', 4, 50, 100, 90, 'c5', 2, 1), (6, '/n/g1', 5, 60, 100, 90, NULL, 1, 2),"
    " (7, '/n/g2', 5, 70, 100, 90, 'c7', 5, 2);");

// Every row as a line: "D id path state parent mountpoint checksum" for
// folders, "F id path state parent size modified created checksum" for files.
QStringList dump(const QString &file)
{
    // quote() keeps the stored types apart: a missing checksum prints as NULL, an empty one as '',
    // text in quotes and a blob as X'..'. The fields are split by spaces, so the paths in the
    // tests must not contain any.
    return sqlite(file,
                  QStringLiteral("SELECT 'D', id, path, state, parent, mountpoint, "
                                 "quote(checksum) FROM folders ORDER BY id;"
                                 "SELECT 'F', id, path, state, parent, size, modified, created, "
                                 "quote(checksum) FROM files ORDER BY id;"))
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Keeps the order of the first list. Each dump line holds its table letter and row id, so two rows
// cannot give the same line and be mistaken for each other.
QStringList minus(const QStringList &a, const QStringList &b)
{
    QStringList out;
    for (const QString &line : a)
        if (!b.contains(line))
            out.append(line);
    return out;
}

using Operation = std::function<QString(Database &)>;

// Ids keep the order in which the database returned them, so a comparison with this text also
// checks that order.
QString summaryText(const Database::RemovalSummary &s)
{
    QStringList ids;
    for (int id : s.pendingIds)
        ids.append(QString::number(id));
    return QStringLiteral("pending [%1] %2 %3 removed %4 %5")
        .arg(ids.join(QLatin1Char(',')))
        .arg(s.pendingCount)
        .arg(s.pendingBytes)
        .arg(s.removedCount)
        .arg(s.removedBytes);
}

// Writes one "id:state" pair per record, for example "2:1 3:5", in the order of the answer.
QString fileRecordsText(const QList<std::shared_ptr<Database::FilesTableRecord>> &records)
{
    QStringList out;
    for (const auto &r : records)
        out.append(QStringLiteral("%1:%2").arg(r->id).arg(r->state));
    return out.join(QLatin1Char(' '));
}

QString folderRecordsText(const QList<std::shared_ptr<Database::FoldersTableRecord>> &records)
{
    QStringList out;
    for (const auto &r : records)
        out.append(QStringLiteral("%1:%2").arg(r->id).arg(r->state));
    return out.join(QLatin1Char(' '));
}

} // namespace

// Makes the function type usable as a test data column. The macro has to stand at global scope,
// hence after the end of the unnamed namespace.
Q_DECLARE_METATYPE(Operation)

class TestScanDatabase : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs init before and cleanup after each test function, and once for every data row,
    // so each row starts with its own directory.
    void init();
    void cleanup();

    // First: the digest reset and VACUUM run once per process.
    void resetOncePerProcess();
    void opening_data();
    void opening();
    void initAfterUninitialize();
    void execQueryFiveAttempts();
    void operations_data();
    void operations();
    void purgeFailureKeepsJournal();
    void operationsOnClosedDatabase();
    void resetErrorFolders();
    void resetUnpersistedStops();
    void resetUnpersistedKeepsOtherFolders();
    void digestReadsBackAsItsText();
    void checksumFoundByTaskLookup();

private:
    std::unique_ptr<Database> makeDatabase();

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_path;
    // Read through the callback given to the database, so a test can switch it after the database
    // was made.
    bool m_stopping = false;
};

void TestScanDatabase::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // The db directory is not created here; init of the database has to make it.
    m_path = m_dir->filePath(QStringLiteral("db/sm.db"));
    // One test object serves all tests, so a value set by an earlier one would still be there.
    m_stopping = false;
}

void TestScanDatabase::cleanup()
{
    m_dir.reset();
}

std::unique_ptr<Database> TestScanDatabase::makeDatabase()
{
    // The callback reads the member at each call and does not copy it. It holds this object's
    // pointer, so a database must not outlive the test object.
    return std::make_unique<Database>(m_path, [this] { return m_stopping; });
}

void TestScanDatabase::resetOncePerProcess()
{
    // Captures across both instances, because the counts below are about the whole process and not
    // one database.
    LogCapture log;
    {
        // The block ends this instance, so the second one really opens an existing file.
        auto db = makeDatabase();
        QVERIFY(db->init());
    }
    sqlite(m_path, kTree);
    {
        auto db = makeDatabase();
        QVERIFY(db->init());
        QVERIFY(db->init()); // already initialized: nothing runs again
    }
    // Three calls of init leave one reset and one vacuum. "Initialized Ok" appears twice, once per
    // instance, since the repeated call on the second one returns without logging it.
    QCOMPARE(log.count(QStringLiteral("TRACE SCANDB - Reset query ran in")), 1);
    QCOMPARE(log.count(QStringLiteral("TRACE SCANDB - Performed sqlite vacuum on ") + m_path), 1);
    QCOMPARE(log.count(QStringLiteral("TRACE SCANDB - Initialized Ok")), 2);
    // The second instance found the tree with its digests and kept them.
    QCOMPARE(sqlite(m_path, QStringLiteral("SELECT count(*) FROM folders WHERE checksum != '';")),
             QStringLiteral("5"));
}

// Starting files and what init makes of them.
void TestScanDatabase::opening_data()
{
    QTest::addColumn<QString>("start"); // SQL for sqlite3, or a marker
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("rows");      // SELECT count(*) FROM files afterwards
    QTest::addColumn<QString>("oldTables"); // tables of "sm.db.old", or "none"

    QTest::newRow("no file") << "" << true << "0"
                             << "none";
    // Left by a program killed before it made the tables.
    QTest::newRow("an empty file") << "<empty>" << true << "0"
                                   << "none";
    // Left by a program killed inside the transaction that makes the
    // tables: once SQLite rolls its journal back, pages but no entry.
    QTest::newRow("a database without tables")
        << QStringLiteral("CREATE TABLE t (x integer); DROP TABLE t;") << true << "0"
        << "none";
    // The row is the proof that the file was kept: a file set aside would be replaced by one with
    // 0 rows.
    QTest::newRow("three tables without indexes")
        << kCreateTables + QStringLiteral("INSERT INTO files(path, state) VALUES ('/m/x', 6);")
        << true << "1"
        << "none";
    // The needed tables are there, but an unknown one is too, which is enough to set the file
    // aside. Its row therefore counts only in the old file.
    QTest::newRow("an extra table")
        << kCreateTables
               + QStringLiteral("CREATE TABLE other (id integer);"
                                "INSERT INTO files(path, state) VALUES ('/m/x', 6);")
        << true << "0"
        << "files folders mountpoint_status other sqlite_sequence";
    QTest::newRow("a table missing")
        << QStringLiteral("CREATE TABLE files (id integer primary key autoincrement, path text);")
        << true << "0"
        << "files sqlite_sequence";
    // The markers in angle brackets are handled by the test itself and not sent to sqlite3. Here
    // the old file is compared by its bytes, because it has no tables to list.
    QTest::newRow("no database") << "<text>" << true << "0"
                                 << "<text>";
    QTest::newRow("a folder") << "<folder>" << false << "<sqlite3 failed>"
                              << "none";
}

void TestScanDatabase::opening()
{
    QFETCH(QString, start);
    QFETCH(bool, ok);
    QFETCH(QString, rows);
    QFETCH(QString, oldTables);

    // The starting file is written before init runs, so its directory has to exist already.
    QVERIFY(QDir().mkpath(QFileInfo(m_path).absolutePath()));
    const QByteArray notADatabase = "these are not the pages of a database\n";
    if (start == QLatin1String("<text>")) {
        QFile file(m_path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(notADatabase);
    } else if (start == QLatin1String("<empty>")) {
        QFile file(m_path);
        // Opening for writing creates the file with length 0, and it closes at the end of the
        // block.
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else if (start == QLatin1String("<folder>")) {
        QVERIFY(QDir().mkpath(m_path));
    } else if (!start.isEmpty()) {
        // For "no file" the start text is empty and none of the branches runs, so init meets a
        // missing path.
        sqlite(m_path, start);
    }

    LogCapture log;
    {
        auto db = makeDatabase();
        QCOMPARE(db->init(), ok);
        QCOMPARE(db->isInitialized(), ok);
    }
    QCOMPARE(log.count(ok ? QStringLiteral("TRACE SCANDB - Initialized Ok")
                          : QStringLiteral("TRACE SCANDB - Initialized Error")),
             1);
    if (!ok) {
        // A directory at the path makes init fail, and it must not be renamed or removed to make
        // room.
        QVERIFY(QFileInfo(m_path).isDir()); // nothing was removed
        return;
    }
    // The schema must be complete whichever way the file came about: created, completed or
    // replaced.
    QCOMPARE(schemaNames(m_path, QStringLiteral("table")), kTables);
    QCOMPARE(schemaNames(m_path, QStringLiteral("index")),
             kIndexes
                 + QStringLiteral(" sqlite_autoindex_files_1 sqlite_autoindex_folders_1 "
                                  "sqlite_autoindex_mount_folders_1"));
    QCOMPARE(sqlite(m_path, QStringLiteral("SELECT count(*) FROM files;")), rows);
    // Masks the two read bits and expects neither: group and others must not be able to read the
    // paths and checksums of the user's files.
    QCOMPARE(QFileInfo(m_path).permissions() & (QFile::ReadOther | QFile::ReadGroup),
             QFile::Permissions());

    const QString old = m_path + QStringLiteral(".old");
    if (oldTables == QLatin1String("none")) {
        QVERIFY(!QFile::exists(old));
    } else if (oldTables == QLatin1String("<text>")) {
        QFile file(old);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Set aside means moved unchanged, so the content has to match byte for byte.
        QCOMPARE(file.readAll(), notADatabase);
    } else {
        QCOMPARE(schemaNames(old, QStringLiteral("table")), oldTables);
    }
}

// init checks the tables again after uninitialize; meanwhile every
// operation answers its empty value.
void TestScanDatabase::initAfterUninitialize()
{
    auto db = makeDatabase();
    QVERIFY(db->init());
    sqlite(m_path, kTree);
    QCOMPARE(db->folderId(QStringLiteral("/m/a")), 2);
    // The file insert's statement, kept from here on, goes with the
    // connection.
    auto record = std::make_shared<Database::FilesTableRecord>();
    record->path = QStringLiteral("/m/before");
    // The insert is made here for its side effect: it leaves a prepared statement that belongs to
    // the first connection.
    QVERIFY(db->insertFile(record) > 0);

    db->uninitialize();
    QVERIFY(!db->isInitialized());
    QVERIFY(!db->database().isValid());
    record->path = QStringLiteral("/m/new");
    QCOMPARE(db->insertFile(record), -1);
    QCOMPARE(db->folderId(QStringLiteral("/m/a")), -1);
    // A missing record comes back as an object with id -1 and not as a null pointer, so callers
    // can read the id without a check.
    QCOMPARE(db->file(1)->id, -1);
    QVERIFY(db->files(-1, true).isEmpty());

    // Someone drops a table meanwhile: the next init sets the file aside.
    db->database().close();
    sqlite(m_path, QStringLiteral("DROP TABLE mountpoint_status;"));
    QVERIFY(db->init());
    // The file lacked mountpoint_status, so it was replaced: the five folders are in the .old file
    // and the new one has none.
    QCOMPARE(schemaNames(m_path, QStringLiteral("table")), kTables);
    QCOMPARE(sqlite(m_path, QStringLiteral("SELECT count(*) FROM folders;")), QStringLiteral("0"));
    QCOMPARE(sqlite(m_path + QStringLiteral(".old"),
                    QStringLiteral("SELECT count(*) FROM folders;")),
             QStringLiteral("5"));
    // A new connection, a new statement: the insert lands in the new file.
    record->path = QStringLiteral("/m/after");
    // Numbering starts again in the new file, so id 1 shows that the row did not go to the old
    // one, where 7 files and /m/before already took numbers.
    QCOMPARE(db->insertFile(record), 1);
    // The test never sets a state on the record, so Added comes from insertFile.
    QCOMPARE(sqlite(m_path, QStringLiteral("SELECT path, state FROM files;")),
             QStringLiteral("/m/after %1").arg(int(ScanManagerMessage::Added)));

    // Closed for good with the statement kept: no descriptor of the file
    // stays open behind the closed connection.
    db.reset();
    // The links under /proc show resolved paths, so the name has to be resolved too in case the
    // temporary directory is reached through a link.
    const QString dbFile = QFileInfo(m_path).canonicalFilePath();
    for (const QFileInfo &fd : QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::System))
        QVERIFY2(fd.symLinkTarget() != dbFile, qPrintable(fd.filePath()));
}

void TestScanDatabase::execQueryFiveAttempts()
{
    auto db = makeDatabase();
    LogCapture log;
    // A query on a connection that is not valid. execQuery must refuse it before the first
    // attempt, so not even an error line is logged.
    QSqlQuery unopened(db->database());
    QVERIFY(!db->execQuery(unopened)); // not initialized: not executed at all
    QCOMPARE(log.count(QStringLiteral("Error running query")), 0);

    QVERIFY(db->init());
    sqlite(m_path, kTree);
    QSqlQuery query(db->database());
    QVERIFY(query.prepare(QStringLiteral("INSERT INTO folders (path, state) VALUES (:path, 1)")));
    // kTree already holds /m/a and the column is UNIQUE, so each attempt fails in the same way.
    query.bindValue(QStringLiteral(":path"), QStringLiteral("/m/a"));
    log.clear();
    QVERIFY(!db->execQuery(query));
    const QStringList lines = log.matching(QStringLiteral("Error running query"));
    // One line per attempt: execQuery runs the statement five times and then answers false.
    QCOMPARE(lines.size(), 5);
    for (const QString &line : lines) {
        // The logged statement has the bound value in place of :path, without quotes, so the line
        // shows which row failed.
        QVERIFY2(line.startsWith(QLatin1String("WARN SCANDB - Error running query : INSERT INTO "
                                               "folders (path, state) VALUES (/m/a, 1) : ")),
                 qPrintable(line));
        QVERIFY2(line.contains(QLatin1String("UNIQUE constraint failed: folders.path")),
                 qPrintable(line));
    }
}

// Each row runs one operation on the tree and names what the operation
// answered and every row line that changed (lines of dump: new or changed
// rows as they read afterwards, then "-" and the lines that are gone).
void TestScanDatabase::operations_data()
{
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QStringList>("changed");

    // Size 5 and times 200 and 190 differ from everything in kTree, so they show in a dump whether
    // the values of the record were stored.
    const auto file = [](const QString &path, qint32 parent, int mountpoint) {
        auto record = std::make_shared<Database::FilesTableRecord>();
        record->path = path;
        record->parent = parent;
        record->size = 5;
        record->modified = 200;
        record->created = 190;
        record->mountpoint = mountpoint;
        return record;
    };

    // The helper is captured by copy because the operation runs after this function has returned.
    // The tree ends at file 7, so the new row gets id 8.
    QTest::newRow("insertFile new") << Operation([=](Database &db) {
        return QString::number(db.insertFile(file(QStringLiteral("/m/new"), 1, 1)));
    }) << "8" << QStringList{"F 8 /m/new 1 1 5 200 190 NULL"};
    // The existing row is marked 5 and answers its old id. Its size and times become 0 and its
    // parent stays 3: the record's 5, 200, 190 and parent 1 are not taken over, and the checksum
    // is kept.
    QTest::newRow("insertFile of an existing path") << Operation([=](Database &db) {
        return QString::number(db.insertFile(file(QStringLiteral("/m/a/b/f3"), 1, 1)));
    }) << "3" << QStringList{"F 3 /m/a/b/f3 5 3 0 0 0 'c3'"};
    // The row was in state 1 and becomes 5 as well, so a missing checksum makes no difference to
    // the outcome.
    QTest::newRow("insertFile of an existing path without checksum")
        << Operation([=](Database &db) {
               return QString::number(db.insertFile(file(QStringLiteral("/m/a/f2"), 1, 1)));
           })
        << "2" << QStringList{"F 2 /m/a/f2 5 2 0 0 0 NULL"};
    // Unlike insertFile, this takes over the parent and backup folder of the record and sets state
    // 1, while the id stays 3. The checksum goes in as a blob: the characters 0, f, 1, e are the
    // bytes 30, 66, 31, 65.
    QTest::newRow("insertFolder of an existing path") << Operation([](Database &db) {
        auto record = std::make_shared<Database::FoldersTableRecord>();
        record->path = QStringLiteral("/m/a/b");
        record->parent = 5;
        record->mountpoint = 2;
        record->checksum = "0f1e";
        return QString::number(db.insertFolder(record));
    }) << "3" << QStringList{"D 3 /m/a/b 1 5 2 X'30663165'"};
    // An id of -1 means all folders, across both backup folders. File 5 is in state 2 and drops
    // out.
    QTest::newRow("files of all folders without Removed")
        << Operation([](Database &db) { return fileRecordsText(db.files(-1, false)); })
        << "1:6 2:1 3:5 4:7 6:1 7:5" << QStringList();
    QTest::newRow("files of all folders with Removed")
        << Operation([](Database &db) { return fileRecordsText(db.files(-1, true)); })
        << "1:6 2:1 3:5 4:7 5:2 6:1 7:5" << QStringList();
    QTest::newRow("files of /m/gone without Removed")
        << Operation([](Database &db) { return fileRecordsText(db.files(4, false)); }) << ""
        << QStringList();
    QTest::newRow("files of /m/gone with Removed")
        << Operation([](Database &db) { return fileRecordsText(db.files(4, true)); }) << "5:2"
        << QStringList();
    // Direct children only: folder 3 lies below folder 2 and is not listed.
    QTest::newRow("folders below /m without Removed")
        << Operation([](Database &db) { return folderRecordsText(db.folders(1, false)); }) << "2:6"
        << QStringList();
    QTest::newRow("folders below /m with Removed")
        << Operation([](Database &db) { return folderRecordsText(db.folders(1, true)); })
        << "2:6 4:2" << QStringList();
    QTest::newRow("all folders without Removed")
        << Operation([](Database &db) { return folderRecordsText(db.folders(-1, false)); })
        << "1:6 2:6 3:6 5:6" << QStringList();
    // Files 2 and 3 were in states 1 and 5, so they are pending with 20 + 30 = 50 bytes. They
    // count among the removed files as well: 10 + 20 + 30 + 40 = 100 bytes. Folder 4 and its file
    // were already in state 2, so they are neither counted nor changed.
    QTest::newRow("removeFolder of a three-level tree")
        << Operation([](Database &db) { return summaryText(db.removeFolder(1)); })
        << "pending [2,3] 2 50 removed 4 100"
        << QStringList{"D 1 /m 2 0 1 'aa'",
                       "D 2 /m/a 2 1 1 'bb'",
                       "D 3 /m/a/b 2 2 1 'cc'",
                       "F 1 /m/f1 2 1 10 100 90 'c1'",
                       "F 2 /m/a/f2 2 2 20 100 90 NULL",
                       "F 3 /m/a/b/f3 2 3 30 100 90 'c3'",
                       "F 4 /m/a/b/f4 2 3 40 100 90 'c4'"};
    // The second call finds everything in state 2 and answers zeros, so a caller that adds up the
    // summaries does not count a file twice.
    QTest::newRow("removeFolder twice") << Operation([](Database &db) {
        db.removeFolder(2);
        return summaryText(db.removeFolder(2));
    }) << "pending [] 0 0 removed 0 0"
                                        << QStringList{"D 2 /m/a 2 1 1 'bb'",
                                                       "D 3 /m/a/b 2 2 1 'cc'",
                                                       "F 2 /m/a/f2 2 2 20 100 90 NULL",
                                                       "F 3 /m/a/b/f3 2 3 30 100 90 'c3'",
                                                       "F 4 /m/a/b/f4 2 3 40 100 90 'c4'"};
    // The former states are not remembered: files 2, 3 and 4 had 1, 5 and 7 and all come back as
    // 6. The folders had 6 before, so they match their old lines and do not appear.
    QTest::newRow("restoreFolder after removeFolder")
        << Operation([](Database &db) {
               db.removeFolder(2);
               db.restoreFolder(2);
               return QString();
           })
        << ""
        << QStringList{"F 2 /m/a/f2 6 2 20 100 90 NULL",
                       "F 3 /m/a/b/f3 6 3 30 100 90 'c3'",
                       "F 4 /m/a/b/f4 6 3 40 100 90 'c4'"};
    QTest::newRow("restoreFolder of a removed folder") << Operation([](Database &db) {
        db.restoreFolder(4);
        return QString();
    }) << "" << QStringList{"D 4 /m/gone 6 1 1 'dd'", "F 5 /m/gone/f5 6 4 50 100 90 'c5'"};
    // Unlike removeFolder, which marks rows, this deletes them, whatever their state, down to the
    // deepest folder.
    QTest::newRow("purgeFolder") << Operation([](Database &db) {
        db.purgeFolder(2);
        return QString();
    }) << ""
                                 << QStringList{"-",
                                                "D 2 /m/a 6 1 1 'bb'",
                                                "D 3 /m/a/b 6 2 1 'cc'",
                                                "F 2 /m/a/f2 1 2 20 100 90 NULL",
                                                "F 3 /m/a/b/f3 5 3 30 100 90 'c3'",
                                                "F 4 /m/a/b/f4 7 3 40 100 90 'c4'"};
    // The parent's checksum is emptied together with the file's, so the folder no longer matches a
    // digest computed from its content. Its state stays 6.
    QTest::newRow("resetFile") << Operation([](Database &db) {
        const Error error = db.resetFile(QStringLiteral("/m/a/b/f3"));
        return QStringLiteral("%1 %2").arg(error.type()).arg(error.toString());
    }) << "0 Great success?" << QStringList{"D 3 /m/a/b 6 2 1 ''", "F 3 /m/a/b/f3 7 3 0 100 90 ''"};
    // The parent is looked up through the file's row, so an unknown path fails before anything is
    // written.
    QTest::newRow("resetFile of an unknown path") << Operation([](Database &db) {
        const Error error = db.resetFile(QStringLiteral("/m/unknown"));
        return QStringLiteral("%1 %2").arg(error.type()).arg(error.toString());
    }) << "30 Could not find parent of file to reset"
                                                  << QStringList();
    QTest::newRow("fileByPath with its parent") << Operation([](Database &db) {
        const Database::FileRow row = db.fileByPath(QStringLiteral("/m/a/b/f4"), 3);
        return QStringLiteral("%1 %2 %3 %4 %5 %6 %7")
            .arg(row.id)
            .arg(row.path)
            .arg(row.size)
            .arg(row.modified)
            .arg(row.created)
            .arg(row.checksum)
            .arg(row.state);
    }) << "4 /m/a/b/f4 40 100 90 c4 7" << QStringList();
    // The parent is part of the condition: the path exists, but under folder 3, so asking with
    // folder 2 finds nothing.
    QTest::newRow("fileByPath with another parent") << Operation([](Database &db) {
        return QString::number(db.fileByPath(QStringLiteral("/m/a/b/f4"), 2).id);
    }) << "-1" << QStringList();
    // Found and missing entries are mixed on purpose. A missing folder answers -1 by path, an
    // empty path by id, and a record with id -1 from folder().
    QTest::newRow("look-ups") << Operation([](Database &db) {
        const auto byPath = db.folder(QStringLiteral("/m/a"));
        const auto byId = db.folder(3);
        const auto missing = db.folder(99);
        const auto row = db.file(3);
        return QStringLiteral("%1 %2 %3 %4|%5 %6 %7|%8|%9 %10 %11 %12 %13")
            .arg(db.folderId(QStringLiteral("/m/a/b")))
            .arg(db.folderPath(4))
            .arg(db.folderId(QStringLiteral("/nowhere")))
            .arg(db.folderPath(99).isEmpty())
            .arg(byPath->id)
            .arg(QString::fromLatin1(byPath->checksum))
            .arg(byId->path)
            .arg(missing->id)
            .arg(row->id)
            .arg(row->path)
            .arg(row->size)
            .arg(row->checksum)
            .arg(row->mountpoint);
    }) << "3 /m/gone -1 1|2 bb /m/a/b|-1|3 /m/a/b/f3 30 c3 1"
                              << QStringList();
    // Each call touches another row, so all of them can be checked in one dump. The flag of
    // setFilePersisted and setFolderPersisted chooses 7 over 6. The arguments of updateFileTimes
    // are id, size, created and modified, while the dump prints modified first: 61 101 91.
    QTest::newRow("row changes") << Operation([](Database &db) {
        auto cancel = db.file(2);
        cancel->state = 3;
        db.cancelFileUpload(cancel);
        db.removeFile(1);
        db.setFilePersisted(3, QStringLiteral("new3"), false);
        db.setFilePersisted(7, QStringLiteral("new7"), true);
        db.updateFileTimes(6, 61, 91, 101);
        db.deleteFileRow(5);
        db.setFolderPersisted(2, true);
        db.updateFolderChecksum("beef", 5);
        return QString();
    }) << ""
                                 << QStringList{"D 2 /m/a 7 1 1 'bb'",
                                                "D 5 /n 5 0 2 X'62656566'",
                                                "F 1 /m/f1 2 1 10 100 90 'c1'",
                                                "F 2 /m/a/f2 3 2 20 100 90 NULL",
                                                "F 3 /m/a/b/f3 6 3 30 100 90 'new3'",
                                                "F 6 /n/g1 1 5 61 101 91 NULL",
                                                "F 7 /n/g2 7 5 70 100 90 'new7'",
                                                "-",
                                                "F 5 /m/gone/f5 2 4 50 100 90 'c5'"};
    // The argument order differs between the calls: the removal reverts take the old state and
    // then the new one, the update reverts begin with the new state and name the old one later.
    // Swapped numbers would compile and match the wrong rows. Files 6 and 7 are in states 1 and 5
    // too, but belong to backup folder 2 and stay.
    QTest::newRow("revert pending work of backup folder 1")
        << Operation([](Database &db) {
               db.deletePendingAdditions(1, 1);
               db.revertPendingRemovals(2, 6, 1);
               db.revertPendingUpdates(6, -1, 5, 1);
               db.revertPendingFolderRemovals(2, 6, 1);
               db.revertPendingFolderUpdates(6, QByteArray(), 5, 1);
               return QString();
           })
        << ""
        << QStringList{"D 4 /m/gone 6 1 1 'dd'",
                       "F 3 /m/a/b/f3 6 3 -1 100 90 'c3'",
                       "F 5 /m/gone/f5 6 4 50 100 90 'c5'",
                       "-",
                       "F 2 /m/a/f2 1 2 20 100 90 NULL"};
    // kTree has no folder in state 5, so updateFolderChecksum makes one first. The null byte array
    // is stored as NULL and reads back as an empty checksum.
    QTest::newRow("revert pending folder updates") << Operation([](Database &db) {
        db.updateFolderChecksum("1234", 2);
        db.revertPendingFolderUpdates(6, QByteArray(), 5, 1);
        return QString::fromLatin1(db.folder(2)->checksum);
    }) << "" << QStringList{"D 2 /m/a 6 1 1 NULL"};
    QTest::newRow("delete all rows of backup folder 2")
        << Operation([](Database &db) {
               db.deleteFilesOfMountpoint(2);
               db.deleteFoldersOfMountpoint(2);
               return QString();
           })
        << ""
        << QStringList{"-",
                       "D 5 /n 6 0 2 'ee'",
                       "F 6 /n/g1 1 5 60 100 90 NULL",
                       "F 7 /n/g2 5 5 70 100 90 'c7'"};
}

void TestScanDatabase::operations()
{
    QFETCH(Operation, operation);
    QFETCH(QString, result);
    QFETCH(QStringList, changed);

    auto db = makeDatabase();
    QVERIFY(db->init());
    sqlite(m_path, kTree);
    const QStringList before = dump(m_path);
    // Five folders and seven files. A failed sqlite3 call would otherwise give two equal, useless
    // dumps.
    QCOMPARE(before.size(), 12);

    QCOMPARE(operation(*db), result);

    const QStringList after = dump(m_path);
    QStringList actual = minus(after, before);
    const QStringList gone = minus(before, after);
    // A changed row shows its new line only; a deleted row shows after "-".
    QStringList goneRows;
    for (const QString &line : gone) {
        // The first two fields, such as "F 5", identify a row whatever its other values. If that
        // key is still in the new dump, the row was changed and not deleted.
        const QString key = line.section(QLatin1Char(' '), 0, 1);
        bool stillThere = false;
        for (const QString &now : after)
            stillThere = stillThere || now.section(QLatin1Char(' '), 0, 1) == key;
        if (!stillThere)
            goneRows.append(line);
    }
    // The dash is added only when rows were deleted, so a case without deletions lists nothing but
    // its changed lines.
    if (!goneRows.isEmpty())
        actual << QStringLiteral("-") << goneRows;
    QCOMPARE(actual, changed);
}

// A folder row that cannot be deleted: the purge goes on with the others,
// deepest first, and leaves an empty folder journal next to the database.
void TestScanDatabase::purgeFailureKeepsJournal()
{
    auto db = makeDatabase();
    QVERIFY(db->init());
    // The first trigger makes the deletion of folder 3 fail. The second notes each folder that was
    // deleted, which gives the order that the tables alone no longer show. Both are added after
    // init, so the extra table does not get the file set aside.
    sqlite(m_path,
           kTree
               + QStringLiteral("CREATE TABLE purged (id integer);"
                                "CREATE TRIGGER held BEFORE DELETE ON folders WHEN old.id = 3"
                                " BEGIN SELECT RAISE(ABORT, 'held'); END;"
                                "CREATE TRIGGER order_kept AFTER DELETE ON folders"
                                " BEGIN INSERT INTO purged VALUES (old.id); END;"));
    LogCapture log;
    db->purgeFolder(1);

    // Folder 3 is missing because its deletion failed. Its parent 2 is deleted all the same, and
    // the root comes last.
    QCOMPARE(sqlite(m_path, QStringLiteral("SELECT id FROM purged ORDER BY rowid;"))
                 .replace(QLatin1Char('\n'), QLatin1Char(' ')),
             QStringLiteral("4 2 1"));
    // Folder 3 survives without its files 3 and 4 and without its parent: the failure holds back
    // that one row and nothing else.
    QCOMPARE(dump(m_path),
             (QStringList{"D 3 /m/a/b 6 2 1 'cc'",
                          "D 5 /n 6 0 2 'ee'",
                          "F 6 /n/g1 1 5 60 100 90 NULL",
                          "F 7 /n/g2 5 5 70 100 90 'c7'"}));
    QCOMPARE(log.count(QStringLiteral("ERROR SCANDB - Error running removeFolder : held")), 1);

    const QStringList journals =
        QDir(QFileInfo(m_path).absolutePath())
            .entryList({QStringLiteral("folder-journal-*.mdb")}, QDir::Files);
    QCOMPARE(journals.size(), 1);
    const QString journal = QFileInfo(m_path).absolutePath() + QLatin1Char('/') + journals.first();
    // The journal is kept as a trace of the failure, but there is nothing in it.
    QCOMPARE(QFileInfo(journal).size(), 0);
    QCOMPARE(log.count(QStringLiteral("ERROR SCANDB - Folder journal preserved at: ") + journal),
             1);
}

void TestScanDatabase::operationsOnClosedDatabase()
{
    auto db = makeDatabase(); // never initialized
    const Error error = db->resetFile(QStringLiteral("/m/f1"));
    QCOMPARE(int(error.type()), int(Error::DatabaseError));
    QCOMPARE(error.toString(), QStringLiteral("Not open"));

    // The capture starts after resetFile, so the two lines counted below belong to removeFolder
    // and restoreFolder.
    LogCapture log;
    QCOMPARE(summaryText(db->removeFolder(1)), QStringLiteral("pending [] 0 0 removed 0 0"));
    db->restoreFolder(1);
    QCOMPARE(log.count(QStringLiteral("ERROR SCANDB - Database is not open!")), 2);
    QCOMPARE(db->insertFolder(std::make_shared<Database::FoldersTableRecord>()), -1);
    QCOMPARE(db->folder(1)->id, -1);
    QCOMPARE(db->fileByPath(QStringLiteral("/m/f1")).id, -1);
    // Neither the constructor nor an operation on a closed database may create the file; that is
    // left to init.
    QVERIFY(!QFile::exists(m_path));
}

void TestScanDatabase::resetErrorFolders()
{
    auto db = makeDatabase();
    QVERIFY(db->init());
    sqlite(m_path, kTree);
    const QStringList before = dump(m_path);
    LogCapture log;

    db->resetErrorFolders(2); // no PersistedError files there
    QCOMPARE(dump(m_path), before);
    QCOMPARE(log.count(QStringLiteral("TRACE SCANDB - Mountpoint: 2 sane in ")), 1);

    // File 4 is in state 7 and lies in folder 3, so that folder is marked 7 too and keeps its
    // checksum. The folders above it stay at 6.
    db->resetErrorFolders(1);
    QCOMPARE(minus(dump(m_path), before), QStringList{"D 3 /m/a/b 7 2 1 'cc'"});
    QCOMPARE(log.count(QStringLiteral("INFO SCANDB - ")), 1);
}

void TestScanDatabase::resetUnpersistedStops()
{
    auto db = makeDatabase();
    QVERIFY(db->init());
    sqlite(m_path, kTree);
    const QStringList before = dump(m_path);
    LogCapture log;
    // Set after init, so it is the reset that sees the request to stop.
    m_stopping = true;
    db->resetUnpersisted(1);
    QCOMPARE(dump(m_path), before);
    // Not one log line: the reset gives up before it reports or changes anything.
    QCOMPARE(log.lines(), QStringList());
}

// Backup folder 1 is reset; folder 2's rows (Added and Updated) may be in
// the middle of their own uploads and stay, and 1's Removed rows stay
// Removed, as does the removed folder.
void TestScanDatabase::resetUnpersistedKeepsOtherFolders()
{
    auto db = makeDatabase();
    QVERIFY(db->init());
    sqlite(m_path, kTree);
    const QStringList before = dump(m_path);
    LogCapture log;
    db->resetUnpersisted(1);
    // Files 2 and 3 go from 1 and 5 to 7, and so do the folders 2 and 3 that hold them. Folder 1
    // directly holds only file 1, which is in state 6, so it stays.
    QCOMPARE(minus(dump(m_path), before),
             (QStringList{"D 2 /m/a 7 1 1 'bb'",
                          "D 3 /m/a/b 7 2 1 'cc'",
                          "F 2 /m/a/f2 7 2 20 100 90 NULL",
                          "F 3 /m/a/b/f3 7 3 30 100 90 'c3'"}));
    // Three files although two lines changed: file 4 is already in state 7, so it is counted but
    // its row reads the same afterwards.
    QCOMPARE(log.count(QStringLiteral("TRACE SCANDB - Found 2 folders 3 files to reset in ")), 1);
    QCOMPARE(log.count(
                 QStringLiteral("INFO SCANDB - Reset mp: 1 folders: 2 files: 3 to initial in ")),
             1);

    log.clear();
    // No row belongs to backup folder 3, so there is nothing to reset and a different line is
    // logged.
    db->resetUnpersisted(3);
    QCOMPARE(log.count(QStringLiteral("DEBUG SCANDB - mp: 3 sane in ")), 1);
}

// The digest is stored as the bytes of its hex text and reads back as that
// text, so an unchanged folder compares equal with a fresh digest.
void TestScanDatabase::digestReadsBackAsItsText()
{
    auto db = makeDatabase();
    QVERIFY(db->init());
    const QByteArray digest = QByteArrayLiteral("9e107d9d372bb6826bd81d3542a419d6");
    auto record = std::make_shared<Database::FoldersTableRecord>();
    record->path = QStringLiteral("/m");
    record->parent = 0;
    record->mountpoint = 1;
    record->checksum = digest;
    const int id = db->insertFolder(record);
    QCOMPARE(id, 1);
    // By path, by id and as a list are three separate ways to read a record, and each has to give
    // back the same bytes.
    QCOMPARE(db->folder(QStringLiteral("/m"))->checksum, digest);
    QCOMPARE(db->folder(id)->checksum, digest);
    QCOMPARE(db->folders(-1, true).first()->checksum, digest);
    // The cast shows the stored bytes as characters. It gives the 32 hex digits themselves, so the
    // digest was not converted to its 16 raw bytes.
    QCOMPARE(sqlite(m_path,
                    QStringLiteral(
                        "SELECT typeof(checksum), CAST(checksum AS TEXT) FROM folders;")),
             QStringLiteral("blob ") + QString::fromLatin1(digest));
}

// The server task managers open the same file read-only on a connection of
// their own and find a file by the checksum that an upload stored.
void TestScanDatabase::checksumFoundByTaskLookup()
{
    auto db = makeDatabase();
    QVERIFY(db->init());
    auto record = std::make_shared<Database::FilesTableRecord>();
    record->path = QStringLiteral("/m/photo.jpg");
    record->parent = 1;
    record->mountpoint = 1;
    const int id = db->insertFile(record);
    // No folder row exists for parent 1, and the insert still succeeds, so callers have to make
    // sure themselves that the parent is there.
    QVERIFY(id > 0);
    const QString md5 = QStringLiteral("d41d8cd98f00b204e9800998ecf8427e");
    db->setFilePersisted(id, md5, false);

    {
        // Opened while the first connection is still open, so the checksum must be visible to a
        // second reader right after setFilePersisted returns.
        scandb lookup(m_path);
        QVERIFY(lookup.open());
        QCOMPARE(lookup.lookup_checksum(md5), qMakePair(QStringLiteral("scan"), record->path));
        QCOMPARE(lookup.lookup_checksum(QStringLiteral("00000000000000000000000000000000")),
                 (QPair<QString, QString>()));
    }
    // The checksum is compared with a text literal. SQLite does not treat text and a blob as
    // equal, so a file's checksum has to be stored as text, unlike the digest of a folder.
    QCOMPARE(sqlite(m_path,
                    QStringLiteral("SELECT path, state FROM files WHERE checksum = '%1';")
                        .arg(md5)),
             QStringLiteral("/m/photo.jpg 6"));
}

QTEST_GUILESS_MAIN(TestScanDatabase)
#include "tst_scandb.moc"
