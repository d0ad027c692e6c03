#include "foundation/filesystem.h"
#include "lib/shell-ext/shell-ext-net/shellnotify.h"
#include "scanharness.h"
#include "support/logcapture.h"
#include "upload/uploadstub.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using Finding = ScanManagerMessage::ScanFinding;
using TestSupport::LogCapture;

namespace {

const int kMountpoint = 5;

std::shared_ptr<Finding> finding(int kind, int action, const QString &path, int id, int parent = 1)
{
    auto made = std::make_shared<Finding>(kind, action);
    made->path = path;
    made->id = id;
    made->parent = parent;
    made->mountpoint = kMountpoint;
    return made;
}

ScanMessageFindingList list(std::initializer_list<std::shared_ptr<Finding>> items)
{
    return std::make_shared<QList<std::shared_ptr<Finding>>>(items);
}

// The findings lists of the found signals while it exists.
struct FoundRecorder
{
    explicit FoundRecorder(ScanManagerWorker *worker)
    {
        QObject::connect(worker,
                         &ScanManagerWorker::found,
                         &context,
                         [this](int, ScanMessageFindingList findings) { lists.append(findings); });
    }
    int size() const { return lists.size(); }
    QStringList paths(int index) const
    {
        QStringList out;
        for (const auto &item : *lists.at(index))
            out << item->path;
        return out;
    }

    QObject context;
    QList<ScanMessageFindingList> lists;
};

} // namespace

class TestHandoff : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void nestedFileUpload();
    void batchAndAborts();
    void folderRemovalHoldsOnlyItsOwn_data();
    void folderRemovalHoldsOnlyItsOwn();
    void removalsHeldWhileRootIsMissing();
    void invalidNames_data();
    void invalidNames();
    void unknownFolderDropsBatch();
    void failedUploadStoresError();
    void uploadedSnapshotDiffers_data();
    void uploadedSnapshotDiffers();
    void writesInTheSecondOfTheRead_data();
    void writesInTheSecondOfTheRead();
    void endOfUploadIsOneTransaction_data();
    void endOfUploadIsOneTransaction();

private:
    void load(const QString &name, const QString &device, const QString &path);
    // Pushes the findings and returns the requests the stub ended (the
    // engine is not running here: each ends as an invalid request).
    QList<std::shared_ptr<mupl::uploadrequest>> push(const ScanMessageFindingList &findings);
    // Stops the worker's own completion so that the test completes uploads.
    void detachCompletion();
    QString makeFile(const QString &relative, const QByteArray &content);
    // A file of 10 bytes written at writtenMs, its rows (its folder's digest
    // "digest") and its upload, handed over and read readAfter ms later;
    // the request is null when a step failed.
    struct WrittenUpload
    {
        QString path;
        int folder = -1;
        int id = -1;
        quint32 created = 0;
        std::shared_ptr<mupl::uploadrequest> request;
    };
    WrittenUpload handOverWritten(qint64 writtenMs, qint64 readAfter);

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<ScanHarness> m_worker;
    QString m_root;
};

void TestHandoff::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_worker = std::make_unique<ScanHarness>(m_dir->filePath(QStringLiteral("sm.db")));
    m_root = m_dir->filePath(QStringLiteral("Docs"));
    QVERIFY(QDir().mkpath(m_root + QStringLiteral("/a/b")));
    load(QStringLiteral("Docs"), QStringLiteral("box"), m_root);
}

void TestHandoff::cleanup()
{
    m_worker.reset();
    m_dir.reset();
}

void TestHandoff::load(const QString &name, const QString &device, const QString &path)
{
    Mountpoint mountpoint;
    mountpoint.id = kMountpoint;
    mountpoint.name = name;
    mountpoint.device = device;
    mountpoint.path = path;
    m_worker->loadMountpoint(mountpoint);
}

