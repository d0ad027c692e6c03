// The network access manager: the certificate check of each connection, the
// bookkeeping of replies and the replacement of a stuck inner manager.
#include "mftp/net/mnetworkaccessmanager.h"
#include "mftp/net/mnetworkreply.h"
#include "mftp/net/sslverify.h"
#include "mftp/net/tlsconfig.h"
#include "support/logcapture.h"
#include "support/testservice.h"

#include <QNetworkReply>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

using namespace TestSupport;

// Runs the manager against two local services, each with its own certificate authority. Tests put
// faults on m_service by path and then follow the reply, the manager's count of pending replies
// and the captured log.
class MNetworkAccessManagerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void trustedChainsGoThrough();
    void failedCheckAbortsBeforeSending();
    void stuckManagerIsReplacedWhenIdle_data();
    void stuckManagerIsReplacedWhenIdle();
    void replyDeletedBeforeItFinishedLeavesTheTable();
    void releasedReplyLeavesTheTableAndOutlivesItsSignal_data();
    void releasedReplyLeavesTheTableAndOutlivesItsSignal();
    void wrappedPostForwardsProgress();
    void wrappedPostFailsOnCertificateErrors();
    void wrappedReplyOutlivesItsManager();
    // Last: the shutdown flag stays set for the rest of the process.
    void shutdownFlagLeavesTheTableAlone();

private:
    static void waitFinished(QNetworkReply *reply);

    // The service whose authority is set up as trusted; faults and stored files go here.
    TestService m_service;
    // Its authority is not added to the trusted ones, so it provides the certificate that does not
    // fit.
    TestService m_foreign;
};

void MNetworkAccessManagerTest::initTestCase()
{
    QVERIFY(m_service.start());
    QVERIFY(m_foreign.start());
    // Only the authority of m_service goes into the configuration. Later tests rely on Qt itself
    // accepting m_service and refusing m_foreign.
    QVERIFY(TLSConfig(m_service.authority().certificatePem()).isValid());
}

// Qt Test calls this after each test and row, also after a failed one. The certificates belong to
// a process-wide instance that failedCheckAbortsBeforeSending() changes, so they are set back here
// and not at the end of that test, which a failed check would skip.
void MNetworkAccessManagerTest::cleanup()
{
    m_service.clearFaults();
    m_service.clearRequests();
    m_service.releaseStalls();
    sslverify::instance().setCertificates({m_service.authorityCertificate()});
}

void MNetworkAccessManagerTest::waitFinished(QNetworkReply *reply)
{
    // For a reply that has already finished, the signal will not come again and the spy would wait
    // its full 20 seconds for nothing. A failed QVERIFY leaves only this helper, so the calling
    // test goes on to its own checks.
    if (!reply->isFinished()) {
        QSignalSpy spy(reply, &QNetworkReply::finished);
        QVERIFY(spy.wait(20000));
    }
}

void MNetworkAccessManagerTest::trustedChainsGoThrough()
{
    MNetworkAccessManager manager;
    QVERIFY(m_service.putFile(QStringLiteral("u/a.txt"), "content"));
    // Declared after the manager and so destroyed before it. The other way round the manager would
    // delete the reply first and the pointer would free it again.
    std::unique_ptr<QNetworkReply> reply(
        manager.get(QNetworkRequest(m_service.url(QStringLiteral("/mfs/u/a.txt")))));
    waitFinished(reply.get());
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    QCOMPARE(reply->readAll(), QByteArray("content"));
    QVERIFY(!reply->property(CertificateRejectedProperty).toBool());
}

