// The sync database: its file, schema and upgrade, and the file and folder
// statements. What is on disk is read back with the sqlite3 program.
#include "foundation/timeutils.h"
#include "support/logcapture.h"
#include "sync/core/records/filestate.h"
#include "sync/core/store/msyncdatabase.h"
#include "sync/core/syncsetup.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

using MSync::MSyncFile;
using MSync::SyncFolderRecord;

namespace {

// The sqlite3 program's answer to one statement on the file ("|" between
// columns, one line a row); "sqlite3 failed" when it did not run.
QString sqlite3(const QString &file, const QString &statement)
{
    // The program runs as a separate process with a connection of its own, so it sees what is
    // committed to the file and nothing that a test's open transaction still holds. Tests rely on
    // this to tell written from pending. It has to be on the PATH.
    QProcess process;
    process.start(QStringLiteral("sqlite3"), {QStringLiteral("-batch"), file, statement});
    // False comes back both when the program could not start and when it ran past 60 seconds; a
    // failing statement shows as a non-zero exit code. The message is returned as the answer, so
    // the caller's comparison fails and prints the reason.
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        return QStringLiteral("sqlite3 failed: ")
               + QString::fromUtf8(process.readAllStandardError());
    // Trimming takes off the newline after the last row. A NULL in the last column still shows as
    // a trailing bar, as in "1|/s/A|". A statement without output gives an empty string, which
    // callers compare with QString() to learn that it ran without an error.
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// Splitting an empty string would give a list with one empty entry, so no rows is mapped to an
// empty list here.
QStringList lines(const QString &text)
{
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

// Builds a record that has no row yet; insertFile() writes the new row's id back into it, which is
// why tests keep records in non-const variables. The state is set after construction because a
// record made from a request starts as DiscoveredFileState, see fileRowsRoundTrip().
MSyncFile file(const QString &local,
               const QString &remote,
               int state = MSync::UpdatedFileState,
               const QString &checksum = QString())
{
    SyncManagerMessage::SyncFile request;
    request.localpath = local;
    request.remotepath = remote;
    request.md5 = checksum;
    MSyncFile record(request);
    record.setState(state);
    return record;
}

} // namespace

// Qt Test runs init() before each test function and each data row, so every run starts without a
// database file and row ids count from 1. The usual pattern is to open a database on m_path,
// change it through the class, then check the file with sqlite3(), which bypasses the class and
// its connection.
class TestDatabase : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        // Replacing the pointer deletes the previous run's folder with its database. The databases
        // of that run were local to its function and are gone by then.
        m_dir.reset(new QTemporaryDir);
        QVERIFY(m_dir->isValid());
        m_path = m_dir->filePath(QStringLiteral("dlsq.db"));
        // The folder S is the local root, read back as m_state->local. The tests work with its
        // path as text and do not create it, since QFileInfo gives paths for files that do not
        // exist.
        m_state = std::make_shared<MSync::syncdata>(QStringLiteral("/u/Mivra/Sync"),
                                                    m_dir->filePath(QStringLiteral("S")),
                                                    QStringLiteral("u"),
                                                    m_dir->path(),
                                                    m_path);
    }

    void newFileGetsTheWholeSchema()
    {
        // The capture has to exist before load(), because the two lines looked for below are
        // written during it.
        TestSupport::LogCapture log;
        MDao::MSyncDatabase db(m_path, m_state);
        QVERIFY(db.load());
        QCOMPARE(log.count(QStringLiteral("INFO MSDB - Creating ") + m_path), 1);
        QCOMPARE(log.count(QStringLiteral("TRACE MSDB - Loaded ") + m_path), 1);
        // Qt keeps separate bits for owner (0x7000), current user (0x0700), group (0x0070) and
        // others (0x0007). The mask leaves out the current user's bits, which repeat another
        // class. 0x6000 is then read 0x4000 plus write 0x2000 for the owner, with nothing for
        // group and others.
        QCOMPARE(int(QFileInfo(m_path).permissions() & 0x7077), 0x6000);

        // The name pattern keeps out SQLite's own tables, such as sqlite_sequence, which
        // AUTOINCREMENT brings along.
        QCOMPARE(lines(sqlite3(m_path,
                               "SELECT name FROM sqlite_master WHERE type = 'table' AND name "
                               "LIKE 'mwt%' ORDER BY name")),
                 QStringList({"mwt_blockingevents",
                              "mwt_files",
                              "mwt_folders",
                              "mwt_keptnames",
                              "mwt_mountfolders",
                              "mwt_shares"}));
        // Rows are sorted by index name while the table name is printed first, so the tables
        // alternate in the expected list. Indexes that SQLite makes for itself do not start with
        // mwt and are left out.
        QCOMPARE(lines(sqlite3(m_path,
                               "SELECT tbl_name || '.' || name FROM sqlite_master WHERE type = "
                               "'index' AND name LIKE 'mwt%' ORDER BY name")),
                 QStringList({"mwt_files.mwt_files_checksum",
                              "mwt_files.mwt_files_folderid",
                              "mwt_files.mwt_lpath_idx",
                              "mwt_folders.mwt_lpath_idx_folders",
                              "mwt_files.mwt_rpath_idx",
                              "mwt_folders.mwt_rpath_idx_folders",
                              "mwt_blockingevents.mwt_unique_event",
                              "mwt_shares.mwt_unique_shares"}));
        // The added columns carry no type.
        const QString schema = sqlite3(m_path, QStringLiteral(".schema mwt_folders"));
        // The stored text is compared to the letter. SQLite puts an added column in front of the
        // closing bracket and keeps the text before it, so the blank before the first comma is the
        // one that stood before the bracket in the older form, "mwc_relativepath )". Declaring the
        // columns differently would change this text.
        QVERIFY2(schema.contains("mwc_relativepath , mwc_state, mwc_parent, mwc_newpath)"),
                 qPrintable(schema));
        QVERIFY2(sqlite3(m_path, ".schema mwt_files")
                     .contains("mwc_revision , mwc_folderid, mwc_newpath)"),
                 qPrintable(sqlite3(m_path, ".schema mwt_files")));
        QVERIFY(db.unload());
        // Qt keeps connections in a registry for the whole process, so unload() has to remove its
        // entry and not just close the file.
        QVERIFY(!QSqlDatabase::contains(db.connectionName()));
    }

