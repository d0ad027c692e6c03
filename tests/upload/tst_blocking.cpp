#include "enginefixture.h"
#include "mftp/tasks/cphashtask.h"
#include "support/remotetree.h"
#include "upload/mupl.h"

#include <QSet>

// The blocking error (waiting and new requests end with it, running
// transfers go on, clearing it lets new requests run) and posted requests
// (no checksum, no queue, but a posted request held by the checksum block
// waits its turn under the limit of parallel uploads; one whose file is not
// on disk is a copy by hash, one whose name the disk cannot hold is not).
class TestBlocking : public QObject
{
    Q_OBJECT

    EngineFixture e;
    TransferWatch watch;

    std::shared_ptr<mupl::uploaddata> file(const QString &name, qint64 size, char seed)
    {
        auto data = e.t.file(name, TransferFixture::pattern(size, seed));
        data->checksum.clear();
        return data;
    }

private slots:
    void initTestCase()
    {
        // One upload at a time over a slow link, so that transfers overlap.
        QVERIFY(e.start(1, 16 * 1024 * 1024));
        watch.attach();
    }

    void init()
    {
        e.reset();
        watch.clear();
    }

    // A failed check leaves no blocking error behind for the next test.
    void cleanup()
    {
        mupl::set_blocking_error(Error());
        QTest::qWait(50);
    }

    void blockingErrorEndsWaitingAndNewRequests()
    {
        // A transfer under way when the error is set goes on to its end.
        auto running = file(QStringLiteral("running.bin"), 2 * 1024 * 1024, 1);
        const auto runningId = e.stub->start(running);
        QVERIFY(QTest::qWaitFor([&] { return watch.isUploading(running->local); }, 20000));

        // One checksum runs, three wait for it.
        const auto checksumming = e.stub->start(file(QStringLiteral("big.bin"), 48 << 20, 2));
        QVERIFY(QTest::qWaitFor(
            [&] { return e.log->matching("Checksumming").filter("big.bin").size() > 0; },
            10000));
        QList<mupl::upload_id_t> waiting;
        for (int i = 0; i < 3; ++i)
            waiting.append(e.stub->start(file(QStringLiteral("wait%1.bin").arg(i), 1000, char(i))));

        const Error locked(Error::WritePaymentLock, QStringLiteral("locked"));
        mupl::set_blocking_error(locked);
        mupl::set_blocking_error(Error(Error::WritePaymentLock, QStringLiteral("again")));
        // Handed over while the error holds: refused without a checksum.
        auto late = file(QStringLiteral("late.bin"), 2000, 7);
        const auto lateId = e.stub->start(late);
        auto posted = file(QStringLiteral("posted.bin"), 3000, 8);
        posted->checksum = TransferFixture::md5(TransferFixture::pattern(3000, 8));
        const auto postedId = e.stub->post(posted);

        const QList<mupl::upload_id_t> blocked =
            waiting + QList<mupl::upload_id_t>{checksumming, lateId, postedId};
        QVERIFY(e.waitAll(blocked + QList<mupl::upload_id_t>{runningId}, 60000));
        for (const auto id : blocked) {
            QCOMPARE(e.error(id), int(Error::WritePaymentLock));
            QCOMPARE(e.endings(id), 1);
        }
        // Whatever else befell it, the blocking error left it alone.
        QVERIFY(e.error(runningId) != int(Error::WritePaymentLock));
        QCOMPARE(e.endings(runningId), 1);
        QCOMPARE(e.log->count("Added blocking error"), 1);
        QCOMPARE(e.log->matching("Clearing blocked request").filter("wait").size(), 3);
        // Only the running transfer reached the service.
        int allocations = 0;
        for (const auto &request : e.t.fixture.service.requests())
            allocations += request.path.endsWith("/allocate") ? 1 : 0;
        QCOMPARE(allocations, 1);
        QVERIFY(!e.t.store.isStored(posted->remote));

        // Another kind of blocking error replaces it; clearing lets new work run.
        mupl::set_blocking_error(Error(Error::WriteExpireLock, QString()));
        mupl::set_blocking_error(Error());
        auto after = file(QStringLiteral("after.bin"), 5000, 9);
        const auto afterId = e.stub->start(after);
        QVERIFY(e.waitAll({afterId}));
        QCOMPARE(e.error(afterId), 0);
        QVERIFY(e.t.store.isStored(after->remote));
        QCOMPARE(e.log->count("Added blocking error"), 2);
        QCOMPARE(e.log->count("Cleared blocking error"), 1);
    }

    // Posted data carries its checksum: uploaded at once, without a checksum
    // of its own and outside the limit of parallel uploads.
    void postSkipsTheChecksumAndTheQueue()
    {
        auto slow = file(QStringLiteral("slow.bin"), 4 * 1024 * 1024, 3);
        const auto slowId = e.stub->start(slow);
        QVERIFY(QTest::qWaitFor([&] { return watch.isUploading(slow->local); }, 20000));

        const QByteArray content = TransferFixture::pattern(64 * 1024, 4);
        auto posted = e.t.file(QStringLiteral("direct.bin"), content);
        const auto postedId = e.stub->post(posted);
        QVERIFY(e.waitAll({postedId}));
        QCOMPARE(e.error(postedId), 0);
        QVERIFY(e.t.store.stored(posted->remote) == content);
        QCOMPARE(e.log->matching("Checksumming").filter("direct.bin").size(), 0);
        QCOMPARE(watch.mostUploading, 2);

        QVERIFY(e.waitAll({slowId}, 60000));
        QCOMPARE(e.error(slowId), 0);
    }

