#include "e2eworker.h"
#include "foundation/log/logger.h"
#include "mftp/upload/ratecontroller.h"
#include "support/testpaths.h"
#include "support/writesecond.h"
#include "upload/mupl.h"
#include "upload/transferfixture.h"
#include "upload/uploadstub.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSet>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

const QString kRemoteRoot = QStringLiteral("/mfs/box/Tree");

// A tree of nested folders, ten deep in each of `folders / 10` branches,
// each folder holding `files` files of distinct content. Returns the content
// by remote path.
QHash<QString, QByteArray> makeTree(const QString &root, int folders, int files)
{
    QHash<QString, QByteArray> made;
    QString folder = root;
    for (int f = 0; f < folders; ++f) {
        folder += QStringLiteral("/d%1").arg(f % 10);
        if (f % 10 == 9)
            folder = root + QStringLiteral("/t%1").arg(f);
        if (!QDir().mkpath(folder))
            return {};
        for (int i = 0; i < files; ++i) {
            const QString path = folder + QStringLiteral("/f%1").arg(i);
            const QString remote = kRemoteRoot + path.mid(root.size());
            // Sizes from a few bytes to a few KiB; every file its own bytes.
            QByteArray content = remote.toUtf8() + '\n';
            content += QByteArray((i * 97) % 4099, char('a' + i % 26));
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
                return {};
            made.insert(remote, content);
        }
    }
    // Each file goes up once only when it is read after its write's second
    // (the uploads are counted).
    if (!TestSupport::waitPastWriteSecond(folder + QStringLiteral("/f%1").arg(files - 1)))
        return {};
    return made;
}

// A Persisted row whose times are blanked: uploaded, but read in the second
// of its last write, so to be looked at again (handed over again after a
// restart).
const int kAwaitingLook = -1;

// File rows of a scan database by path, with their states (with
// awaitingLook, kAwaitingLook for a row of that kind); reads a copy of the
// file (and of its journal, so that an interrupted transaction is rolled
// back in the copy) and leaves the original alone.
QHash<QString, int> fileStates(const QString &database,
                               const QString &scratch,
                               bool awaitingLook = false)
{
    QHash<QString, int> states;
    const QString copy = scratch + QStringLiteral("/copy.db");
    for (const QString &suffix : {QString(), QStringLiteral("-journal")}) {
        QFile::remove(copy + suffix);
        if (QFile::exists(database + suffix) && !QFile::copy(database + suffix, copy + suffix))
            return {};
    }
    {
        QSqlDatabase db =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("e2e-copy"));
        db.setDatabaseName(copy);
        if (db.open()) {
            QSqlQuery query(db);
            if (query.exec(QStringLiteral("SELECT path, state, modified, created FROM files")))
                while (query.next()) {
                    const bool blanked =
                        query.value(2).toLongLong() == 0 && query.value(3).toLongLong() == 0;
                    states.insert(query.value(0).toString(),
                                  awaitingLook && blanked ? kAwaitingLook : query.value(1).toInt());
                }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("e2e-copy"));
    return states;
}

} // namespace

class TestScanE2e : public QObject
{
    Q_OBJECT

    TransferFixture t;
    QString caFile;

    // The remote paths the service was asked to allocate since the last
    // call, with how often; forgets the requests.
    QHash<QString, int> takeAllocations()
    {
        QHash<QString, int> paths;
        for (const auto &request : t.fixture.service.requests()) {
            if (request.path != "/files/v1/allocate")
                continue;
            // A request cut off by a kill has no whole body: it was never
            // answered, so it allocated nothing.
            const QString path = QJsonDocument::fromJson(request.body)
                                     .object()
                                     .value(QStringLiteral("path"))
                                     .toString();
            if (!path.isEmpty())
                ++paths[path];
        }
        t.fixture.service.clearRequests();
        return paths;
    }

    // Every file stored by the service with the bytes it has on disk.
    void verifyStored(const QHash<QString, QByteArray> &tree)
    {
        for (auto it = tree.constBegin(); it != tree.constEnd(); ++it)
            QVERIFY2(t.store.stored(it.key()) == it.value(), qPrintable(it.key()));
    }

private slots:
    void initTestCase();
    void cleanupTestCase();
    void nestedTreeHandedOverOnce();
    void pathLongerThanOneCallTakes();
    void killedAndRestarted();
};

