/*
 * Runs single transfers against a local service and checks how they end: the error type, its
 * message, the number of completions and the requests that reached the service. A test first
 * plants a fault, a scripted answer or a token state, then starts the transfer, because the
 * allocation goes out first and the body follows only if its answer is accepted. t.run() starts a
 * transfer and gives back its outcome, while TransferFixture::start() returns an outcome that
 * fills in later, for tests that step in while the transfer is under way. The fixture is shared by
 * the tests and reset before each one.
 */
#include "transferfixture.h"

#include <QElapsedTimer>
#include <QTcpServer>

using TestSupport::Fault;

namespace {

// Builds an error answer of the service; an empty cause leaves the key out. errorJson(480,
// "OTHER") gives code 480, message boom, x-id xid-1 and cause OTHER, the fields that the type 3
// messages below are put together from.
QByteArray errorJson(int code, const QByteArray &cause)
{
    return "{\"code\":" + QByteArray::number(code) + ",\"message\":\"boom\",\"x-id\":\"xid-1\""
           + (cause.isEmpty() ? QByteArray() : ",\"cause\":\"" + cause + "\"") + "}";
}

} // namespace

// Expected error types are mostly written as plain numbers, so a change to the numbering of Error
// makes these tests fail.
class TestTransferErrors : public QObject
{
    Q_OBJECT

    TransferFixture t;

    // The row's tag in the name keeps the files of a table apart; a test without rows has no tag
    // and gets e.bin. refusedAllocations relies on the default size of 5000.
    std::shared_ptr<mupl::uploaddata> someFile(int size = 5000)
    {
        return t.file(QStringLiteral("e%1.bin").arg(QTest::currentDataTag()),
                      TransferFixture::pattern(size));
    }

private slots:
    void initTestCase() { QVERIFY(t.start()); }
    void init() { t.reset(); }

