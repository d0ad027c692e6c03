// The restore event against the test service and the download manager: a
// remote folder listed with "mode" = "list" in one streamed GET, its folders
// made and its files downloaded through one inner download; entries outside
// the folder, without a local form or with the engine's own names dropped; a
// failed, cut or stopped listing making nothing.
#include "downloadrun.h"
#include "killeddriver.h"
#include "mftp/stub.h"
#include "servicedownloads.h"
#include "servicefixture.h"
#include "support/remotetree.h"
#include "sync/core/filters/mpathblacklist.h"
#include "sync/events/mrestoreevent.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrlQuery>

using MSync::MRestoreEvent;
using SyncTest::DownloadRun;
using TestSupport::Fault;

namespace {

// The service address of the folder being restored: "/mfs" in front of the remote path. The tests
// hang their faults on it and listingRequests() matches it exactly, so a fault here changes the
// listing's answer and not that of the file downloads, which have longer paths.
const QString ListedPath = QStringLiteral("/mfs/u/Mivra/Sync/R");

// One file element of a listing, with the bytes' size and MD5.
QByteArray fileXml(const QString &name, const QByteArray &bytes, bool complete = true)
{
    // The uuid is the name in hex, so two names in a document never share one: "ok.txt" gives
    // "u-6f6b2e747874". Names go in unescaped and must therefore hold no quote, "<" or "&".
    return "<file name=\"" + name.toUtf8() + "\" uuid=\"u-" + name.toUtf8().toHex()
           + "\"><currentRevision><number>1</number><state>"
           + (complete ? "COMPLETED" : "INCOMPLETE")
           + "</state><modified>2020-01-02-T03:04:05Z</modified><size>"
           + QByteArray::number(bytes.size()) + "</size><md5>" + DownloadRun::md5(bytes).toUtf8()
           + "</md5></currentRevision></file>";
}

// One folder element: its parent's path, its files and sub-folders.
QByteArray folderXml(const QString &name,
                     const QString &parent,
                     const QByteArray &files,
                     const QByteArray &folders = QByteArray())
{
    // An entry's place is told by its path element, not by its nesting. A folder "Rx" put inside
    // R's folders but with the parent "/u/Mivra/Sync" lies beside R, which is how the tests list
    // entries outside the folder asked for.
    return "<folder name=\"" + name.toUtf8() + "\"><path>" + parent.toUtf8() + "</path><files>"
           + files + "</files><folders>" + folders + "</folders></folder>";
}

QByteArray document(const QByteArray &folder)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + folder;
}

} // namespace

// Most tests answer the listing with a document of their own through a fault on ListedPath, while
// store() supplies the bytes that downloads then fetch. The kill test sets no such fault and fills
// the service's remote tree instead.
class RestoreEventTest : public QObject
{
    Q_OBJECT

    DownloadRun d;
    ServiceFixture m_service;
    std::unique_ptr<Downloadmanager> m_downloads;