void TestScanE2e::initTestCase()
{
    QVERIFY(t.start());
    RateController::create(4, 0);
    QCOMPARE(mupl::initialize(t.allocateUrl()).type(), int(Error::NoError));
    mupl::update_config({QStringLiteral("box"), QStringLiteral("Desktop_Test 1.0")});
    caFile = t.dir.filePath(QStringLiteral("authority.pem"));
    QFile ca(caFile);
    QVERIFY(ca.open(QIODevice::WriteOnly));
    ca.write(t.fixture.service.authority().certificatePem());
    // A line per folder would drown the output.
    Log::setRootLevel(int(Log::Level::Info));
}

void TestScanE2e::cleanupTestCase()
{
    mupl::shutdown();
    mauth::shutdown();
}

// 3,000 files in 100 nested folders, ten deep, through the scanner's stub
// and the upload engine to the test service: each handed over exactly once,
// each stored there with its bytes, each row Persisted afterwards. Thirty
// times the engine's cap on requests under way, and a scan that runs for
// seconds beside the uploads under the sanitizers: hand-offs, completions and
// the rows' batches interleave throughout, as with a larger tree.
void TestScanE2e::nestedTreeHandedOverOnce()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString root = dir.filePath(QStringLiteral("Tree"));
    const QHash<QString, QByteArray> tree = makeTree(root, 100, 30);
    QCOMPARE(tree.size(), 3000);
    takeAllocations();

    const QString database = dir.filePath(QStringLiteral("db/sm.db"));
    {
        E2eWorker worker(database, false);
        worker.start();
        QTRY_VERIFY_WITH_TIMEOUT(worker.uploadStub() != nullptr, 20000);
        QHash<QString, int> handed;
        QList<QString> failed;
        connect(worker.uploadStub().get(),
                &mupl::uploadstub::finished,
                this,
                [&](std::shared_ptr<mupl::uploadrequest> req, Error err) {
                    ++handed[req->data->remote];
                    if (err.type() != Error::NoError)
                        failed << req->data->remote + QLatin1Char(' ') + err.toString();
                });
        QSignalSpy done(&worker, &ScanManagerWorker::done);

        worker.loadMountpoint(E2eWorker::tree(root));

        QTRY_VERIFY_WITH_TIMEOUT(!done.isEmpty(), 400000);
        QCOMPARE(done.first().at(1).value<ScanManagerWorker::ScanResults>(),
                 ScanManagerWorker::Completed);
        QTRY_COMPARE_WITH_TIMEOUT(handed.size(), tree.size(), 400000);
        QVERIFY2(failed.isEmpty(), qPrintable(failed.mid(0, 5).join(QLatin1Char('\n'))));
        QCOMPARE(QSet<QString>(handed.keyBegin(), handed.keyEnd()),
                 QSet<QString>(tree.keyBegin(), tree.keyEnd()));
        for (auto it = handed.constBegin(); it != handed.constEnd(); ++it)
            QVERIFY2(it.value() == 1, qPrintable(it.key()));
        QVERIFY(worker.stop(true));
    }
    // Once each on the wire too.
    const QHash<QString, int> allocations = takeAllocations();
    QCOMPARE(allocations.size(), tree.size());
    for (auto it = allocations.constBegin(); it != allocations.constEnd(); ++it)
        QVERIFY2(it.value() == 1, qPrintable(it.key()));
    verifyStored(tree);
    const QHash<QString, int> states = fileStates(database, dir.path());
    QCOMPARE(states.size(), tree.size());
    for (auto it = states.constBegin(); it != states.constEnd(); ++it)
        QVERIFY2(it.value() == ScanManagerMessage::Persisted, qPrintable(it.key()));
}

