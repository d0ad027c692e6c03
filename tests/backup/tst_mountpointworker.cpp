#include "backup/mountpoint/mountpointworker.h"
#include "backup/periodaround.h"
#include "support/logcapture.h"
#include "support/privileges.h"

#include <QDir>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The worker with its work step in the test's hands: the test moves the
// clock and runs the steps on its own thread, so nothing waits.
class SteppedWorker : public MountpointWorker
{
public:
    explicit SteppedWorker(qint64 *now)
        : MountpointWorker([now] { return *now; })
    {}
    using MountpointWorker::workStep;
};

Mountpoint folder(int id, const QString &path, int location = 1)
{
    Mountpoint mp;
    mp.id = id;
    mp.name = QStringLiteral("F%1").arg(id);
    mp.path = path;
    mp.location = location;
    mp.status = Mountpoint::AllGood;
    return mp;
}

QList<int> ids(const QSignalSpy &spy)
{
    QList<int> out;
    for (const QList<QVariant> &args : spy)
        out << args.at(0).toInt();
    return out;
}

} // namespace

class TestMountpointWorker : public QObject
{
    Q_OBJECT

private:
    qint64 m_now = 0;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<SteppedWorker> m_worker;
    std::unique_ptr<QSignalSpy> m_appeared;
    std::unique_ptr<QSignalSpy> m_disappeared;

    // Work steps 600 ms apart, so every root is tested in each.
    void steps(int count)
    {
        for (int i = 0; i < count; ++i) {
            m_now += 600;
            m_worker->workStep();
        }
    }
    QString path(const QString &name) const { return m_dir->path() + QLatin1Char('/') + name; }

private slots:
    void init()
    {
        m_now = 1767225600000;
        m_dir = std::make_unique<QTemporaryDir>();
        m_worker = std::make_unique<SteppedWorker>(&m_now);
        m_appeared = std::make_unique<QSignalSpy>(m_worker.get(), &MountpointWorker::reappeared);
        m_disappeared =
            std::make_unique<QSignalSpy>(m_worker.get(), &MountpointWorker::disappeared);
    }
    void cleanup()
    {
        m_appeared.reset();
        m_disappeared.reset();
        m_worker.reset();
        m_dir.reset();
    }

    // Requests queued between two steps, shown by whether the folder is
    // watched afterwards: its missing root, made, is announced or not.
    void queuedStartsAndStops_data()
    {
        QTest::addColumn<bool>("startedBefore");
        QTest::addColumn<QString>("requests");
        QTest::addColumn<bool>("watched");
        QTest::addColumn<int>("replaced");
        QTest::newRow("stop then start") << false << "stop start" << true << 1;
        QTest::newRow("start then stop") << false << "start stop" << false << 0;
        QTest::newRow("running: stop then start") << true << "stop start" << true << 1;
        QTest::newRow("running: stop") << true << "stop" << false << 0;
        QTest::newRow("stop of a folder never started") << false << "stop" << false << 0;
        QTest::newRow("start twice") << false << "start start" << true << 0;
    }

    void queuedStartsAndStops()
    {
        QFETCH(bool, startedBefore);
        QFETCH(QString, requests);
        QFETCH(bool, watched);
        QFETCH(int, replaced);
        TestSupport::LogCapture log;
        const Mountpoint mp = folder(3, path("root"));
        if (startedBefore) {
            m_worker->start(&mp);
            steps(1);
        }
        for (const QString &request : requests.split(' ')) {
            if (request == "start")
                m_worker->start(&mp);
            else
                m_worker->stop(&mp);
        }
        steps(2);
        QVERIFY(QDir().mkpath(mp.path));
        steps(2);
        QCOMPARE(ids(*m_appeared), watched ? QList<int>{3} : QList<int>());
        QCOMPARE(log.count(QStringLiteral("Replaced stop with start... ") + mp.path), replaced);
        QCOMPARE(m_disappeared->count(), 0);
    }