    // Needs an open d, so init() calls it after d.open().
    void useService() { m_downloads = SyncTest::serviceDownloads(d); }
    // The file stored on the service under the sync area.
    void store(const QString &relative, const QByteArray &bytes)
    {
        // A QVERIFY here would return from this helper alone and let the test run on without its
        // file; qFatal ends the process.
        if (!m_service.service.putFile(QStringLiteral("u/Mivra/Sync/") + relative, bytes))
            qFatal("cannot store %s", qPrintable(relative));
    }
    int listingRequests() const
    {
        // The mode is checked as well as the path, so another GET of the same path would not count
        // as a listing.
        int count = 0;
        for (const TestSupport::RecordedRequest &request : m_service.service.requests()) {
            if (request.method == "GET" && request.path == ListedPath.toUtf8()
                && QUrlQuery(request.query()).queryItemValue("mode") == QLatin1String("list"))
                ++count;
        }
        return count;
    }
    // Every file below the sync folder, relative.
    QStringList localFiles() const
    {
        QStringList files;
        // Hidden is needed to notice names that start with a dot, such as ".mivracloud", if they
        // were wrongly made. Folders do not show up here, so tests that care about an empty one
        // check for it separately.
        QDirIterator it(d.run->root(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << it.next().mid(d.run->root().size() + 1);
        // The iterator promises no order, and callers compare with a sorted list.
        files.sort();
        return files;
    }
    MRestoreEvent *restore()
    {
        // The queue takes the event over. The returned pointer serves to wait for it and to read
        // its result, but must not be followed once the queue has deleted it.
        auto *event = new MRestoreEvent(QStringLiteral("/u/Mivra/Sync/R"), m_uuid);
        d.queue->addEvent(event);
        return event;
    }

    const MUuid m_uuid = QUuid::createUuid();

private slots:
    void initTestCase()
    {
        QVERIFY(m_service.start());
        Mftp::start_worker();
    }
    void init()
    {
        // Tests count requests from zero and expect an exact number, so each test and each data
        // row begins with a reset service and an empty tree.
        m_service.reset();
        m_service.service.tree().clear();
        QVERIFY(d.open());
        d.run->context->blackList = std::make_shared<MSync::MPathBlackList>();
        useService();
    }
    void cleanup()
    {
        // The run closes while the download manager made for it still exists; the manager goes
        // afterwards, and init() builds a new one for the next run.
        d.close();
        m_downloads.reset();
    }
    void cleanupTestCase() { Mftp::stop_worker(); }

    // The folder's own entries are made and downloaded, a file not yet
    // complete too; entries beside it (a folder sharing its name's start,
    // one outside) are not.
    void restoreListedFolder()
    {
        const QByteArray y = "the y file", inc = "not complete yet", z = "beside", out = "out";
        // The two files beside R are stored too. If they were wrongly accepted, their downloads
        // would find bytes and leave files behind, rather than fail and hide the mistake.
        store("R/x/y.txt", y);
        store("R/inc.txt", inc);
        store("Rx/z.txt", z);
        store("out.txt", out);
        const QByteArray xml =
            document(folderXml("R",
                               "/u/Mivra/Sync",
                               fileXml("inc.txt", inc, false),
                               folderXml("x", "/u/Mivra/Sync/R", fileXml("y.txt", y))
                                   + folderXml("Rx", "/u/Mivra/Sync", fileXml("z.txt", z))
                                   + folderXml("Sync", "/u/Mivra", fileXml("out.txt", out))));
        m_service.service.setFault(ListedPath, Fault::status(200, xml));

        MRestoreEvent *event = restore();
        QCOMPARE(event->text(),
                 QStringLiteral("Restore : /u/Mivra/Sync/R >> %1 >> /").arg(d.local("R")));
        QVERIFY(d.waitFinished(event, 60000));
        QVERIFY(event->succeeded());
        QCOMPARE(event->notificationUuid(), m_uuid);
        QCOMPARE(listingRequests(), 1);
        QCOMPARE(DownloadRun::readFile(d.local("R/x/y.txt")), y);
        QCOMPARE(DownloadRun::readFile(d.local("R/inc.txt")), inc);
        QCOMPARE(localFiles(), QStringList({"R/inc.txt", "R/x/y.txt"}));
        // localFiles() would not show an empty Rx, hence the separate look for the folder.
        QVERIFY(!QFileInfo::exists(d.local("Rx")));
        QCOMPARE(d.stateOf(d.local("R/x/y.txt")), QStringLiteral("UpdatedFileState"));
        QVERIFY(d.run->context->folderCache->hasFolder(d.local("R/x")));
        QVERIFY(!d.run->context->folderCache->hasFolder(d.local("Rx")));
        // Gathering counts what the document lists, before entries outside are left out: the
        // folders R, x, Rx and Sync, and the files inc.txt, y.txt, z.txt and out.txt.
        QCOMPARE(d.log->count("Restore data gathered: 4 folders and 4 files"), 1);
    }

    void restoreFailures_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("success");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<int>("warnings"); // of entries dropped

        const QStringList none;
        // An empty folder is a valid answer: the restore succeeds and makes R with nothing in it.
        QTest::newRow("empty listing") << "empty" << true << none << 0;
        QTest::newRow("500") << "500" << false << none << 0;
        QTest::newRow("cut XML") << "cut" << false << none << 0;
        QTest::newRow("cut transfer") << "truncated" << false << none << 0;
        // A refused entry costs one warning and not the restore: ok.txt beside it still arrives.
        // The next row lists three such names, hence three warnings.
        QTest::newRow("dot-dot entry") << "dotdot" << true << QStringList{"R/ok.txt"} << 1;
        QTest::newRow("engine's own names") << "own" << true << QStringList{"R/ok.txt"} << 3;
        QTest::newRow("stopped while the listing stalls") << "stall" << false << none << 0;
    }
    void restoreFailures()
    {
        QFETCH(QString, kind);
        QFETCH(bool, success);
        QFETCH(QStringList, files);
        QFETCH(int, warnings);

        const QByteArray ok = "ok";
        store("R/ok.txt", ok);
        const QByteArray full = document(folderXml("R", "/u/Mivra/Sync", fileXml("ok.txt", ok)));
        Fault fault = Fault::status(200, full);
        // A kind without a branch here would keep the whole, valid listing set above. "cut" ends
        // just before "</files>", after the complete element of ok.txt, so it shows that even a
        // file already read in full is not fetched when the document breaks off. "truncated"
        // instead breaks the transfer halfway through the body.
        if (kind == QLatin1String("empty"))
            fault = Fault::status(200, document(folderXml("R", "/u/Mivra/Sync", QByteArray())));
        else if (kind == QLatin1String("500"))
            fault = Fault::status(500, "oops");
        else if (kind == QLatin1String("cut"))
            fault = Fault::status(200, full.left(full.indexOf("</files>")));
        else if (kind == QLatin1String("truncated"))
            fault = Fault::truncatedBody(full, full.size() / 2);
        else if (kind == QLatin1String("dotdot"))
            fault = Fault::status(200,
                                  document(folderXml("R",
                                                     "/u/Mivra/Sync",
                                                     fileXml("ok.txt", ok) + fileXml("..", ok))));
        else if (kind == QLatin1String("own"))
            fault =
                Fault::status(200,
                              document(folderXml("R",
                                                 "/u/Mivra/Sync",
                                                 fileXml("ok.txt", ok) + fileXml(".mivracloud", ok)
                                                     + fileXml("a.mivraclouddownload", ok)
                                                     + fileXml(".mivracloudsyncstate", ok))));
        else if (kind == QLatin1String("stall"))
            fault = Fault::stallAfterHeaders(full);
        m_service.service.setFault(ListedPath, fault);

        MRestoreEvent *event = restore();
        if (kind == QLatin1String("stall")) {
            // Aborting before the listing is held by the service would test a stop with no request
            // under way, so the stall is awaited first. Its end then shows that the stop let go of
            // the connection.
            QTRY_VERIFY_WITH_TIMEOUT(m_service.service.activeStalls() == 1, 30000);
            // The queue's stop: the event answers true and is deleted at once.
            d.queue->abort();
            QTRY_VERIFY_WITH_TIMEOUT(m_service.service.activeStalls() == 0, 30000);
            // Leaves time for a late finish to be reported before checking that there was none.
            // The success flag is not read on this path, since the event no longer exists.
            QTest::qWait(200);
            QVERIFY(!d.isFinished(event));
        } else {
            QVERIFY(d.waitFinished(event, 60000));
            QCOMPARE(event->succeeded(), success);
        }
        QCOMPARE(listingRequests(), 1);
        QCOMPARE(localFiles(), files);
        // Where no file is expected this allows no download request at all; otherwise at most one
        // for each file.
        QVERIFY(d.requests.size() <= files.size());
        QCOMPARE(d.log->count("Dropping listed"), warnings);
        // Folder made only from a listing that arrived whole.
        QCOMPARE(QFileInfo(d.local("R")).isDir(), success);
    }

    // A client killed mid-restore: every final name holds the whole file or
    // nothing, the database opens and the rows not finished say so.
    void killedMidRestore()
    {
        QTemporaryDir folder(QDir::homePath() + QStringLiteral("/driver-XXXXXX"));
        QVERIFY(folder.isValid());
        TestSupport::RemoteTree &tree = m_service.service.tree();
        // The service answers this listing from its tree, so each file is needed twice: as a tree
        // record for the listing and as stored bytes for the download. Size and MD5 in the record
        // are taken from those same bytes.
        tree.addFolder(QStringLiteral("/u/Mivra/Sync/R"));
        for (int k = 0; k < 8; ++k)
            tree.addFolder(QStringLiteral("/u/Mivra/Sync/R/k%1").arg(k));
        QMap<QString, QByteArray> files;
        for (int i = 0; i < 200; ++i) {
            const QString relative = QStringLiteral("R/k%1/f%2.bin").arg(i % 8).arg(i);
            // Distinct bytes: equal ones would be copied locally instead.
            QByteArray bytes(16 * 1024, char('A' + i % 26));
            // Letters repeat after 26 files, so files 0 and 26 would both be all "A". The number
            // put in front runs from 1000 to 1199, always four digits, which makes each file
            // distinct and keeps its size at 16384.
            bytes.replace(0, 4, QByteArray::number(1000 + i));
            files.insert(relative, bytes);
            store(relative, bytes);
            TestSupport::RemoteTree::File record;
            record.md5 = DownloadRun::md5(bytes).toUtf8();
            record.size = bytes.size();
            record.modified = 1600000000;
            tree.addFile(DownloadRun::remote(relative), record);
            // Slows each download so that the kill, due once five files have arrived, finds others
            // unfinished.
            m_service.service.setFault(QStringLiteral("/mfs") + DownloadRun::remote(relative),
                                       Fault::delay(100));
        }
        QFile restore(folder.filePath(QStringLiteral("restore")));
        QVERIFY(restore.open(QIODevice::WriteOnly) && restore.write("/u/Mivra/Sync/R\n") > 0);
        // Closed before the driver starts, so that the line is written out and not still in the
        // buffer.
        restore.close();

        const QString root = folder.filePath(QStringLiteral("Sync"));
        QVERIFY(SyncTest::killDriverWhen(m_service, folder.path(), [&] {
            return DownloadRun::countArrived(root, files) >= 5;
        }));
        const auto database = SyncTest::driverDatabase(folder.path());
        QVERIFY(database);
        int left = 0;
        for (auto it = files.cbegin(); it != files.cend(); ++it) {
            const QString path = root + '/' + it.key();
            const QByteArray now = DownloadRun::readFile(path);
            // "<missing>" is what readFile gives for a file that is not there. Anything else that
            // differs from the full bytes, such as a partly written file under its final name,
            // fails.
            QVERIFY2(now == it.value() || now == "<missing>", qPrintable(it.key()));
            if (now != it.value()) {
                ++left;
                const MSync::MSyncFile row = database->getFileByLocalPath(path);
                // A missing file may have no row yet, if the kill came before it was entered; a
                // row that exists must still say downloading.
                QVERIFY2(!row.isValid() || row.state() == MSync::DownloadingFileState,
                         qPrintable(MSync::fileStateName(row.state())));
            }
        }
        // With nothing left over, the kill came too late and the row checks above never ran.
        QVERIFY(left > 0);
        database->unload();
    }

    // A path that maps outside the sync folder fails at the start: nothing
    // asked, nothing made.
    void restoreOutside()
    {
        // The path starts with the sync area's own text but resolves to "/u/Mivra/a", so comparing
        // beginnings would let it through.
        auto *event = new MRestoreEvent(QStringLiteral("/u/Mivra/Sync/../a"), m_uuid);
        d.queue->addEvent(event);
        QVERIFY(d.waitFinished(event));
        QVERIFY(!event->succeeded());
        QCOMPARE(d.log->count("is outside the sync folder. Not touching it"), 1);
        QVERIFY(m_service.service.requests().isEmpty());
        QVERIFY(localFiles().isEmpty());
    }
};

QTEST_GUILESS_MAIN(RestoreEventTest)
#include "tst_restore.moc"
