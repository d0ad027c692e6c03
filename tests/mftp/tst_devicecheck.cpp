// The device-check file list: its parse, the store's memory and database
// modes, its temporary file, against the test service.
#include "foundation/settings/mwsettings.h"
#include "maintenancefixture.h"
#include "mftp/request/launch.h"
#include "mftp/tasks/maintenancetasks.h"

#include <QFile>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>
#include <QThread>

using namespace TestSupport;

namespace {

// Fills confirm-file stores, either directly with made-up entries or by running the list task
// against a handler or a stored file list, and checks where the entries end up. A store starts in
// memory, with a pending list and lookups by path and by checksum; once its predicate returns true
// for the count, it writes the pending entries as one batch to an SQLite file and empties all
// three. What reached the file is read back over a separate connection, so rows not yet written do
// not count. A last flush() is needed to bring a partial batch into the file.
const QString ListPath = QStringLiteral("/opin/devicecheck/testuser/getMountPointFileList/PC/M");

// The rows of a confirm-file database, read through a connection of our own.
int rowCount(const QString &path)
{
    // Stays -1 if the file cannot be opened or has no files table, which keeps such a failure
    // apart from an empty table with 0 rows.
    int rows = -1;
    // Qt keeps connections in one table by name, and adding a name again replaces the older
    // connection, so each call takes a fresh one.
    const QString name = QStringLiteral("reader-") + Mftp::random_connection_name();
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        // Read-only, so that a missing file is an error here and is not created by the look at it.
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (db.open()) {
            QSqlQuery query(db);
            if (query.exec(QStringLiteral("SELECT COUNT(*) FROM files")) && query.next())
                rows = query.value(0).toInt();
        }
        db.close();
    }
    // Must follow the inner scope: the QSqlDatabase and the query have to be gone before the
    // connection is removed, or Qt warns that it is still in use.
    QSqlDatabase::removeDatabase(name);
    return rows;
}

// Path, checksum and size all follow from the number: entry(7) is /f7 with checksum c7 and size 7.
// Passing a checksum makes two entries collide in the checksum lookup while their paths still
// differ.
std::shared_ptr<Mftp::ConfirmFile> entry(int i, const QString &checksum = QString())
{
    auto file = std::make_shared<Mftp::ConfirmFile>();
    file->path = QStringLiteral("/f%1").arg(i);
    file->checksum = checksum.isEmpty() ? QStringLiteral("c%1").arg(i) : checksum;
    file->size = i;
    return file;
}

QString fileXml(const QString &path,
                const QString &md5,
                const QString &size,
                const QString &deleted = QStringLiteral("0"))
{
    // The three-argument arg() replaces in one pass, so a percent sign in a path is not taken for
    // a placeholder. Nothing is escaped: the values must not contain XML markup characters.
    QString xml =
        QStringLiteral("<File deleted=\"%1\"><path>%2</path><md5>%3</md5>").arg(deleted, path, md5);
    // A null size leaves the element out altogether, while an empty but non-null one would write
    // an empty element.
    if (!size.isNull())
        xml += QStringLiteral("<size>%1</size>").arg(size);
    return xml + QStringLiteral("</File>");
}

std::shared_ptr<Mftp::BackupConfirmData> folderPcM()
{
    return std::make_shared<Mftp::BackupConfirmData>(
        Mftp::BackupConfirmData{QStringLiteral("PC"), QStringLiteral("M")});
}

} // namespace

class DeviceCheckTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(m.start()); }
    void init() { m.reset(); }

    void parse_data();
    void parse();
    void duplicateChecksumsKeepTheFirst();
    void switchesToTheDatabaseAtCount101();
    void everyEntryInTheFileAfterTheReply();
    void leftoverFileAtThePath();
    void fileGoneWithTheLastHolder();
    void failingOpenStaysInMemoryTriedOnce();
    void failedWriteIsReported();
    void storesOnTwoThreads();
    void failedRequestLeavesTheStoreEmpty();

private:
    MaintenanceFixture m;
};

