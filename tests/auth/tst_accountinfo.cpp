// The process-wide customer information against the test service, with the
// authentication clock set by the test: listeners before and after the
// first reply, the numbers as stored, and the spacing of fetches after a
// success, after a failure and with a clock set back. The functions run in
// order on the one instance of the process.
#include "auth/accountinfo.h"
#include "auth/clock.h"
#include "mftp/net/tlsconfig.h"
#include "mftp/stub.h"
#include "support/testservice.h"
#include "support/testtoken.h"

#include <QMutex>
#include <QTest>

#include <atomic>

using TestSupport::RecordedRequest;
using TestSupport::Reply;

namespace {

const char CustomerPath[] = "/account/v1/customer";

} // namespace

class AccountInfoTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void subscribeBeforeStartIsNeverCalled();
    void listenersBeforeAndAfterFirstReply();
    void spacingAfterSuccess();
    void refreshAfterAnHourThenRetriesAfterFailure();
    void clockSetBackBlocksFetches();

private:
    int customerRequests() const { return m_requests.load(); }
    void setNow(qint64 secs) { *m_now = secs; }
    // No further request comes within a few poll ticks.
    void expectNoRequest(int count)
    {
        QTest::qWait(150);
        QCOMPARE(customerRequests(), count);
    }

    TestSupport::TestService m_service;
    std::shared_ptr<std::atomic<qint64>> m_now = std::make_shared<std::atomic<qint64>>(0);
    std::atomic<int> m_requests{0};
    std::atomic<int> m_status{200};
    QList<QString> m_calls;
    bool m_earlyCalled = false;
    qint64 m_start = 0;
};

void AccountInfoTest::initTestCase()
{
    QVERIFY(m_service.start());
    QVERIFY(TLSConfig(m_service.authority().certificatePem()).isValid());
    qputenv("MIVRA_DEV_PORT", QByteArray::number(m_service.port()));
    TestSupport::startTokenManager();
    TestSupport::giveToken(QStringLiteral("token-1"));
    Mftp::start_worker();
    // In the past, so that the token given just now stays fresh.
    m_start = QDateTime::currentSecsSinceEpoch() - 10000;
    setNow(m_start);
    std::shared_ptr<std::atomic<qint64>> now = m_now;
    mauth::set_clock([now] { return now->load(); });
    accountinfo::set_periods({20});
    m_service.setHandler("GET", QString::fromLatin1(CustomerPath), [this](const RecordedRequest &) {
        m_requests.fetch_add(1);
        if (m_status.load() != 200)
            return Reply::error(m_status.load(), m_status.load(), "refused");
        return Reply::ok(R"({"usage": 12.9, "quota": 2048, "email": "ann@example.test",
                             "brand_code": "QUELMO", "customer_group_code": "QUELMO",
                             "name": 5, "language_code": "en", "country_code": null})",
                         "application/json");
    });
}

void AccountInfoTest::subscribeBeforeStartIsNeverCalled()
{
    accountinfo::subscribe([this] { m_earlyCalled = true; });
    QCOMPARE(accountinfo::brand_code(), QString());
    QCOMPARE(accountinfo::email(), QString());
}

void AccountInfoTest::listenersBeforeAndAfterFirstReply()
{
    accountinfo::start();
    // The reply cannot have come yet: it arrives through this thread's loop.
    accountinfo::subscribe([this] { m_calls << QStringLiteral("a"); });
    accountinfo::subscribe([this] { m_calls << QStringLiteral("b"); });
    QTRY_COMPARE_WITH_TIMEOUT(m_calls, (QList<QString>{"a", "b"}), 10000);
    QCOMPARE(customerRequests(), 1);
    QCOMPARE(accountinfo::usage(), qint64(12));
    QCOMPARE(accountinfo::quota(), qint64(2048));
    QCOMPARE(accountinfo::email(), QStringLiteral("ann@example.test"));
    QCOMPARE(accountinfo::brand_code(), QStringLiteral("QUELMO"));

    // With data there, listeners run on the next turn of the loop, once.
    m_calls.clear();
    accountinfo::subscribe([this] { m_calls << QStringLiteral("c"); });
    accountinfo::subscribe([this] { m_calls << QStringLiteral("d"); });
    QVERIFY(m_calls.isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(m_calls, (QList<QString>{"c", "d"}), 10000);
    expectNoRequest(1);
    QCOMPARE(m_calls, (QList<QString>{"c", "d"}));
    QVERIFY(!m_earlyCalled);
}

void AccountInfoTest::spacingAfterSuccess()
{
    // After a success the next fetch may go 30 s later.
    setNow(m_start + 29);
    accountinfo::start();
    expectNoRequest(1);
    setNow(m_start + 30);
    accountinfo::start();
    QTRY_COMPARE_WITH_TIMEOUT(customerRequests(), 2, 10000);
    accountinfo::start(); // within the spacing again
    expectNoRequest(2);
    QVERIFY(!m_earlyCalled);
}

void AccountInfoTest::refreshAfterAnHourThenRetriesAfterFailure()
{
    // The last success came at m_start + 30: the ticks refresh only once the
    // copy is more than an hour old.
    setNow(m_start + 30 + 3600);
    expectNoRequest(2);
    m_status = 500;
    const qint64 failedAt = m_start + 30 + 3601;
    setNow(failedAt);
    QTRY_COMPARE_WITH_TIMEOUT(customerRequests(), 3, 10000);
    // While fetches fail every tick wants one, 60 s after the last request.
    setNow(failedAt + 59);
    expectNoRequest(3);
    setNow(failedAt + 60);
    QTRY_COMPARE_WITH_TIMEOUT(customerRequests(), 4, 10000);
    expectNoRequest(4);
    // The failures kept the cached values.
    QCOMPARE(accountinfo::usage(), qint64(12));
}

void AccountInfoTest::clockSetBackBlocksFetches()
{
    const qint64 lastRequest = m_start + 30 + 3601 + 60;
    setNow(lastRequest - 500);
    accountinfo::start();
    expectNoRequest(4);
    setNow(lastRequest + 59);
    expectNoRequest(4);
    m_status = 200;
    setNow(lastRequest + 60);
    QTRY_COMPARE_WITH_TIMEOUT(customerRequests(), 5, 10000);
    expectNoRequest(5); // fresh again: the ticks rest
}

QTEST_MAIN(AccountInfoTest)
#include "tst_accountinfo.moc"
