// The customer-group check: an account of this edition's group has its
// attributes reported; any other group stops the start with a dialog naming
// the account's product, whose close opens that product's download page and
// ends the program in order, and whose OK starts the reset. The account's
// group comes from the test service's customer record.
#include "app/mivraworld.h"
#include "auth/accountinfo.h"
#include "auth/clock.h"
#include "auth/intercom.h"
#include "browser.h"
#include "foundation/settings/mwsettings.h"
#include "gui/tray/systemtray.h"
#include "mftp/net/tlsconfig.h"
#include "mftp/stub.h"
#include "support/logcapture.h"
#include "support/testservice.h"
#include "support/testtoken.h"
#include "worldmodels.h"

#include <QDesktopServices>
#include <QMutex>
#include <QTest>
#include <QUrl>

#include <atomic>

using TestSupport::RecordedRequest;
using TestSupport::Reply;

namespace {

struct Prompts : StartPrompts
{
    bool reset = false;
    QStringList texts;
    QStringList informativeTexts;

    void offerUpdate(const ClientVersion &, std::function<void(bool)>) override {}
    void setupFailed(const QString &, const QString &) override {}
    bool customerGroupMismatch(const QString &text, const QString &informativeText) override
    {
        texts << text;
        informativeTexts << informativeText;
        return reset;
    }
};

} // namespace

class TestCustomerGroup : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void ownGroupPushesAttributes();
    void otherGroupFromTheService();
    void otherGroup_data();
    void otherGroup();
    void startLoopStopsAfterMismatch();

private:
    // The service's customer record names this group; the check runs.
    void check(const QString &brandCode);
    int hookPosts() const;

    TestSupport::TestService m_service;
    QMutex m_mutex; // guards m_brandCode, read by the service's threads
    QString m_brandCode;
    std::shared_ptr<std::atomic<qint64>> m_now = std::make_shared<std::atomic<qint64>>(0);
    std::unique_ptr<MivraWorld> m_world;
    std::shared_ptr<Prompts> m_prompts;
    std::unique_ptr<TestSupport::LogCapture> m_log;
    TestSupport::Browser m_browser;
};

void TestCustomerGroup::initTestCase()
{
    QVERIFY(m_service.start());
    QVERIFY(TLSConfig(m_service.authority().certificatePem()).isValid());
    qputenv("MIVRA_DEV_PORT", QByteArray::number(m_service.port()));
    TestSupport::startTokenManager();
    TestSupport::giveToken(QStringLiteral("token-1"));
    Mftp::start_worker();
    // In the past, so that the token stays fresh while the clock moves on.
    m_now->store(QDateTime::currentSecsSinceEpoch() - 10000);
    std::shared_ptr<std::atomic<qint64>> now = m_now;
    mauth::set_clock([now] { return now->load(); });
    m_service
        .setHandler("GET", QStringLiteral("/account/v1/customer"), [this](const RecordedRequest &) {
            QMutexLocker locker(&m_mutex);
            return Reply::ok(QStringLiteral(R"({"email": "anna@example.test", "brand_code": "%1",
                                            "customer_group_code": "%1"})")
                                 .arg(m_brandCode)
                                 .toUtf8(),
                             "application/json");
        });
    m_service.setHandler("POST",
                         QStringLiteral("/hooks/intercom/user"),
                         [](const RecordedRequest &) {
                             return Reply::ok("{}", "application/json");
                         });
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &m_browser, "open");
    tray_icon_create();
    MWSettings::instance()->setUname(QStringLiteral("anna"));
}

void TestCustomerGroup::cleanupTestCase()
{
    intercom::shutdown();
    Mftp::stop_worker();
}

int TestCustomerGroup::hookPosts() const
{
    int posts = 0;
    for (const RecordedRequest &request : m_service.requests())
        posts += request.path == "/hooks/intercom/user";
    return posts;
}

void TestCustomerGroup::init()
{
    m_browser.opened.clear();
    m_log = std::make_unique<TestSupport::LogCapture>();
    m_prompts = std::make_shared<Prompts>();
    m_world = std::make_unique<MivraWorld>();
    m_world->setup_appdir();
    m_world->setup_errorhub();
    m_world->setup_models();
    attachModelTesters(*m_world);
    m_world->setPrompts(m_prompts);
    tray_icon()->setException(false);
}

void TestCustomerGroup::cleanup()
{
    // Before a shut-down it began could end the event loop.
    m_world.reset();
    m_log.reset();
}

void TestCustomerGroup::check(const QString &brandCode)
{
    {
        QMutexLocker locker(&m_mutex);
        m_brandCode = brandCode;
    }
    // Past the spacing of customer-record fetches: the next start fetches.
    m_now->fetch_add(120);
    accountinfo::start();
    QTRY_COMPARE_WITH_TIMEOUT(accountinfo::brand_code(), brandCode, 10000);
    m_world->setup_intercom();
    QTRY_COMPARE_WITH_TIMEOUT(m_log->count(QStringLiteral("Checking brand: ") + brandCode),
                              1,
                              5000);
}