void MNetworkAccessManagerTest::failedCheckAbortsBeforeSending()
{
    // Qt's own check trusts the service; the connection check does not.
    sslverify::instance().setCertificates({m_foreign.authorityCertificate()});
    LogCapture log;
    MNetworkAccessManager manager;
    // Taken before the request so that the checks below can show two things together: a new
    // connection was made, and yet no request arrived on it. The abort thus falls between the
    // handshake and the sending of the POST.
    const int handshakes = m_service.connectionCount();
    std::unique_ptr<QNetworkReply> reply(
        manager.post(QNetworkRequest(m_service.url(QStringLiteral("/mfs/u/delete-me"))),
                     QByteArray("x=1")));
    waitFinished(reply.get());
    QVERIFY(reply->error() != QNetworkReply::NoError);
    QVERIFY(reply->property(CertificateRejectedProperty).toBool());
    QVERIFY(m_service.connectionCount() > handshakes);
    QCOMPARE(m_service.requestCount(), 0);
    QCOMPARE(log.count(QStringLiteral("WARN MNAM - Certificate check failed for 127.0.0.1")), 1);
}

void MNetworkAccessManagerTest::stuckManagerIsReplacedWhenIdle_data()
{
    QTest::addColumn<QByteArray>("reason");
    // The manager knows this state only by the text of the error. The test sends that text as the
    // reason of a 503 status line, which Qt carries over into errorString().
    QTest::newRow("as Qt writes it") << QByteArray("Network access is disabled");
    QTest::newRow("other letter case") << QByteArray("NETWORK access IS disabled");
}

void MNetworkAccessManagerTest::stuckManagerIsReplacedWhenIdle()
{
    QFETCH(QByteArray, reason);
    m_service.setFault(QStringLiteral("/stuck"),
                       Fault::rawReply("HTTP/1.1 503 " + reason + "\r\nContent-Length: 0\r\n\r\n"));
    LogCapture log;
    MNetworkAccessManager manager;

    // A QPointer turns null when the reply is deleted, while the test itself leaves the deletion
    // to deleteLater() further down.
    QPointer<QNetworkReply> failed =
        manager.get(QNetworkRequest(m_service.url(QStringLiteral("/stuck?share=secret"))));
    waitFinished(failed);
    QVERIFY2(failed->errorString().contains(QString::fromLatin1(reason)),
             qPrintable(failed->errorString()));
    QVERIFY(manager.isStuck());
    // The failed reply itself still counts; the query stays out of the log.
    QCOMPARE(log.count(QStringLiteral("WARN MNAM - Detected stuck qnam on : %1 [1]")
                           .arg(m_service.url(QStringLiteral("/stuck")).toString())),
             1);
    QCOMPARE(log.count(QStringLiteral("secret")), 0);

    // While a reply is alive, new requests use the old manager.
    QPointer<QNetworkReply> second =
        manager.get(QNetworkRequest(m_service.url(QStringLiteral("/mfs/none"))));
    QVERIFY(manager.isStuck());
    QCOMPARE(log.count(QStringLiteral("Replacing stuck qnam")), 0);
    waitFinished(second);

    failed->deleteLater();
    second->deleteLater();
    // deleteLater() acts only once the event loop runs, which QTRY_COMPARE lets happen. Finishing
    // alone did not take the replies off the count; their deletion does.
    QTRY_COMPARE(manager.pendingCount(), 0);
    // The replacement is made by the next request and not when the last reply goes: the log entry
    // and the cleared flag both follow this get().
    std::unique_ptr<QNetworkReply> third(
        manager.get(QNetworkRequest(m_service.url(QStringLiteral("/mfs/none")))));
    QCOMPARE(log.count(QStringLiteral("TRACE MNAM - Replacing stuck qnam")), 1);
    QVERIFY(!manager.isStuck());
    waitFinished(third.get());
    // An ordinary "not found" from the service shows that the new inner manager really reaches the
    // network.
    QCOMPARE(third->error(), QNetworkReply::ContentNotFoundError);
}

void MNetworkAccessManagerTest::replyDeletedBeforeItFinishedLeavesTheTable()
{
    m_service.setFault(QStringLiteral("/stall"), Fault::stallAfterHeaders());
    MNetworkAccessManager manager;
    QNetworkReply *reply = manager.get(QNetworkRequest(m_service.url(QStringLiteral("/stall"))));
    QCOMPARE(manager.pendingCount(), 1);
    // Waits until the service holds the answer back, so the reply is deleted while its request is
    // under way and not before it was sent.
    QTRY_COMPARE(m_service.activeStalls(), 1);
    // Deleted at once rather than through deleteLater(), so the count has to be right with no
    // event loop in between.
    delete reply;
    QCOMPARE(manager.pendingCount(), 0);
}