QList<std::shared_ptr<mupl::uploadrequest>> TestHandoff::push(
    const ScanMessageFindingList &findings)
{
    QList<std::shared_ptr<mupl::uploadrequest>> ended;
    const auto stub = m_worker->uploadStub();
    const auto connection =
        connect(stub.get(),
                &mupl::uploadstub::finished,
                this,
                [&ended](std::shared_ptr<mupl::uploadrequest> req, Error) { ended.append(req); });
    m_worker->push_found(kMountpoint, findings);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    disconnect(connection);
    return ended;
}

void TestHandoff::detachCompletion()
{
    disconnect(m_worker->uploadStub().get(),
               &mupl::uploadstub::finished,
               m_worker.get(),
               &ScanManagerWorker::finished_upload);
}

QString TestHandoff::makeFile(const QString &relative, const QByteArray &content)
{
    const QString path = m_root + QLatin1Char('/') + relative;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return QString();
    return path;
}

TestHandoff::WrittenUpload TestHandoff::handOverWritten(qint64 writtenMs, qint64 readAfter)
{
    WrittenUpload up;
    ScanHarness &w = *m_worker;
    up.path = makeFile(QStringLiteral("a/f.txt"), "0123456789");
    QFile file(up.path);
    if (up.path.isEmpty() || !file.open(QIODevice::ReadWrite)
        || !file.setFileTime(QDateTime::fromMSecsSinceEpoch(writtenMs),
                             QFileDevice::FileModificationTime))
        return up;
    file.close();
    up.created = quint32(file_creation_time(up.path));
    const int root = w.addFolderRow(m_root, -1, kMountpoint, 6);
    up.folder = w.addFolderRow(m_root + "/a", root, kMountpoint, 6, "digest");
    up.id = w.addFileRow(up.path, up.folder, kMountpoint, 5, 10, up.created, 1700000000);
    detachCompletion();
    const auto started =
        push(list({finding(1, ScanManagerMessage::Updated, up.path, up.id, up.folder)}));
    if (started.size() != 1)
        return up;
    up.request = started.first();
    mupl::uploaddata &data = *up.request->data;
    data.size = 10;
    data.modified = 1700000000;
    data.created = up.created;
    data.checksum = QStringLiteral("781e5e245d69b566979b86e28d23f2c7");
    data.read_modified_ms = writtenMs;
    data.read_at_ms = writtenMs + readAfter;
    return up;
}

// The remote path is the backup folder's remote location plus the path
// below it; the row ids travel as meta data, the folder id as tag, the
// file's facts are those the scan read (no second look at the file).
void TestHandoff::nestedFileUpload()
{
    const QString path = makeFile(QStringLiteral("a/b/f.txt"), "hello");
    QVERIFY(!path.isEmpty());
    FoundRecorder found(m_worker.get());
    auto nested = finding(1, ScanManagerMessage::Added, path, 42, 17);
    nested->size = 5;
    nested->modified = 1700000000;
    nested->created = 1600000000;
    const auto ended = push(list({nested}));
    QCOMPARE(ended.size(), 1);
    const auto &data = *ended.first()->data;
    QCOMPARE(data.local, path);
    QCOMPARE(data.remote, QStringLiteral("/mfs/box/Docs/a/b/f.txt"));
    QCOMPARE(data.meta.value(QStringLiteral("id")).toInt(), 42);
    QCOMPARE(data.meta.value(QStringLiteral("parent")).toInt(), 17);
    QCOMPARE(data.tag, kMountpoint);
    QCOMPARE(data.size, qint64(5));
    QCOMPARE(data.modified, qint64(1700000000));
    QCOMPARE(data.created, qint64(1600000000));
    QCOMPARE(found.size(), 1);
    QVERIFY(found.lists.first()->isEmpty());
}