    // Answers of the service to the allocation or to the body, one table.
    void statuses_data()
    {
        // True puts the fault on the upload address, false on the allocation.
        QTest::addColumn<bool>("onBody");
        QTest::addColumn<int>("status"); // 0: an endless 200 answer
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("message"); // "<url>" stands for the address asked
        const QByteArray json = "application/json";
        // Rows with a type of their own expect an empty or a fixed message; the service's "boom"
        // shows only in the type 3 rows further down.
        QTest::newRow("401") << false << 401 << errorJson(401, {}) << 11 << "";
        QTest::newRow("409") << false << 409 << errorJson(409, {}) << 4 << "Constraint violation";
        QTest::newRow("420 body") << true << 420 << errorJson(420, {}) << 16
                                  << "Incomplete upload. Assume data changed";
        QTest::newRow("460") << false << 460 << errorJson(460, {}) << 26 << "";
        QTest::newRow("507 body") << true << 507 << errorJson(507, {}) << 26 << "";
        // The order matters, as the expected type is computed from the index: BUSINESS_LOCK, at
        // index 2, must give 44 with status 480 and 48 with 481.
        const QList<QByteArray> causes{"PAYMENT_LOCK",
                                       "EXPIRE_LOCK",
                                       "BUSINESS_LOCK",
                                       "BREACH_LOCK"};
        for (int i = 0; i < causes.size(); ++i) {
            QTest::addRow("480 %s", causes[i].constData())
                << false << 480 << errorJson(480, causes[i]) << 42 + i << "";
            QTest::addRow("481 %s", causes[i].constData())
                << false << 481 << errorJson(481, causes[i]) << 46 + i << "";
        }
        // Causes are compared with their case: in small letters this one is unknown and falls back
        // to type 3 with the answer's own fields.
        QTest::newRow("481 expire_lock") << false << 481 << errorJson(481, "expire_lock") << 3
                                         << "code:481 xid:xid-1 message:boom";
        QTest::newRow("480 other")
            << false << 480 << errorJson(480, "OTHER") << 3 << "code:480 xid:xid-1 message:boom";
        // The code in the message is the one in the JSON, 17, and not the HTTP status.
        QTest::newRow("500 JSON") << false << 500 << errorJson(17, {}) << 3
                                  << "code:17 xid:xid-1 message:boom";
        // Nothing can be read from this body, so the message keeps its shape with code 0 and empty
        // fields.
        QTest::newRow("500 HTML") << true << 500 << QByteArray("<html>oops</html>") << 3
                                  << "code:0 xid: message:";
        // Read without Qt's leak on repeated keys (LeakSanitizer watches), the last one winning.
        QTest::newRow("480 repeated keys")
            << false << 480
            << QByteArray("{\"cause\":\"OTHER\",\"d\":{\"a\":\"b\"},\"d\":{\"a\":\"b\"},"
                          "\"l\":[[1]],\"l\":[[1]],\"cause\":\"PAYMENT_LOCK\",\"code\":480}")
            << 42 << "";
        // Unreadable answers end the transfer once, with a clear error.
        const QString notJson =
            QStringLiteral("The service's answer to the allocation is not a JSON object");
        // %1 takes the HTTP status here in the table; "<url>" is filled in by statuses(), where
        // the path is known.
        const QString tooLarge =
            QStringLiteral("Http error %1 : the reply is larger than 65536 bytes : <url>");
        QTest::newRow("202 truncated")
            << false << 202 << QByteArray("{\"upload_url\":\"https://") << 3 << notJson;
        // Valid JSON, but not an object, so it ends with the same text as an answer cut off inside
        // a string.
        QTest::newRow("202 array")
            << false << 202 << QByteArray("[{\"resume_pos\":0}]") << 3 << notJson;
        QTest::newRow("202 too deep")
            << false << 202 << QByteArray(2000, '[') + "]" << 3 << notJson;
        // Well-formed JSON that is refused for its length alone: 70000 bytes of padding are over
        // the 65536 allowed. readableAllocations has the counterpart with 60000.
        QTest::newRow("202 past the cap")
            << false << 202 << "{\"pad\":\"" + QByteArray(70000, 'x') + "\"}" << 3
            << tooLarge.arg(202);
        QTest::newRow("200 endless") << false << 0 << QByteArray() << 3 << tooLarge.arg(200);
        // The cap applies to error answers as well, and its text takes the place of the message in
        // the JSON.
        QTest::newRow("500 past the cap")
            << false << 500 << "{\"message\":\"" + QByteArray(70000, 'x') + "\"}" << 3
            << tooLarge.arg(500);
        QTest::newRow("500 body past the cap")
            << true << 500 << "{\"message\":\"" + QByteArray(70000, 'x') + "\"}" << 3
            << tooLarge.arg(500);
        QTest::newRow("200 body endless") << true << 0 << QByteArray() << 3 << tooLarge.arg(200);
    }
    void statuses()
    {
        QFETCH(bool, onBody);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        auto data = someFile();
        // Asked for before the transfer starts, since the allocation made by the transfer is the
        // one that gets this next upload path.
        const QString path =
            onBody ? t.store.nextUploadPath() : QStringLiteral("/files/v1/allocate");
        t.fixture.service.setFault(path,
                                   status ? Fault::status(status, body, "application/json")
                                          : Fault::endless(1024, 1));
        const auto outcome = t.run(data);
        QCOMPARE(outcome.completions, 1);
        QTEST(outcome.error.type(), "type");
        QFETCH(QString, message);
        // Rows without "<url>" pass through the replacement unchanged.
        QCOMPARE(outcome.error.message(),
                 message.replace(QLatin1String("<url>"), t.fixture.base() + path));
        // An upload answered with an error still counts as one request, while a bad allocation
        // answer must keep the body from being sent.
        QCOMPARE(t.uploads().size(), onBody ? 1 : 0);
        QVERIFY(!t.store.isStored(data->remote));
    }