    void secondOpeningAddsNothing()
    {
        {
            // The inner block destroys the first instance before the schema is read, so the second
            // one meets a file that nobody has open.
            MDao::MSyncDatabase first(m_path, nullptr);
            QVERIFY(first.load());
            first.unload();
        }
        // The whole schema as text: a column or index added a second time, or one rebuilt with
        // other wording, would show up in the comparison at the end.
        const QString before = sqlite3(m_path, QStringLiteral(".schema"));
        TestSupport::LogCapture log;
        MDao::MSyncDatabase second(m_path, nullptr);
        QVERIFY(second.load());
        QCOMPARE(log.count(QStringLiteral("Creating")), 0);
        QCOMPARE(log.count(QStringLiteral("WARN")), 0);
        QCOMPARE(log.count(QStringLiteral("ERROR")), 0);
        // Loading again does nothing and says nothing.
        log.clear();
        QVERIFY(second.load());
        QCOMPARE(log.lines(), QStringList());
        second.unload();
        QCOMPARE(sqlite3(m_path, QStringLiteral(".schema")), before);
    }

    void olderFileIsUpgraded()
    {
        // In this older layout mwt_folders lacks mwc_state, mwc_parent and mwc_newpath, and
        // mwt_files lacks mwc_folderid and mwc_newpath. It also has indexes under other names and
        // three tables that the current schema does not use. One row in each main table shows
        // whether data survives the upgrade.
        const QString old = QStringLiteral(
            "CREATE TABLE mwt_folders (mwc_id INTEGER PRIMARY KEY ASC AUTOINCREMENT, mwc_stateid, "
            "mwc_remotepath, mwc_localpath, mwc_basepath, mwc_relativepath );"
            "CREATE TABLE mwt_files (mwc_id INTEGER PRIMARY KEY ASC AUTOINCREMENT, mwc_remotepath, "
            "mwc_remotesize INTEGER, mwc_localpath, mwc_localsize INTEGER, mwc_relativepath, "
            "mwc_created INTEGER, mwc_modified INTEGER, mwc_updated INTEGER, mwc_status, "
            "mwc_checksum, mwc_state, mwc_uuid, mwc_revision );"
            "CREATE INDEX mwt_rhash_index ON mwt_files (mwc_remotepath);"
            "CREATE INDEX mwt_lhash_index ON mwt_files (mwc_localpath);"
            "CREATE INDEX mwt_queue_index ON mwt_files (mwc_state);"
            "CREATE INDEX mwt_folder_localpathhash ON mwt_folders (mwc_localpath);"
            "CREATE INDEX mwt_folder_remotepathhash ON mwt_folders (mwc_remotepath);"
            "CREATE TABLE mwt_states (a); CREATE TABLE mwt_localevent (a);"
            "CREATE TABLE mwt_syncqueues (a);"
            "INSERT INTO mwt_folders (mwc_remotepath, mwc_localpath) VALUES ('/u/Mivra/Sync/A', "
            "'/s/A');"
            "INSERT INTO mwt_files (mwc_remotepath, mwc_localpath, mwc_state) VALUES "
            "('/u/Mivra/Sync/A/x', '/s/A/x', 'UpdatedFileState');");
        QCOMPARE(sqlite3(m_path, old), QString());

        TestSupport::LogCapture log;
        MDao::MSyncDatabase db(m_path, m_state);
        QVERIFY(db.load());
        QCOMPARE(log.count(QStringLiteral("WARN")) + log.count(QStringLiteral("ERROR")), 0);
        db.unload();

        // The superseded indexes and tables must be dropped, not left beside the new ones; the
        // count covers the eight names at once.
        QCOMPARE(sqlite3(m_path,
                         "SELECT count(*) FROM sqlite_master WHERE name IN ('mwt_rhash_index', "
                         "'mwt_lhash_index', 'mwt_queue_index', 'mwt_folder_localpathhash', "
                         "'mwt_folder_remotepathhash', 'mwt_states', 'mwt_localevent', "
                         "'mwt_syncqueues')"),
                 QStringLiteral("0"));
        // Column numbers start at 0, so the six columns of the older table are 0 to 5 and the
        // added ones begin at 6. The empty text after each bar is the missing type.
        QCOMPARE(sqlite3(m_path,
                         "SELECT name, type FROM pragma_table_info('mwt_folders') WHERE cid >= 6"),
                 QStringLiteral("mwc_state|\nmwc_parent|\nmwc_newpath|"));
        // The row keeps its id and path, and the added state is NULL, printed as nothing after the
        // last bar.
        QCOMPARE(sqlite3(m_path, "SELECT mwc_id, mwc_localpath, mwc_state FROM mwt_folders"),
                 QStringLiteral("1|/s/A|"));
        // The upgrade does not link files to folders: the folder of /s/A/x has a row, yet the
        // file's mwc_folderid stays NULL.
        QCOMPARE(sqlite3(m_path, "SELECT mwc_localpath, mwc_folderid FROM mwt_files"),
                 QStringLiteral("/s/A/x|"));
    }

    // Earlier builds recorded revision 11 for every upload, a number the
    // service never gave: the first opening makes those rows' revision
    // unknown (0), once; a revision recorded after that stays.
    void guessedRevisionsOfEarlierBuildsAreForgotten()
    {
        {
            // This opening lays down the current schema, so that the statement below only has to
            // turn the version mark back and add rows.
            MDao::MSyncDatabase made(m_path, m_state);
            QVERIFY(made.load());
            made.unload();
        }
        // Setting user_version to 0 makes the file pass for one from an earlier build, and load()
        // then runs its one-time correction. The row with revision 7 is the control: the
        // correction may touch nothing but 11.
        QCOMPARE(sqlite3(m_path,
                         "PRAGMA user_version = 0;"
                         "INSERT INTO mwt_files (mwc_remotepath, mwc_localpath, mwc_state, "
                         "mwc_revision) VALUES ('/u/Mivra/Sync/up', '/s/up', 'UpdatedFileState', 11),"
                         "('/u/Mivra/Sync/down', '/s/down', 'UpdatedFileState', 7);"),
                 QString());

        TestSupport::LogCapture log;
        {
            MDao::MSyncDatabase db(m_path, m_state);
            QVERIFY(db.load());
            QCOMPARE(db.getFileByLocalPath(QStringLiteral("/s/up")).revision(), 0);
            QCOMPARE(db.getFileByLocalPath(QStringLiteral("/s/down")).revision(), 7);
            // From here on 11 is a revision recorded after the correction. The next opening has to
            // leave it alone, which it can do only if the first one marked the file as corrected.
            MSyncFile up = db.getFileByLocalPath(QStringLiteral("/s/up"));
            up.setRevision(11);
            QVERIFY(db.updateFile(up));
            db.unload();
        }
        QCOMPARE(log.count(QStringLiteral("WARN")) + log.count(QStringLiteral("ERROR")), 0);
        MDao::MSyncDatabase again(m_path, m_state);
        QVERIFY(again.load());
        QCOMPARE(again.getFileByLocalPath(QStringLiteral("/s/up")).revision(), 11);
        again.unload();
    }

