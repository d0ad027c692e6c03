#include "backup/scan/scanmanager.h"
#include "backup/watcher/filesystemwatcher.h"
#include "managers/message.h"
#include "managers/messages/mountpointmessage.h"
#include "managers/networkmanager.h"
#include "managers/publishsubscribe.h"
#include "mftp/request/requestcore.h"
#include "mftp/servicefixture.h"
#include "mftp/upload/ratecontroller.h"
#include "support/uploadstore.h"
#include "support/writesecond.h"
#include "upload/mupl.h"
#include "upload/uploadobserver.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// 2,000 files: twenty times the upload engine's cap on requests under way,
// and a hundred changes to each folder in the burst, as many as a folder of
// a larger tree gets.
const int kFolders = 20;
const int kFilesPerFolder = 100;

// The scanner on its own thread, counting the folder scans it runs and
// giving the test its watcher (to pause its reading).
class Worker : public ScanManagerWorker
{
public:
    using ScanManagerWorker::ScanManagerWorker;
    ~Worker() override { stop(true); }

    QHash<QString, int> folderScans() const
    {
        QMutexLocker locker(&m_mutex);
        return m_folderScans;
    }
    // Tree scans started, and those that ran to their end.
    int treeScans() const
    {
        QMutexLocker locker(&m_mutex);
        return m_treeScans;
    }
    int completedTreeScans() const
    {
        QMutexLocker locker(&m_mutex);
        return m_completedTreeScans;
    }
    using ScanManagerWorker::watcher;

protected:
    void scanFolder(int id, const QString &path, bool forced) override
    {
        {
            QMutexLocker locker(&m_mutex);
            ++m_folderScans[path];
        }
        ScanManagerWorker::scanFolder(id, path, forced);
    }
    void scanTree(int id, Scan::ScanType type, const QString &path, bool forced) override
    {
        {
            QMutexLocker locker(&m_mutex);
            ++m_treeScans;
        }
        QSignalSpy done(this, &ScanManagerWorker::done);
        ScanManagerWorker::scanTree(id, type, path, forced);
        if (!done.isEmpty()
            && done.last().at(1).value<ScanManagerWorker::ScanResults>()
                   == ScanManagerWorker::Completed) {
            QMutexLocker locker(&m_mutex);
            ++m_completedTreeScans;
        }
    }

private:
    mutable QMutex m_mutex; // guards the counts
    QHash<QString, int> m_folderScans;
    int m_treeScans = 0;
    int m_completedTreeScans = 0;
};

// Stands for the backup-folder manager.
class FakePublisher : public PublishSubscribe
{
protected:
    void processInbox() override
    {
        while (take()) {
        }
    }
};

} // namespace

// The scanner end to end on a real tree: the watcher, its delay stage on a
// short wait, the scanner, the upload engine and the network manager,
// against the loopback test service. Each test function builds on the
// state the one before left.
class TestWatchE2e : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void firstLoadUploadsTree();
    void createModifyRenameDelete();
    void burstIsCoalesced();
    void overflowLosesNothing();
    void unchangedReloadUploadsNothing();

private:
    QString local(const QString &relative) const { return m_root + relative; }
    static QString remote(const QString &relative) { return "/mfs/PC/M" + relative; }
    static QString fileName(int folder, int file)
    {
        return QStringLiteral("/d%1/f%2")
            .arg(folder, 2, 10, QLatin1Char('0'))
            .arg(file, 3, 10, QLatin1Char('0'));
    }
    bool write(const QString &relative, const QByteArray &content);
    bool waitPastWriteSecond(const QString &relative) const
    {
        return TestSupport::waitPastWriteSecond(local(relative));
    }
    // Waits until the service holds every file with the given content.
    bool waitStored(const QHash<QString, QByteArray> &expected, int timeoutMs);
    // Allocations per remote path since the service's record was cleared.
    QHash<QString, int> allocations() const;
    bool removalSent(const QString &relative) const;
    void sendMountpoint(int action);
    // Stops or resumes the watcher's reading of the kernel's queue.
    void setWatcherPaused(bool paused);
    Mountpoint folder() const;

    ServiceFixture m_service;
    TestSupport::UploadStore m_store;
    QTemporaryDir m_dir;
    QString m_root;
    Worker *m_worker = nullptr;
    std::unique_ptr<ScanManager> m_scanner;
    std::unique_ptr<NetworkManager> m_network;
    std::unique_ptr<FakePublisher> m_mountpoints;
    QHash<QString, QByteArray> m_content; // relative path -> what the file holds
};

bool TestWatchE2e::write(const QString &relative, const QByteArray &content)
{
    QFile file(local(relative));
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return false;
    m_content.insert(relative, content);
    return true;
}