void DeviceCheckTest::parse_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<QStringList>("paths");
    QTest::addColumn<QList<qint64>>("sizes");
    QTest::addColumn<QList<bool>>("deleted");

    QTest::newRow("no entry") << "<files></files>" << QStringList{} << QList<qint64>{}
                              << QList<bool>{};
    QTest::newRow("one entry") << "<files>" + fileXml("/a", "m1", "12") + "</files>"
                               << QStringList{"/a"} << QList<qint64>{12} << QList<bool>{false};
    // A missing size element gives -1, whereas one that is present but not a number gives 0 in the
    // next row; the two must stay distinguishable.
    QTest::newRow("missing size") << "<files>" + fileXml("/a", "m1", QString()) + "</files>"
                                  << QStringList{"/a"} << QList<qint64>{-1} << QList<bool>{false};
    QTest::newRow("size not a number")
        << "<files>" + fileXml("/a", "m1", "x") + "</files>" << QStringList{"/a"}
        << QList<qint64>{0} << QList<bool>{false};
    // The flag is read as a number: 3 counts as deleted, while -1 and text that is no number do
    // not.
    QTest::newRow("deleted 3") << "<files>" + fileXml("/a", "m1", "1", "3") + "</files>"
                               << QStringList{"/a"} << QList<qint64>{1} << QList<bool>{true};
    QTest::newRow("deleted -1") << "<files>" + fileXml("/a", "m1", "1", "-1") + "</files>"
                                << QStringList{"/a"} << QList<qint64>{1} << QList<bool>{false};
    QTest::newRow("deleted x") << "<files>" + fileXml("/a", "m1", "1", "x") + "</files>"
                               << QStringList{"/a"} << QList<qint64>{1} << QList<bool>{false};
    // The lower-case file element is passed over without an error, so the list is empty but the
    // request succeeds.
    QTest::newRow("element names are case-sensitive")
        << "<files><file><path>/a</path></file></files>" << QStringList{} << QList<qint64>{}
        << QList<bool>{};
    // Two whole entries followed by a third that breaks off inside its path. The first two must be
    // in the store, the third must not.
    QTest::newRow("cut-off body") << "<files>" + fileXml("/a", "m1", "1") + fileXml("/b", "m2", "2")
                                         + "<File deleted=\"0\"><path>/c</pa"
                                  << QStringList{"/a", "/b"} << QList<qint64>{1, 2}
                                  << QList<bool>{false, false};
}

void DeviceCheckTest::parse()
{
    QFETCH(QString, body);
    QFETCH(QStringList, paths);
    QFETCH(QList<qint64>, sizes);
    QFETCH(QList<bool>, deleted);
    const QByteArray bytes = body.toUtf8();
    m.service().setHandler("GET", ListPath, [bytes](const RecordedRequest &) {
        return Reply::ok(bytes);
    });
    auto ended = m.run<Mftp::GetBackupConfirmInfoTask>(folderPcM(), &m.manager);
    QCOMPARE(ended.finishedSignals, 1);
    // A cut-off list fails; its store keeps what was read.
    const bool cut = QByteArray(QTest::currentDataTag()) == "cut-off body";
    QCOMPARE(ended->requestError().type(), cut ? Error::XmlError : Error::NoError);
    const std::shared_ptr<Mftp::ConfirmfileStore> store = ended->result();
    QCOMPARE(store->count(), paths.size());
    QCOMPARE(int(store->pending().size()), paths.size());
    QVERIFY(!store->usingDatabase());
    for (int i = 0; i < paths.size(); ++i) {
        QCOMPARE(store->pending()[i]->path, paths[i]);
        QCOMPARE(store->pending()[i]->size, sizes[i]);
        QCOMPARE(store->pending()[i]->deleted, deleted[i]);
        // Compares shared pointers, so the lookup has to hold the same object as the pending list
        // and not an equal copy. The key is the path in UTF-8.
        QCOMPARE(store->byPath().value(paths[i].toUtf8()), store->pending()[i]);
    }
}

void DeviceCheckTest::duplicateChecksumsKeepTheFirst()
{
    // A predicate that never returns true keeps the store in memory, where the lookups can be
    // examined.
    Mftp::ConfirmfileStore store([](qint32) { return false; });
    store.add(entry(1, QStringLiteral("same")));
    store.add(entry(2, QStringLiteral("same")));
    QCOMPARE(int(store.pending().size()), 2);
    QCOMPARE(store.byChecksum().size(), 1);
    QCOMPARE(store.byChecksum().value("same")->path, QStringLiteral("/f1"));
    QCOMPARE(store.byPath().size(), 2);
}

