/*
 * Tests how failed uploads are held back for another try, first on a bare
 * mupl::delay_error_handler and then through the running engine. The handler tests pass requests
 * to handle() and collect them with take_handled(), moving a clock variable by hand, so holds of
 * several minutes pass at once. The engine tests start uploads on the fixture's stub, wait for
 * their ids to end, and then read the error, the log or the service. The fixture is started once
 * and reset before each test function and data row.
 */
#include "enginefixture.h"
#include "upload/errorhandler.h"

#include <QFile>

// The delay handler on its own (with a clock of the test's), then the
// engine's error check with it and with a handler of the test's.
class TestErrorHandlers : public QObject
{
    Q_OBJECT

    EngineFixture e;

    // Made without the engine, so a test can set directly the attempt count that the length of the
    // hold depends on.
    static std::shared_ptr<mupl::uploadrequest> request(int attempts, mupl::tag_t tag = -3)
    {
        auto data = std::make_shared<mupl::uploaddata>();
        data->local = QStringLiteral("/tmp/x");
        data->tag = tag;
        auto req = std::make_shared<mupl::uploadrequest>(data);
        req->attempts = attempts;
        return req;
    }

private slots:
    void initTestCase() { QVERIFY(e.start()); }
    void init() { e.reset(); }

    void delayTable_data()
    {
        QTest::addColumn<int>("attempts");
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("claimed");
        QTest::addColumn<qint64>("held");
        // The hold grows with the attempts: 10000 ms each for changed data, so attempt 50 waits
        // 500000, and 5000 ms each for a timeout, so attempt 7 waits 35000. Attempt 51 of either
        // is refused.
        QTest::newRow("changed, first") << 1 << int(Error::DataChanged) << true << 10000LL;
        QTest::newRow("changed, 50th") << 50 << int(Error::DataChanged) << true << 500000LL;
        QTest::newRow("changed, 51st") << 51 << int(Error::DataChanged) << false << 0LL;
        QTest::newRow("timeout, first") << 1 << int(Error::Timeout) << true << 5000LL;
        QTest::newRow("timeout, 7th") << 7 << int(Error::Timeout) << true << 35000LL;
        QTest::newRow("timeout, 51st") << 51 << int(Error::Timeout) << false << 0LL;
        QTest::newRow("cancelled") << 1 << int(Error::Cancelled) << false << 0LL;
        QTest::newRow("missing") << 1 << int(Error::DoesNotExist) << false << 0LL;
        QTest::newRow("no error") << 1 << int(Error::NoError) << false << 0LL;
    }

    void delayTable()
    {
        QFETCH(int, attempts);
        QFETCH(int, type);
        QFETCH(bool, claimed);
        QFETCH(qint64, held);
        qint64 now = 1000000;
        // The lambda captures now by reference, so each later change of now moves the handler's
        // clock.
        mupl::delay_error_handler handler([&now] { return now; });
        const auto req = request(attempts);
        const auto answer = handler.handle(req, Error(Error::ErrorType(type), QString()));
        QCOMPARE(answer.claimed, claimed);
        if (!claimed) {
            // Far beyond the longest hold in the table: a refused request that had been stored
            // anyway would come out here.
            now += 10000000;
            QVERIFY(handler.take_handled().empty());
            return;
        }
        QCOMPARE(answer.action, mupl::Waiting);
        // For a 5000 ms hold taken at 1000000 the three checks fall at 1004999, 1005000 and
        // 1005001, and just the last one releases the request.
        now += held - 1;
        QVERIFY(handler.take_handled().empty());
        now += 1; // due equals now: still held
        QVERIFY(handler.take_handled().empty());
        now += 1;
        const auto released = handler.take_handled();
        QCOMPARE(int(released.size()), 1);
        QVERIFY(released.front()->ok);
        QCOMPARE(released.front()->request, req);
        QVERIFY(handler.take_handled().empty());
    }