void TestCustomerGroup::ownGroupPushesAttributes()
{
    check(QStringLiteral("QUELMO"));
    QCOMPARE(m_log->count(QStringLiteral("Pushing intercom: ")), 1);
    QCOMPARE(m_log->count(QStringLiteral("\"user_id\":\"anna\"")), 1);
    // The reporter sends them to the service's hook.
    QTRY_COMPARE_WITH_TIMEOUT(hookPosts(), 1, 10000);
    QVERIFY(m_prompts->texts.isEmpty());
    QVERIFY(!m_world->m_customerGroupMismatch);
    QVERIFY(!tray_icon()->isException());
    // Once per process.
    m_world->setup_intercom();
    QTest::qWait(50);
    QCOMPARE(m_log->count(QStringLiteral("Checking brand: QUELMO")), 1);
}

void TestCustomerGroup::otherGroupFromTheService()
{
    m_prompts->reset = true;
    check(QStringLiteral("CUST"));
    QCOMPARE(m_log->count(QStringLiteral("Invalid account[CUST] for client build[QUELMO]")), 1);
    QCOMPARE(m_log->count(QStringLiteral("Pushing intercom")), 0);
    QCOMPARE(hookPosts(), 1); // the own group's only
    QCOMPARE(m_prompts->texts,
             QStringList{QStringLiteral(
                 "The Quelmo Cloud app is no longer compatible with your Mivracloud account")});
    QCOMPARE(m_log->count(QStringLiteral("Application reset requested")), 1);
}

// The dialog's answers (the token manager's report of a mismatch takes this
// way too). A close ends the program in order, which also ends the request
// worker: these run last.
void TestCustomerGroup::otherGroup_data()
{
    QTest::addColumn<QString>("group");
    QTest::addColumn<QString>("language");
    QTest::addColumn<bool>("reset");
    QTest::addColumn<QString>("product");
    QTest::addColumn<QString>("page");

    QTest::newRow("CUST, close") << "CUST"
                                 << "nb" << false << "Mivracloud"
                                 << "/nb/download/all.html";
    QTest::newRow("CUST, reset") << "CUST"
                                 << "nb" << true << "Mivracloud"
                                 << "";
    QTest::newRow("DRAVENHOLM, se") << "DRAVENHOLM"
                                    << "se" << false << "Dravenholm Cloud"
                                    << "/download?bC=DRAVENHOLM";
    QTest::newRow("DRAVENHOLM, sv") << "DRAVENHOLM"
                                    << "sv" << false << "Dravenholm Cloud"
                                    << "/download?bC=DRAVENHOLM_DK";
    QTest::newRow("TIRVEL") << "TIRVEL"
                            << "en" << false << "Tirvel Sky"
                            << "/#LastNed";
    // Named by its code; this edition's own page instead of an empty address.
    QTest::newRow("unknown group") << "NOSUCHGROUP"
                                   << "en" << false << "NOSUCHGROUP"
                                   << "/download?bC=QUELMO";
}

void TestCustomerGroup::otherGroup()
{
    QFETCH(QString, group);
    QFETCH(QString, language);
    QFETCH(bool, reset);
    QFETCH(QString, product);
    QFETCH(QString, page);
    MWSettings::instance()->setLanguage(language);
    m_prompts->reset = reset;

    m_world->invalid_customer_group_for_client(QStringLiteral("QUELMO"), group);
    QCOMPARE(m_log->count(
                 QStringLiteral("User group logged in [%1] is not compatibel with client [QUELMO]")
                     .arg(group)),
             1);
    QVERIFY(m_world->m_customerGroupMismatch);
    QVERIFY(tray_icon()->isException());
    QCOMPARE(m_prompts->texts,
             QStringList{QStringLiteral("The Quelmo Cloud app is no longer compatible with your %1 "
                                        "account")
                             .arg(product)});
    QVERIFY(m_prompts->informativeTexts.first().contains(
        QStringLiteral("but your %1 account is no longer compatible").arg(product)));

    if (reset) {
        QCOMPARE(m_log->count(QStringLiteral("Application reset requested")), 1);
        QVERIFY(m_browser.opened.isEmpty());
        QVERIFY(!m_world->m_shutdownClock.isValid());
        return;
    }
    QCOMPARE(m_browser.opened.size(), 1);
    const QUrl opened = m_browser.opened.first();
    QCOMPARE(opened.scheme(), QStringLiteral("https"));
    QCOMPARE(opened.toString(QUrl::RemoveScheme | QUrl::RemoveAuthority), page);
    // The orderly shut-down, not an end of the event loop under running threads.
    QVERIFY(m_world->m_shutdownClock.isValid());
    QCOMPARE(tray_icon()->runState(), 6);
}

void TestCustomerGroup::startLoopStopsAfterMismatch()
{
    m_prompts->reset = true;
    // The token manager's report reaches the same abort.
    m_world->invalid_customer_group_for_client(QStringLiteral("QUELMO"), QStringLiteral("CUST"));
    QCOMPARE(m_prompts->texts.size(), 1);
    m_world->application_start_loop(Error());
    QCOMPARE(m_log->count(QStringLiteral("Aborting startup due to user group mismatch")), 1);
    QCOMPARE(m_log->count(QStringLiteral("setup_intercom")), 0);
}

QTEST_MAIN(TestCustomerGroup)
#include "tst_customergroup.moc"
