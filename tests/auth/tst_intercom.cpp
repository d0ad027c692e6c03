// User-attribute reporting against the test service: a push waits for the
// token, every push is one POST to the hook with the bearer and the report,
// notify and invalid data send nothing, a second initialize keeps the
// worker, and a shutdown leaves a busy reporting thread alone. The
// functions run in order on the process's one reporting thread.
#include "auth/intercom.h"
#include "mftp/net/tlsconfig.h"
#include "support/logcapture.h"
#include "support/testservice.h"
#include "support/testtoken.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSemaphore>
#include <QTest>
#include <QThread>

using TestSupport::RecordedRequest;
using TestSupport::Reply;

namespace {

const char HookPath[] = "/hooks/intercom/user";

intercom::data attributes()
{
    intercom::data data;
    data.userId = QStringLiteral("alice");
    data.version = QStringLiteral("3.2.90.974");
    data.os = QStringLiteral("Debian GNU/Linux 12");
    data.updateChannel = QStringLiteral("stable");
    return data;
}

} // namespace

class IntercomTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void pushBeforeSignInWaitsThenPosts();
    void everyPushIsOnePost();
    void notifySendsNothing();
    void invalidDataIsRefused();
    void secondInitializeKeepsTheWorker();
    void shutdownLeavesABusyThreadAlone();

private:
    QList<RecordedRequest> hookRequests() const
    {
        QList<RecordedRequest> posts;
        for (const RecordedRequest &request : m_service.requests()) {
            if (request.path == HookPath)
                posts << request;
        }
        return posts;
    }
    void checkReport(const RecordedRequest &request, qint64 notBefore);

    TestSupport::TestService m_service;
};

void IntercomTest::initTestCase()
{
    QVERIFY(m_service.start());
    QVERIFY(TLSConfig(m_service.authority().certificatePem()).isValid());
    qputenv("MIVRA_DEV_PORT", QByteArray::number(m_service.port()));
    m_service.setHandler("POST", QString::fromLatin1(HookPath), [](const RecordedRequest &) {
        return Reply::ok("{}", "application/json");
    });
    TestSupport::startTokenManager(); // no token yet: nobody signed in
    intercom::initialize();
}

void IntercomTest::init()
{
    m_service.clearRequests();
}

void IntercomTest::checkReport(const RecordedRequest &request, qint64 notBefore)
{
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.header("Authorization"), QByteArray("Bearer token-1"));
    QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
    QCOMPARE(request.header("Accept"), QByteArray("application/json"));
    const QJsonObject report = QJsonDocument::fromJson(request.body).object();
    QCOMPARE(report.keys(), (QStringList{"custom_attributes", "last_request_at", "user_id"}));
    QCOMPARE(report.value(QStringLiteral("user_id")).toString(), QStringLiteral("alice"));
    // Whole seconds as a JSON integer, taken when the report went out.
    const QJsonValue at = report.value(QStringLiteral("last_request_at"));
    QVERIFY(at.isDouble());
    const qint64 secs = qint64(at.toDouble());
    QCOMPARE(at.toDouble(), double(secs));
    QVERIFY(QRegularExpression(QStringLiteral("\"last_request_at\": %1,?\n").arg(secs))
                .match(QString::fromUtf8(request.body))
                .hasMatch());
    QVERIFY(secs >= notBefore);
    QVERIFY(secs <= QDateTime::currentSecsSinceEpoch());
    const QJsonObject custom = report.value(QStringLiteral("custom_attributes")).toObject();
    QCOMPARE(custom,
             (QJsonObject{{"desktop_last_seen_at", at},
                          {"desktop_version", "3.2.90.974"},
                          {"desktop_os", "Debian GNU/Linux 12"},
                          {"desktop_update_channel", "stable"}}));
}

void IntercomTest::pushBeforeSignInWaitsThenPosts()
{
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    intercom::get_pusher()->push(attributes());
    QTest::qWait(200);
    QVERIFY(hookRequests().isEmpty());

    TestSupport::giveToken(QStringLiteral("token-1"));
    QTRY_COMPARE_WITH_TIMEOUT(hookRequests().size(), 1, 10000);
    checkReport(hookRequests().first(), before);
    QTest::qWait(100);
    QCOMPARE(hookRequests().size(), 1);
}

void IntercomTest::everyPushIsOnePost()
{
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    const std::shared_ptr<intercom::pusher> pusher = intercom::get_pusher();
    pusher->push(attributes());
    pusher->push(attributes());
    QTRY_COMPARE_WITH_TIMEOUT(hookRequests().size(), 2, 10000);
    for (const RecordedRequest &request : hookRequests())
        checkReport(request, before);
}

void IntercomTest::notifySendsNothing()
{
    TestSupport::LogCapture log;
    intercom::get_pusher()->notify(QStringLiteral("quota_reached"), attributes());
    QTRY_COMPARE_WITH_TIMEOUT(
        log.count(
            QStringLiteral("TRACE INTERCOM - pretending to push intercom key: quota_reached")),
        1,
        10000);
    QTest::qWait(100);
    QVERIFY(hookRequests().isEmpty());
}

void IntercomTest::invalidDataIsRefused()
{
    TestSupport::LogCapture log;
    intercom::data nobody = attributes();
    nobody.userId.clear();
    QTest::ignoreMessage(QtWarningMsg, "Unable to push invalid data");
    intercom::get_pusher()->push(nobody);
    QTest::ignoreMessage(QtWarningMsg, "unable to notify with invalid data");
    intercom::get_pusher()->notify(QStringLiteral("quota_reached"), nobody);
    QTest::qWait(200);
    QVERIFY(hookRequests().isEmpty());
    QCOMPARE(log.count(QStringLiteral("INTERCOM")), 0); // the worker heard nothing
}

void IntercomTest::secondInitializeKeepsTheWorker()
{
    const std::shared_ptr<intercom::worker> first = intercom::get_pusher()->boundWorker();
    QVERIFY(first);
    intercom::initialize();
    QCOMPARE(intercom::get_pusher()->boundWorker(), first);
    // Its token store still has the token: a push goes out at once.
    intercom::get_pusher()->push(attributes());
    QTRY_COMPARE_WITH_TIMEOUT(hookRequests().size(), 1, 10000);
}

void IntercomTest::shutdownLeavesABusyThreadAlone()
{
    const std::shared_ptr<intercom::worker> worker = intercom::get_pusher()->boundWorker();
    QThread *thread = worker->thread();
    QVERIFY(thread->isRunning());
    // The reporting thread is busy past the shutdown's wait, until the
    // process ends (the wait has a limit all the same).
    auto busy = std::make_shared<QSemaphore>();
    auto entered = std::make_shared<QSemaphore>();
    QMetaObject::invokeMethod(
        worker.get(),
        [busy, entered] {
            entered->release();
            busy->tryAcquire(1, 30000);
        },
        Qt::QueuedConnection);
    QVERIFY(entered->tryAcquire(1, 10000));
    intercom::shutdown();
    QVERIFY(thread->isRunning());
    // A second start while it runs does nothing either.
    intercom::initialize();
    QCOMPARE(intercom::get_pusher()->boundWorker(), worker);
    // The process now ends with the thread still running: nothing may
    // destroy it on the way out.
}

QTEST_MAIN(IntercomTest)
#include "tst_intercom.moc"
