#include "scanharness.h"
#include "support/logcapture.h"
#include "upload/uploadstub.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <sys/stat.h>

using TestSupport::LogCapture;

namespace {

const int kMountpoint = 3;

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

} // namespace

// Scans of real trees on disk, with the worker's steps called on the test's
// thread. The upload engine is not running: the uploads a scan starts are
// recorded as the stub ends them.
class TestScanTree : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void realTree();
    void emptiedRootKeepsRows_data();
    void emptiedRootKeepsRows();
    void abortedScan();
    void folderScanSeesChange();
    void folderScanSkipsLinkedFolder_data();
    void folderScanSkipsLinkedFolder();
    void treeScanSkipsFolderSwappedForLink_data();
    void treeScanSkipsFolderSwappedForLink();

private:
    void scan(bool forced);

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<ScanHarness> m_worker;
    Mountpoint m_mountpoint;
    QString m_real; // the folder on disk
    QString m_root; // its stored path, through a linked parent
    QStringList m_uploaded;
    QList<int> m_results;
};

void TestScanTree::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_real = m_dir->filePath(QStringLiteral("real/Docs"));
    QVERIFY(QDir().mkpath(m_real + QStringLiteral("/sub")));
    // A linked home: the backup folder is stored under a link above it.
    QVERIFY(QFile::link(m_dir->filePath(QStringLiteral("real")),
                        m_dir->filePath(QStringLiteral("Home"))));
    m_root = m_dir->filePath(QStringLiteral("Home/Docs"));
    m_worker = std::make_unique<ScanHarness>(m_dir->filePath(QStringLiteral("sm.db")));
    m_mountpoint.id = kMountpoint;
    m_mountpoint.name = QStringLiteral("Docs");
    m_mountpoint.device = QStringLiteral("box");
    m_mountpoint.path = m_root;
    m_worker->loadMountpoint(m_mountpoint);
    m_uploaded.clear();
    m_results.clear();
    connect(m_worker->uploadStub().get(),
            &mupl::uploadstub::finished,
            this,
            [this](std::shared_ptr<mupl::uploadrequest> req, Error) {
                m_uploaded << req->data->remote;
            });
    connect(m_worker.get(),
            &ScanManagerWorker::done,
            this,
            [this](int, ScanManagerWorker::ScanResults result, Scan::ScanType) {
                m_results << int(result);
            });
}

void TestScanTree::cleanup()
{
    ScanManagerWorker::hiddenFilesIncluded = false;
    m_worker.reset();
    m_dir.reset();
}

void TestScanTree::scan(bool forced)
{
    m_uploaded.clear();
    m_worker->scanTree(kMountpoint, Scan::Full, m_root, forced);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    m_uploaded.sort();
}

// Hidden files stay out, links inside are never followed, a link above the
// folder changes nothing, pipes are skipped, and a decomposed name is
// recorded composed.
void TestScanTree::realTree()
{
    const QString nfd = QStringLiteral("e\u0301.txt");
    QVERIFY(writeFile(m_real + "/a.txt", "aaa"));
    QVERIFY(writeFile(m_real + "/.hidden", "h"));
    QVERIFY(writeFile(m_real + "/sub/b.txt", "bb"));
    QVERIFY(writeFile(m_real + "/" + nfd, "n"));
    QVERIFY(QFile::link(m_real + "/a.txt", m_real + "/link.txt"));
    QVERIFY(QFile::link(m_dir->path(), m_real + "/up"));
    QCOMPARE(::mkfifo(QFile::encodeName(m_real + "/pipe").constData(), 0600), 0);

    LogCapture log;
    scan(true);
    QCOMPARE(m_results, QList<int>{int(ScanManagerWorker::Completed)});
    QCOMPARE(m_uploaded,
             (QStringList{"/mfs/box/Docs/a.txt",
                          "/mfs/box/Docs/sub/b.txt",
                          QStringLiteral("/mfs/box/Docs/\u00e9.txt")}));
    ScanHarness &w = *m_worker;
    QCOMPARE(w.rowState(m_root + "/a.txt"), 1);
    QCOMPARE(w.rowState(m_root + QStringLiteral("/\u00e9.txt")), 1);
    QCOMPARE(w.rowState(m_root + "/" + nfd), -1);
    QCOMPARE(w.rowState(m_root + "/sub"), 5);
    QCOMPARE(w.rowState(m_root + "/.hidden"), -1);
    QCOMPARE(w.rowState(m_root + "/link.txt"), -1);
    QCOMPARE(w.rowState(m_root + "/pipe"), -1);
    QCOMPARE(w.rowState(m_real + "/a.txt"), -1);
    QCOMPARE(log.count(QStringLiteral("Skipping [unknown file type] %1/pipe").arg(m_root)), 1);
    QCOMPARE(w.scanCounts().counts(kMountpoint).files, qint64(3));

    // Nothing new on a second scan.
    scan(false);
    QCOMPARE(m_uploaded, QStringList());
    QCOMPARE(m_results.size(), 2);
    QCOMPARE(m_results.last(), int(ScanManagerWorker::Completed));
    QCOMPARE(w.scanCounts().counts(kMountpoint).files, qint64(3));
}