void TestHandoff::batchAndAborts()
{
    const QString file = makeFile(QStringLiteral("a/b/f.txt"), "x");
    const QString other = makeFile(QStringLiteral("g.txt"), "y");
    FoundRecorder found(m_worker.get());
    detachCompletion();
    // An Added file, a Removed folder and an Added folder: one upload, the
    // folders published in their order.
    const auto started = push(list({finding(1, ScanManagerMessage::Added, file, 3),
                                    finding(2, ScanManagerMessage::Removed, m_root + "/old", 4),
                                    finding(2, ScanManagerMessage::Added, m_root + "/new", 5),
                                    finding(1, ScanManagerMessage::Updated, other, 6),
                                    finding(2, ScanManagerMessage::Added, m_root + "/x", -1)}));
    QCOMPARE(started.size(), 2);
    QCOMPARE(found.size(), 1);
    QCOMPARE(found.paths(0), (QStringList{m_root + "/old", m_root + "/new"}));

    // Removals of paths being uploaded are held back: the file's own, and a
    // folder holding one; an idle file's removal goes out.
    QVERIFY(QFile::remove(file));
    push(list({finding(1, ScanManagerMessage::Removed, file, 3),
               finding(2, ScanManagerMessage::Removed, m_root, 9),
               finding(1, ScanManagerMessage::CancelUpload, m_root + "/idle", 7),
               finding(1, ScanManagerMessage::CancelUpdate, m_root + "/c", 8)}));
    QCOMPARE(found.size(), 2);
    QCOMPARE(found.paths(1), (QStringList{m_root + "/idle", m_root + "/c"}));
}

void TestHandoff::folderRemovalHoldsOnlyItsOwn_data()
{
    QTest::addColumn<QString>("uploading"); // below the root
    QTest::addColumn<bool>("held");
    QTest::newRow("a file inside") << "Photos/x.jpg" << true;
    QTest::newRow("deeper inside") << "Photos/2024/x.jpg" << true;
    QTest::newRow("sibling differing in letter case") << "photos/x.jpg" << false;
    QTest::newRow("sibling sharing the name's start") << "Photos-old/x.jpg" << false;
}

// Paths compare by their bytes, and a path lies inside a folder only at a
// "/": removing Photos stops no upload of its siblings.
void TestHandoff::folderRemovalHoldsOnlyItsOwn()
{
    QFETCH(QString, uploading);
    QFETCH(bool, held);
    QVERIFY(QDir().mkpath(QFileInfo(m_root + QLatin1Char('/') + uploading).path()));
    const QString file = makeFile(uploading, "x");
    QVERIFY(!file.isEmpty());
    FoundRecorder found(m_worker.get());
    detachCompletion();
    QCOMPARE(push(list({finding(1, ScanManagerMessage::Added, file, 3)})).size(), 1);
    push(list({finding(2, ScanManagerMessage::Removed, m_root + QStringLiteral("/Photos"), 4)}));
    QCOMPARE(found.size(), 2);
    QCOMPARE(found.paths(1),
             held ? QStringList() : QStringList{m_root + QStringLiteral("/Photos")});
}

// An unmounted drive leaves its mount point missing or empty: nothing may be
// removed on the server then.
void TestHandoff::removalsHeldWhileRootIsMissing()
{
    cleanup();
    m_dir = std::make_unique<QTemporaryDir>();
    m_worker = std::make_unique<ScanHarness>(m_dir->filePath(QStringLiteral("sm.db")));
    const QString root = m_dir->filePath(QStringLiteral("Unplugged"));
    load(QStringLiteral("Unplugged"), QStringLiteral("box"), root);
    LogCapture log;
    FoundRecorder found(m_worker.get());
    m_worker->push_found(kMountpoint,
                         list({finding(1, ScanManagerMessage::Removed, root + "/f", 3),
                               finding(2, ScanManagerMessage::Removed, root + "/d", 4),
                               finding(2, ScanManagerMessage::Added, root + "/n", 5)}));
    QCOMPARE(found.size(), 1);
    QCOMPARE(found.paths(0), QStringList{root + "/n"});
    QCOMPARE(log.count(QStringLiteral("not delete as root is unmounted: %1 => %1/f").arg(root)), 1);
}