void DeviceCheckTest::switchesToTheDatabaseAtCount101()
{
    // The limit is tested after the entry is counted: 100 is not above 100, so the 101st entry
    // brings the switch and goes into the first batch itself.
    Mftp::ConfirmfileStore store([](qint32 count) { return count > 100; });
    QVERIFY(store.databasePath().startsWith(temp_dir() + QLatin1Char('/')));
    for (int i = 1; i <= 100; ++i)
        store.add(entry(i));
    QVERIFY(!store.usingDatabase());
    QCOMPARE(store.byPath().size(), 100);
    // The path is settled at construction, but no file may appear there before the switch.
    QVERIFY(!QFile::exists(store.databasePath()));

    store.add(entry(101));
    QVERIFY(store.usingDatabase());
    QCOMPARE(store.lastBatchSize(), 101);
    QVERIFY(store.pending().empty());
    QVERIFY(store.byPath().isEmpty());
    QVERIFY(store.byChecksum().isEmpty());
    QCOMPARE(rowCount(store.databasePath()), 101);

    // Entries 102 to 201 are 100 pending ones and stay pending although the total is far above
    // 100; a batch is therefore measured by what is pending. Entry 202 makes it 101 and the batch
    // is written, giving 202 rows.
    for (int i = 102; i <= 201; ++i)
        store.add(entry(i));
    QCOMPARE(int(store.pending().size()), 100);
    QCOMPARE(rowCount(store.databasePath()), 101);
    store.add(entry(202));
    QCOMPARE(store.lastBatchSize(), 101);
    QCOMPARE(rowCount(store.databasePath()), 202);
    for (int i = 203; i <= 205; ++i)
        store.add(entry(i));
    QCOMPARE(int(store.pending().size()), 3);
    // Entries 203 to 205 are below the limit and reach the file only through this call.
    store.flush();
    QCOMPARE(rowCount(store.databasePath()), 205);
    QCOMPARE(store.count(), 205);
}

void DeviceCheckTest::everyEntryInTheFileAfterTheReply()
{
    QList<MaintenanceDesk::ListedFile> files;
    for (int i = 0; i < 250; ++i)
        files.append({QStringLiteral("/f%1").arg(i), QStringLiteral("m%1").arg(i), i, 0});
    m.service().maintenance().setFileList(QStringLiteral("PC"), QStringLiteral("M"), files);
    auto ended = m.run<Mftp::GetBackupConfirmInfoTask>(folderPcM(), &m.manager);
    QCOMPARE(ended->requestError().type(), Error::NoError);
    const std::shared_ptr<Mftp::ConfirmfileStore> store = ended->result();
    QCOMPARE(store->count(), 250);
    QVERIFY(store->usingDatabase());
    // The task itself has to flush before it finishes: 250 is no multiple of 101, so full batches
    // alone would leave a rest of 48 in memory.
    QVERIFY(store->pending().empty());
    QCOMPARE(rowCount(store->databasePath()), 250);
}

void DeviceCheckTest::leftoverFileAtThePath()
{
    const QString path = temp_dir() + QStringLiteral("/leftover.db");
    {
        Mftp::ConfirmfileDatabase crashed(path);
        QVERIFY(crashed.open());
        QVERIFY(crashed.add(entry(1)));
    }
    // The crashed run did not remove its file; a second open of it fails.
    QVERIFY(QFile::exists(path));
    Mftp::ConfirmfileStore store([](qint32 count) { return count > 100; }, path);
    for (int i = 1; i <= 101; ++i)
        store.add(entry(i));
    QVERIFY(store.usingDatabase());
    // The leftover file held one row. A count of 101, not 102, shows that the old content was
    // dropped and not added to.
    QCOMPARE(rowCount(path), 101);
}

void DeviceCheckTest::fileGoneWithTheLastHolder()
{
    auto store = std::make_shared<Mftp::ConfirmfileStore>([](qint32 count) { return count > 1; });
    store->add(entry(1));
    store->add(entry(2));
    QVERIFY(store->usingDatabase());
    const QString path = store->databasePath();
    QVERIFY(QFile::exists(path));
    // A second owner, as a consumer of the result would be. The file has to survive the first
    // reset() and go with the second.
    std::shared_ptr<Mftp::ConfirmfileStore> consumer = store;
    store.reset();
    QVERIFY(QFile::exists(path));
    consumer.reset();
    QVERIFY(!QFile::exists(path));
}

namespace {

int openFailures = 0;

// Replaces the normal message output while installed, so other messages in that time are dropped.
void countOpenFailures(QtMsgType, const QMessageLogContext &, const QString &message)
{
    if (message.contains(QLatin1String("QSqlDatabase::open error")))
        ++openFailures;
}

} // namespace