    // Allocation answers read as before: repeated keys (the last one wins,
    // without Qt's leak on them, which LeakSanitizer would report) and a long
    // answer under the cap.
    void readableAllocations_data()
    {
        // Each prefix ends in a comma, so that the answer's regular members can follow it and,
        // coming last, win over the repeated ones.
        QTest::addColumn<QByteArray>("prefix");
        QTest::newRow("repeated objects and arrays")
            << QByteArray("\"x\":{\"a\":\"b\"},\"x\":{\"a\":\"b\"},\"y\":[1,[2]],\"y\":[1,[2]],");
        // Neither this address nor the position -1 in the next row would be accepted, as
        // refusedAllocations shows, so a stored file proves that the later value was used.
        QTest::newRow("repeated upload_url")
            << QByteArray("\"upload_url\":\"https://upload.example.invalid/u/1\",");
        QTest::newRow("repeated resume_pos") << QByteArray("\"resume_pos\":-1,");
        QTest::newRow("repeated object over the answer's state")
            << QByteArray("\"state\":{\"a\":[1]},\"state\":{\"a\":[1]},");
        QTest::newRow("long, under the cap") << "\"pad\":\"" + QByteArray(60000, 'x') + "\",";
    }
    void readableAllocations()
    {
        QFETCH(QByteArray, prefix);
        t.store.setAnswerPrefix(prefix);
        auto data = someFile();
        const auto outcome = t.run(data);
        QCOMPARE(outcome.completions, 1);
        QCOMPARE(outcome.error.type(), 0);
        QVERIFY(t.store.isStored(data->remote));
        QCOMPARE(t.uploads().size(), 1);
    }

    void closedPort()
    {
        // Listening for a moment yields a port number that was free; once the probe is closed,
        // connecting to it is refused.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 port = probe.serverPort();
        probe.close();
        const auto outcome =
            t.run(someFile(),
                  20000,
                  QStringLiteral("https://127.0.0.1:%1/files/v1/allocate").arg(port));
        QCOMPARE(outcome.completions, 1);
        QCOMPARE(outcome.error.type(), 36);
        QCOMPARE(outcome.error.message(), QStringLiteral("Connection refused"));
    }

    void resetDuringTheBody()
    {
        auto data = someFile(300000);
        t.fixture.service.setFault(t.store.nextUploadPath(), Fault::reset());
        const auto outcome = t.run(data);
        QCOMPARE(outcome.completions, 1);
        // The same type as for a refused connection in closedPort.
        QCOMPARE(outcome.error.type(), 36);
        QVERIFY(!t.store.isStored(data->remote));
    }

    void anotherAuthority()
    {
        // A second service that really listens: its count of 0 shows that the transfer was turned
        // down before any request, and not by a failed connection.
        TestSupport::TestService other;
        QVERIFY(other.start());
        const auto outcome =
            t.run(someFile(), 20000, other.url(QStringLiteral("/files/v1/allocate")).toString());
        QCOMPARE(outcome.completions, 1);
        QCOMPARE(outcome.error.type(), 35);
        QCOMPARE(other.requestCount(), 0);
    }

    void tokenError()
    {
        // With an expired token the transfer has to wait for a new one. The failure is reported
        // only after start() and 100 ms, so that it meets a transfer already waiting.
        TestSupport::giveExpiredToken(QStringLiteral("old"));
        auto transfer = t.make(someFile());
        const auto outcome = TransferFixture::start(transfer);
        QTest::qWait(100);
        TestSupport::failToken(QStringLiteral("Sign-in refused"));
        QTRY_COMPARE_WITH_TIMEOUT(outcome->completions, 1, 10000);
        QCOMPARE(outcome->error.type(), 3);
        QVERIFY2(outcome->error.message().contains(QStringLiteral("Sign-in refused")),
                 qPrintable(outcome->error.message()));
        // Without a valid token not even the allocation may go out.
        QCOMPARE(t.fixture.service.requestCount(), 0);
    }