void TestHandoff::invalidNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("device");
    QTest::newRow("empty name") << ""
                                << "box";
    QTest::newRow("dot") << "."
                         << "box";
    QTest::newRow("dot dot") << ".."
                             << "box";
    QTest::newRow("slash in name") << "a/b"
                                   << "box";
    QTest::newRow("empty device") << "Docs"
                                  << "";
    QTest::newRow("device dot dot") << "Docs"
                                    << "..";
    QTest::newRow("slash in device") << "Docs"
                                     << "../x";
}

// A name that is not one path component would place the uploads outside
// the folder's remote location: none starts.
void TestHandoff::invalidNames()
{
    QFETCH(QString, name);
    QFETCH(QString, device);
    cleanup();
    m_dir = std::make_unique<QTemporaryDir>();
    m_worker = std::make_unique<ScanHarness>(m_dir->filePath(QStringLiteral("sm.db")));
    m_root = m_dir->filePath(QStringLiteral("Docs"));
    QVERIFY(QDir().mkpath(m_root));
    load(name, device, m_root);
    const QString path = makeFile(QStringLiteral("f.txt"), "z");
    LogCapture log;
    FoundRecorder found(m_worker.get());
    const auto started = push(list({finding(1, ScanManagerMessage::Added, path, 3)}));
    QCOMPARE(started.size(), 0);
    QCOMPARE(log.count(QStringLiteral("WARN SMW - Invalid data from upload: ") + path), 1);
    QCOMPARE(found.size(), 1);
}

void TestHandoff::unknownFolderDropsBatch()
{
    LogCapture log;
    FoundRecorder found(m_worker.get());
    m_worker->push_found(99, list({finding(2, ScanManagerMessage::Removed, m_root, 4)}));
    QCOMPARE(found.size(), 0);
    QCOMPARE(log.count(QStringLiteral("WARN SMW - No m=99 for push_found n=1")), 1);
}

// Any failure leaves the row PersistedError, which the next scan uploads again.
void TestHandoff::failedUploadStoresError()
{
    ScanHarness &w = *m_worker;
    const QString path = makeFile(QStringLiteral("f.txt"), "abc");
    const int root = w.addFolderRow(m_root, -1, kMountpoint, 6);
    const int id = w.addFileRow(path, root, kMountpoint, 1, 3, 1, 1);
    w.scanState().setParent(root, -1);
    w.scanState().addFile(id, root);
    detachCompletion();
    const auto ended = push(list({finding(1, ScanManagerMessage::Added, path, id, root)}));
    QCOMPARE(ended.size(), 1);
    w.finished_upload(ended.first(), Error(Error::Cancelled, QStringLiteral("aborted")));
    QCOMPARE(w.rowState(path), 7);
    QVERIFY(!w.scanState().isFileActive(id));
    QCOMPARE(shell_notified_paths().last(), path);

    // A second end of the same request, or one the worker never started,
    // changes nothing.
    w.database().setFilePersisted(id, QStringLiteral("ff"), false);
    w.finished_upload(ended.first(), Error(Error::Cancelled, QString()));
    w.finished_upload(std::make_shared<mupl::uploadrequest>(std::make_shared<mupl::uploaddata>()),
                      Error());
    QCOMPARE(w.rowState(path), 6);
}

// The engine refreshed the snapshot (the file grew before its checksum):
// the row and counters take what went up. A file that changed again after
// the snapshot gets its folder scanned at once, also when its name is
// stored decomposed on disk (the upload has the row's composed path).
void TestHandoff::uploadedSnapshotDiffers_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("plain name") << QStringLiteral("f.txt");
    QTest::newRow("decomposed on disk") << QStringLiteral("e\u0301.txt");
}