void MNetworkAccessManagerTest::releasedReplyLeavesTheTableAndOutlivesItsSignal_data()
{
    // What the owner does inside the reply's finished(), right after release.
    QTest::addColumn<QString>("then");
    QTest::newRow("nothing") << QStringLiteral("nothing");
    QTest::newRow("deletes the manager") << QStringLiteral("delete");
    QTest::newRow("sends on a stuck manager") << QStringLiteral("send");
}

void MNetworkAccessManagerTest::releasedReplyLeavesTheTableAndOutlivesItsSignal()
{
    QFETCH(QString, then);
    m_service.setFault(QStringLiteral("/stuck"),
                       Fault::rawReply(
                           "HTTP/1.1 503 Network access is disabled\r\nContent-Length: 0\r\n\r\n"));
    QVERIFY(m_service.putFile(QStringLiteral("u/a.txt"), "content"));
    auto manager = std::make_unique<MNetworkAccessManager>();
    // The handler below goes through this plain pointer, which is valid only until manager.reset()
    // in the "delete" row; nothing uses it after that.
    MNetworkAccessManager *raw = manager.get();
    QPointer<QNetworkReply> reply =
        manager->get(QNetworkRequest(m_service.url(QStringLiteral("/stuck"))));
    // Beside it, when the manager is deleted, one still outstanding.
    QPointer<QNetworkReply> stalled;
    if (then == QLatin1String("delete")) {
        m_service.setFault(QStringLiteral("/stall"), Fault::stallAfterHeaders());
        stalled = manager->get(QNetworkRequest(m_service.url(QStringLiteral("/stall"))));
    }
    QCOMPARE(manager->pendingCount(), stalled ? 2 : 1);
    std::unique_ptr<QNetworkReply> next;
    bool handled = false;
    // Connected after the manager's own connections, as an owner's would be.
    connect(reply.data(), &QNetworkReply::finished, this, [&] {
        // Set before any check, because a failed check leaves only the lambda and the wait below
        // would otherwise run into its timeout.
        handled = true;
        // The entry goes at once although the reply object lives on. The stuck flag stays set,
        // since only a later request replaces the inner manager.
        raw->release(reply);
        QCOMPARE(raw->pendingCount(), stalled ? 1 : 0);
        QVERIFY(raw->isStuck());
        if (then == QLatin1String("delete")) {
            // Deletes the manager while one of its replies is still emitting finished(). The
            // released reply must not go with it, or the emit would return into freed memory.
            manager.reset();
            // The outstanding reply goes with its manager, at once.
            QVERIFY(stalled.isNull());
        } else if (then == QLatin1String("send")) {
            // No reply is outstanding: a new inner manager, the old one and
            // the released reply live on until this signal has returned.
            next.reset(raw->get(QNetworkRequest(m_service.url(QStringLiteral("/mfs/u/a.txt")))));
            QVERIFY(!raw->isStuck());
            QCOMPARE(raw->pendingCount(), 1);
        }
        // The reply is still whole here, whatever happened above.
        QVERIFY(reply);
        QVERIFY(reply->errorString().contains(QLatin1String("Network access is disabled")));
    });
    QTRY_VERIFY_WITH_TIMEOUT(handled, 20000);
    // Nothing in the test deletes this reply; release() has to see to it, and it may happen only
    // after the signal has returned.
    QTRY_VERIFY(reply.isNull());
    // Only the "send" row fills this, so the manager used below still exists; in the "delete" row
    // it is gone by now.
    if (next) {
        waitFinished(next.get());
        QCOMPARE(next->readAll(), QByteArray("content"));
        // Deleted before the count is read, because a finished reply stays on the count until it
        // is deleted or released.
        next.reset();
        QCOMPARE(manager->pendingCount(), 0);
    }
}