bool TestWatchE2e::waitStored(const QHash<QString, QByteArray> &expected, int timeoutMs)
{
    QHash<QString, QByteArray> left = expected;
    const bool stored = QTest::qWaitFor(
        [&] {
            for (auto it = left.begin(); it != left.end();) {
                if (m_store.stored(remote(it.key())) == it.value())
                    it = left.erase(it);
                else
                    ++it;
            }
            return left.isEmpty();
        },
        timeoutMs);
    int shown = 0;
    for (auto it = left.constBegin(); it != left.constEnd() && shown < 10; ++it, ++shown)
        qWarning().noquote() << "not stored:" << it.key() << "holds" << it.value()
                             << "stored:" << m_store.stored(remote(it.key()));
    return stored;
}

namespace {

// The uploads asked for, for a failure's message.
QString shown(const QHash<QString, int> &allocations)
{
    QStringList out;
    for (auto it = allocations.constBegin(); it != allocations.constEnd(); ++it)
        out << QStringLiteral("%1 x%2").arg(it.key()).arg(it.value());
    out.sort();
    return QStringLiteral("%1 paths allocated: %2").arg(out.size()).arg(out.join(QStringLiteral(", ")));
}

} // namespace

QHash<QString, int> TestWatchE2e::allocations() const
{
    QHash<QString, int> out;
    for (const auto &request : m_service.service.requests()) {
        if (request.path != "/files/v1/allocate")
            continue;
        const QJsonObject body = QJsonDocument::fromJson(request.body).object();
        ++out[body.value(QStringLiteral("path")).toString()];
    }
    return out;
}

bool TestWatchE2e::removalSent(const QString &relative) const
{
    const QByteArray path = ("/mfs/testuser/PC/M" + relative).toUtf8();
    for (const auto &request : m_service.service.requests()) {
        if (request.method == "POST" && request.path == path && request.query().hasQueryItem("dl"))
            return true;
    }
    return false;
}

Mountpoint TestWatchE2e::folder() const
{
    Mountpoint mountpoint;
    mountpoint.id = 1;
    mountpoint.name = QStringLiteral("M");
    mountpoint.device = QStringLiteral("PC");
    mountpoint.path = m_root;
    return mountpoint;
}

void TestWatchE2e::sendMountpoint(int action)
{
    QVERIFY(!m_mountpoints->publish(
        std::make_unique<Message>(Message::MountpointMessage,
                                  std::make_unique<MountpointMessage>(action, folder()))));
}

void TestWatchE2e::setWatcherPaused(bool paused)
{
    QMetaObject::invokeMethod(
        m_worker,
        [this, paused] { m_worker->watcher().setReadingPausedForTesting(paused); },
        Qt::BlockingQueuedConnection);
}

void TestWatchE2e::initTestCase()
{
    QVERIFY(m_dir.isValid());
    mupl::register_types();
    QVERIFY(m_service.startForUploads());
    m_store.setDirectory(m_dir.filePath(QStringLiteral("store")), false);
    QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("store"))));
    m_store.install(m_service.service);
    m_store.setRequiredToken("token-1");
    m_service.service.tree().addMountpoint(QStringLiteral("/testuser/PC/M"));
    RateController::create(6, 0);
    QCOMPARE(mupl::initialize(m_service.base() + QStringLiteral("/files/v1/allocate")).type(), 0);
    mupl::update_config({QStringLiteral("PC"), QStringLiteral("Desktop_Test 1.0")});

    m_root = m_dir.filePath(QStringLiteral("M"));
    for (int d = 0; d < kFolders; ++d) {
        QVERIFY(QDir().mkpath(local(fileName(d, 0)).section('/', 0, -2)));
        for (int f = 0; f < kFilesPerFolder; ++f)
            QVERIFY(write(fileName(d, f), QStringLiteral("v0 %1 %2").arg(d).arg(f).toUtf8()));
    }

    // Two files of a folder of their own, whose attribute changes flood
    // the watcher's queue later.
    QVERIFY(QDir().mkpath(local(QStringLiteral("/flood"))));
    QVERIFY(write(QStringLiteral("/flood/a"), "a"));
    QVERIFY(write(QStringLiteral("/flood/b"), "b"));
    // A file read in the second of its last write is looked at again once
    // that second is over, and one read at once is uploaded again then:
    // the first load reads the tree in a later second, so that each file
    // goes up once.
    QVERIFY(waitPastWriteSecond(QStringLiteral("/flood/b")));

    m_worker = new Worker(false, m_dir.filePath(QStringLiteral("sm.db")));
    m_worker->setWatchDelay(300);
    m_scanner = std::make_unique<ScanManager>(m_worker);
    Mftp::Device device;
    device.name = QStringLiteral("PC");
    device.type = QStringLiteral("pc");
    device.sid = QStringLiteral("cid-1");
    m_network = std::make_unique<NetworkManager>(QStringLiteral("testuser"), QString(), device);
    m_mountpoints = std::make_unique<FakePublisher>();
    QVERIFY(m_mountpoints->addSubscriber(m_scanner.get()));
    QVERIFY(m_mountpoints->addSubscriber(m_network.get()));
    QVERIFY(m_scanner->addSubscriber(m_network.get()));
    QVERIFY(m_network->addSubscriber(m_scanner.get()));
    m_scanner->start();
    m_network->start();
}