void TestHandoff::uploadedSnapshotDiffers()
{
    QFETCH(QString, name);
    ScanHarness &w = *m_worker;
    const QString onDisk = makeFile(QStringLiteral("a/") + name, "0123456789");
    QVERIFY(!onDisk.isEmpty());
    const QString path = onDisk.normalized(QString::NormalizationForm_C);
    const int root = w.addFolderRow(m_root, -1, kMountpoint, 6);
    const int folder = w.addFolderRow(m_root + "/a", root, kMountpoint, 6);
    const int id = w.addFileRow(path, folder, kMountpoint, 5, 4, 1, 1);
    w.scanCounts().add(kMountpoint, 2, 1, 4);
    detachCompletion();
    const auto started = push(list({finding(1, ScanManagerMessage::Updated, path, id, folder)}));
    QCOMPARE(started.size(), 1);
    QCOMPARE(started.first()->data->local, path);

    // The engine's look at the file before its checksum (the hand-off passes
    // the facts the scan read; this finding carries none).
    const auto refresh = [&onDisk](const std::shared_ptr<mupl::uploadrequest> &req) {
        const QFileInfo info(onDisk);
        req->data->size = info.size();
        req->data->modified = quint32(info.lastModified().toSecsSinceEpoch());
        req->data->created = file_creation_time(onDisk);
    };
    LogCapture log;
    QSignalSpy status(&w, &ScanManagerWorker::mountpointStatus);
    auto req = started.first();
    refresh(req);
    req->data->checksum = QStringLiteral("781e5e245d69b566979b86e28d23f2c7");
    w.finished_upload(req, Error());
    QCOMPARE(log.count(QStringLiteral("WARN SMW - Size diff 4 != 10 :: (%1) %2").arg(id).arg(path)),
             1);
    const auto row = w.database().file(id);
    QCOMPARE(row->state, 6);
    QCOMPARE(row->size, qint64(10));
    QCOMPARE(row->modified, quint32(req->data->modified));
    QCOMPARE(row->checksum, req->data->checksum);
    QCOMPARE(status.size(), 1);
    QCOMPARE(w.scanCounts().counts(kMountpoint).bytes, qint64(10));
    QCOMPARE(log.count(QStringLiteral("startFolderScan")), 0);

    // Written again after the engine's look at it, the upload ending as
    // given: the folder is looked at again when the file on disk is no
    // longer the snapshot handed over, unless the upload was cancelled.
    const QString scanLine =
        QStringLiteral("startFolderScan(id: %1, path: [%2/a])").arg(kMountpoint).arg(m_root);
    struct Ending
    {
        Error error;
        bool written;
        int state;
        int scans;
    };
    const Ending endings[] = {
        {Error(), true, 6, 1},
        {Error(Error::DataChanged, QString()), true, 7, 1},
        {Error(Error::HostNotFound, QString()), false, 7, 0},
        {Error(Error::Cancelled, QString()), true, 7, 0},
    };
    for (const Ending &ending : endings) {
        const int scansBefore = log.count(scanLine);
        const auto again = push(list({finding(1, ScanManagerMessage::Updated, path, id, folder)}));
        QCOMPARE(again.size(), 1);
        refresh(again.first());
        if (ending.written) {
            QFile file(onDisk);
            QVERIFY(file.open(QIODevice::Append));
            QCOMPARE(file.write("more"), qint64(4));
        }
        w.finished_upload(again.first(), ending.error);
        QVERIFY2(w.rowState(path) == ending.state, qPrintable(ending.error.toString()));
        QVERIFY2(log.count(scanLine) - scansBefore == ending.scans,
                 qPrintable(ending.error.toString()));
    }
}