    void fileThatIsNoDatabaseIsRefusedAndKept()
    {
        const QByteArray content("These are my notes, not a database.\n");
        {
            // The block closes the file, so the text is on disk before the database opens it.
            QFile notes(m_path);
            QVERIFY(notes.open(QIODevice::WriteOnly));
            notes.write(content);
        }
        TestSupport::LogCapture log;
        MDao::MSyncDatabase db(m_path, m_state);
        // SQLite does not look at a file's content until the first statement, so the opening
        // itself works and the failure comes while the schema is set up. That is why an
        // initialising error is expected here, where missingFolderFailsToOpen() expects the
        // "Unable to open DB" line.
        QVERIFY(!db.load());
        QVERIFY(!db.isLoaded());
        QCOMPARE(log.count(
                     QStringLiteral("ERROR MSDB - Error while initializing the download cache")),
                 1);
        // A failed load() has to clean up after itself too, as the caller has nothing to unload.
        QVERIFY(!QSqlDatabase::contains(db.connectionName()));
        QFile notes(m_path);
        QVERIFY(notes.open(QIODevice::ReadOnly));
        QCOMPARE(notes.readAll(), content);
    }

    void missingFolderFailsToOpen()
    {
        TestSupport::LogCapture log;
        // SQLite creates a missing file but not missing folders, and load() does not make them
        // either, so nothing may appear at the path afterwards.
        const QString path = m_dir->filePath(QStringLiteral("no/such/dlsq.db"));
        MDao::MSyncDatabase db(path, m_state);
        QVERIFY(!db.load());
        QCOMPARE(log.count(QStringLiteral("FATAL MSDB - Unable to open DB ") + path), 1);
        QVERIFY(!QFileInfo::exists(path));
    }

    void twoInstancesInOneMillisecond()
    {
        // Made back to back until both fall into one millisecond.
        std::unique_ptr<MDao::MSyncDatabase> a;
        std::unique_ptr<MDao::MSyncDatabase> b;
        // The same time before and after means that both were made within one millisecond, the
        // case in which names taken from the clock alone would be equal. After 100 tries without
        // luck the last pair is used, and the test still checks that two instances can share a
        // file.
        for (int attempt = 0; attempt < 100; ++attempt) {
            const qint64 before = current_msecs_since_epoch();
            a = std::make_unique<MDao::MSyncDatabase>(m_path, m_state);
            b = std::make_unique<MDao::MSyncDatabase>(m_path, m_state);
            if (current_msecs_since_epoch() == before)
                break;
        }
        QVERIFY(a->connectionName() != b->connectionName());
        QCOMPARE(a->connectionName().size(), 32);
        QVERIFY(a->load());
        QVERIFY(b->load());
        MSyncFile one = file("/s/one", "/r/one");
        QVERIFY(a->insertFile(one));
        // The row written through one connection is read through the other, so a look-up may not
        // answer from something remembered per instance.
        QCOMPARE(b->getFileByLocalPath("/s/one").id(), one.id());
        b->unload();
        // With equal connection names, unloading b would have taken a's connection away as well; a
        // has to go on writing and reading.
        MSyncFile two = file("/s/two", "/r/two");
        QVERIFY(a->insertFile(two));
        QCOMPARE(a->getAllFiles().size(), 2);
        a->unload();
    }

    // The rule shown by these rows: a row holding the new record's local path gives way, while a
    // remote path held by a different row refuses the insert. The expected rows are in the form
    // id, local path, remote path.
    void insertFile_data()
    {
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("remote");
        QTest::addColumn<bool>("inserted");
        QTest::addColumn<QStringList>("rows");
        // The fixture: row 1 /s/a <-> /r/a, row 2 /s/b <-> /r/b.
        QTest::newRow("free paths")
            << "/s/c"
            << "/r/c" << true << QStringList{"1|/s/a|/r/a", "2|/s/b|/r/b", "3|/s/c|/r/c"};
        // Row 1 is removed and the record gets a new row. Its id is 3 and not 1, as AUTOINCREMENT
        // does not hand out an id again.
        QTest::newRow("taken local path: the stale row goes")
            << "/s/a"
            << "/r/new" << true << QStringList{"2|/s/b|/r/b", "3|/s/a|/r/new"};
        QTest::newRow("taken remote path: nothing changes")
            << "/s/new"
            << "/r/a" << false << QStringList{"1|/s/a|/r/a", "2|/s/b|/r/b"};
        // The local path alone would let row 1 go, but /r/b belongs to row 2 and the insert is
        // refused. Row 1 must still be there afterwards, so its removal and the insert have to
        // succeed or fail together.
        QTest::newRow("both taken by other rows: nothing changes")
            << "/s/a"
            << "/r/b" << false << QStringList{"1|/s/a|/r/a", "2|/s/b|/r/b"};
        // Row 1 holds both paths, so removing it for its local path frees the remote path as well
        // and the insert goes through.
        QTest::newRow("both taken by one row: it is replaced")
            << "/s/a"
            << "/r/a" << true << QStringList{"2|/s/b|/r/b", "3|/s/a|/r/a"};
    }

    void insertFile()
    {
        QFETCH(QString, local);
        QFETCH(QString, remote);
        QFETCH(bool, inserted);
        QFETCH(QStringList, rows);
        MDao::MSyncDatabase db(m_path, m_state);
        QVERIFY(db.load());
        MSyncFile a = file("/s/a", "/r/a");
        MSyncFile b = file("/s/b", "/r/b");
        QVERIFY(db.insertFile(a));
        QVERIFY(db.insertFile(b));
        // The expected lists name the rows by id, so the fixture's ids are checked before the case
        // itself runs.
        QCOMPARE(a.id(), 1);
        QCOMPARE(b.id(), 2);

        MSyncFile record = file(local, remote);
        QCOMPARE(db.insertFile(record), inserted);
        if (inserted)
            QCOMPARE(record.id(), 3);
        QCOMPARE(lines(sqlite3(m_path,
                               "SELECT mwc_id, mwc_localpath, mwc_remotepath FROM mwt_files ORDER "
                               "BY mwc_id")),
                 rows);
        db.unload();
    }