    void abortWhileWaitingForTheToken()
    {
        TestSupport::giveExpiredToken(QStringLiteral("old"));
        auto transfer = t.make(someFile());
        const auto outcome = TransferFixture::start(transfer);
        QTest::qWait(50);
        transfer->abort();
        QTRY_COMPARE_WITH_TIMEOUT(outcome->completions, 1, 5000);
        QCOMPARE(outcome->error.type(), 14);
        // An abort is told by its type alone, with no text.
        QVERIFY(outcome->error.message().isEmpty());
        TestSupport::giveToken(QStringLiteral("token-1")); // a late token changes nothing
        QTest::qWait(100);
        QCOMPARE(outcome->completions, 1);
        QCOMPARE(t.fixture.service.requestCount(), 0);
    }

    void abortDuringTheAllocation()
    {
        // The answer is held back for 3 s, so the abort comes after the service has the request
        // and before the transfer has its answer.
        t.fixture.service.setFault(QStringLiteral("/files/v1/allocate"), Fault::delay(3000));
        auto transfer = t.make(someFile());
        const auto outcome = TransferFixture::start(transfer);
        QTRY_COMPARE_WITH_TIMEOUT(t.fixture.service.requestCount(), 1, 10000);
        transfer->abort();
        QTRY_COMPARE_WITH_TIMEOUT(outcome->completions, 1, 5000);
        QCOMPARE(outcome->error.type(), 14);
        QVERIFY(outcome->error.message().isEmpty());
        // Gives a second completion, if one were queued, the time to be delivered.
        QTest::qWait(50);
        QCOMPARE(outcome->completions, 1);
    }

    void abortDuringTheBody()
    {
        // Large enough that the body is still being sent when the hook aborts it.
        auto data = someFile(4 * 1024 * 1024);
        auto transfer = t.make(data);
        bool aborted = false;
        auto hook = t.whenUploading(0, [&] {
            aborted = true;
            transfer->abort();
        });
        const auto outcome = TransferFixture::start(transfer);
        QTRY_COMPARE_WITH_TIMEOUT(outcome->completions, 1, 10000);
        hook.reset();
        // Shows that the abort came from the hook, with the body under way.
        QVERIFY(aborted);
        QCOMPARE(outcome->error.type(), 14);
        QVERIFY(!t.store.isStored(data->remote));
    }

    // Answers the transfer must not follow: no upload POST, neither token nor file leaves.
    void refusedAllocations_data()
    {
        QTest::addColumn<qint64>("resume");
        QTest::addColumn<QString>("url");
        // For the 5000-byte file the positions 0 to 4999 are usable; the rows try -1, the size
        // itself, a value past it and 2^62. An empty url leaves the service's own upload address
        // in place.
        QTest::newRow("negative") << qint64(-1) << QString();
        QTest::newRow("at the size") << qint64(5000) << QString();
        QTest::newRow("past the size") << qint64(9000) << QString();
        QTest::newRow("huge") << qint64(1LL << 62) << QString();
        QTest::newRow("other host") << qint64(0) << "https://upload.example.invalid/u/1";
        // Host and port are the service's own, put in by refusedAllocations(), so only the scheme
        // is wrong.
        QTest::newRow("plain http") << qint64(0) << "http://%1/files/v1/upload/1";
    }
    void refusedAllocations()
    {
        QFETCH(qint64, resume);
        QFETCH(QString, url);
        t.store.setScriptedResume(resume);
        if (!url.isEmpty())
            t.store.setScriptedUploadUrl(url.arg(t.fixture.service.hostAndPort()));
        // An earlier test's aborted body may be recorded late: only this
        // transfer's requests count (its allocation gets the next number).
        const QString own = t.store.nextUploadPath();
        // The last part of the path is the upload's number: ".../upload/7" gives 7, and smaller
        // numbers belong to earlier transfers.
        const int before = own.section(QLatin1Char('/'), -1).toInt();
        const auto outcome = t.run(someFile());
        QCOMPARE(outcome.completions, 1);
        QCOMPARE(outcome.error.type(), 3);
        QVERIFY(!outcome.error.message().isEmpty());
        int requests = 0;
        for (const auto &request : t.fixture.service.requests()) {
            // The prefix is 17 characters long, so mid(17) is the number alone.
            const bool earlier = request.path.startsWith("/files/v1/upload/")
                                 && request.path.mid(17).toInt() < before;
            requests += earlier ? 0 : 1;
            QVERIFY(request.path != own.toUtf8());
        }
        // The one request left is the allocation.
        QCOMPARE(requests, 1);
    }