// The rows keep whole seconds: a file read for its upload in the second of
// its last write may be written again in that second, same size, unseen by
// any scan. Such a row is compared again (its times blanked, its folder's
// digest dropped) and, once that second is over, takes its facts back when
// the millisecond time shows no write, or has its folder scanned. A rewrite
// under way as the upload ends (the file cut to nothing) shows other facts
// for a moment only: once written it has the uploaded size and second again,
// and the row must not keep facts that match it.
void TestHandoff::writesInTheSecondOfTheRead_data()
{
    QTest::addColumn<qint64>("readAfter");    // ms from the last write to the read
    QTest::addColumn<qint64>("writtenAfter"); // ms from it to a write of the same size; 0 none
    QTest::addColumn<bool>("beforeTheEnd");   // that write before the upload ended
    QTest::addColumn<bool>("scannedAtOnce");
    QTest::addColumn<bool>("handedOver");
    // A file system that keeps whole seconds only (FAT, ext4 with small
    // inodes, some network shares) stamps every write of a second alike.
    QTest::addColumn<bool>("wholeSeconds");
    // The end of the upload sees that write under way: the file cut to
    // nothing, its content written after the end.
    QTest::addColumn<bool>("cutAtTheEnd");
    QTest::newRow("read in a later second")
        << qint64(1500) << qint64(0) << false << false << false << false << false;
    QTest::newRow("read in its second, untouched")
        << qint64(500) << qint64(0) << false << false << false << false << false;
    QTest::newRow("written again before the upload ended")
        << qint64(300) << qint64(600) << true << true << true << false << false;
    QTest::newRow("written again after the upload ended")
        << qint64(300) << qint64(700) << false << false << true << false << false;
    QTest::newRow("written again as the upload ended")
        << qint64(300) << qint64(700) << false << true << true << false << true;
    QTest::newRow("read within a tick of its write")
        << qint64(20) << qint64(0) << false << false << true << false << false;
    QTest::newRow("time ahead of the clock")
        << qint64(-5000) << qint64(0) << false << false << false << false << false;
    QTest::newRow("whole seconds, written again before the upload ended")
        << qint64(300) << qint64(600) << true << false << true << true << false;
    QTest::newRow("whole seconds, written again after the upload ended")
        << qint64(300) << qint64(700) << false << false << true << true << false;
    QTest::newRow("whole seconds, written again as the upload ended")
        << qint64(300) << qint64(700) << false << true << true << true << true;
}

