// The download worker alone against the test service: a sync download to
// its exact path, the window and the parallel limit, the rate limit changed
// mid-transfer, the outcomes of failures, aborts, the availability switch and
// the stop of the thread. Every request is answered exactly once.
#include "downloadbed.h"
#include "support/logcapture.h"
#include "support/privileges.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSemaphore>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace DownloadBed;
using TestSupport::Fault;

namespace {

QString g_mountNamespace; // why the test has no mount namespace of its own; empty when it has

constexpr int Wait = 60000;

// A worker of its own folder, started and available, its signals recorded.
struct WorkerRun
{
    explicit WorkerRun(int maxDownloads, qint64 rate = 0)
        : worker(std::make_unique<DownloadmanagerWorker>(maxDownloads, rate, databaseDir()))
    {
        recorder.listenWorker(worker.get());
        worker->start();
        worker->setAvailable(true);
    }
    ~WorkerRun() { worker->stop(true); }

    QString databaseDir() const { return dir.path() + QStringLiteral("/db"); }
    QString local(const QString &name) const
    {
        return dir.path() + QStringLiteral("/files/") + name
               + QStringLiteral(".mivraclouddownload");
    }
    void add(int queue, int callerid, const Mftp::FileMetaData &meta)
    {
        worker->enqueue(request(queue, callerid, meta));
    }

    QTemporaryDir dir;
    Recorder recorder;
    std::unique_ptr<DownloadmanagerWorker> worker;
};

// Samples a value on the test thread while the test waits for other things,
// keeping the largest seen.
class Sampler : public QObject
{
public:
    // Samples once at once, then every 20 ms.
    explicit Sampler(std::function<int()> sample)
        : m_sample(std::move(sample))
    {
        connect(&m_timer, &QTimer::timeout, this, [this] { most = qMax(most, m_sample()); });
        m_timer.start(20);
        most = m_sample();
    }
    int most = 0;

private:
    std::function<int()> m_sample;
    QTimer m_timer;
};

} // namespace

class DownloadWorkerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(m_fixture.start()); }
    void init() { m_fixture.reset(); }

    void syncDownloadToItsExactPath()
    {
        WorkerRun run(2);
        const Remote remote = putRemote(m_fixture.service, QStringLiteral("sync.bin"), 300000);
        QVERIFY(QDir().mkpath(run.dir.path() + QStringLiteral("/files")));
        const QString path = run.local(QStringLiteral("sync.bin"));
        run.add(-1, 42, remote.meta(path));
        QTRY_COMPARE_WITH_TIMEOUT(run.recorder.outcomes.size(), 1, Wait);

        const Recorder::Outcome &outcome = run.recorder.outcomes.first();
        QCOMPARE(outcome.error.type(), int(Error::NoError));
        QCOMPARE(outcome.file.id, 42);
        QCOMPARE(outcome.file.queue, -1);
        QCOMPARE(outcome.file.localPath, path);
        QCOMPARE(md5Of(readFile(path)), remote.meta(path).md5);
        QVERIFY(!QFileInfo::exists(run.dir.path() + QStringLiteral("/files/sync.bin")));

        QCOMPARE(m_fixture.service.requestCount(), 1);
        const TestSupport::RecordedRequest get = m_fixture.service.lastRequest();
        QCOMPARE(get.path, QByteArray("/mfs/u/dev/sync.bin"));
        QCOMPARE(get.query().queryItemValue(QStringLiteral("mode")), QStringLiteral("bin"));
        QCOMPARE(get.query().queryItemValue(QStringLiteral("revision")), QStringLiteral("7"));
        QCOMPARE(get.header("Authorization"), QByteArray("Bearer token-1"));

        // The download list saw it queued, then running, then gone.
        QCOMPARE(run.recorder.added.size(), 1);
        const DownloadModelItem::Data added = run.recorder.added.first();
        QCOMPARE(added.state, int(DownloadModelItem::Data::Queued));
        QCOMPARE(added.name, QStringLiteral("sync.bin"));
        QCOMPARE(added.remotePath, remote.path);
        QCOMPARE(added.localPath, path);
        QCOMPARE(added.size, qint64(remote.content.size()));
        QCOMPARE(run.recorder.updated.size(), 1);
        QCOMPARE(run.recorder.updated.first().state, int(DownloadModelItem::Data::Downloading));
        QCOMPARE(run.recorder.updated.first().id, added.id);
        QVERIFY(run.recorder.updated.first().localPath.isEmpty());
        QCOMPARE(run.recorder.removed, QList<int>{int(added.id)});
        QTRY_COMPARE_WITH_TIMEOUT(rowsInState(run.databaseDir()), 0, Wait);
    }

    // A sync download whose folder is gone is answered 38; the folder is
    // the sync engine's to make, never the worker's.
    void syncFolderGoneIsNeverMade()
    {
        WorkerRun run(2);
        const Remote remote = putRemote(m_fixture.service, QStringLiteral("gone.bin"), 1000);
        const QString path = run.dir.path() + QStringLiteral("/gone/gone.bin.mivraclouddownload");
        run.add(-1, 7, remote.meta(path));
        QTRY_COMPARE_WITH_TIMEOUT(run.recorder.outcomes.size(), 1, Wait);
        QCOMPARE(run.recorder.outcomes.first().error.type(),
                 int(Error::RootDisappearedDownloadError));
        QVERIFY(!QFileInfo::exists(run.dir.path() + QStringLiteral("/gone")));
        QCOMPARE(m_fixture.service.requestCount(), 0);
    }

    // 100 held requests and a limit of 2: never more transfers at the service
    // than the limit, never more than the window in memory; the limit
    // lowered and raised while they run.
    void windowAndParallelLimit()
    {
        WorkerRun run(2);
        QVERIFY(QDir().mkpath(run.dir.path() + QStringLiteral("/files")));
        const QList<Remote> remotes = putHeld(m_fixture.service, QStringLiteral("held"), 100, 2000);
        Sampler started([&] { return rowsInState(run.databaseDir(), DownloadDatabase::Started); });
        Sampler inMemory([&] { return run.recorder.added.size() - run.recorder.removed.size(); });
        for (int i = 0; i < remotes.size(); ++i)
            run.add(-1, 1000 + i, remotes[i].meta(run.local(QStringLiteral("held%1.bin").arg(i))));

        QTRY_COMPARE_WITH_TIMEOUT(m_fixture.service.activeStalls(), 2, Wait);
        // How many the first fill takes depends on how many had arrived; the
        // window refills only when it runs low, so it need not reach its size.
        QTRY_VERIFY_WITH_TIMEOUT(run.recorder.added.size() >= 2, Wait);
        QVERIFY(run.recorder.added.size() <= DownloadmanagerWorker::WindowSize);
        QCOMPARE(m_fixture.service.requestCount(), 2);
        // Tasks running as the worker reports them: started, not yet removed.
        Sampler transfers([&] {
            QSet<qint64> running;
            for (const DownloadModelItem::Data &item : qAsConst(run.recorder.updated))
                running.insert(item.id);
            for (const int id : qAsConst(run.recorder.removed))
                running.remove(id);
            return running.size();
        });

        // Lowered to 1: the running two go on, then one at a time.
        run.worker->setMaxDownloads(1);
        // Every row the window took is marked started in the database.
        QTRY_COMPARE_WITH_TIMEOUT(rowsInState(run.databaseDir(), DownloadDatabase::Started),
                                  run.recorder.added.size(),
                                  Wait);
        m_fixture.service.releaseStalls();
        QTRY_COMPARE_WITH_TIMEOUT(run.recorder.outcomes.size(), 2, Wait);
        // The sampler looks every 20 ms: wait for its next look (the most
        // seen never falls, so a third transfer still fails the check).
        QTRY_COMPARE_WITH_TIMEOUT(transfers.most, 2, Wait);
        transfers.most = 0;
        QTRY_COMPARE_WITH_TIMEOUT(m_fixture.service.activeStalls(), 1, Wait);
        m_fixture.service.releaseStalls();
        QTRY_COMPARE_WITH_TIMEOUT(run.recorder.outcomes.size(), 3, Wait);
        QTRY_COMPARE_WITH_TIMEOUT(m_fixture.service.activeStalls(), 1, Wait);
        QTRY_COMPARE_WITH_TIMEOUT(transfers.most, 1, Wait);

        // Raised to 4: four at once.
        run.worker->setMaxDownloads(4);
        QTRY_COMPARE_WITH_TIMEOUT(m_fixture.service.activeStalls(), 4, Wait);
        QTRY_COMPARE_WITH_TIMEOUT(transfers.most, 4, Wait);
        m_fixture.service.clearFaults();
        m_fixture.service.releaseStalls();
        QTRY_COMPARE_WITH_TIMEOUT(run.recorder.outcomes.size(), 100, 2 * Wait);
        QCOMPARE(transfers.most, 4);
        QVERIFY2(started.most <= DownloadmanagerWorker::WindowSize,
                 qPrintable(QString::number(started.most)));
        QVERIFY2(inMemory.most <= DownloadmanagerWorker::WindowSize,
                 qPrintable(QString::number(inMemory.most)));
        for (int i = 0; i < remotes.size(); ++i) {
            QCOMPARE(run.recorder.outcomesOf(-1, 1000 + i), 1);
            QCOMPARE(run.recorder.outcomeOf(-1, 1000 + i)->error.type(), int(Error::NoError));
        }
        QTRY_COMPARE_WITH_TIMEOUT(rowsInState(run.databaseDir()), 0, Wait);
    }

    // 1 MiB/s on a 4 MiB file, lowered to 512 KiB/s once half arrived:
    // the rest cannot come faster than the new rate allows. (Lower bounds
    // only: a loaded machine makes the transfer slower, never faster.)
    void rateChangedMidTransfer()
    {
        TestSupport::LogCapture log;
        constexpr qint64 MiB = 1024 * 1024;
        WorkerRun run(2, MiB);
        QVERIFY(QDir().mkpath(run.dir.path() + QStringLiteral("/files")));
        const Remote remote =
            putRemote(m_fixture.service, QStringLiteral("rate.bin"), int(4 * MiB));
        const QString path = run.local(QStringLiteral("rate.bin"));
        qint64 latest = 0;
        connect(run.worker.get(),
                qOverload<int, qint64, qint64>(&DownloadmanagerWorker::progress),
                this,
                [&](int, qint64 bytes, qint64) { latest = bytes; });
        QElapsedTimer clock;
        clock.start();
        run.add(-1, 1, remote.meta(path));
        QTRY_VERIFY_WITH_TIMEOUT(latest >= 2 * MiB, Wait);
        // 2 MiB at 1 MiB/s: four half-second budgets, so at least three
        // period ends went by (the first may come at once).
        QVERIFY2(clock.elapsed() >= 900, qPrintable(QString::number(clock.elapsed())));
        run.worker->setMaxRate(MiB / 2);
        QTRY_COMPARE_WITH_TIMEOUT(log.count(QStringLiteral("Set max download rate to : 524288")),
                                  1,
                                  Wait);
        const qint64 atChange = latest;
        clock.restart();
        QTRY_COMPARE_WITH_TIMEOUT(run.recorder.outcomes.size(), 1, 3 * Wait);
        QCOMPARE(run.recorder.outcomes.first().error.type(), int(Error::NoError));
        QCOMPARE(md5Of(readFile(path)), remote.meta(path).md5);
        // What was left after the change, less one period at the old rate and
        // the buffers' worth, came at no more than 512 KiB/s.
        const qint64 slowBytes = 4 * MiB - atChange - MiB / 2 - 512 * 1024;
        const qint64 leastMs = slowBytes * 1000 / (MiB / 2);
        QVERIFY2(clock.elapsed() >= leastMs,
                 qPrintable(
                     QStringLiteral("%1 ms for %2 bytes").arg(clock.elapsed()).arg(slowBytes)));
    }

    void outcomes_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("flags");
        QTest::addColumn<int>("error");
        QTest::addColumn<bool>("partKept");
        QTest::newRow("wrong bytes")
            << "wrong" << 0 << int(Error::FullTransferChecksumFail) << false;
        QTest::newRow("wrong bytes, last attempt")
            << "wrong" << 4 << int(Error::FullTransferChecksumFail) << true;
        QTest::newRow("404") << "404" << 0 << int(Error::DoesNotExist) << false;
        QTest::newRow("500") << "500" << 0 << int(Error::UnkownError) << true;
        QTest::newRow("401") << "401" << 0 << int(Error::AuthenticationError) << true;
    }
    void outcomes()
    {
        QFETCH(QString, kind);
        QFETCH(int, flags);
        QFETCH(int, error);
        QFETCH(bool, partKept);
        WorkerRun run(2);
        QVERIFY(QDir().mkpath(run.dir.path() + QStringLiteral("/files")));
        const Remote remote = putRemote(m_fixture.service, QStringLiteral("outcome.bin"), 50000);
        const QString path = run.local(QStringLiteral("outcome.bin"));
        Mftp::FileMetaData meta = remote.meta(path);
        meta.flags = flags;
        if (kind == QLatin1String("wrong"))
            meta.md5 = md5Of("other bytes");
        else if (kind == QLatin1String("404"))
            meta.remotepath = QStringLiteral("/u/dev/missing.bin");
        else
            m_fixture.service.setFault(remote.servicePath(), Fault::status(kind.toInt()));
        // A part there from an earlier try: kept by failures that may resume.
        if (kind != QLatin1String("wrong"))
            QVERIFY(QFile(path).open(QIODevice::WriteOnly));
        run.add(5, 77, meta);
        QTRY_COMPARE_WITH_TIMEOUT(run.recorder.outcomes.size(), 1, Wait);
        const Recorder::Outcome &outcome = run.recorder.outcomes.first();
        QCOMPARE(outcome.error.type(), error);
        QCOMPARE(outcome.file.id, 77);
        QCOMPARE(outcome.file.queue, 5);
        QCOMPARE(outcome.file.remotepath, meta.remotepath);
        QCOMPARE(QFileInfo::exists(path), partKept);
        // Only an authentication failure is a failure of the whole worker.
        QCOMPARE(run.recorder.failures.size(), error == Error::AuthenticationError ? 1 : 0);
        if (!run.recorder.failures.isEmpty())
            QCOMPARE(run.recorder.failures.first().type(), int(Error::AuthenticationError));
        QTRY_COMPARE_WITH_TIMEOUT(run.recorder.completedAll.size(), 1, Wait);
        QCOMPARE(run.recorder.completedAll.first().total, Count(1, 50000)); // the errors
    }

    void fullVolume()
    {
        if (!g_mountNamespace.isEmpty())
            QSKIP(qPrintable(g_mountNamespace));
        WorkerRun run(2);
        const QString folder = run.dir.path() + QStringLiteral("/files");
        SmallTmpfs volume(folder, 256);
        if (!volume.isMounted())
            QSKIP("no tmpfs to fill");
        const Remote remote = putRemote(m_fixture.service, QStringLiteral("big.bin"), 1024 * 1024);
        const QString path = run.local(QStringLiteral("big.bin"));
        run.add(-1, 3, remote.meta(path));
        QTRY_COMPARE_WITH_TIMEOUT(run.recorder.outcomes.size(), 1, Wait);
        QCOMPARE(run.recorder.outcomes.first().error.type(), int(Error::NoSpaceOnDevice));
        QCOMPARE(run.recorder.outcomes.first().file.id, 3);
    }

    // Two requests for one local path: the second is answered at once with
    // 13, the first completes.
    void duplicateLocalPath()
    {
        WorkerRun run(2);
        QVERIFY(QDir().mkpath(run.dir.path() + QStringLiteral("/files")));
        const Remote remote = putHeld(m_fixture.service, QStringLiteral("twice"), 1, 20000).first();
        const QString path = run.local(QStringLiteral("twice0.bin"));
        run.add(-1, 1, remote.meta(path));
        run.add(-1, 2, remote.meta(path));
        QTRY_COMPARE_WITH_TIMEOUT(run.recorder.outcomes.size(), 1, Wait);
        QCOMPARE(run.recorder.outcomes.first().file.id, 2);
        QCOMPARE(run.recorder.outcomes.first().error.type(), int(Error::AlreadyStarted));
        QTRY_COMPARE_WITH_TIMEOUT(m_fixture.service.activeStalls(), 1, Wait);
        m_fixture.service.releaseStalls();
        QTRY_COMPARE_WITH_TIMEOUT(run.recorder.outcomes.size(), 2, Wait);
        QCOMPARE(run.recorder.outcomes.last().file.id, 1);
        QCOMPARE(run.recorder.outcomes.last().error.type(), int(Error::NoError));
        QCOMPARE(readFile(path), remote.content);
    }

    // Queue -1 aborted with one running and three pending: the three are
    // answered 14 at once, the running one when its task ends; the job's
    // queue downloads on.
    void abortSyncQueue()
    {
        WorkerRun run(2);
        QVERIFY(QDir().mkpath(run.dir.path() + QStringLiteral("/files")));
        const QList<Remote> remotes = putHeld(m_fixture.service, QStringLiteral("a"), 5, 3000);
        run.add(-1, 10, remotes[0].meta(run.local(QStringLiteral("a0.bin"))));
        run.add(9, 20, remotes[1].meta(run.local(QStringLiteral("a1.bin"))));
        QTRY_COMPARE_WITH_TIMEOUT(m_fixture.service.activeStalls(), 2, Wait);
        for (int i = 2; i < 5; ++i)
            run.add(-1, 10 + i, remotes[i].meta(run.local(QStringLiteral("a%1.bin").arg(i))));
        QTRY_COMPARE_WITH_TIMEOUT(run.recorder.added.size(), 5, Wait);

        run.worker->abortQueue(-1);
        QTRY_COMPARE_WITH_TIMEOUT(run.recorder.outcomes.size(), 4, Wait);
        for (int i = 2; i < 5; ++i)
            QCOMPARE(run.recorder.outcomeOf(-1, 10 + i)->error.type(), int(Error::Cancelled));
        QCOMPARE(run.recorder.outcomeOf(-1, 10)->error.type(), int(Error::Cancelled));
        QVERIFY(!run.recorder.outcomeOf(9, 20));
        m_fixture.service.releaseStalls();
        QTRY_VERIFY_WITH_TIMEOUT(run.recorder.outcomeOf(9, 20), Wait);
        QCOMPARE(run.recorder.outcomeOf(9, 20)->error.type(), int(Error::NoError));
        QCOMPARE(run.recorder.outcomes.size(), 5);
        QCOMPARE(m_fixture.service.requestCount(), 2);
        QTRY_COMPARE_WITH_TIMEOUT(rowsInState(run.databaseDir()), 0, Wait);
    }

    // An abort and a stop of work that meet in one step: every request is
    // answered once; after the restart a new request is not cancelled by
    // the old abort.
    void abortAndStopInOneStep()
    {
        WorkerRun run(1);
        QVERIFY(QDir().mkpath(run.dir.path() + QStringLiteral("/files")));
        const QList<Remote> remotes = putHeld(m_fixture.service, QStringLiteral("s"), 4, 1000);
        for (int i = 0; i < 3; ++i)
            run.add(i == 2 ? 4 : -1,
                    i,
                    remotes[i].meta(run.local(QStringLiteral("s%1.bin").arg(i))));
        QTRY_COMPARE_WITH_TIMEOUT(m_fixture.service.activeStalls(), 1, Wait);
        run.worker->abortQueue(-1);
        run.worker->setAvailable(false);
        run.worker->abortQueue(4);
        QTRY_COMPARE_WITH_TIMEOUT(run.recorder.outcomes.size(), 3, Wait);
        QTRY_COMPARE_WITH_TIMEOUT(run.recorder.availability.size(), 2, Wait);
        QCOMPARE(run.recorder.availability, (QList<bool>{true, false}));
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(run.recorder.outcomesOf(i == 2 ? 4 : -1, i), 1);
            QCOMPARE(run.recorder.outcomeOf(i == 2 ? 4 : -1, i)->error.type(),
                     int(Error::Cancelled));
        }
        m_fixture.service.clearFaults();
        run.worker->setAvailable(true);
        run.add(-1, 3, remotes[3].meta(run.local(QStringLiteral("s3.bin"))));
        QTRY_COMPARE_WITH_TIMEOUT(run.recorder.outcomes.size(), 4, Wait);
        QCOMPARE(run.recorder.outcomeOf(-1, 3)->error.type(), int(Error::NoError));
    }

    // An abort reaches only what was handed over before it: with the worker's
    // thread held, a request, the abort and a second request land in one
    // step; the first is answered 14, the second downloads.
    void abortLeavesLaterRequests()
    {
        WorkerRun run(2);
        QVERIFY(QDir().mkpath(run.dir.path() + QStringLiteral("/files")));
        const Remote before = putRemote(m_fixture.service, QStringLiteral("before.bin"), 1000);
        const Remote after = putRemote(m_fixture.service, QStringLiteral("after.bin"), 1000);
        QTRY_COMPARE_WITH_TIMEOUT(run.recorder.availability.size(), 1, Wait);
        QSemaphore entered;
        QSemaphore release;
        QVERIFY(QMetaObject::invokeMethod(
            run.worker.get(),
            [&] {
                entered.release();
                release.acquire();
            },
            Qt::QueuedConnection));
        QVERIFY(entered.tryAcquire(1, Wait));
        run.add(-1, 1, before.meta(run.local(QStringLiteral("before.bin"))));
        run.worker->abortQueue(-1);
        run.add(-1, 2, after.meta(run.local(QStringLiteral("after.bin"))));
        release.release();
        QTRY_COMPARE_WITH_TIMEOUT(run.recorder.outcomes.size(), 2, Wait);
        QCOMPARE(run.recorder.outcomeOf(-1, 1)->error.type(), int(Error::Cancelled));
        QCOMPARE(run.recorder.outcomeOf(-1, 2)->error.type(), int(Error::NoError));
        QCOMPARE(m_fixture.service.requestCount(), 1);
    }

    // Stop of work with two running: unavailable only once both reported;
    // the waiting and pending ones are answered 14. Requests that arrive
    // while unavailable wait, and run after the start.
    void availability()
    {
        WorkerRun run(2);
        QList<Remote> remotes;
        // Handed over at once, stored in one step.
        fillWithHeld(run, QStringLiteral("v"), &remotes);
        if (QTest::currentTestFailed())
            return;

        run.worker->setAvailable(false);
        QTRY_COMPARE_WITH_TIMEOUT(run.recorder.availability, (QList<bool>{true, false}), Wait);
        // Unavailable only once the two running had been answered too.
        QCOMPARE(run.recorder.outcomesAtUnavailable, QList<int>{59});
        QCOMPARE(run.recorder.errorsOfType(Error::Cancelled), 59);
        for (int i = 0; i < 59; ++i)
            QCOMPARE(run.recorder.outcomesOf(i % 2 ? -1 : 3, i), 1);
        QCOMPARE(run.recorder.overall.last(), CountPair());
        // The answered rows go with the worker's next batch of deletes, as
        // after a finished download.
        QTRY_COMPARE_WITH_TIMEOUT(rowsInState(run.databaseDir()), 0, Wait);

        // Arrives while unavailable: kept, not started (the abort of an
        // unknown queue shows that a step has run since).
        const int steps = run.recorder.overall.size();
        run.add(-1, 59, remotes[59].meta(run.local(QStringLiteral("v59.bin"))));
        run.worker->abortQueue(99);
        QTRY_VERIFY_WITH_TIMEOUT(run.recorder.overall.size() > steps, Wait);
        QCOMPARE(run.recorder.outcomes.size(), 59);
        QCOMPARE(m_fixture.service.requestCount(), 2);

        m_fixture.service.clearFaults();
        run.worker->setAvailable(true);
        QTRY_COMPARE_WITH_TIMEOUT(run.recorder.outcomes.size(), 60, Wait);
        QCOMPARE(run.recorder.outcomeOf(-1, 59)->error.type(), int(Error::NoError));
        QCOMPARE(run.recorder.availability, (QList<bool>{true, false, true}));
    }

    // A stop that ends the worker's thread with requests still held (an
    // immediate stop, or a graceful one that ran out of time while downloads
    // ran): nothing held outlives the thread, so every request, running,
    // pending or stored waiting, is answered once, cancelled. The worker
    // starts again and downloads what comes next.
    void stopAnswersEveryRequestHeld_data()
    {
        QTest::addColumn<bool>("immediate");
        QTest::newRow("immediate stop") << true;
        QTest::newRow("graceful stop out of time") << false;
    }

    void stopAnswersEveryRequestHeld()
    {
        QFETCH(bool, immediate);
        WorkerRun run(2);
        QList<Remote> remotes;
        fillWithHeld(run, QStringLiteral("t"), &remotes);
        if (QTest::currentTestFailed())
            return;

        run.worker->setStopLimits(300, 5000);
        run.worker->stop(immediate);
        QTRY_COMPARE_WITH_TIMEOUT(run.recorder.outcomes.size(), 59, Wait);
        QTest::qWait(100); // a second answer would arrive here
        QCOMPARE(run.recorder.outcomes.size(), 59);
        QCOMPARE(run.recorder.errorsOfType(Error::Cancelled), 59);
        for (int i = 0; i < 59; ++i)
            QCOMPARE(run.recorder.outcomesOf(i % 2 ? -1 : 3, i), 1);

        m_fixture.service.clearFaults();
        m_fixture.service.releaseStalls();
        run.worker->start();
        run.add(-1, 59, remotes[59].meta(run.local(QStringLiteral("t59.bin"))));
        QTRY_COMPARE_WITH_TIMEOUT(run.recorder.outcomes.size(), 60, Wait);
        QCOMPARE(run.recorder.outcomeOf(-1, 59)->error.type(), int(Error::NoError));
    }

    // A database folder that cannot be made: a failure every step, nothing
    // lost; the requests run once it can.
    void databaseFolderRefused()
    {
        QTemporaryDir dir;
        const QString blocker = dir.path() + QStringLiteral("/db");
        {
            QFile file(blocker);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        DownloadmanagerWorker worker(2, 0, blocker + QStringLiteral("/inner"));
        Recorder recorder;
        recorder.listenWorker(&worker);
        worker.start();
        worker.setAvailable(true);
        QVERIFY(QDir().mkpath(dir.path() + QStringLiteral("/files")));
        const Remote remote = putRemote(m_fixture.service, QStringLiteral("later.bin"), 100);
        worker.enqueue(
            request(-1, 5, remote.meta(dir.path() + QStringLiteral("/files/later.bin"))));
        QTRY_VERIFY_WITH_TIMEOUT(recorder.failures.size() >= 2, Wait);
        QVERIFY(recorder.outcomes.isEmpty());
        QVERIFY(QFile::remove(blocker));
        QTRY_COMPARE_WITH_TIMEOUT(recorder.outcomes.size(), 1, Wait);
        QCOMPARE(recorder.outcomes.first().error.type(), int(Error::NoError));
        worker.stop(true);
    }

private:
    // 60 files the service holds back, named after `prefix`; the first 59
    // asked for at once: 2 running, 48 pending, 9 waiting in the database.
    void fillWithHeld(WorkerRun &run, const QString &prefix, QList<Remote> *remotes)
    {
        QVERIFY(QDir().mkpath(run.dir.path() + QStringLiteral("/files")));
        *remotes = putHeld(m_fixture.service, prefix, 60, 500);
        QTRY_COMPARE_WITH_TIMEOUT(run.recorder.availability, QList<bool>{true}, Wait);
        std::vector<DownloadRequestPtr> batch;
        for (int i = 0; i < 59; ++i)
            batch.push_back(request(i % 2 ? -1 : 3,
                                    i,
                                    remotes->at(i).meta(run.local(prefix + QString::number(i)
                                                                  + QStringLiteral(".bin")))));
        run.worker->enqueue(std::move(batch));
        QTRY_COMPARE_WITH_TIMEOUT(m_fixture.service.activeStalls(), 2, Wait);
        QTRY_COMPARE_WITH_TIMEOUT(run.recorder.added.size(), 50, Wait);
    }

    ServiceFixture m_fixture;
};

int main(int argc, char **argv)
{
    // Before any thread: the full-volume case mounts a tmpfs of its own.
    g_mountNamespace = enterOwnMountNamespace();
    QCoreApplication app(argc, argv);
    DownloadWorkerTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_downloadworker.moc"