    void fileRowsRoundTrip()
    {
        MDao::MSyncDatabase db(m_path, m_state);
        QVERIFY(db.load());
        SyncManagerMessage::SyncFile request;
        request.localpath = QStringLiteral("/s/x.txt");
        request.remotepath = QStringLiteral("/u/Mivra/Sync/x.txt");
        // Larger than 4294967296, so a size cut down to 32 bits anywhere on the way would not
        // compare equal.
        request.size = 5000000000LL;
        request.modified = 1700000000;
        request.created = 1600000000;
        request.revision = 4;
        request.folderid = 3;
        request.md5 = QStringLiteral("0123456789abcdef0123456789abcdef");
        request.uuid = QStringLiteral("{6ba7b810-9dad-11d1-80b4-00c04fd430c8}");
        MSyncFile stored(request);
        QVERIFY(db.insertFile(stored));
        // mwc_folderid has no declared type, so SQLite keeps the kind of value it was given:
        // "integer" shows that the id was bound as a number and not as text. The state is stored
        // by name, and values that were not set are NULL, apart from mwc_updated, which is 0.
        QCOMPARE(
            sqlite3(m_path,
                    "SELECT mwc_remotesize, typeof(mwc_folderid), mwc_state, mwc_uuid, "
                    "mwc_relativepath IS NULL, mwc_updated, mwc_newpath IS NULL FROM mwt_files"),
            QStringLiteral("5000000000|integer|DiscoveredFileState|{6ba7b810-9dad-11d1-80b4-"
                           "00c04fd430c8}|1|0|1"));
        const MSyncFile read = db.getFileById(qint32(stored.id()));
        QCOMPARE(read.localPath(), stored.localPath());
        QCOMPARE(read.remoteSize(), stored.remoteSize());
        QCOMPARE(read.uuid(), stored.uuid());
        QCOMPARE(read.folderId(), 3);
        QCOMPARE(read.state(), int(MSync::DiscoveredFileState));
        QCOMPARE(db.getFileByRemotePath(stored.remotePath()).id(), stored.id());
        // The result is keyed by local path.
        QCOMPARE(db.getFilesByFolder(3).keys(), QStringList({"/s/x.txt"}));

        // A finished upload: the stored row takes the upload's facts.
        request.md5 = QStringLiteral("ffffffffffffffffffffffffffffffff");
        request.size = 12;
        // The row is found by the request's local path. It takes the MD5 and the state Updated,
        // and the request's size goes to the local size: 12 there, while the remote size stays at
        // 5000000000.
        QVERIFY(db.markUploaded(request));
        const MSyncFile uploaded = db.getFileByLocalPath(request.localpath);
        QCOMPARE(uploaded.state(), int(MSync::UpdatedFileState));
        QCOMPARE(uploaded.checksum(), request.md5);
        QCOMPARE(uploaded.localSize(), 12);
        QCOMPARE(uploaded.remoteSize(), 5000000000LL);
        QCOMPARE(db.getUpdatedFiles().size(), 1);
        // Without a row at that path there is nothing to mark, and the call reports failure
        // instead of inserting one.
        request.localpath = QStringLiteral("/s/unknown");
        QVERIFY(!db.markUploaded(request));

        // An update of a record without a row changes nothing.
        MSyncFile orphan = file("/s/o", "/r/o");
        orphan.setId(-1);
        QVERIFY(!db.updateFile(orphan));
        QVERIFY(db.deleteFile(uploaded));
        // Deleting a file that has no row any more still counts as success, unlike deleteFolder(),
        // which returns false for a missing row.
        QVERIFY(db.deleteFile(uploaded));
        QCOMPARE(db.getAllFiles().size(), 0);
        db.unload();
    }

    void namesAreKeptAsGiven()
    {
        // A name stored decomposed and the same name composed are two files.
        MDao::MSyncDatabase db(m_path, m_state);
        QVERIFY(db.load());
        const QString composed = QStringLiteral("/s/caf\u00e9");
        const QString decomposed = QStringLiteral("/s/cafe\u0301");
        MSyncFile a = file(composed, "/r/1");
        MSyncFile b = file(decomposed, "/r/2");
        QVERIFY(db.insertFile(a));
        QVERIFY(db.insertFile(b));
        QCOMPARE(db.getFileByLocalPath(decomposed).remotePath(), QStringLiteral("/r/2"));
        QCOMPARE(db.getFileByLocalPath(composed).remotePath(), QStringLiteral("/r/1"));
        // Letter case is not folded either: paths match by exact characters, and a miss gives an
        // invalid record.
        QVERIFY(!db.getFileByLocalPath(QStringLiteral("/s/CAF\u00c9")).isValid());
        db.unload();
    }

    // The long read of the confirmation goes to SQLite itself: every field
    // as the driver's row-by-row read gives it, whatever the name holds (a
    // name of ASCII only, letters outside it, a pair and a stray surrogate).
    void updatedStatesReadAsTheDriverReadsThem()
    {
        MDao::MSyncDatabase db(m_path, m_state);
        QVERIFY(db.load());
        const QStringList names = {QStringLiteral("plain.txt"),
                                   QStringLiteral("caf\u00e9"),
                                   QStringLiteral("cafe\u0301"),
                                   QString::fromUtf8("\xe6\x96\x87\xe4\xbb\xb6"),
                                   QString::fromUtf8("\xf0\x9f\x98\x80.png"),
                                   QStringLiteral("stray") + QChar(0xd800)};
        // Rows 1, 3 and 5 get a checksum in mixed case, rows 0, 2 and 4 a null one. The remote
        // path is plain ASCII in each row, so it can serve as the key below even where the local
        // name is unusual.
        for (int i = 0; i < names.size(); ++i) {
            MSyncFile row =
                file(QStringLiteral("/s/") + names.at(i),
                     QStringLiteral("/r/%1").arg(i),
                     MSync::UpdatedFileState,
                     i % 2 ? QStringLiteral("0123456789ABCDEF0123456789abcdef") : QString());
            // Each number starts from a base of its own, so two columns read in the wrong order
            // would give different values and not pass by chance. The revision starts at 1, which
            // keeps it apart from an unset 0.
            row.setLocalSize(1000 + i);
            row.setRemoteSize(5000000000LL + i);
            row.setModified(1700000000 + i);
            row.setCreated(1600000000 + i);
            row.setRevision(i + 1);
            QVERIFY(db.insertFile(row));
        }
        // A row in another state, which neither of the two reads may return.
        MSyncFile moving = file("/s/moving", "/r/moving", MSync::MovingFileState);
        QVERIFY(db.insertFile(moving));

        QHash<QString, MSyncFile> expected;
        for (const MSyncFile &row : db.getUpdatedFiles())
            expected.insert(row.remotePath(), row);
        // Six entries mean that the row in MovingFileState was left out and that no remote path
        // came twice.
        QCOMPARE(expected.size(), names.size());
        QHash<QString, MSyncFile> read;
        QVERIFY(db.readUpdatedFileStates(
            [&read](const MSyncFile &row) { read.insert(row.remotePath(), row); }));
        QCOMPARE(read.size(), expected.size());
        for (const MSyncFile &want : qAsConst(expected)) {
            // A missing key gives a default record here, so a row that was not read fails at the
            // next comparison.
            const MSyncFile got = read.value(want.remotePath());
            QCOMPARE(got.localPath(), want.localPath());
            QCOMPARE(got.localSize(), want.localSize());
            QCOMPARE(got.remoteSize(), want.remoteSize());
            QCOMPARE(got.modified(), want.modified());
            QCOMPARE(got.created(), want.created());
            QCOMPARE(got.checksum(), want.checksum());
            // Two QStrings compare equal when one is null and the other merely empty, so the
            // difference needs a check of its own.
            QCOMPARE(got.checksum().isNull(), want.checksum().isNull());
            QCOMPARE(got.state(), int(MSync::UpdatedFileState));
            QCOMPARE(got.revision(), want.revision());
        }
        db.unload();
    }