void TestHandoff::writesInTheSecondOfTheRead()
{
    QFETCH(qint64, readAfter);
    QFETCH(qint64, writtenAfter);
    QFETCH(bool, beforeTheEnd);
    QFETCH(bool, scannedAtOnce);
    QFETCH(bool, handedOver);
    QFETCH(bool, wholeSeconds);
    QFETCH(bool, cutAtTheEnd);
    ScanHarness &w = *m_worker;
    // .2 s into its second, or its second's start where the stamp keeps
    // no fraction.
    const qint64 writtenMs = wholeSeconds ? 1700000000000 : 1700000000200;
    const WrittenUpload up = handOverWritten(writtenMs, readAfter);
    QVERIFY(up.request);
    const QString path = up.path;
    const int folder = up.folder;
    const int id = up.id;
    const quint32 created = up.created;
    auto req = up.request;
    const auto setTime = [&path](qint64 ms) {
        QFile file(path);
        return file.open(QIODevice::ReadWrite)
               && file.setFileTime(QDateTime::fromMSecsSinceEpoch(ms),
                                   QFileDevice::FileModificationTime);
    };

    const auto rewrite = [&] {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write("9876543210"), qint64(10));
        file.close();
        const qint64 stamp = writtenMs + writtenAfter;
        QVERIFY(setTime(wholeSeconds ? stamp / 1000 * 1000 : stamp));
    };
    const auto folderDigest = [&w, folder] {
        QSqlQuery query(w.database().database());
        query.prepare(QStringLiteral("SELECT checksum FROM folders WHERE id = ?"));
        query.addBindValue(folder);
        return query.exec() && query.next() ? query.value(0).toByteArray() : QByteArray("none");
    };
    const QString scanLine =
        QStringLiteral("startFolderScan(id: %1, path: [%2/a])").arg(kMountpoint).arg(m_root);
    LogCapture log;
    if (writtenAfter && beforeTheEnd)
        rewrite();
    if (cutAtTheEnd) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        const qint64 stamp = writtenMs + writtenAfter - 50;
        QVERIFY(setTime(wholeSeconds ? stamp / 1000 * 1000 : stamp));
    }
    w.finished_upload(req, Error());
    QCOMPARE(w.rowState(path), 6);
    const bool blanked = readAfter >= 0 && readAfter < 1000;
    QCOMPARE(w.database().file(id)->modified, blanked ? 0u : 1700000000u);
    QCOMPARE(folderDigest().isEmpty(), blanked);
    QCOMPARE(log.count(scanLine), scannedAtOnce ? 1 : 0);
    if (writtenAfter && !beforeTheEnd)
        rewrite();

    // The second is long over (the timer would settle it at once).
    w.settleDue();
    QCOMPARE(log.count(scanLine), handedOver ? 1 : 0);
    const auto row = w.database().file(id);
    QCOMPARE(row->modified, handedOver ? 0u : 1700000000u);
    QCOMPARE(row->created, handedOver ? 0u : created);

    // The folder scan hands the file over again exactly when it was asked for.
    QList<std::shared_ptr<mupl::uploadrequest>> ended;
    const auto connection =
        connect(w.uploadStub().get(),
                &mupl::uploadstub::finished,
                this,
                [&ended](std::shared_ptr<mupl::uploadrequest> r, Error) { ended.append(r); });
    w.scanFolder(kMountpoint, m_root + "/a", false);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    disconnect(connection);
    QCOMPARE(ended.size(), handedOver ? 1 : 0);
}

void TestHandoff::endOfUploadIsOneTransaction_data()
{
    // A trigger that fails one of the statements after the row is marked.
    QTest::addColumn<QString>("trigger");
    QTest::newRow("blanking the row's times fails")
        << QStringLiteral("CREATE TRIGGER fail BEFORE UPDATE OF modified ON files "
                          "BEGIN SELECT RAISE(ABORT, 'injected'); END");
    QTest::newRow("dropping the folder's digest fails")
        << QStringLiteral("CREATE TRIGGER fail BEFORE UPDATE OF checksum ON folders "
                          "BEGIN SELECT RAISE(ABORT, 'injected'); END");
}

// An upload read in the second of the file's last write ends with three
// writes: the row Persisted, its times blanked, its folder's digest
// dropped. When a later one fails, as a kill between them would leave it,
// none stays: the row is still waiting for its upload's end, with the
// digest and times it had, so the next start hands the file over again.
void TestHandoff::endOfUploadIsOneTransaction()
{
    QFETCH(QString, trigger);
    ScanHarness &w = *m_worker;
    const WrittenUpload up = handOverWritten(1700000000200, 500);
    QVERIFY(up.request);
    QSqlQuery failing(w.database().database());
    QVERIFY2(failing.exec(trigger), qPrintable(failing.lastError().text()));

    w.finished_upload(up.request, Error());
    const auto row = w.database().file(up.id);
    QCOMPARE(row->state, 5);
    QCOMPARE(row->checksum, QStringLiteral("0123"));
    QCOMPARE(row->modified, 1700000000u);
    QSqlQuery digest(w.database().database());
    QVERIFY(
        digest.exec(QStringLiteral("SELECT checksum FROM folders WHERE id = %1").arg(up.folder)));
    QVERIFY(digest.next());
    QCOMPARE(digest.value(0).toByteArray(), QByteArray("digest"));
}

QTEST_GUILESS_MAIN(TestHandoff)
#include "tst_handoff.moc"
