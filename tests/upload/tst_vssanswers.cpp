/*
 * Runs scripted helper answers through the requester, and through a whole client in the last test,
 * and checks what each makes of them. The requester makes a single attempt and reduces the answer
 * parts to one numeric code; the client above it repeats failed attempts and reports an error. One
 * fake helper serves all the tests on one port, so its records and its script are set back before
 * each test, and a test sets its own script before it starts a request.
 */
#include "vssfixture.h"

using TestSupport::FakeVssHelper;
namespace Protocol = MVss::Protocol;

// The helper's answers to a work request, as result codes of the requester
// and as the client's outcome.
class TestVssAnswers : public QObject
{
    Q_OBJECT

    FakeVssHelper helper{VssTest::Port};
    QTemporaryDir dir;

    // Builds by hand a request for driving the requester without a client. The target folder is
    // made here, while the source is only a name: no file is written for it.
    std::shared_ptr<MVss::CopyRequest> request(const QString &name)
    {
        auto copy = std::make_shared<MVss::CopyRequest>();
        copy->id = 2;
        copy->source = dir.filePath(name);
        copy->location = dir.filePath(QStringLiteral("to"));
        copy->destination = copy->location + QLatin1Char('/') + name;
        QDir().mkpath(copy->location);
        return copy;
    }

private slots:
    void initTestCase()
    {
        VssTest::shortPeriods(1500);
        QVERIFY(dir.isValid());
        QVERIFY(helper.start());
    }
    void init()
    {
        helper.clear();
        helper.setScript(FakeVssHelper::success());
    }

    void codes_data()
    {
        QTest::addColumn<QList<QByteArray>>("parts");
        QTest::addColumn<int>("code");
        QTest::newRow("SUCCESS") << QList<QByteArray>{Protocol::Success} << 1;
        QTest::newRow("PARTIAL_SUCCESS") << QList<QByteArray>{Protocol::PartialSuccess} << 2;
        // A later part can replace the result of an earlier one: SUCCESS alone gives 1, followed
        // by FAIL it gives 6.
        QTest::newRow("SUCCESS then FAIL")
            << QList<QByteArray>{Protocol::Success, Protocol::Fail} << 6;
        QTest::newRow("INVALID_COPYLOCATION")
            << QList<QByteArray>{Protocol::InvalidCopyLocation} << 4;
        QTest::newRow("NOFILESTOCOPY") << QList<QByteArray>{Protocol::NoFilesToCopy} << 5;
        QTest::newRow("VSSFAIL") << QList<QByteArray>{Protocol::VssFail} << 8;
        // INITIALFAIL leaves the code as it was: 0 when nothing came before it, 1 when SUCCESS
        // did.
        QTest::newRow("INITIALFAIL alone") << QList<QByteArray>{Protocol::InitialFail} << 0;
        QTest::newRow("INITIALFAIL after SUCCESS")
            << QList<QByteArray>{Protocol::Success, Protocol::InitialFail} << 1;
        // A part without bytes is an answer, and an unknown one (10), even after SUCCESS. No parts
        // at all, as in the last row, is silence and gives 9.
        QTest::newRow("empty part") << QList<QByteArray>{QByteArray()} << 10;
        QTest::newRow("empty part after SUCCESS")
            << QList<QByteArray>{Protocol::Success, QByteArray()} << 10;
        QTest::newRow("MSG_UNKNOWN_ERROR") << QList<QByteArray>{Protocol::UnknownError} << 10;
        QTest::newRow("unknown text") << QList<QByteArray>{"MSG_HELLOWORK_RESPONSE_MAYBE"} << 10;
        QList<QByteArray> many;
        // The loop includes the limit, so it makes MaxAnswerParts + 1 parts, the smallest number
        // that is too many.
        for (int i = 0; i <= Protocol::MaxAnswerParts; ++i)
            many.append(Protocol::Success);
        QTest::newRow("too many parts") << many << 10;
        QTest::newRow("silence") << QList<QByteArray>{} << 9;
    }
    void codes()
    {
        QFETCH(QList<QByteArray>, parts);
        QFETCH(int, code);
        helper.setScript(VssTest::answer(parts));
        MVss::Requester requester;
        QSignalSpy finished(&requester, &MVss::Requester::finished);
        const auto copy = request(QStringLiteral("m.pst"));
        requester.startChecking(copy);
        // wait() counts only signals that arrive while it runs, so the result has to come through
        // the event loop and not from within startChecking.
        QVERIFY(finished.wait(10000));
        QCOMPARE(requester.resultCode(), code);
        QCOMPARE(requester.currentRequest(), copy);
        // One work request whatever the code: the requester does not repeat a failure by itself.
        QCOMPARE(helper.works().size(), 1);
        QVERIFY(!finished.wait(100)); // once
    }

    // The wire: the identity, the greeting, then [keyword] and
    // "keyword?location?path?" with a zero byte.
    void whatTheHelperGets()
    {
        MVss::Requester requester;
        QSignalSpy finished(&requester, &MVss::Requester::finished);
        // The blank in the name has to reach the helper unchanged.
        const auto copy = request(QStringLiteral("mail box.pst"));
        requester.startChecking(copy);
        QVERIFY(finished.wait(10000));
        QCOMPARE(requester.resultCode(), 1);
        QCOMPARE(helper.greetings(), 1);
        // The size is given because the identity is compared as raw bytes, not as text up to a
        // zero.
        QCOMPARE(helper.identities(),
                 QList<QByteArray>{QByteArray(Protocol::Identity, Protocol::IdentitySize)});
        const auto works = helper.works();
        QCOMPARE(works.size(), 1);
        QCOMPARE(works.first().keyword, QByteArray(Protocol::WorkKeyword));
        QCOMPARE(works.first().body, VssTest::workBody(copy->location, copy->source));
        QCOMPARE(works.first().identity, QByteArray(Protocol::Identity, Protocol::IdentitySize));
        QCOMPARE(QFile(copy->destination).size(), qint64(4));
    }

    // VSSFAIL each time: four work requests, then the client's failure.
    void vssFailFourTimes()
    {
        // This script stays in force for all the attempts, unlike queued ones, which are used up.
        helper.setScript(VssTest::answer({Protocol::VssFail}));
        VssTest::ClientFixture f;
        f.make();
        const int id = f.add(f.file(QStringLiteral("m.pst")));
        // The first id a new client gives out is 2.
        QCOMPARE(id, 2);
        const auto done = f.waitFor(id);
        QVERIFY(done);
        QCOMPARE(done->error.type(), 3);
        QCOMPARE(done->error.message(), QStringLiteral("Vss copy error"));
        QCOMPARE(done->attempts, 4);
        QCOMPARE(helper.works().size(), 4);
        // Leaves time for a fifth attempt or a second completion, which the counts below would
        // show.
        QTest::qWait(200);
        QCOMPARE(f.completed.size(), 1);
        QCOMPARE(helper.works().size(), 4);
        // Hidden entries are counted as well, so a failed copy must leave neither its folder nor a
        // stray file.
        QVERIFY(QDir(f.copyRoot()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
        helper.setScript(FakeVssHelper::success());
    }
};

QTEST_GUILESS_MAIN(TestVssAnswers)
#include "tst_vssanswers.moc"