    void findUpdatedFileByChecksum_data()
    {
        QTest::addColumn<QString>("checksum");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("found");
        // The fixture: /s/a sum1 Updated, /s/b sum1 Downloading, /s/c sum2
        // Updated, /s/d sum3 Moving.
        QTest::newRow("another path") << "sum1"
                                      << "/s/x"
                                      << "/s/a";
        // /s/b has the same checksum but is still downloading, and the asked path may not be its
        // own source, so nothing is left to find.
        QTest::newRow("the asked path itself") << "sum1"
                                               << "/s/a"
                                               << "";
        QTest::newRow("only the asked path") << "sum2"
                                             << "/s/c"
                                             << "";
        QTest::newRow("another state only") << "sum3"
                                            << "/s/x"
                                            << "";
        QTest::newRow("no such checksum") << "sum4"
                                          << "/s/x"
                                          << "";
    }

    void findUpdatedFileByChecksum()
    {
        QFETCH(QString, checksum);
        QFETCH(QString, path);
        QFETCH(QString, found);
        MDao::MSyncDatabase db(m_path, m_state);
        QVERIFY(db.load());
        const QList<MSyncFile> rows = {file("/s/a", "/r/a", MSync::UpdatedFileState, "sum1"),
                                       file("/s/b", "/r/b", MSync::DownloadingFileState, "sum1"),
                                       file("/s/c", "/r/c", MSync::UpdatedFileState, "sum2"),
                                       file("/s/d", "/r/d", MSync::MovingFileState, "sum3")};
        // Each row is copied out of the const list because insertFile() writes the id into its
        // argument.
        for (MSyncFile row : rows)
            QVERIFY(db.insertFile(row));
        const MSyncFile result = db.findUpdatedFileByChecksum(checksum, path);
        QCOMPARE(result.isValid(), !found.isEmpty());
        QCOMPARE(result.localPath(), found);
        db.unload();
    }

    void foldersInsertLookUpTheirParent()
    {
        TestSupport::LogCapture log;
        MDao::MSyncDatabase db(m_path, m_state);
        QVERIFY(db.load());
        const QString root = m_state->local;
        // The root folder gets a row of its own with id 1, the id that the look-up for A has to
        // find below.
        SyncFolderRecord top(QFileInfo(root), m_state, "/u/Mivra/Sync");
        top.setParent(0);
        QVERIFY(db.insertFolder(top));
        QCOMPARE(top.id(), 1);
        // Under the root the parent is the caller's; elsewhere it is looked up.
        SyncFolderRecord underRoot(QFileInfo(root + "/U"), m_state, "/u/Mivra/Sync/U");
        underRoot.setParent(0);
        QVERIFY(db.insertFolder(underRoot));
        QCOMPARE(db.getFolderByLocalPath(root + "/U").parent(), 0);
        // U and A both lie directly in the root and both say parent 0; the records differ in the
        // base path they were made with. With the root as base the 0 is taken as given, with
        // another base the row of the containing folder is looked up, which gives 1.
        SyncFolderRecord a(QFileInfo(root + "/A"), QStringLiteral("/elsewhere"), "/u/Mivra/Sync/A");
        a.setParent(0);
        QVERIFY(db.insertFolder(a));
        QCOMPARE(db.getFolderByLocalPath(root + "/A").parent(), 1);
        QCOMPARE(log.count("ERROR MSDB - parent id is still 0 after explicit getset"), 0);
        // The containing folder "none" has no row, so the look-up ends at 0. That is logged as an
        // error, but the folder is inserted all the same.
        SyncFolderRecord orphan(QFileInfo(root + "/none/B"),
                                QStringLiteral("/elsewhere"),
                                "/u/Mivra/Sync/none/B");
        orphan.setParent(0);
        QVERIFY(db.insertFolder(orphan));
        QCOMPARE(log.count("ERROR MSDB - parent id is still 0 after explicit getset"), 1);
        // The argument is the path of the parent itself, and the answer is the id of the row at
        // that path, or 0 when there is none.
        QCOMPARE(db.getParentId(root + "/missing"), 0);

        // The same local path again updates its row.
        SyncFolderRecord again(QFileInfo(root + "/A"), m_state, "/u/Mivra/Sync/A");
        again.setState(SyncFolderRecord::Updated);
        again.setParent(1);
        QVERIFY(db.insertFolder(again));
        // The record that was passed in takes over the id of the existing row.
        QCOMPARE(again.id(), a.id());
        // max() only brings the state into the same line as the count; with a single matching row
        // it is that row's state.
        QCOMPARE(
            sqlite3(
                m_path,
                "SELECT count(*), max(mwc_state) FROM mwt_folders WHERE mwc_localpath LIKE '%/A'"),
            QStringLiteral("1|Updated"));

        // A record without a row is neither updated nor deleted.
        SyncFolderRecord missing(QFileInfo(root + "/Z"), m_state, "/u/Mivra/Sync/Z");
        missing.setId(99);
        QVERIFY(!db.updateFolder(missing));
        QVERIFY(!db.deleteFolder(missing));
        QCOMPARE(log.count("WARN MSDB - Could not delete folder that did not exist 99 "), 1);
        // The four are the root, U, A and the orphan. The second insert of A and the refused calls
        // for Z added nothing.
        QCOMPARE(db.getAllFolders().size(), 4);
        db.unload();
    }