void DeviceCheckTest::failingOpenStaysInMemoryTriedOnce()
{
    // A folder where the file should be: every open fails.
    const QString path = temp_dir() + QStringLiteral("/blocked.db");
    QVERIFY(QDir().mkpath(path + QStringLiteral("/inside")));
    openFailures = 0;
    const QtMessageHandler previous = qInstallMessageHandler(countOpenFailures);
    {
        // The limit is passed from entry 2 on, so 49 of the 50 calls could ask for the database;
        // the single counted failure shows that the store gives up after the first. The inner
        // scope ends the store while the counting handler is still installed.
        Mftp::ConfirmfileStore store([](qint32 count) { return count > 1; }, path);
        for (int i = 1; i <= 50; ++i)
            store.add(entry(i));
        QVERIFY(!store.usingDatabase());
        QCOMPARE(int(store.pending().size()), 50);
        QCOMPARE(store.byPath().size(), 50);
        // Nothing was lost, since all entries are still in memory: a failed open is not a failed
        // write.
        QVERIFY(!store.writeFailed());
    }
    qInstallMessageHandler(previous);
    QCOMPARE(openFailures, 1);
    QVERIFY(QDir(path).removeRecursively());
}

// A batch the file refuses is not taken as written.
void DeviceCheckTest::failedWriteIsReported()
{
    const QString path = temp_dir() + QStringLiteral("/refusing.db");
    Mftp::ConfirmfileStore store([](qint32 count) { return count > 2; }, path);
    for (int i = 1; i <= 3; ++i)
        store.add(entry(i));
    // Entry 3 passes the limit of 2, so three rows are in the file before it starts to refuse.
    QVERIFY(store.usingDatabase());
    QVERIFY(!store.writeFailed());
    {
        QSqlDatabase db =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("refuse"));
        db.setDatabaseName(path);
        QVERIFY(db.open());
        QSqlQuery query(db);
        // The trigger is stored in the database file, so it also acts on the store's own
        // connection and aborts each insert made from here on.
        QVERIFY(query.exec(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON files BEGIN "
                                          "SELECT RAISE(ABORT, 'disk full'); END")));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("refuse"));
    for (int i = 4; i <= 10; ++i)
        store.add(entry(i));
    store.flush();
    QVERIFY(store.writeFailed());
    // Still the first three rows: none of entries 4 to 10 got in.
    QCOMPARE(rowCount(path), 3);
}

void DeviceCheckTest::storesOnTwoThreads()
{
    struct Outcome
    {
        QString path;
        int rows = -1;
        QSet<QString> names;
    };
    Outcome outcomes[2];
    QThread *threads[2];
    for (int t = 0; t < 2; ++t) {
        // The capture binds a reference to this thread's own element, so the threads share no
        // result and the changing t is not read inside.
        threads[t] = QThread::create([&outcome = outcomes[t]] {
            for (int i = 0; i < 20; ++i)
                outcome.names.insert(Mftp::random_connection_name());
            Mftp::ConfirmfileStore store([](qint32 count) { return count > 100; });
            for (int i = 1; i <= 150; ++i)
                store.add(entry(i));
            store.flush();
            outcome.path = store.databasePath();
            // Counted inside the thread while the store is alive, because the file goes away with
            // it.
            outcome.rows = rowCount(store.databasePath());
        });
        threads[t]->start();
    }
    for (QThread *thread : threads) {
        // The wait also makes the thread's writes to its outcome visible here, and a QThread must
        // not be deleted while it runs.
        QVERIFY(thread->wait(30000));
        delete thread;
    }
    QCOMPARE(outcomes[0].rows, 150);
    QCOMPARE(outcomes[1].rows, 150);
    QVERIFY(outcomes[0].path != outcomes[1].path);
    // Twenty names per thread with none in common: a generator that starts with the same seed in
    // each thread would fail here.
    QVERIFY(!outcomes[0].names.intersects(outcomes[1].names));
}

void DeviceCheckTest::failedRequestLeavesTheStoreEmpty()
{
    m.service().setHandler("GET", ListPath, [](const RecordedRequest &) {
        return Reply::error(500, 500, "Internal error");
    });
    auto ended = m.run<Mftp::GetBackupConfirmInfoTask>(folderPcM(), &m.manager);
    QCOMPARE(ended.finishedSignals, 1);
    QVERIFY(ended->requestError().type() != Error::NoError);
    // The result exists even after a failure, so a consumer can read an empty store without a null
    // check.
    QCOMPARE(ended->result()->count(), 0);
    QVERIFY(ended->result()->pending().empty());
}

QTEST_GUILESS_MAIN(DeviceCheckTest)
#include "tst_devicecheck.moc"