// A file whose path below the backup folder is longer than the system takes
// in one call (18 folders of 250 bytes: 4,518 bytes), beside one near the
// top: both listed, both stored with their bytes and Persisted. Each name
// fits; the path is reached a name at a time.
void TestScanE2e::pathLongerThanOneCallTakes()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString root = dir.filePath(QStringLiteral("Tree"));
    QVERIFY(QDir().mkpath(root));
    // QTemporaryDir cannot remove a tree this deep.
    const auto removeTree = qScopeGuard([&] {
        QProcess::execute(QStringLiteral("rm"),
                          {QStringLiteral("-rf"), QStringLiteral("--"), root});
    });
    QString below;
    for (int level = 0; level < 18; ++level)
        below += QLatin1Char('/') + QString(250, QChar('a' + level));
    const QByteArray deep = "deep file\n";
    const QByteArray near = "near file\n";
    // Made a folder at a time, dated an hour back: read after its write's second.
    QProcess make;
    make.setWorkingDirectory(root);
    make.start(QStringLiteral("bash"),
               {QStringLiteral("-ec"),
                QStringLiteral("printf 'near file\\n' > near.txt; touch -d '-1 hour' near.txt; "
                               "for name in %1; do mkdir \"$name\"; cd \"$name\"; done; "
                               "printf 'deep file\\n' > f.txt; touch -d '-1 hour' f.txt")
                    .arg(below.mid(1).split(QLatin1Char('/')).join(QLatin1Char(' ')))});
    QVERIFY(make.waitForFinished(30000));
    QCOMPARE(make.exitCode(), 0);
    const QHash<QString, QByteArray> tree{{kRemoteRoot + QStringLiteral("/near.txt"), near},
                                          {kRemoteRoot + below + QStringLiteral("/f.txt"), deep}};
    takeAllocations();

    const QString database = dir.filePath(QStringLiteral("db/sm.db"));
    {
        E2eWorker worker(database, false);
        worker.start();
        QTRY_VERIFY_WITH_TIMEOUT(worker.uploadStub() != nullptr, 20000);
        QHash<QString, int> handed;
        QStringList failed;
        connect(worker.uploadStub().get(),
                &mupl::uploadstub::finished,
                this,
                [&](std::shared_ptr<mupl::uploadrequest> req, Error err) {
                    ++handed[req->data->remote];
                    if (err.type() != Error::NoError)
                        failed << req->data->remote.left(40) + QStringLiteral("... ")
                                      + err.toString();
                });
        QSignalSpy done(&worker, &ScanManagerWorker::done);
        worker.loadMountpoint(E2eWorker::tree(root));
        QTRY_VERIFY_WITH_TIMEOUT(!done.isEmpty(), 60000);
        QCOMPARE(done.first().at(1).value<ScanManagerWorker::ScanResults>(),
                 ScanManagerWorker::Completed);
        QTRY_COMPARE_WITH_TIMEOUT(handed.size(), tree.size(), 60000);
        QVERIFY2(failed.isEmpty(), qPrintable(failed.join(QLatin1Char('\n'))));
        QVERIFY(worker.stop(true));
    }
    verifyStored(tree);
    const QHash<QString, int> states = fileStates(database, dir.path());
    QCOMPARE(states.size(), tree.size());
    for (auto it = states.constBegin(); it != states.constEnd(); ++it)
        QVERIFY2(it.value() == ScanManagerMessage::Persisted, qPrintable(it.key().left(60)));
}