    void instanceWithoutStateTakesTheBasePathAsRoot()
    {
        TestSupport::LogCapture log;
        MDao::MSyncDatabase db(m_path, nullptr);
        QVERIFY(db.load());
        // Without shared state the root can only come from the record: its path equals its base
        // path, so parent 0 is accepted without a look-up or an error.
        SyncFolderRecord top(QFileInfo("/s"), QStringLiteral("/s"), "/u/Mivra/Sync");
        top.setParent(0);
        QVERIFY(db.insertFolder(top));
        QCOMPARE(log.count("parent id is still 0"), 0);
        QCOMPARE(sqlite3(m_path, "SELECT mwc_parent, mwc_basepath, mwc_state FROM mwt_folders"),
                 QStringLiteral("0|/s|NotUpdated"));
        db.unload();
    }

    void renameFolderMovesTheTree()
    {
        MDao::MSyncDatabase db(m_path, m_state);
        QVERIFY(db.load());
        const QString s = m_state->local;
        // S / A / B / C, a file in each of A, B and C, and a file in S.
        QList<SyncFolderRecord> folders;
        qint64 parent = 0;
        QString local = s;
        QString remote = QStringLiteral("/u/Mivra/Sync");
        // The empty name stands for S itself. Each pass uses the id from the pass before as
        // parent, so the folders get ids 1 to 4 in a chain, and the files f.txt, fA.txt, fB.txt
        // and fC.txt get ids 1 to 4 beside them.
        for (const QString &name :
             {QString(), QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}) {
            if (!name.isEmpty()) {
                local += "/" + name;
                remote += "/" + name;
            }
            SyncFolderRecord folder(QFileInfo(local), m_state, remote);
            folder.setParent(parent);
            QVERIFY(db.insertFolder(folder));
            parent = folder.id();
            MSyncFile inside = file(local + "/f" + name + ".txt", remote + "/f" + name + ".txt");
            inside.setFolderId(folder.id());
            QVERIFY(db.insertFile(inside));
        }
        // A file moved from A into B by a rename that left A's id on its row:
        // it stays below B.
        MSyncFile misfiled = file(s + "/A/B/g.txt", "/u/Mivra/Sync/A/B/g.txt");
        misfiled.setFolderId(2);
        QVERIFY(db.insertFile(misfiled));
        QVERIFY(db.renameFolder(s + "/A", s + "/X", "/u/Mivra/Sync/X"));

        // The temporary folder has another name on each run, so its path is replaced by $S to make
        // the rows comparable.
        const QString prefix =
            QStringLiteral("SELECT mwc_id, mwc_parent, replace(mwc_localpath, '%1', '$S'), "
                           "mwc_remotepath FROM mwt_folders ORDER BY mwc_id")
                .arg(s);
        // Renaming A rewrites the start of the path in its own row and in the rows below it. Ids
        // and parents stay, as does the row of S.
        QCOMPARE(lines(sqlite3(m_path, prefix)),
                 QStringList({"1|0|$S|/u/Mivra/Sync",
                              "2|1|$S/X|/u/Mivra/Sync/X",
                              "3|2|$S/X/B|/u/Mivra/Sync/X/B",
                              "4|3|$S/X/B/C|/u/Mivra/Sync/X/B/C"}));
        // Row 5 shows why a file's new path has to come from its own old path: put together from
        // its folder id 2 and its name, it would become $S/X/g.txt and lose B.
        QCOMPARE(lines(sqlite3(m_path,
                               QStringLiteral(
                                   "SELECT mwc_id, mwc_folderid, replace(mwc_localpath, '%1', "
                                   "'$S'), mwc_remotepath FROM mwt_files ORDER BY mwc_id")
                                   .arg(s))),
                 QStringList({"1|1|$S/f.txt|/u/Mivra/Sync/f.txt",
                              "2|2|$S/X/fA.txt|/u/Mivra/Sync/X/fA.txt",
                              "3|3|$S/X/B/fB.txt|/u/Mivra/Sync/X/B/fB.txt",
                              "4|4|$S/X/B/C/fC.txt|/u/Mivra/Sync/X/B/C/fC.txt",
                              "5|2|$S/X/B/g.txt|/u/Mivra/Sync/X/B/g.txt"}));
        // After the first rename no row is left at A, so a second one has nothing to move and
        // fails.
        QVERIFY(!db.renameFolder(s + "/A", s + "/Y", "/u/Mivra/Sync/Y"));
        db.unload();
    }

    void renamedFolderKeepsTheServicesSpelling()
    {
        // Names typed partly decomposed on disk are composed at the service.
        // A folder move keeps each row's own names: the disk's spelling
        // locally, the service's at the service (a delete or change the
        // service announces must still find the row).
        MDao::MSyncDatabase db(m_path, m_state);
        QVERIFY(db.load());
        const QString s = m_state->local;
        // The first word is decomposed and the second composed. The name has 10 UTF-16 units on
        // disk and 9 once composed, so a position counted in the local path does not fit the
        // remote path.
        const QString onDisk = QStringLiteral("cafe\u0301 d\u00e9j\u00e0");
        const QString composed = onDisk.normalized(QString::NormalizationForm_C);
        SyncFolderRecord top(QFileInfo(s), m_state, "/u/Mivra/Sync");
        top.setParent(0);
        QVERIFY(db.insertFolder(top));
        SyncFolderRecord a(QFileInfo(s + "/A"), m_state, "/u/Mivra/Sync/A");
        a.setParent(top.id());
        QVERIFY(db.insertFolder(a));
        SyncFolderRecord below(QFileInfo(s + "/A/" + onDisk), m_state, "/u/Mivra/Sync/A/" + composed);
        below.setParent(a.id());
        QVERIFY(db.insertFolder(below));
        // One row the one statement moves, one in a folder below, and one
        // whose recorded remote folder is not its local one's (moved row by row).
        const QList<QPair<QString, QString>> rows = {
            {"/A/" + onDisk + ".bin", "/A/" + composed + ".bin"},
            {"/A/" + onDisk + "/" + onDisk + ".bin", "/A/" + composed + "/" + composed + ".bin"},
            {"/A/" + onDisk + " 2.bin", "/elsewhere/" + composed + " 2.bin"}};
        for (int i = 0; i < rows.size(); ++i) {
            MSyncFile row = file(s + rows.at(i).first, "/u/Mivra/Sync" + rows.at(i).second);
            // The second file belongs to the folder below A, the other two to A itself.
            row.setFolderId(i == 1 ? below.id() : a.id());
            QVERIFY(db.insertFile(row));
        }
        QVERIFY(db.renameFolder(s + "/A", s + "/X", "/u/Mivra/Sync/X"));

        QCOMPARE(db.getFolderByLocalPath(s + "/X/" + onDisk).remotePath(),
                 "/u/Mivra/Sync/X/" + composed);
        for (const QString &name : {onDisk + ".bin", onDisk + "/" + onDisk + ".bin", onDisk + " 2.bin"}) {
            const MSyncFile moved = db.getFileByLocalPath(s + "/X/" + name);
            QVERIFY2(moved.isValid(), qPrintable(name));
            // The third row was recorded under /elsewhere. After the move its remote path lies
            // under X like the others, and it still has the service's composed name.
            QCOMPARE(moved.remotePath(),
                     "/u/Mivra/Sync/X/" + name.normalized(QString::NormalizationForm_C));
        }
        db.unload();
    }