void MNetworkAccessManagerTest::wrappedPostForwardsProgress()
{
    MNetworkAccessManager manager;
    const QByteArray data(64 * 1024, 'u');
    std::unique_ptr<MNetworkReply> wrapped(
        manager.postWrapped(QNetworkRequest(m_service.url(QStringLiteral("/upload"))), data));
    // Both spies are connected before the event loop runs again, so no early report is missed.
    QSignalSpy progress(wrapped.get(), &MNetworkReply::uploadProgress);
    QSignalSpy finished(wrapped.get(), &MNetworkReply::finished);
    QVERIFY(finished.wait(20000));
    // Progress arrives in several reports. It is enough that one of them gives 65536 for both the
    // bytes sent and the total.
    bool complete = false;
    for (const QList<QVariant> &report : progress)
        complete |=
            report.at(0).toLongLong() == data.size() && report.at(1).toLongLong() == data.size();
    QVERIFY(complete);
    QCOMPARE(m_service.lastRequest().body, data);
}

void MNetworkAccessManagerTest::wrappedPostFailsOnCertificateErrors()
{
    LogCapture log;
    MNetworkAccessManager manager;
    std::unique_ptr<MNetworkReply> wrapped(
        manager.postWrapped(QNetworkRequest(m_foreign.url(QStringLiteral("/upload"))),
                            QByteArray("bytes")));
    QSignalSpy finished(wrapped.get(), &MNetworkReply::finished);
    QVERIFY(finished.wait(20000));
    QCOMPARE(wrapped->reply()->error(), QNetworkReply::SslHandshakeFailedError);
    // One failed handshake can bring several certificate errors, so the number of log lines is not
    // fixed.
    QVERIFY(log.count(QStringLiteral("WARN MNR - tls error: [")) >= 1);
    QCOMPARE(m_foreign.requestCount(), 0);
}

void MNetworkAccessManagerTest::wrappedReplyOutlivesItsManager()
{
    // The manager takes its replies along when it goes; the wrapper must
    // not free its reply a second time.
    m_service.setFault(QStringLiteral("/upload"), Fault::stallAfterHeaders());
    auto manager = std::make_unique<MNetworkAccessManager>();
    std::unique_ptr<MNetworkReply> wrapped(
        manager->postWrapped(QNetworkRequest(m_service.url(QStringLiteral("/upload"))),
                             QByteArray("bytes")));
    QVERIFY(wrapped->reply());
    // The request must be under way when the manager goes, so that it still has a live reply to
    // take along.
    QTRY_COMPARE(m_service.activeStalls(), 1);
    manager.reset();
    // The wrapper notices that its reply is gone and returns null instead of a dangling pointer.
    QVERIFY(!wrapped->reply());
    wrapped.reset();
    // Carries out pending deleteLater() calls now, so that a second deletion of the reply would
    // show within this test and not in a later one.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void MNetworkAccessManagerTest::shutdownFlagLeavesTheTableAlone()
{
    MNetworkAccessManager manager;
    network_shutdown_flag_set();
    QPointer<QNetworkReply> reply =
        manager.get(QNetworkRequest(m_service.url(QStringLiteral("/mfs/none"))));
    waitFinished(reply);
    reply->deleteLater();
    QTRY_VERIFY(reply.isNull());
    // The reply finished and was deleted, yet it still counts as 1: with the flag set, the manager
    // leaves its table untouched. Without it the count would fall to 0, as in
    // replyDeletedBeforeItFinishedLeavesTheTable().
    QCOMPARE(manager.pendingCount(), 1);
}

// Qt Test runs the slots in the order they are declared, so a new test belongs above the shutdown
// one. The guiless main still provides the event loop that the waits need.
QTEST_GUILESS_MAIN(MNetworkAccessManagerTest)
#include "tst_mnetworkaccessmanager.moc"