// A client process scanning and uploading is killed with SIGKILL at random
// moments, from its start-up to the last uploads, and started again each
// time. Every restart opens the same "sm.db" (never set aside as ".old");
// no file whose row was Persisted at a kill is handed over again; in the end
// every file is stored whole and every row Persisted. Each restart lists and
// compares the whole tree of 2,000 files again.
void TestScanE2e::killedAndRestarted()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString root = dir.filePath(QStringLiteral("Tree"));
    const QHash<QString, QByteArray> tree = makeTree(root, 20, 100);
    QCOMPARE(tree.size(), 2000);
    const QString database = dir.filePath(QStringLiteral("db/sm.db"));
    const auto remote = [&root](const QString &local) {
        return kRemoteRoot + local.mid(root.size());
    };
    takeAllocations();

    // SCAN_E2E_SEED repeats the kill moments of an earlier run.
    const quint32 seed = qEnvironmentVariableIsSet("SCAN_E2E_SEED")
                             ? quint32(qEnvironmentVariable("SCAN_E2E_SEED").toUInt())
                             : QRandomGenerator::global()->generate();
    qInfo("kill moments from seed %u", seed);
    QRandomGenerator random(seed);

    QSet<QString> uploaded;        // remote paths that ended well in any run
    QSet<QString> persistedAtKill; // remote paths Persisted at the last kill
    QHash<QString, int> finished;  // this run's ends by remote path
    QList<int> results;            // this run's scan results
    QString failure;

    const auto runDriver = [&](std::unique_ptr<QProcess> &process) {
        finished.clear();
        results.clear();
        process = std::make_unique<QProcess>();
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QProcess *raw = process.get();
        connect(raw, &QProcess::readyReadStandardOutput, raw, [&, raw] {
            while (raw->canReadLine()) {
                const QString line = QString::fromUtf8(raw->readLine().trimmed());
                const QStringList parts = line.split(QLatin1Char(' '));
                if (parts.first() == QLatin1String("finished") && parts.size() == 3) {
                    ++finished[parts.at(1)];
                    if (parts.at(2) == QLatin1String("0"))
                        uploaded.insert(parts.at(1));
                } else if (parts.first() == QLatin1String("done") && parts.size() == 2) {
                    results << parts.at(1).toInt();
                } else {
                    failure = line;
                }
            }
        });
        process->start(TestPaths::fromEnvironment("SCAN_DRIVER"),
                       {t.fixture.base(), caFile, QStringLiteral("token-1"), database, root});
        return process->waitForStarted(10000);
    };
    // What a run handed over must not include a file Persisted before it.
    const auto verifyRun = [&](int run) {
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        const QHash<QString, int> allocations = takeAllocations();
        for (auto it = allocations.constBegin(); it != allocations.constEnd(); ++it) {
            QVERIFY2(it.value() == 1 && !persistedAtKill.contains(it.key()),
                     qPrintable(QStringLiteral("run %1: %2 allocated %3 times, %4")
                                    .arg(run)
                                    .arg(it.key())
                                    .arg(it.value())
                                    .arg(persistedAtKill.contains(it.key())
                                             ? QStringLiteral("Persisted before")
                                             : QStringLiteral("not Persisted before"))));
        }
        for (auto it = finished.constBegin(); it != finished.constEnd(); ++it)
            QVERIFY2(it.value() == 1 && !persistedAtKill.contains(it.key()),
                     qPrintable(QStringLiteral("run %1: %2 ended %3 times")
                                    .arg(run)
                                    .arg(it.key())
                                    .arg(it.value())));
        QVERIFY2(!QFile::exists(database + QStringLiteral(".old")),
                 qPrintable(QStringLiteral("run %1 set the database aside").arg(run)));
    };

    const int kills = 12;
    int killedMidUploads = 0;
    for (int run = 0; run < kills; ++run) {
        std::unique_ptr<QProcess> process;
        QVERIFY(runDriver(process));
        // From the database's opening to the last uploads of a run.
        QTest::qWait(int(random.bounded(50, 2500)));
        if (!finished.isEmpty() && uploaded.size() < tree.size())
            ++killedMidUploads;
        process->kill();
        QVERIFY(process->waitForFinished(10000));
        QCOMPARE(process->exitStatus(), QProcess::CrashExit);
        verifyRun(run);
        if (QTest::currentTestFailed())
            return;

        persistedAtKill.clear();
        const QHash<QString, int> states = fileStates(database, dir.path(), true);
        for (auto it = states.constBegin(); it != states.constEnd(); ++it) {
            if (it.value() == ScanManagerMessage::Persisted)
                persistedAtKill.insert(remote(it.key()));
        }
    }
    qInfo("%d of %d kills fell among the uploads", killedMidUploads, kills);

    // The last run goes to the end: a whole scan, then every upload. A file
    // stored and Persisted just before a kill may never have had its line
    // printed: its row says it is done.
    std::unique_ptr<QProcess> process;
    QVERIFY(runDriver(process));
    QTRY_VERIFY_WITH_TIMEOUT(results.contains(int(ScanManagerWorker::Completed))
                                 && (uploaded | persistedAtKill).size() == tree.size(),
                             240000);
    process->closeWriteChannel();
    QVERIFY(process->waitForFinished(30000));
    QCOMPARE(process->exitStatus(), QProcess::NormalExit);
    QCOMPARE(process->exitCode(), 0);
    verifyRun(kills);

    verifyStored(tree);
    const QHash<QString, int> states = fileStates(database, dir.path());
    QCOMPARE(states.size(), tree.size());
    for (auto it = states.constBegin(); it != states.constEnd(); ++it)
        QVERIFY2(it.value() == ScanManagerMessage::Persisted, qPrintable(it.key()));
}

QTEST_GUILESS_MAIN(TestScanE2e)
#include "tst_scane2e.moc"