    void moveFolderTreeDropsTheRowHoldingTheTarget()
    {
        MDao::MSyncDatabase db(m_path, m_state);
        QVERIFY(db.load());
        const QString s = m_state->local;
        SyncFolderRecord a(QFileInfo(s + "/A"), m_state, "/u/Mivra/Sync/A");
        // This row has another local path but already holds the remote path that A is about to
        // take.
        SyncFolderRecord stale(QFileInfo(s + "/old"), m_state, "/u/Mivra/Sync/B");
        a.setParent(0);
        stale.setParent(0);
        QVERIFY(db.insertFolder(a));
        QVERIFY(db.insertFolder(stale));
        // Set up after the inserts, so the count below covers signals from the move alone.
        QSignalSpy invalidated(&db, &MDao::MSyncDatabase::invalidatedCache);
        // The second record has no row; it carries only the new paths.
        QVERIFY(
            db.moveFolderTree(a,
                              SyncFolderRecord(QFileInfo(s + "/B"), m_state, "/u/Mivra/Sync/B")));
        QCOMPARE(invalidated.size(), 1);
        // The signal names the dropped row by id, so that whoever remembers folders by id can
        // forget this one. A itself keeps its id under the new paths.
        QCOMPARE(invalidated.at(0).at(0).toLongLong(), stale.id());
        QCOMPARE(db.getAllFolders().size(), 1);
        QCOMPARE(db.getFolderByRemotePath("/u/Mivra/Sync/B").id(), a.id());
        db.unload();
    }

    // The two reads through the whole files table hold the page cache small
    // while they run: the cache has its own size again after each, also
    // inside an open transaction, whose writes they see.
    void fullReadsGiveTheCacheItsSizeBack()
    {
        MDao::MSyncDatabase db(m_path, m_state);
        QVERIFY(db.load());
        // cache_size belongs to a connection, so it has to be asked on the database's own
        // connection and not through the sqlite3 program. The false keeps Qt from opening a closed
        // connection just for the question.
        const auto cacheSize = [&db] {
            QSqlQuery query(QSqlDatabase::database(db.connectionName(), false));
            return query.exec(QStringLiteral("PRAGMA cache_size")) && query.next()
                       ? query.value(0).toString()
                       : QString();
        };
        const QString before = cacheSize();
        QVERIFY(!before.isEmpty());
        QVERIFY(db.beginTransaction());
        MSyncFile updatedRow = file("/s/a", "/r/a");
        QVERIFY(db.insertFile(updatedRow));
        MSyncFile moving = file("/s/m", "/r/m");
        QVERIFY(db.insertFile(moving));
        // The row was inserted as Updated and becomes a moving one here, within the open
        // transaction. The first read must therefore count 1 and not 2, and the second must find
        // the new path.
        moving.beginMove(QFileInfo("/s/n"));
        QVERIFY(db.updateFile(moving));
        int updated = 0;
        QVERIFY(db.readUpdatedFileStates([&updated](const MSyncFile &) { ++updated; }));
        QCOMPARE(updated, 1);
        QCOMPARE(cacheSize(), before);
        QList<MSyncFile> movingRows;
        QVERIFY(db.readMovingFiles(movingRows));
        QCOMPARE(movingRows.size(), 1);
        QCOMPARE(movingRows.first().newPath(), QStringLiteral("/s/n"));
        QCOMPARE(cacheSize(), before);
        // The transaction has to be still open and fit to commit after both reads.
        QVERIFY(db.endTransaction(true));
        db.unload();
    }

    void keptLookupsLeaveNoReadOpen()
    {
        // The per-file statements stay prepared between runs; a read left
        // open would hold the file's lock and block every other writer.
        MDao::MSyncDatabase db(m_path, m_state);
        QVERIFY(db.load());
        SyncFolderRecord folder(QFileInfo(m_state->local + "/A"), m_state, "/u/Mivra/Sync/A");
        folder.setParent(0);
        QVERIFY(db.insertFolder(folder));
        MSyncFile row = file("/s/a", "/r/a", MSync::UpdatedFileState, "c1");
        QVERIFY(db.insertFile(row));
        // The second round repeats the look-ups on a new connection, after the unload and load at
        // the end of the first.
        for (int round = 0; round < 2; ++round) {
            QCOMPARE(db.getFileByLocalPath("/s/a").id(), row.id());
            QCOMPARE(db.getFileByRemotePath("/r/a").id(), row.id());
            QCOMPARE(db.getFileById(row.id()).localPath(), QStringLiteral("/s/a"));
            QCOMPARE(db.findUpdatedFileByChecksum("c1", "/s/other").id(), row.id());
            QCOMPARE(db.getFolderByLocalPath(folder.localPath()).id(), folder.id());
            QCOMPARE(db.getParentId(folder.localPath()), folder.id());
            // The update comes from another process and needs the file's write lock. A look-up
            // still holding its read lock would make it fail, and the answer would be the "sqlite3
            // failed" text instead of an empty string.
            QCOMPARE(sqlite3(m_path, "UPDATE mwt_files SET mwc_checksum = 'c2'"), QString());
            // The kept statements see the other writer's change.
            QCOMPARE(db.getFileById(row.id()).checksum(), QStringLiteral("c2"));
            QVERIFY(!db.findUpdatedFileByChecksum("c1", "/s/other").isValid());
            // Puts the checksum back, as the next round searches for c1 again.
            QCOMPARE(sqlite3(m_path, "UPDATE mwt_files SET mwc_checksum = 'c1'"), QString());
            // They go with the connection and are prepared anew on the next.
            db.unload();
            QVERIFY(db.load());
        }
        db.unload();
    }