// An unmounted drive leaves an empty folder at the mount point: the scan
// keeps every row and removes nothing. What the scan does not take in does
// not count: hidden entries while hidden files are left out (a file manager
// may leave its ".directory" or trash folder in an empty mount point) leave
// the root as empty as nothing at all; taken in, they are the backup's own
// content, the root is there and the vanished entries go.
void TestScanTree::emptiedRootKeepsRows_data()
{
    QTest::addColumn<QStringList>("left");
    QTest::addColumn<bool>("hidden");
    QTest::addColumn<bool>("kept");

    QTest::newRow("nothing") << QStringList() << false << true;
    QTest::newRow("nothing, hidden files taken in") << QStringList() << true << true;
    QTest::newRow("only hidden entries, left out")
        << QStringList{".directory", ".Trash-1000/"} << false << true;
    QTest::newRow("only hidden entries, taken in")
        << QStringList{".directory", ".Trash-1000/"} << true << false;
}

void TestScanTree::emptiedRootKeepsRows()
{
    QFETCH(QStringList, left);
    QFETCH(bool, hidden);
    QFETCH(bool, kept);
    ScanManagerWorker::hiddenFilesIncluded = hidden;
    QVERIFY(writeFile(m_real + "/a.txt", "aaa"));
    QVERIFY(writeFile(m_real + "/sub/b.txt", "bb"));
    scan(true);
    QCOMPARE(m_uploaded.size(), 2);
    QVERIFY(QDir().rename(m_real, m_real + ".moved"));
    QVERIFY(QDir().mkpath(m_real));
    for (const QString &entry : left) {
        if (entry.endsWith(QLatin1Char('/')))
            QVERIFY(QDir().mkpath(m_real + "/" + entry));
        else
            QVERIFY(writeFile(m_real + "/" + entry, "x"));
    }

    LogCapture log;
    QList<int> emitted;
    connect(m_worker.get(),
            &ScanManagerWorker::found,
            this,
            [&emitted](int, ScanMessageFindingList findings) {
                for (const auto &finding : *findings)
                    emitted << finding->action;
            });
    scan(true);
    const QString warning = QStringLiteral("WARN SMW - Backup folder root lists nothing");
    if (kept) {
        QCOMPARE(m_results.last(), int(ScanManagerWorker::Aborted));
        QVERIFY(emitted.isEmpty());
        QCOMPARE(m_worker->rowState(m_root + "/a.txt"), 1);
        QCOMPARE(m_worker->rowState(m_root + "/sub"), 5);
        QCOMPARE(m_worker->rowState(m_root + "/sub/b.txt"), 1);
        QCOMPARE(log.matching(warning).size(), 1);
    } else {
        QCOMPARE(m_results.last(), int(ScanManagerWorker::Completed));
        // The emitted wait for the aborted uploads below them; the new
        // hidden folder is announced.
        QCOMPARE(emitted, QList<int>{ScanManagerMessage::Added});
        QCOMPARE(m_worker->rowState(m_root + "/a.txt"), int(ScanManagerMessage::CancelUpload));
        QCOMPARE(m_worker->rowState(m_root + "/sub"), int(ScanManagerMessage::Removed));
        QCOMPARE(m_worker->rowState(m_root + "/.directory"), int(ScanManagerMessage::Added));
        QCOMPARE(log.matching(warning).size(), 0);
    }
}

void TestScanTree::abortedScan()
{
    QVERIFY(writeFile(m_real + "/a.txt", "aaa"));
    connect(m_worker.get(), &ScanManagerWorker::scanning, this, [this] {
        m_worker->unloadMountpoint(m_mountpoint, true);
    });
    scan(true);
    QCOMPARE(m_results, QList<int>{int(ScanManagerWorker::Aborted)});
    QVERIFY(m_uploaded.isEmpty());
    QCOMPARE(m_worker->rowState(m_root + "/a.txt"), -1);
}