void TestWatchE2e::cleanupTestCase()
{
    if (m_scanner)
        m_scanner->stop(true);
    if (m_network)
        m_network->stop(true);
    m_scanner.reset();
    m_network.reset();
    m_mountpoints.reset();
    mupl::shutdown();
}

// The first load uploads every file once, byte for byte.
void TestWatchE2e::firstLoadUploadsTree()
{
    sendMountpoint(MountpointMessage::StartMountpoint);
    QVERIFY(waitStored(m_content, 400000));
    const QHash<QString, int> counts = allocations();
    QVERIFY2(counts.size() == m_content.size(), qPrintable(shown(counts)));
    for (auto it = counts.constBegin(); it != counts.constEnd(); ++it)
        QVERIFY2(it.value() == 1, qPrintable(it.key()));
}

// Each change is read in a later second than its write (the watcher's
// reading is paused until then): a file read in the second of its write is
// uploaded once more after that second wherever its stamp cannot rule out a
// later write, as on a file system that keeps whole seconds only.
void TestWatchE2e::createModifyRenameDelete()
{
    m_service.service.clearRequests();
    setWatcherPaused(true);
    QVERIFY(write(QStringLiteral("/d00/new.txt"), "a new file"));
    QVERIFY(write(fileName(1, 1), "modified content"));
    QVERIFY(QFile::rename(local(fileName(2, 2)), local(QStringLiteral("/d02/renamed"))));
    m_content.insert(QStringLiteral("/d02/renamed"), m_content.take(fileName(2, 2)));
    QVERIFY(QFile::remove(local(fileName(3, 3))));
    m_content.remove(fileName(3, 3));
    QVERIFY(waitPastWriteSecond(QStringLiteral("/d00/new.txt")));
    QVERIFY(waitPastWriteSecond(fileName(1, 1)));
    setWatcherPaused(false);

    QVERIFY(waitStored({{QStringLiteral("/d00/new.txt"), "a new file"},
                        {fileName(1, 1), "modified content"},
                        {QStringLiteral("/d02/renamed"), m_content.value("/d02/renamed")}},
                       60000));
    QVERIFY(
        QTest::qWaitFor([&] { return removalSent(fileName(2, 2)) && removalSent(fileName(3, 3)); },
                        60000));
    QTest::qWait(1500);
    const QHash<QString, int> counts = allocations();
    QVERIFY2(counts.size() == 3, qPrintable(shown(counts)));
    for (auto it = counts.constBegin(); it != counts.constEnd(); ++it)
        QVERIFY2(it.value() == 1, qPrintable(it.key()));
}

