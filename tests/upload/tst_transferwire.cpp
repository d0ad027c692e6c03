/*
 * Sends files through the shared transfer fixture to a fake service and compares what the service
 * recorded with what the transfer should have sent. A test makes a file, runs it to completion,
 * then checks the outcome, the recorded requests, the header names seen by the decorator and the
 * content kept by the store. An allocation request comes first, and its answer decides whether an
 * upload follows and from which byte. The fixture is started once and reset before each test, so
 * the request counts belong to one test alone.
 */
#include "transferfixture.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <ctime>

using TestSupport::RecordedRequest;

namespace {

// TZ is read into the C library by tzset; without that call a conversion may go on using the zone
// before. Both the variable and the zone belong to the whole process, not to one test.
void setZone(const char *zone)
{
    qputenv("TZ", zone);
    tzset();
}

} // namespace

class TestTransferWire : public QObject
{
    Q_OBJECT

    TransferFixture t;

private slots:
    void initTestCase() { QVERIFY(t.start()); }
    void init() { t.reset(); }

    void timeText_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("text");
        // 1609502400 is noon UTC on 1 January 2021, so Berlin shows 13:00 with +01:00. The summer
        // rows take noon UTC on 1 July, which is 14:00 in Berlin and 08:00 in New York: the offset
        // must follow the date as well as the zone.
        QTest::newRow("Berlin winter")
            << QByteArray("Europe/Berlin") << qint64(1609502400) << "2021-01-01T13:00:00+01:00";
        QTest::newRow("Berlin summer")
            << QByteArray("Europe/Berlin") << qint64(1625140800) << "2021-07-01T14:00:00+02:00";
        QTest::newRow("New York summer")
            << QByteArray("America/New_York") << qint64(1625140800) << "2021-07-01T08:00:00-04:00";
        // Only the low 32 bits of the seconds count: 4294967296 + 1625140800 gives the same text
        // as 1625140800 alone. UTC is written as +00:00, not as Z.
        QTest::newRow("low 32 bits") << QByteArray("UTC") << qint64(0x100000000LL + 1625140800)
                                     << "2021-07-01T12:00:00+00:00";
    }
    void timeText()
    {
        QFETCH(QByteArray, zone);
        QFETCH(qint64, seconds);
        setZone(zone.constData());
        QTEST(mupl::allocation_time_text(seconds), "text");
        // The zone would otherwise carry over into the next row and the later tests.
        setZone("UTC");
    }

    // The plain case from end to end: an allocation that describes the file, then one upload with
    // all of its bytes.
    void allocateRequest()
    {
        const QByteArray content = TransferFixture::pattern(5000);
        auto data = t.file(QStringLiteral("a.bin"), content);
        const auto outcome = t.run(data);
        QCOMPARE(outcome.completions, 1);
        QCOMPARE(outcome.error.type(), 0);

        const auto requests = t.fixture.service.requests();
        QCOMPARE(requests.size(), 2);
        const RecordedRequest allocate = requests.at(0);
        QCOMPARE(allocate.path, QByteArray("/files/v1/allocate"));
        // The common headers come before the decorator's; on the allocation
        // the content headers follow it, on the upload they precede it.
        QCOMPARE(t.decorated.size(), 2);
        QCOMPARE(t.decorated.at(0), (QList<QByteArray>{"Accept", "X-ID", "Authorization"}));
        QCOMPARE(t.decorated.at(1),
                 (QList<QByteArray>{"Accept",
                                    "X-ID",
                                    "Authorization",
                                    "Content-Type",
                                    "Content-Length"}));
        for (const char *name : {"X-Mfs-DeviceName-Base64", "User-Agent", "Content-Type"})
            QVERIFY2(allocate.hasHeader(name), name);
        QCOMPARE(allocate.header("Content-Length").toInt(), allocate.body.size());
        // Twelve digits without a leading zero, so 100000000000 up to 999999999999.
        QVERIFY(QRegularExpression(QStringLiteral("^[1-9][0-9]{11}$"))
                    .match(QString::fromLatin1(allocate.header("X-ID")))
                    .hasMatch());
        QCOMPARE(allocate.header("Authorization"), QByteArray("Bearer token-1"));
        QCOMPARE(allocate.header("X-Mfs-DeviceName-Base64"),
                 QByteArray("Default Device").toBase64());
        QVERIFY(allocate.body.contains("\n    \"bytes\"")); // indented
        const QJsonObject body = QJsonDocument::fromJson(allocate.body).object();
        // QJsonObject returns its keys sorted, so this pins which keys are sent and that there are
        // no others, not their order on the wire.
        QCOMPARE(body.keys(), (QStringList{"bytes", "created", "md5", "modified", "path"}));
        QCOMPARE(body.value("bytes").toDouble(), 5000.0);
        QCOMPARE(body.value("md5").toString(), TransferFixture::md5(content));
        QCOMPARE(body.value("path").toString(), QStringLiteral("/mfs/Default Device/backup/a.bin"));
        // Compared through the same function the request uses; the text format itself is pinned by
        // timeText.
        QCOMPARE(body.value("modified").toString(), mupl::allocation_time_text(data->modified));

        const RecordedRequest upload = requests.at(1);
        QVERIFY(upload.path.startsWith("/files/v1/upload/"));
        // An upload from the first byte carries no Range; resumeFromTheServicesPosition shows the
        // other case.
        QVERIFY(!upload.hasHeader("Range"));
        QCOMPARE(upload.header("Content-Length"), QByteArray("5000"));
        QCOMPARE(upload.body, content);
        // An id belongs to one request, not to the whole transfer.
        QVERIFY(upload.header("X-ID") != allocate.header("X-ID"));
        QCOMPARE(t.store.stored(body.value("path").toString()), content);
    }

    void resumeFromTheServicesPosition()
    {
        const QByteArray content = TransferFixture::pattern(5000, 3);
        auto data = t.file(QStringLiteral("r.bin"), content);
        // The allocation is now answered with position 1000 although nothing was uploaded before.
        t.store.setScriptedResume(1000);
        const auto outcome = t.run(data);
        QCOMPARE(outcome.completions, 1);
        const auto uploads = t.uploads();
        QCOMPARE(uploads.size(), 1);
        // Both ends of the range are inclusive: 1000 to 4999 of a 5000 byte file is 4999 - 1000 +
        // 1 = 4000 bytes, which must agree with Content-Length and the body below.
        QCOMPARE(uploads.at(0).header("Range"), QByteArray("bytes=1000-4999"));
        QCOMPARE(t.decorated.at(1),
                 (QList<QByteArray>{"Accept",
                                    "X-ID",
                                    "Authorization",
                                    "Range",
                                    "Content-Type",
                                    "Content-Length"}));
        QCOMPARE(uploads.at(0).header("Content-Length"), QByteArray("4000"));
        QCOMPARE(uploads.at(0).body, content.mid(1000));
        // The service holds nothing of it: the pieced-together body fails.
        QCOMPARE(outcome.error.type(), 16);
    }

    // The first run puts the content into the store, so the second allocation of the same file
    // finds it there and ends the transfer with success.
    void alreadyHeldNeedsNoUpload()
    {
        const QByteArray content = TransferFixture::pattern(3000, 5);
        auto data = t.file(QStringLiteral("held.bin"), content);
        QCOMPARE(t.run(data).error.type(), 0);
        // Drops the two requests of the first run, so that the count below covers the second run
        // only.
        t.fixture.service.clearRequests();
        const auto again = t.run(data);
        QCOMPARE(again.completions, 1);
        QCOMPARE(again.error.type(), 0);
        QCOMPARE(t.fixture.service.requestCount(), 1); // 200: no upload request
    }

    // Status 201 on the allocation ends the transfer with success at once, without an upload
    // request.
    void createdMeansDone()
    {
        auto data = t.file(QStringLiteral("c.bin"), TransferFixture::pattern(100));
        t.fixture.service.setHandler("POST",
                                     QStringLiteral("/files/v1/allocate"),
                                     [](const RecordedRequest &) {
                                         TestSupport::Reply reply;
                                         reply.status = 201;
                                         reply.contentType = "application/json";
                                         reply.body = "{}";
                                         return reply;
                                     });
        const auto outcome = t.run(data);
        // Put back before the checks, because a failing QCOMPARE leaves the function. Clearing
        // drops the store's own handlers too, so the store has to be installed again.
        t.fixture.service.clearHandlers();
        t.store.install(t.fixture.service);
        QCOMPARE(outcome.completions, 1);
        QCOMPARE(outcome.error.type(), 0);
        QCOMPARE(t.fixture.service.requestCount(), 1);
    }

    void progressReachesTheObserver()
    {
        auto data = t.file(QStringLiteral("p.bin"), TransferFixture::pattern(200000));
        // The spy has to be there before the run, or the early allocation signal is missed.
        QSignalSpy updated(t.observer.get(), &mupl::uploadobserver::updated);
        QCOMPARE(t.run(data).error.type(), 0);
        bool allocating = false;
        bool uploaded = false;
        // The flags gather over all signals, so steps in between are allowed and their order is
        // not checked. Uploading counts only once its byte value reaches the full 200000.
        for (const auto &args : updated) {
            const auto action = args.at(1).value<mupl::Action>();
            allocating |= action == mupl::Allocating;
            uploaded |= action == mupl::Uploading && args.at(2).toLongLong() == 200000;
        }
        QVERIFY(allocating);
        QVERIFY(uploaded);
    }
};

// The class with Q_OBJECT is declared in a .cpp, so its moc output has to be included here, after
// the class.
QTEST_GUILESS_MAIN(TestTransferWire)
#include "tst_transferwire.moc"