// A folder scan after a change: the new file is recorded and handed over,
// a new folder queued for its own scan.
void TestScanTree::folderScanSeesChange()
{
    QVERIFY(writeFile(m_real + "/sub/b.txt", "bb"));
    scan(true);
    QVERIFY(writeFile(m_real + "/sub/c.txt", "ccc"));
    QVERIFY(QDir().mkpath(m_real + "/sub/new"));
    QVERIFY(QFile::remove(m_real + "/sub/b.txt"));
    LogCapture log;
    m_uploaded.clear();
    m_worker->scanFolder(kMountpoint, m_root + "/sub", true);
    QCoreApplication::processEvents();
    QCOMPARE(m_uploaded, QStringList{"/mfs/box/Docs/sub/c.txt"});
    QCOMPARE(m_results.last(), int(ScanManagerWorker::Completed));
    QCOMPARE(m_worker->rowState(m_root + "/sub/c.txt"), 1);
    QCOMPARE(m_worker->rowState(m_root + "/sub/b.txt"), 3);
    QCOMPARE(m_worker->rowState(m_root + "/sub/new"), 1);
}

// A folder (or one above it) swapped for a link to a place outside the
// backup after it was recorded: a folder scan of it takes in nothing of what
// the link leads to and keeps the rows it had.
void TestScanTree::folderScanSkipsLinkedFolder_data()
{
    QTest::addColumn<QString>("scanned");

    QTest::newRow("the folder itself") << QStringLiteral("sub");
    QTest::newRow("a folder above it") << QStringLiteral("sub/inner");
}

void TestScanTree::folderScanSkipsLinkedFolder()
{
    QFETCH(QString, scanned);
    QVERIFY(QDir().mkpath(m_real + "/sub/inner"));
    QVERIFY(writeFile(m_real + "/" + scanned + "/b.txt", "bb"));
    scan(true);
    QCOMPARE(m_worker->rowState(m_root + "/" + scanned + "/b.txt"), 1);

    const QString outside = m_dir->filePath(QStringLiteral("outside"));
    QVERIFY(QDir().mkpath(outside + "/inner"));
    QVERIFY(writeFile(outside + "/secret.txt", "s"));
    QVERIFY(writeFile(outside + "/inner/secret.txt", "s"));
    QVERIFY(QDir(m_real + "/sub").removeRecursively());
    QVERIFY(QFile::link(outside, m_real + "/sub"));

    m_uploaded.clear();
    m_worker->scanFolder(kMountpoint, m_root + "/" + scanned, true);
    QCoreApplication::processEvents();
    QCOMPARE(m_uploaded, QStringList());
    QCOMPARE(m_results.last(), int(ScanManagerWorker::Aborted));
    QCOMPARE(m_worker->rowState(m_root + "/" + scanned + "/secret.txt"), -1);
    QCOMPARE(m_worker->rowState(m_root + "/" + scanned + "/b.txt"), 1);
}

// A tree scan lists a folder some time after it found it in its parent:
// the folder, or one above it, swapped for a link to a place outside the
// backup in between is not listed through the link.
void TestScanTree::treeScanSkipsFolderSwappedForLink_data()
{
    QTest::addColumn<int>("swapAfter"); // folders compared before the swap

    QTest::newRow("the folder itself") << 1;
    QTest::newRow("a folder above it") << 2;
}

void TestScanTree::treeScanSkipsFolderSwappedForLink()
{
    QFETCH(int, swapAfter);
    QVERIFY(QDir().mkpath(m_real + "/sub/inner"));
    QVERIFY(writeFile(m_real + "/sub/inner/b.txt", "bb"));
    const QString outside = m_dir->filePath(QStringLiteral("outside"));
    QVERIFY(QDir().mkpath(outside + "/inner"));
    QVERIFY(writeFile(outside + "/secret.txt", "s"));
    QVERIFY(writeFile(outside + "/inner/secret.txt", "s"));

    int compared = 0;
    bool swapped = false;
    const auto connection =
        connect(m_worker.get(), &ScanManagerWorker::mountpointStatus, this, [&] {
            if (++compared != swapAfter)
                return;
            swapped =
                QDir(m_real + "/sub").removeRecursively() && QFile::link(outside, m_real + "/sub");
        });
    scan(true);
    disconnect(connection);
    QVERIFY(swapped);
    QCOMPARE(m_uploaded.filter(QStringLiteral("secret")), QStringList());
    QCOMPARE(m_worker->rowState(m_root + "/sub/secret.txt"), -1);
    QCOMPARE(m_worker->rowState(m_root + "/sub/inner/secret.txt"), -1);
}

QTEST_GUILESS_MAIN(TestScanTree)
#include "tst_scantree.moc"