    void transactionsCommitOrRollBack()
    {
        MDao::MSyncDatabase db(m_path, m_state);
        QVERIFY(db.load());
        QVERIFY(db.beginTransaction());
        MSyncFile kept = file("/s/kept", "/r/kept");
        QVERIFY(db.insertFile(kept));
        QVERIFY(db.endTransaction(true));
        QVERIFY(db.beginTransaction());
        MSyncFile dropped = file("/s/dropped", "/r/dropped");
        // The insert itself succeeds; what takes the row away is ending the transaction with
        // false.
        QVERIFY(db.insertFile(dropped));
        QVERIFY(db.endTransaction(false));
        QCOMPARE(sqlite3(m_path, "SELECT mwc_localpath FROM mwt_files"), QStringLiteral("/s/kept"));
        db.unload();
        // Unloaded, statements fail and reads come back empty.
        QCOMPARE(db.getAllFiles().size(), 0);
        MSyncFile late = file("/s/late", "/r/late");
        QVERIFY(!db.insertFile(late));
    }

    void nestedTransactionsAndTurnBatches()
    {
        MDao::MSyncDatabase db(m_path, m_state);
        QVERIFY(db.load());
        const QString count = QStringLiteral("SELECT count(*) FROM mwt_files");
        // An inner transaction's rollback undoes its own writes only, and
        // nothing is on disk before the outermost one ends.
        QVERIFY(db.beginTransaction());
        MSyncFile outer = file("/s/outer", "/r/outer");
        QVERIFY(db.insertFile(outer));
        QVERIFY(db.beginTransaction());
        MSyncFile inner = file("/s/inner", "/r/inner");
        QVERIFY(db.insertFile(inner));
        QVERIFY(db.endTransaction(false));
        // The outer row is still pending in db's connection, so the separate process counts none.
        // The inner rollback must not have ended the outer transaction.
        QCOMPARE(sqlite3(m_path, count), QStringLiteral("0"));
        QVERIFY(db.endTransaction(true));
        QCOMPARE(sqlite3(m_path, "SELECT mwc_localpath FROM mwt_files"), QStringLiteral("/s/outer"));

        // A turn's batch, with a transaction of its own inside, is on disk
        // once the event loop turned.
        db.batchThisTurn();
        MSyncFile batched = file("/s/batched", "/r/batched");
        QVERIFY(db.insertFile(batched));
        QVERIFY(db.beginTransaction());
        MSyncFile within = file("/s/within", "/r/within");
        QVERIFY(db.insertFile(within));
        QVERIFY(db.endTransaction(true));
        // The inner transaction's commit ends only its own level. Waiting for the sqlite3 process
        // does not run this thread's event loop, so the batch is still open and the file holds
        // just the row "outer".
        QCOMPARE(sqlite3(m_path, count), QStringLiteral("1"));
        // The waiting macro runs the event loop between its tries, which lets the batch commit.
        // The three rows are outer, batched and within.
        QTRY_COMPARE_WITH_TIMEOUT(sqlite3(m_path, count), QStringLiteral("3"), 30000);
        // A batch left open is committed by the unload.
        db.batchThisTurn();
        // No event loop runs between this insert and the unload, so it is the unload that has to
        // write the row, making four.
        MSyncFile last = file("/s/last", "/r/last");
        QVERIFY(db.insertFile(last));
        db.unload();
        QCOMPARE(sqlite3(m_path, count), QStringLiteral("4"));
    }

    void journalIsKeptPrivateAndRollsBackAKilledWriter()
    {
        const QString journal = m_path + QStringLiteral("-journal");
        const QString count = QStringLiteral("SELECT count(*) FROM mwt_files");
        MDao::MSyncDatabase db(m_path, m_state);
        QVERIFY(db.load());
        QVERIFY(db.beginTransaction());
        for (int i = 0; i < 200; ++i) {
            // The long names spread the 200 rows over many pages, about 80000 characters in local
            // paths alone, so the killed writer below cannot keep its changes in a tiny cache.
            MSyncFile row = file(QStringLiteral("/s/%1").arg(i) + QString(400, QLatin1Char('n')),
                                 QStringLiteral("/r/%1").arg(i));
            QVERIFY(db.insertFile(row));
        }
        QVERIFY(db.endTransaction(true));
        MSyncFile last = file("/s/last", "/r/last");
        QVERIFY(db.insertFile(last));
        // Kept between transactions as the user's own file, and cleared by
        // the commit: another opening finds nothing to roll back.
        QVERIFY(QFile::exists(journal));
        QCOMPARE(int(QFileInfo(journal).permissions() & 0x7077), 0x6000);
        QCOMPARE(sqlite3(m_path, count), QStringLiteral("201"));

        // A writer killed within its transaction, after it wrote into the
        // file, leaves the journal hot: the next read rolls its writes back.
        QProcess writer;
        // Started without a statement, the program reads its input and stays alive with the
        // transaction open, because the input is not closed.
        writer.start(QStringLiteral("sqlite3"), {QStringLiteral("-batch"), m_path});
        QVERIFY(writer.waitForStarted());
        // With room for two pages, SQLite has to write changed pages into the file before any
        // commit. Without that the kill would leave nothing to roll back. The SELECT prints its
        // word after the DELETE is done, which tells the test when to kill.
        writer.write("PRAGMA journal_mode=PERSIST; PRAGMA cache_size=2; BEGIN; "
                     "DELETE FROM mwt_files; SELECT 'deleted';\n");
        // Output may arrive in pieces, so it is collected over the tries until the word is
        // complete.
        QByteArray said;
        QTRY_VERIFY_WITH_TIMEOUT((said += writer.readAllStandardOutput()).contains("deleted"),
                                 30000);
        writer.kill();
        QVERIFY(writer.waitForFinished(30000));
        // This read through the database's own connection finds the journal left behind and
        // restores the 200 rows and the last one.
        QCOMPARE(db.getAllFiles().size(), 201);

        // The kept journal goes with the connection.
        QVERIFY(db.unload());
        QVERIFY(!QFile::exists(journal));
        // The count from a separate process shows that the rows were restored in the file itself
        // and do not depend on the journal that has just gone.
        QCOMPARE(sqlite3(m_path, count), QStringLiteral("201"));
    }

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_path;
    // Shared with the databases and folder records that a test makes from it; tests that pass
    // nullptr instead show what works without it.
    std::shared_ptr<MSync::syncdata> m_state;
};

// A core application without a GUI is enough: the SQL driver plugin, the processes and the event
// loop that ends a turn's batch need no more.
QTEST_GUILESS_MAIN(TestDatabase)
#include "tst_database.moc"