// 2,000 changes, ten to each of 200 files, folder after folder: every
// file ends up stored with its last content and every folder is scanned a
// few times, not once per change. Each folder's 100 changes wait in the
// kernel's queue while they are written (the watcher's reading is paused)
// and are read together, as on any machine whose writer outpaces the
// watcher: how many scans a burst written in real time takes depends on the
// machine's load (37 of a folder's 100 were seen under a load of 27), what
// the scanner makes of a batch does not. One folder's writes pause halfway,
// its first half read, for longer than the delay stage's wait, so that its
// files are handed over mid-burst and written again in the same second at
// the same size, during or after their uploads. A file goes up at most once
// per scan of its folder.
void TestWatchE2e::burstIsCoalesced()
{
    const int paused = 5;
    m_service.service.clearRequests();
    const QHash<QString, int> before = m_worker->folderScans();
    const int treeScansBefore = m_worker->treeScans();
    const QHash<QString, int> storedBefore = m_store.completedUploads();
    QHash<QString, QByteArray> changed;
    for (int d = 0; d < kFolders; ++d) {
        setWatcherPaused(true);
        for (int round = 0; round < 10; ++round) {
            // The pause starts and ends in one second, the scan and
            // upload of the paused folder coming between (as a rule: a
            // loaded machine may scan it only after the burst).
            if (d == paused && round == 0)
                static_cast<void>(
                    QTest::qWaitFor([] { return QDateTime::currentMSecsSinceEpoch() % 1000 < 100; },
                                    2000));
            if (d == paused && round == 5) {
                setWatcherPaused(false);
                QTest::qWait(600);
                setWatcherPaused(true);
            }
            for (int f = 10; f < 20; ++f) {
                const QString name = fileName(d, f);
                const QByteArray content =
                    "v1 round " + QByteArray::number(round) + ' ' + name.toUtf8();
                QVERIFY(write(name, content));
                changed.insert(name, content);
            }
        }
        setWatcherPaused(false);
    }
    QCOMPARE(changed.size() * 10, kFolders * kFilesPerFolder);
    QVERIFY(waitStored(changed, 300000));
    QTest::qWait(1500);

    const QHash<QString, int> after = m_worker->folderScans();
    const int treeScans = m_worker->treeScans() - treeScansBefore;
    QHash<QString, int> scans;
    for (int d = 0; d < kFolders; ++d) {
        const QString path = local(fileName(d, 0)).section('/', 0, -2);
        const int count = after.value(path) - before.value(path);
        scans.insert(path, count);
        // The paused folder's ten files are written again in the second of
        // their uploads: each such upload may ask for one more scan of the
        // folder, to be sure of what it read.
        const int bound = d == paused ? 20 + 10 : 20;
        QVERIFY2(count >= 1 && count <= bound,
                 qPrintable(QStringLiteral("%1: %2").arg(path).arg(count)));
    }
    const QHash<QString, int> counts = allocations();
    QVERIFY2(counts.size() == changed.size(), qPrintable(shown(counts)));
    const QHash<QString, int> storedAfter = m_store.completedUploads();
    for (auto it = changed.constBegin(); it != changed.constEnd(); ++it) {
        const QString path = remote(it.key());
        const int folderScans = scans.value(local(it.key()).section('/', 0, -2)) + treeScans;
        const int stored = storedAfter.value(path) - storedBefore.value(path);
        QVERIFY2(stored >= 1 && stored <= folderScans && counts.value(path) <= folderScans,
                 qPrintable(QStringLiteral("%1: stored %2 times, %3 allocations, %4 scans")
                                .arg(path)
                                .arg(stored)
                                .arg(counts.value(path))
                                .arg(folderScans)));
    }
}

// Notifications lost to a full kernel queue: the root is scanned again and
// every change still reaches the service, without a restart.
void TestWatchE2e::overflowLosesNothing()
{
    m_service.service.clearRequests();
    const int treeScans = m_worker->treeScans();
    // Attribute changes of two files of their own folder, taking turns so
    // that the kernel merges none, fill its queue; the changes of content
    // after them are lost.
    QFile limitFile(QStringLiteral("/proc/sys/fs/inotify/max_queued_events"));
    QVERIFY(limitFile.open(QIODevice::ReadOnly));
    const int limit = limitFile.readAll().trimmed().toInt();
    setWatcherPaused(true);
    for (int i = 0; i < limit + 100; ++i) {
        const QFile::Permissions mode =
            (i / 2) % 2 ? QFile::ReadOwner | QFile::WriteOwner
                        : QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup;
        QVERIFY(QFile::setPermissions(local(i % 2 ? QStringLiteral("/flood/a")
                                                  : QStringLiteral("/flood/b")),
                                      mode));
    }
    QHash<QString, QByteArray> changed;
    for (int d = 0; d < kFolders; ++d)
        changed.insert(fileName(d, 50), "v2 overflow " + QByteArray::number(d));
    for (auto it = changed.constBegin(); it != changed.constEnd(); ++it)
        QVERIFY(write(it.key(), it.value()));
    // Read after the second of their writes: a file read at once would be
    // uploaded a second time a second later, during the reload's count.
    for (auto it = changed.constBegin(); it != changed.constEnd(); ++it)
        QVERIFY(waitPastWriteSecond(it.key()));
    setWatcherPaused(false);
    QVERIFY(waitStored(changed, 120000));
    QVERIFY(m_worker->treeScans() > treeScans);
}

// Stopped and started again: the tree is scanned in full and nothing is
// uploaded.
void TestWatchE2e::unchangedReloadUploadsNothing()
{
    QTest::qWait(1500);
    m_service.service.clearRequests();
    const int treeScans = m_worker->completedTreeScans();
    sendMountpoint(MountpointMessage::StopMountpoint);
    sendMountpoint(MountpointMessage::StartMountpoint);
    QVERIFY(QTest::qWaitFor([&] { return m_worker->completedTreeScans() > treeScans; }, 240000));
    QTest::qWait(2000);
    const QHash<QString, int> counts = allocations();
    QVERIFY2(counts.isEmpty(), qPrintable(shown(counts)));
}

QTEST_GUILESS_MAIN(TestWatchE2e)
#include "tst_watche2e.moc"