    // Here position 0 equals the size, which refusedAllocations expects to be refused for a file
    // with content; an empty file must still be stored.
    void emptyFileKeepsZero()
    {
        auto data = t.file(QStringLiteral("empty"), QByteArray());
        const auto outcome = t.run(data);
        QCOMPARE(outcome.error.type(), 0);
        QVERIFY(t.store.isStored(data->remote));
    }

    void stallEndsWithTimeout()
    {
        auto data = someFile();
        // In seconds, as the bounds below show: the transfer must end after 5 s or more and before
        // 10 s, inside the 12 s that run() waits.
        data->timeout = 5;
        t.fixture.service.setFault(QStringLiteral("/files/v1/allocate"),
                                   Fault::stallAfterHeaders("{}"));
        QElapsedTimer clock;
        clock.start();
        const auto outcome = t.run(data, 12000);
        const qint64 elapsed = clock.elapsed();
        // Done before the checks, because a failed QCOMPARE leaves the method at once and would
        // skip it.
        t.fixture.service.releaseStalls();
        QCOMPARE(outcome.completions, 1);
        QCOMPARE(outcome.error.type(), 31);
        QVERIFY(outcome.error.message().isEmpty());
        QVERIFY2(elapsed >= 5000 && elapsed < 10000, qPrintable(QString::number(elapsed)));
    }

    void changedAfterTheChecksum()
    {
        // The data, checksum included, describes the file before "more" is appended. The change
        // must be noticed before a body is sent, and has the same type 16 as the service's 420.
        auto data = someFile();
        QFile file(data->local);
        QVERIFY(file.open(QIODevice::Append));
        file.write("more");
        file.close();
        const auto outcome = t.run(data);
        QCOMPARE(outcome.completions, 1);
        QCOMPARE(outcome.error.type(), 16);
        QCOMPARE(t.uploads().size(), 0);
    }

    void missingFile()
    {
        auto data = someFile();
        // Removed after the data was made, so the transfer itself meets the missing file.
        QVERIFY(QFile::remove(data->local));
        const auto outcome = t.run(data);
        QCOMPARE(outcome.error.type(), 9);
        QCOMPARE(t.uploads().size(), 0);
    }

    // The engine drops a transfer whose body is in flight: the network layer
    // must not read a freed device, and nothing is reported.
    void destroyedDuringTheBody()
    {
        auto data = someFile(8 * 1024 * 1024);
        auto transfer = t.make(data);
        bool dropped = false;
        auto hook = t.whenUploading(1, [&] {
            dropped = true;
            // Queued, so that the transfer is destroyed from the event loop and not from inside
            // the hook's own call.
            QMetaObject::invokeMethod(
                this,
                [&] { transfer.reset(); },
                Qt::QueuedConnection);
        });
        const auto outcome = TransferFixture::start(transfer);
        QTRY_VERIFY_WITH_TIMEOUT(!transfer, 20000);
        QVERIFY(dropped);
        hook.reset();
        // Time for late network events, which would now meet a destroyed transfer, and for a
        // completion that must not come.
        QTest::qWait(300);
        QCOMPARE(outcome->completions, 0);
        QVERIFY(!t.store.isStored(data->remote));
    }

    void completionOnceWhenInvokedTwice()
    {
        auto transfer = t.make(someFile());
        const auto outcome = TransferFixture::start(transfer);
        QTRY_COMPARE_WITH_TIMEOUT(outcome->completions, 1, 20000);
        // A second call after the end must not reach the callback again, so the count stays at 1.
        transfer->finishedRequest();
        QCOMPARE(outcome->completions, 1);
    }
};

QTEST_GUILESS_MAIN(TestTransferErrors)
#include "tst_transfererrors.moc"