    // A posted request whose file is not on disk: the service makes the
    // file from content it holds, with the request's size and times; content
    // it does not hold is an error. Nothing is allocated either way.
    void postWithoutItsFileIsACopyByHash_data()
    {
        QTest::addColumn<bool>("held");
        QTest::newRow("content held") << true;
        QTest::newRow("content not held") << false;
    }
    void postWithoutItsFileIsACopyByHash()
    {
        QFETCH(bool, held);
        const QByteArray bytes = TransferFixture::pattern(5000, 11);
        TestSupport::RemoteTree &tree = e.t.fixture.service.tree();
        tree.clear();
        const QString folder = QStringLiteral("/testuser/Default Device/backup");
        if (held)
            QVERIFY(tree.storeContent(folder + QStringLiteral("/held.bin"),
                                      bytes,
                                      1500000000,
                                      {QStringLiteral("testuser"), QStringLiteral("web")}));
        auto data = mupl::make_uploaddata(e.t.root, e.t.dir.filePath(QStringLiteral("copy.bin")));
        data->checksum = TransferFixture::md5(bytes);
        data->size = bytes.size();
        data->modified = 1600000100;
        data->created = 1600000000;
        const auto id = e.stub->post(data);
        QVERIFY(e.waitAll({id}));
        QCOMPARE(e.endings(id), 1);
        QCOMPARE(e.error(id) == 0, held);
        TestSupport::RemoteTree::File file;
        QCOMPARE(tree.hasFile(folder + QStringLiteral("/copy.bin"), &file), held);
        int copies = 0;
        for (const auto &request : e.t.fixture.service.requests()) {
            QVERIFY(!request.path.endsWith("/allocate"));
            if (!request.query().hasQueryItem(QStringLiteral("cphash")))
                continue;
            ++copies;
            QCOMPARE(QString::fromUtf8(request.path),
                     QStringLiteral("/mfs") + folder + "/copy.bin");
            QCOMPARE(request.header("MSize"), QByteArray::number(bytes.size()));
            QCOMPARE(request.header("MModified"), Mftp::CphashTask::timeHeader(1600000100));
        }
        QCOMPARE(copies, 1);
        if (held)
            QCOMPARE(file.md5, TransferFixture::md5(bytes).toLatin1());
    }

    // A posted request under a name longer than the disk takes is neither a
    // copy by hash nor a file gone: its look-up failed, which is an error of
    // its own.
    void postUnderANameTooLongIsNoMissingFile()
    {
        const QString name = QString(300, QLatin1Char('n')) + QStringLiteral(".bin");
        auto data = mupl::make_uploaddata(e.t.root, e.t.dir.filePath(name));
        data->checksum = TransferFixture::md5(TransferFixture::pattern(5000, 12));
        data->size = 5000;
        const auto id = e.stub->post(data);
        QVERIFY(e.waitAll({id}));
        QCOMPARE(e.endings(id), 1);
        QCOMPARE(e.error(id), int(Error::NotOpen));
        for (const auto &request : e.t.fixture.service.requests())
            QVERIFY(!request.query().hasQueryItem(QStringLiteral("cphash")));
    }

    // A post whose content is on its way already waits for that transfer,
    // then queues for a slot like any checksummed request.
    void blockedPostCountsAgainstTheLimit()
    {
        const QByteArray same = TransferFixture::pattern(4 * 1024 * 1024, 5);
        auto first = e.t.file(QStringLiteral("first.bin"), same);
        first->checksum.clear();
        const auto firstId = e.stub->start(first);
        QVERIFY(QTest::qWaitFor([&] { return watch.isUploading(first->local); }, 20000));

        auto copy = e.t.file(QStringLiteral("copy.bin"), same); // checksum filled in
        const auto copyId = e.stub->post(copy);
        QVERIFY(QTest::qWaitFor(
            [&] { return e.log->matching("Checksum block for").filter("copy.bin").size() > 0; },
            10000));
        // Checksummed meanwhile, it waits for the one slot too.
        auto other = file(QStringLiteral("other.bin"), 1024 * 1024, 6);
        const auto otherId = e.stub->start(other);

        QVERIFY(e.waitAll({firstId, copyId, otherId}, 90000));
        for (const auto id : {firstId, copyId, otherId}) {
            QCOMPARE(e.error(id), 0);
            QCOMPARE(e.endings(id), 1);
        }
        QVERIFY(e.t.store.stored(copy->remote) == same);
        QVERIFY(e.t.store.isStored(other->remote));
        QVERIFY2(watch.mostUploading == 1, qPrintable(QString::number(watch.mostUploading)));
    }
};

QTEST_GUILESS_MAIN(TestBlocking)
#include "tst_blocking.moc"
