#include "backup/scan/scanmanagerworker.h"
#include "upload/uploadstub.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// The worker on its own thread; the stub reachable so that the test counts
// what the scans hand over.
class Worker : public ScanManagerWorker
{
public:
    using ScanManagerWorker::ScanManagerWorker;
    ~Worker() override { stop(true); }
    using ScanManagerWorker::uploadStub;
};

} // namespace

class TestScanE2e : public QObject
{
    Q_OBJECT

private slots:
    void nestedTreeHandedOverOnce();
};

// 20,000 files in 100 nested folders: each handed over exactly once by the
// first scan of the folder. The engine is not running, so every upload ends
// refused; what counts is what the scan started.
void TestScanE2e::nestedTreeHandedOverOnce()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString root = dir.filePath(QStringLiteral("Tree"));
    QSet<QString> expected;
    QString folder = root;
    for (int f = 0; f < 100; ++f) {
        folder += QStringLiteral("/d%1").arg(f % 10);
        if (f % 10 == 9)
            folder = root + QStringLiteral("/t%1").arg(f);
        QVERIFY(QDir().mkpath(folder));
        for (int i = 0; i < 200; ++i) {
            const QString path = folder + QStringLiteral("/f%1").arg(i);
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray::number(i));
            expected.insert(QStringLiteral("/mfs/box/Tree") + path.mid(root.size()));
        }
    }
    QCOMPARE(expected.size(), 20000);

    Worker worker(dir.filePath(QStringLiteral("sm.db")), false);
    worker.start();
    QTRY_VERIFY_WITH_TIMEOUT(worker.uploadStub() != nullptr, 20000);
    QHash<QString, int> handed;
    connect(worker.uploadStub().get(),
            &mupl::uploadstub::finished,
            this,
            [&handed](std::shared_ptr<mupl::uploadrequest> req, Error) {
                ++handed[req->data->remote];
            });
    QSignalSpy done(&worker, &ScanManagerWorker::done);

    Mountpoint mountpoint;
    mountpoint.id = 2;
    mountpoint.name = QStringLiteral("Tree");
    mountpoint.device = QStringLiteral("box");
    mountpoint.path = root;
    worker.loadMountpoint(mountpoint);

    QTRY_VERIFY_WITH_TIMEOUT(!done.isEmpty(), 240000);
    QCOMPARE(done.first().at(1).value<ScanManagerWorker::ScanResults>(),
             ScanManagerWorker::Completed);
    QTRY_COMPARE_WITH_TIMEOUT(handed.size(), 20000, 60000);
    QCOMPARE(QSet<QString>(handed.keyBegin(), handed.keyEnd()), expected);
    for (auto it = handed.constBegin(); it != handed.constEnd(); ++it)
        QVERIFY2(it.value() == 1, qPrintable(it.key()));
    QVERIFY(worker.stop(true));
}

QTEST_GUILESS_MAIN(TestScanE2e)
#include "tst_scane2e.moc"