    void rootMadeAndRemoved()
    {
        const Mountpoint mp = folder(5, path("later"));
        m_worker->start(&mp);
        steps(2);
        QCOMPARE(m_appeared->count(), 0);
        QVERIFY(QDir().mkpath(mp.path));
        steps(5);
        QCOMPARE(ids(*m_appeared), QList<int>{5});

        // Gone and back between two tests: nothing.
        QVERIFY(QDir(mp.path).removeRecursively());
        QVERIFY(QDir().mkpath(mp.path));
        steps(3);
        QCOMPARE(m_appeared->count(), 1);
        QCOMPARE(m_disappeared->count(), 0);

        // A test less than 500 ms after the last sees nothing yet.
        QVERIFY(QDir(mp.path).removeRecursively());
        m_now += 100;
        m_worker->workStep();
        QCOMPARE(m_disappeared->count(), 0);
        steps(1);
        QCOMPARE(ids(*m_disappeared), QList<int>{5});
    }

    // An unmounted file system leaves its empty mount point: the root is
    // missing all the same, and back when mounted again.
    void unmountedRoot()
    {
        const QString root = path("drive");
        QVERIFY(QDir().mkpath(root));
        auto tmpfs = std::make_unique<SmallTmpfs>(root, 64);
        if (!tmpfs->isMounted())
            QSKIP(qPrintable(QStringLiteral("mounting a tmpfs is not allowed here: %1")
                                 .arg(qt_error_string(tmpfs->error()))));
        const Mountpoint mp = folder(8, root, 2);
        m_worker->start(&mp);
        steps(2);
        QCOMPARE(m_disappeared->count(), 0);

        tmpfs.reset();
        QVERIFY(QFileInfo::exists(root));
        steps(1);
        QCOMPARE(ids(*m_disappeared), QList<int>{8});
        steps(3);
        QCOMPARE(m_disappeared->count(), 1);
        QCOMPARE(m_appeared->count(), 0);

        tmpfs = std::make_unique<SmallTmpfs>(root, 64);
        QVERIFY(tmpfs->isMounted());
        steps(1);
        QCOMPARE(ids(*m_appeared), QList<int>{8});
        steps(3);
        QCOMPARE(m_appeared->count(), 1);
        QCOMPARE(m_disappeared->count(), 1);
    }

    // A folder below the mount point of a bind mount, on its own thread with
    // the real clock.
    void unmountedRootOnTheWorkerThread()
    {
        const QString source = path("source");
        const QString target = path("media");
        QVERIFY(QDir().mkpath(source + "/Photos"));
        QVERIFY(QDir().mkpath(target));
        const QByteArray targetName = QFile::encodeName(target);
        if (::mount(QFile::encodeName(source).constData(),
                    targetName.constData(),
                    nullptr,
                    MS_BIND,
                    nullptr)
            != 0)
            QSKIP("bind mounts are not allowed here");
        // Never left mounted, whatever fails below.
        const auto unmount = qScopeGuard([&] { ::umount2(targetName.constData(), MNT_DETACH); });
        MountpointWorker worker;
        QSignalSpy appeared(&worker, &MountpointWorker::reappeared);
        QSignalSpy disappeared(&worker, &MountpointWorker::disappeared);
        const Mountpoint mp = folder(9, target + "/Photos");
        worker.start(&mp);
        worker.start();
        QCOMPARE(::umount2(targetName.constData(), MNT_DETACH), 0);
        // The empty mount point stays; the root below it does not exist.
        QVERIFY(QFileInfo::exists(target));
        QVERIFY(disappeared.wait(5000));
        QCOMPARE(disappeared.at(0).at(0).toInt(), 9);
        QCOMPARE(::mount(QFile::encodeName(source).constData(),
                         targetName.constData(),
                         nullptr,
                         MS_BIND,
                         nullptr),
                 0);
        QVERIFY(appeared.wait(5000));
        QVERIFY(worker.stop(true));
    }