    void abortsComeBackCancelledOnce()
    {
        // The clock stays at 0 throughout, so no hold runs out and whatever take_handled() returns
        // here came from an abort.
        qint64 now = 0;
        mupl::delay_error_handler handler([&now] { return now; });
        const auto one = request(1, 7);
        const auto two = request(1, 7);
        const auto three = request(1, 8);
        for (const auto &req : {one, two, three})
            QVERIFY(handler.handle(req, Error(Error::Timeout, QString())).claimed);
        QCOMPARE(handler.name(), QStringLiteral("delay_error_handler"));
        QVERIFY(handler.abort(three->id));
        QVERIFY(!handler.abort(three->id));
        QCOMPARE(handler.aborttag(9), 0);
        // The result is the number of held requests cancelled: both with tag 7, then 0 on the
        // repeat, since an aborted request no longer counts as held.
        QCOMPARE(handler.aborttag(7), 2);
        QCOMPARE(handler.aborttag(7), 0);
        const auto cleared = handler.take_handled();
        QCOMPARE(int(cleared.size()), 3);
        for (const auto &entry : cleared) {
            QVERIFY(!entry->ok);
            QCOMPARE(entry->error.type(), int(Error::Cancelled));
        }
        QVERIFY(handler.take_handled().empty());
    }

    void missingFileEndsWithDoesNotExist()
    {
        auto data = mupl::make_uploaddata(e.t.root, e.t.dir.filePath(QStringLiteral("gone.bin")));
        const auto id = e.stub->start(data);
        QVERIFY(e.waitAll({id}));
        QCOMPARE(e.error(id), int(Error::DoesNotExist));
        QCOMPARE(e.endings(id), 1);
    }

    void emptyRemoteIsInvalid()
    {
        auto data = e.t.file(QStringLiteral("noremote.bin"), QByteArray("abc"));
        data->remote.clear();
        std::shared_ptr<mupl::uploadrequest> got;
        Error error;
        // Declared after got and error, so it is destroyed before them. That drops the connection
        // while the variables the lambda refers to still exist, also when a failed check returns
        // early.
        auto context = std::make_unique<QObject>();
        QObject::connect(e.stub.get(),
                         &mupl::uploadstub::finished,
                         context.get(),
                         [&](std::shared_ptr<mupl::uploadrequest> req, Error err) {
                             got = req;
                             error = err;
                         });
        const auto id = e.stub->start(data);
        QVERIFY(!e.done(id)); // delivered later, not from within start
        QVERIFY(e.waitAll({id}, 5000));
        QCOMPARE(error.type(), int(Error::InvalidRequest));
        QCOMPARE(error.message(),
                 QStringLiteral(
                     "mupl::uploaddata is invalid. probably created with an invalid root object"));
        QCOMPARE(got->id, id);
        QVERIFY(e.t.fixture.service.requests().isEmpty());
    }

    // A file changed while it was checksummed is held by the delay handler,
    // then checksummed again and uploaded.
    void changedDuringChecksumIsRetried()
    {
        const QByteArray first = TransferFixture::pattern(8 * 1024 * 1024, 3);
        auto data = e.t.file(QStringLiteral("changing.bin"), first);
        // Without a checksum in the data the engine has to read the file itself, which is the
        // moment the test needs.
        data->checksum.clear();
        // A file growing while its checksum reads it makes the job report DataChanged.
        EngineFixture::Growing growing(data->local, "more bytes");
        const auto id = e.stub->start(data);
        // Also stops waiting when the upload ends without a claim, so that failure shows at once
        // and not after 30 s.
        QVERIFY(QTest::qWaitFor([&] { return e.log->count("claimed") > 0 || e.done(id); }, 30000));
        // The growing must end within the 10 s hold, or the second checksum would meet a changing
        // file again.
        growing.stop();
        QVERIFY(growing.appends() > 0);
        QVERIFY2(e.log->count("Handler [delay_error_handler] claimed") == 1,
                 qPrintable(e.log->lines().join('\n')));
        // Held 10 s by the first attempt's delay, then uploaded.
        QVERIFY(e.waitAll({id}, 40000));
        QCOMPARE(e.error(id), 0);
        QCOMPARE(e.log->count("Handler [delay_error_handler] completed ok"), 1);
        // What the file held once it stopped growing, the appends whole.
        QFile grown(data->local);
        QVERIFY(grown.open(QIODevice::ReadOnly));
        const QByteArray last = grown.readAll();
        // Each append is the 10 bytes of "more bytes": 3 appends, for example, make 8388608 + 30 =
        // 8388638.
        QCOMPARE(last.size(), first.size() + growing.appends() * 10);
        QVERIFY(last.startsWith(first));
        QVERIFY(e.t.store.stored(data->remote) == last);
    }
};

QTEST_GUILESS_MAIN(TestErrorHandlers)
#include "tst_errorhandlers.moc"