    // Remote folders are rescanned four hours after they started and four
    // hours after each scan ended; the planner learns of scans from status
    // changes, and ignores changes from no status and to the same one.
    void remoteFoldersAreRescanned()
    {
        QSignalSpy needsScan(m_worker.get(), &MountpointWorker::needs_scan);
        QVERIFY(QDir().mkpath(path("nas")));
        QVERIFY(QDir().mkpath(path("local")));
        const Mountpoint remote = folder(4, path("nas"), 3);
        const Mountpoint local = folder(6, path("local"), 1);
        const qint64 start = m_now;
        m_worker->start(&remote);
        m_worker->start(&local);
        m_worker->workStep();
        // From no status: ignored, else the folder would count as scanning.
        m_worker->queueStateChange({4, Mountpoint::InvalidStatus, Mountpoint::Scanning});
        m_now = start + 14399 * 1000;
        m_worker->workStep();
        QCOMPARE(needsScan.count(), 0);
        m_now = start + 14400 * 1000;
        m_worker->workStep();
        QCOMPARE(ids(needsScan), QList<int>{4});

        // Ignored: to the same status (else it would be planned afresh), and
        // a folder that is not remote.
        m_worker->queueStateChange({4, Mountpoint::Scanning, Mountpoint::Scanning});
        m_worker->queueStateChange({6, Mountpoint::QueuedForScan, Mountpoint::Scanning});
        m_worker->queueStateChange({6, Mountpoint::Scanning, Mountpoint::AllGood});
        m_worker->workStep();
        m_now = start + 3 * 14400 * 1000;
        m_worker->workStep();
        QCOMPARE(needsScan.count(), 1);

        // Its scan runs, then ends: due again one interval after the end.
        m_worker->queueStateChange({4, Mountpoint::QueuedForScan, Mountpoint::Scanning});
        m_worker->workStep();
        m_now += 60 * 1000;
        m_worker->queueStateChange({4, Mountpoint::Scanning, Mountpoint::AllGood});
        m_worker->workStep();
        const qint64 scanEnd = m_now;
        m_now = scanEnd + 14399 * 1000;
        m_worker->workStep();
        QCOMPARE(needsScan.count(), 1);
        m_now = scanEnd + 14400 * 1000;
        m_worker->workStep();
        QCOMPARE(ids(needsScan), (QList<int>{4, 4}));

        // Stopped, it is not planned any more.
        m_worker->queueStateChange({4, Mountpoint::QueuedForScan, Mountpoint::Scanning});
        m_worker->queueStateChange({4, Mountpoint::Scanning, Mountpoint::AllGood});
        m_worker->stop(&remote);
        m_worker->workStep();
        m_now += 10 * 14400 * 1000;
        m_worker->workStep();
        QCOMPARE(needsScan.count(), 2);
    }

    // The schedule reaches the manager through the signals, in order.
    void scheduleSignals()
    {
        QVERIFY(QDir().mkpath(path("a")));
        QList<QString> order;
        connect(m_worker.get(), &MountpointWorker::schedule_started, this, [&] {
            order << "started";
        });
        connect(m_worker.get(), &MountpointWorker::schedule_stopped, this, [&] {
            order << "stopped";
        });
        connect(m_worker.get(),
                &MountpointWorker::next_schedule,
                this,
                [&](QPair<qint64, qint64> ts, bool running) {
                    order << QStringLiteral("next %1 %2").arg(ts.first != 0).arg(running);
                });
        m_worker->setSchedules({periodAround(QDateTime::fromMSecsSinceEpoch(m_now))});
        m_worker->workStep();
        QCOMPARE(order, (QList<QString>{"started", "next 0 1"}));

        // A folder started in the period: announced at the next passing step.
        const Mountpoint mp = folder(2, path("a"));
        m_worker->start(&mp);
        m_now += 1000;
        m_worker->workStep();
        m_now += 5000;
        m_worker->workStep();
        QCOMPARE(order, (QList<QString>{"started", "next 0 1", "next 0 1", "started"}));

        m_now += 3600 * 1000;
        m_worker->workStep();
        QCOMPARE(order.mid(4), (QList<QString>{"next 1 0", "stopped"}));
    }
};

QTEST_GUILESS_MAIN(TestMountpointWorker)
#include "tst_mountpointworker.moc"
