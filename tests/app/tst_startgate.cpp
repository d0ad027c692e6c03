// The update gate and the first start-up: the updater's first report (none
// newer, forced, offered and answered, updates not allowed), the token's
// load result before and after the gate, later reports with the 361 s rule,
// the first-run set-up and the re-login of an older sign-in through the fake
// wizard, a token refused on the account poll while the program runs, a
// sign-in ended by the shut-down, and the update-offer window itself.
#include "app/clientupdater.h"
#include "app/mivraworld.h"
#include "app/updatereadydialog.h"
#include "auth/accountmanager.h"
#include "auth/clientstate.h"
#include "auth/loginfixture.h"
#include "auth/mauth.h"
#include "auth/networkthread.h"
#include "auth/setupstorage.h"
#include "auth/token.h"
#include "foundation/platform/registry.h"
#include "foundation/settings/mwsettings.h"
#include "foundation/whitelabel.h"
#include "fronts.h"
#include "gui/tray/systemtray.h"
#include "gui/windowmanager.h"
#include "mftp/clientidentity.h"
#include "mftp/initialize.h"
#include "mftp/stub.h"
#include "programservice.h"
#include "support/identityprovider.h"
#include "support/logcapture.h"
#include "support/testpaths.h"
#include "support/testservice.h"
#include "worldmodels.h"

#include <QCryptographicHash>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QNetworkRequest>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using TestSupport::RecordedRequest;
using TestSupport::Reply;

namespace {

const qint64 kStart = 1700000000;

// Records the questions and keeps the offer's answer for the test.
struct Prompts : StartPrompts
{
    QList<ClientVersion> offers;
    std::function<void(bool)> answer;
    QStringList setupFailures;

    void offerUpdate(const ClientVersion &version, std::function<void(bool)> reply) override
    {
        offers << version;
        answer = std::move(reply);
    }
    void setupFailed(const QString &, const QString &errorText) override
    {
        setupFailures << errorText;
    }
    bool customerGroupMismatch(const QString &, const QString &) override { return false; }
};

// The files of every offer, served by the test service (initTestCase): the
// updater downloads and checks them before it reports a newer version.
const QByteArray kInstaller = QByteArrayLiteral("installer bytes");
const QByteArray kScript = QByteArrayLiteral("#!/bin/sh\nexit 0\n");

Mftp::Channel::Entry served(const QString &name, const QByteArray &content)
{
    Mftp::Channel::Entry entry;
    entry.url =
        QStringLiteral("https://%1/files/%2").arg(WhiteLabel::instance()->updateHost(), name);
    entry.size = content.size();
    entry.md5 =
        QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex());
    entry.name = name;
    return entry;
}

Mftp::Channel channel(const QString &version, bool forced = false)
{
    Mftp::Channel offer;
    offer.version = version;
    offer.forced = forced;
    offer.windowsInstaller = served(QStringLiteral("setup.bin"), kInstaller);
    offer.windowsScript = served(QStringLiteral("update.sh"), kScript);
    return offer;
}

void setUpdatesAllowed(bool allowed)
{
    const QString organization = Registry::organizationKey();
    if (allowed)
        Registry::removeKey(organization);
    else
        Registry::setValue(organization,
                           QStringLiteral("QrWtZbNcJyHsKmVfGeUi"),
                           QStringLiteral("false"));
}

QJsonObject await(int type)
{
    return {{QStringLiteral("await"), type}};
}
QJsonObject send(int type)
{
    return {{QStringLiteral("send"), type}, {QStringLiteral("payload"), QJsonObject()}};
}

} // namespace

class TestStartGate : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void firstReport_data();
    void firstReport();
    void laterReports();
    void setupCancelledEndsInOrder();
    void setupCompletedGivesAFreshToken();
    void legacyPasswordRelogin();
    void authFailureAtRunTime_data();
    void authFailureAtRunTime();
    void offerWindow();
    void signInEndsWithTheProgram();
    void noSignInOnceTheProgramEnds();
    // Last: it signs in with the real token manager, whose token source
    // stays the request layer's for the rest of the process.
    void accountPollRefused_data();
    void accountPollRefused();

private:
    // The updater's first report: a newer version (downloaded at once) or none.
    void report(const Mftp::Channel &offer);
    void wizardScript(const QJsonArray &script);
    int firstStartups() const;
    // The program after its start: the start loop ended, the push channel
    // up, the connection marked lost; each end of its event loop counts in
    // `ended`.
    void atRunTime(int *ended);
    // What follows the sign-in after a refused token: back to normal
    // (connected, the tray's exception look gone, no shut-down) or the
    // orderly shut-down; `failed`: with the two WARN lines of a failure.
    void signInOutcome(bool resolved, bool failed, const int &ended);
    // Message 3 as a wizard sends it once `user` signed in in its browser.
    QJsonObject loginCode(const QString &user) const;
    // A token of the identity provider for `user`, as a sign-in leaves it.
    std::shared_ptr<mauth::token> signedInToken(const QString &user) const;

    TestSupport::TestService m_service;
    QTemporaryDir m_dir;
    std::unique_ptr<MivraWorld> m_world;
    std::shared_ptr<Prompts> m_prompts;
    std::unique_ptr<TestSupport::LogCapture> m_log;
    qint64 m_now = kStart;
    // What the fake wizard of the last script receives.
    QString m_record;
    std::unique_ptr<TestSupport::IdentityProvider> m_provider;
};

void TestStartGate::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(m_service.start());
    QVERIFY(TestSupport::useTestService(m_service));
    qputenv("MIVRA_DEV_SETUP_HELPER", TestPaths::fromEnvironment("FAKE_WIZARD").toLocal8Bit());
    FakeWizard::serveRealm(m_service);
    m_service.setHandler("GET", QStringLiteral("/mfs/anna"), [](const RecordedRequest &) {
        return Reply::ok("<user><username>anna</username><devices><device><name>laptop</name>"
                         "</device></devices></user>");
    });
    for (const auto &file : {qMakePair(QStringLiteral("/files/setup.bin"), kInstaller),
                             qMakePair(QStringLiteral("/files/update.sh"), kScript)}) {
        const QByteArray content = file.second;
        m_service.setHandler("GET", file.first, [content](const RecordedRequest &) {
            return Reply::ok(content, "application/octet-stream");
        });
    }
    tray_icon_create();
}

void TestStartGate::init()
{
    MWSettings *settings = MWSettings::instance();
    settings->setupCompleted();
    settings->setUname(QStringLiteral("anna"));
    settings->setDevName(QStringLiteral("laptop"));
    settings->clearPasswd();
    settings->setToken(QStringLiteral("session_renamed"), "true");
    setUpdatesAllowed(true);
    update_dialog_visible = false;
    update_dialog_time = 0;
    m_now = kStart;
    tray_icon()->setVisible(true);
    m_service.clearRequests();

    m_log = std::make_unique<TestSupport::LogCapture>();
    m_prompts = std::make_shared<Prompts>();
    m_world = std::make_unique<MivraWorld>();
    m_world->setup_appdir();
    m_world->setup_errorhub();
    m_world->setup_models();
    attachModelTesters(*m_world);
    m_world->setup_window_manager();
    m_world->setup_updater();
    m_world->m_updater->setCheckFunction([] {});
    m_world->setPrompts(m_prompts);
    m_world->setClock([this] { return m_now; });
}

void TestStartGate::cleanup()
{
    // The world goes before a shut-down it began could end the event loop.
    m_world.reset();
    m_log.reset();
    // The next test's token manager and request worker start afresh.
    if (QThread *authentication = mauth::thread()) {
        mauth::shutdown();
        QTRY_VERIFY_WITH_TIMEOUT(!authentication->isRunning(), 10000);
    }
    if (QThread *requests = Mftp::worker_thread()) {
        Mftp::stop_worker();
        QTRY_VERIFY_WITH_TIMEOUT(!requests->isRunning(), 10000);
    }
}

void TestStartGate::report(const Mftp::Channel &offer)
{
    QSignalSpy reports(m_world->m_updater.get(), &ClientUpdater::updateAvailiable);
    m_world->m_updater->check_finished(offer);
    QTRY_COMPARE_WITH_TIMEOUT(reports.size(), 1, 10000);
}

void TestStartGate::wizardScript(const QJsonArray &script)
{
    static int scripts = 0;
    const QString base = m_dir.filePath(QStringLiteral("wizard%1").arg(++scripts));
    QFile file(base + QStringLiteral(".json"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(script).toJson());
    file.close();
    qputenv("FAKE_WIZARD_SCRIPT", QFile::encodeName(file.fileName()));
    m_record = base + QStringLiteral(".record");
    qputenv("FAKE_WIZARD_RECORD", QFile::encodeName(m_record));
}

void TestStartGate::atRunTime(int *ended)
{
    m_world->m_endEventLoop = [ended] {
        ++*ended;
    };
    m_world->m_startLoopEnded = true;
    m_world->m_pushConnected = [] {
        return true;
    };
    Mivra::ApplicationState::setNetConnected(false);
}

void TestStartGate::signInOutcome(bool resolved, bool failed, const int &ended)
{
    if (resolved) {
        QTRY_COMPARE_WITH_TIMEOUT(m_log->count(
                                      QStringLiteral("resolved auth. going back to normal")),
                                  1,
                                  15000);
        QVERIFY(Mivra::ApplicationState::isNetConnected());
        QVERIFY(!tray_icon()->isException());
        QVERIFY(!m_world->m_shutdownClock.isValid());
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(m_log->count(QStringLiteral("MivraWorld::begin_shutdown")),
                                  1,
                                  15000);
        QTRY_COMPARE_WITH_TIMEOUT(ended, 1, 10000);
        // A cancelled sign-in ends the program with its own status.
        if (!failed)
            QCOMPARE(m_world->m_exitCode, MivraWorld::SignInCancelledStatus);
    }
    QCOMPARE(m_log->count(QStringLiteral("could not get new credentials")), failed ? 1 : 0);
    QCOMPARE(m_log->count(QStringLiteral("WARN MW - stopping application")), failed ? 1 : 0);
}

QJsonObject TestStartGate::loginCode(const QString &user) const
{
    m_provider->setSignedInUser(user);
    const auto cfg = m_provider->clientConfig(QStringLiteral("desktop"), 50123);
    cfg->code_verifier = TestSupport::IdentityProvider::makeVerifier();
    cfg->code_challenge = TestSupport::IdentityProvider::challengeOf(cfg->code_verifier);
    cfg->code_challenge_method = QStringLiteral("S256");
    const QString code = m_provider->signInCode(cfg->clientid,
                                                QStringLiteral("http://localhost:50123/callback"),
                                                cfg->code_verifier);
    return {{QStringLiteral("cfg"), cfg->to_json()}, {QStringLiteral("code"), code}};
}

std::shared_ptr<mauth::token> TestStartGate::signedInToken(const QString &user) const
{
    qRegisterMetaType<std::shared_ptr<mauth::token>>("std::shared_ptr<mauth::token>");
    qRegisterMetaType<std::shared_ptr<mauth::error>>("std::shared_ptr<mauth::error>");
    mauth::mauthconfig config(QByteArrayLiteral("Test agent"),
                              QStringLiteral("https://") + m_service.hostAndPort(),
                              false);
    config.device_name = QStringLiteral("laptop");
    config.customer_group = WhiteLabel::instance()->brandCode();
    mauth::networkthread signIn(config);
    signIn.init();
    QSignalSpy ready(&signIn, &mauth::networkthread::token_ready);
    signIn.setup_from_mfstoken(user,
                               QStringLiteral("pw"),
                               m_provider->clientConfig(QStringLiteral("desktop"), 4711));
    if (!ready.wait(15000))
        return nullptr;
    return ready.first().at(0).value<std::shared_ptr<mauth::token>>();
}

int TestStartGate::firstStartups() const
{
    return m_log->count(QStringLiteral("MivraWorld::application_first_startup"));
}

void TestStartGate::firstReport_data()
{
    QTest::addColumn<QString>("offered");
    QTest::addColumn<bool>("forced");
    QTest::addColumn<bool>("allowed");
    QTest::addColumn<int>("answer"); // -1 no offer shown, 0 later, 1 install
    QTest::addColumn<bool>("tokenFirst");
    QTest::addColumn<bool>("tokenValid");
    QTest::addColumn<bool>("installs");
    QTest::addColumn<int>("startups");

    QTest::newRow("token before the gate")
        << "" << false << true << -1 << true << true << false << 1;
    QTest::newRow("token after the gate")
        << "" << false << true << -1 << false << true << false << 1;
    QTest::newRow("invalid token") << "" << false << true << -1 << true << false << false << 1;
    QTest::newRow("forced at start")
        << "9.0.0.0" << true << true << -1 << true << true << true << 0;
    QTest::newRow("offer accepted") << "9.0.0.0" << false << true << 1 << true << true << true << 0;
    QTest::newRow("offer declined")
        << "9.0.0.0" << false << true << 0 << true << true << false << 1;
    QTest::newRow("updates not allowed")
        << "9.0.0.0" << false << false << -1 << false << true << false << 1;
    QTest::newRow("forced, updates not allowed")
        << "9.0.0.0" << true << false << -1 << true << true << false << 1;
}

void TestStartGate::firstReport()
{
    QFETCH(QString, offered);
    QFETCH(bool, forced);
    QFETCH(bool, allowed);
    QFETCH(int, answer);
    QFETCH(bool, tokenFirst);
    QFETCH(bool, tokenValid);
    QFETCH(bool, installs);
    QFETCH(int, startups);

    setUpdatesAllowed(allowed);
    if (tokenFirst)
        m_world->initial_token_loaded(tokenValid);
    report(channel(offered, forced));
    // A second report never goes to the gate.
    report(channel(QString()));
    QCOMPARE(m_prompts->offers.size(), answer >= 0 ? 1 : 0);
    if (answer >= 0)
        m_prompts->answer(answer == 1);
    if (!tokenFirst)
        m_world->initial_token_loaded(tokenValid);

    QTRY_COMPARE_WITH_TIMEOUT(firstStartups(), startups, 10000);
    if (startups > 0 && tokenValid) {
        // The account's user record is asked for once.
        QTRY_COMPARE_WITH_TIMEOUT(m_log->count(QStringLiteral("MivraWorld::setup_intercom")),
                                  1,
                                  10000);
        int userRequests = 0;
        for (const RecordedRequest &request : m_service.requests())
            userRequests += request.path == "/mfs/anna";
        QCOMPARE(userRequests, 1);
    }
    if (startups > 0 && !tokenValid) {
        QTRY_COMPARE_WITH_TIMEOUT(m_log->count(QStringLiteral("Started with token fail")),
                                  1,
                                  10000);
        QVERIFY(m_log->count(QStringLiteral("starting disconnected. Waiting on connect...")) > 0);
    }
    QCOMPARE(m_log->count(QStringLiteral("CU - Updating")), installs ? 1 : 0);
    QCOMPARE(tray_icon()->isVisible(), answer != 1);
    QCOMPARE(m_log->count(QStringLiteral("forcing update as per update configuration")),
             forced && allowed ? 1 : 0);
    QCOMPARE(m_world->update_deferred, answer == 0);
    QTest::qWait(200); // a second first start-up would show here
    QCOMPARE(firstStartups(), startups);
}

void TestStartGate::laterReports()
{
    m_world->initial_token_loaded(false);
    report(channel(QStringLiteral("9.0.0.0")));
    QCOMPARE(m_prompts->offers.size(), 1);
    m_prompts->answer(false);
    QVERIFY(m_world->update_deferred);
    QTRY_COMPARE_WITH_TIMEOUT(firstStartups(), 1, 10000);

    // The offer window closed now; later reports come from the interval.
    update_dialog_time = m_now;
    const ClientVersion later = ClientVersion::fromString(QStringLiteral("9.1.0.0"));
    m_now += 360;
    m_world->UpdateAvailiable(true, later);
    QCOMPARE(m_prompts->offers.size(), 1);
    QCOMPARE(m_world->m_windowManager->availableVersion().minor, 1);

    m_now += 1;
    m_world->UpdateAvailiable(true, later);
    QCOMPARE(m_prompts->offers.size(), 2);
    QCOMPARE(m_prompts->offers.last().toString(), QStringLiteral("9.1.0.0"));
    QVERIFY(!m_world->m_updater->isChecking());
    QVERIFY(m_log->count(QStringLiteral("New version on interval. 9.1.0.0")) == 1);
    m_prompts->answer(false);
    QCOMPARE(m_log->count(QStringLiteral("Defering update...")), 1);

    // One still open is not offered twice.
    update_dialog_visible = true;
    m_now += 1000;
    m_world->UpdateAvailiable(true, later);
    QCOMPARE(m_prompts->offers.size(), 2);
    QCOMPARE(m_log->count(QStringLiteral("Already visible")), 1);

    // Nothing newer, and updates not allowed: ignored.
    update_dialog_visible = false;
    m_world->UpdateAvailiable(false, later);
    setUpdatesAllowed(false);
    m_world->UpdateAvailiable(true, later);
    QCOMPARE(m_prompts->offers.size(), 2);
    setUpdatesAllowed(true);

    // Forced installs at once, deferred or not.
    update_dialog_time = m_now;
    ClientVersion forced = later;
    forced.forced = true;
    m_world->UpdateAvailiable(true, forced);
    QCOMPARE(m_prompts->offers.size(), 2);
    QCOMPARE(m_log->count(QStringLiteral("Forcing update as requested")), 1);
    QCOMPARE(m_log->count(QStringLiteral("CU - Updating")), 1);
}

void TestStartGate::setupCancelledEndsInOrder()
{
    MWSettings::instance()->setupIncomplete();
    MWSettings::instance()->setToken(QStringLiteral("session_renamed"), "true");
    wizardScript({await(2), send(99)});
    int ended = 0;
    m_world->m_endEventLoop = [&ended] {
        ++ended;
    };
    m_world->initial_token_loaded(true);
    report(channel(QString()));
    QTRY_COMPARE_WITH_TIMEOUT(m_log->count(QStringLiteral("setup was cancelled")), 1, 15000);
    QVERIFY(m_prompts->setupFailures.isEmpty());
    // The orderly shut-down began; no first start-up, no stored token left.
    QVERIFY(m_world->m_shutdownClock.isValid());
    QCOMPARE(m_log->count(QStringLiteral("MivraWorld::begin_shutdown")), 1);
    QTRY_COMPARE_WITH_TIMEOUT(ended, 1, 10000);
    // Its own status: a script tells a cancel from a failure (1) and from a
    // program that ran (0).
    QCOMPARE(m_world->m_exitCode, MivraWorld::SignInCancelledStatus);
    QCOMPARE(firstStartups(), 0);
    QVERIFY(MWSettings::instance()->token(QStringLiteral("session_renamed")).isEmpty());
    QVERIFY(!MWSettings::instance()->isSetupCompleted());
}

void TestStartGate::setupCompletedGivesAFreshToken()
{
    MWSettings::instance()->setupIncomplete();
    wizardScript({await(2), send(42)});
    // The stored token was no good; the set-up made a new one.
    m_world->initial_token_loaded(false);
    report(channel(QString()));
    QTRY_COMPARE_WITH_TIMEOUT(firstStartups(), 1, 15000);
    QCOMPARE(m_log->count(QStringLiteral("MW - setup completed")), 1);
    QVERIFY(MWSettings::instance()->isSetupCompleted());
    QVERIFY(m_world->token_valid);
    QTRY_COMPARE_WITH_TIMEOUT(m_log->count(QStringLiteral("MivraWorld::setup_intercom")), 1, 10000);
    QCOMPARE(m_log->count(QStringLiteral("Started with token fail")), 0);
    QVERIFY(!m_world->m_shutdownClock.isValid());
    // The development edition writes no autostart entry of its own accord.
    if (WhiteLabel::isDevelopmentEdition()) {
        QVERIFY(!MWSettings::instance()->isRunAtStartUp());
        QVERIFY(QDir(QStandardPaths::writableLocation(QStandardPaths::ConfigLocation)
                     + QStringLiteral("/autostart"))
                    .isEmpty());
    }
}

void TestStartGate::legacyPasswordRelogin()
{
    MWSettings::instance()->setPasswd(QStringLiteral("old secret"));
    QVERIFY(!MWSettings::instance()->passwd().isEmpty());
    wizardScript({await(2), send(42)});
    m_world->initial_token_loaded(true);
    report(channel(QString()));
    QCOMPARE(m_log->count(QStringLiteral("pre mauth client detected. needs reauth")), 1);
    QTRY_COMPARE_WITH_TIMEOUT(firstStartups(), 1, 15000);
    QCOMPARE(m_log->count(QStringLiteral("successfully authenticated after pre mauth client")), 1);
    QVERIFY(MWSettings::instance()->passwd().isEmpty());
    QVERIFY(!m_world->m_shutdownClock.isValid());
}

// The service refuses the token while the program runs: the components stop
// and the wizard signs in again; the program ends unless that succeeds.
void TestStartGate::authFailureAtRunTime_data()
{
    QTest::addColumn<QJsonArray>("script");
    QTest::addColumn<bool>("resolved");
    // The two WARN lines of a failed sign-in (a cancelled one has none).
    QTest::addColumn<int>("failureLines");

    QTest::newRow("signed in again") << QJsonArray{await(2), send(42)} << true << 0;
    QTest::newRow("cancelled") << QJsonArray{await(2), send(99)} << false << 0;
}

void TestStartGate::authFailureAtRunTime()
{
    QFETCH(QJsonArray, script);
    QFETCH(bool, resolved);
    QFETCH(int, failureLines);

    wizardScript(script);
    int ended = 0;
    atRunTime(&ended);
    m_world->handle_auth_error();
    QVERIFY(tray_icon()->isException());

    signInOutcome(resolved, failureLines > 0, ended);
}

void TestStartGate::offerWindow()
{
    QList<bool> answers;
    const ClientVersion version = ClientVersion::fromString(QStringLiteral("3.3.0.0"));
    QPointer<UpdateReadyDialog> dialog =
        new UpdateReadyDialog(version, QStringLiteral("Quelmo Cloud"), [&answers](bool install) {
            answers << install;
        });
    QVERIFY(update_dialog_visible);
    QVERIFY(update_dialog_time > 0);
    QVERIFY(
        dialog->messageLabel()->text().contains(QStringLiteral("Quelmo Cloud version 3.3.0.0")));
    QVERIFY(!dialog->messageLabel()->text().contains(QStringLiteral("<a ")));
    QCOMPARE(dialog->updateButton()->text(), QStringLiteral("Restart Quelmo Cloud"));
    dialog->show();
    dialog->cancelButton()->click();
    dialog->close(); // a late close adds nothing
    QCOMPARE(answers, QList<bool>{false});
    QTRY_VERIFY(dialog.isNull());
    QVERIFY(!update_dialog_visible);

    dialog = new UpdateReadyDialog(version, QStringLiteral("mivracloud"), [&answers](bool install) {
        answers << install;
    });
    QVERIFY(dialog->messageLabel()->text().contains(QStringLiteral("<a ")));
    dialog->show();
    dialog->close();
    QCOMPARE(answers, (QList<bool>{false, false}));
    QTRY_VERIFY(dialog.isNull());

    dialog = new UpdateReadyDialog(version, QStringLiteral("mivracloud"), [&answers](bool install) {
        answers << install;
    });
    dialog->updateButton()->click();
    QCOMPARE(answers, (QList<bool>{false, false, true}));
    QTRY_VERIFY(dialog.isNull());
}

// The program ends while the wizard of a re-login is open: the sign-in ends
// with it, its wizard does not outlive it, and the shut-down does not wait.
void TestStartGate::signInEndsWithTheProgram()
{
    const QString pidFile = m_dir.filePath(QStringLiteral("wizard.pid"));
    // The wizard then waits to be killed.
    wizardScript({QJsonObject{{QStringLiteral("pidfile"), pidFile}}, await(2)});
    int ended = 0;
    m_world->m_endEventLoop = [&ended] {
        ++ended;
    };
    m_world->handle_auth_error();
    QTRY_VERIFY_WITH_TIMEOUT(!FakeWizard::readRecord(m_record).isEmpty(), 15000);
    QFile pidText(pidFile);
    QVERIFY(pidText.open(QIODevice::ReadOnly));
    const pid_t wizard = pid_t(pidText.readAll().trimmed().toLongLong());
    QVERIFY(wizard > 0);
    QVERIFY(login::is_active());

    m_world->begin_shutdown();
    QVERIFY(!login::is_active());
    QTRY_COMPARE_WITH_TIMEOUT(ended, 1, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(::kill(wizard, 0) != 0, 10000);
    QCOMPARE(m_log->count(QStringLiteral("MivraWorld::begin_shutdown")), 1);
    QCOMPARE(m_log->count(QStringLiteral("Stop already running")), 0);
    QCOMPARE(m_log->count(QStringLiteral("could not get new credentials")), 0);
}

// The program ends while the components still stop for a refused token:
// the sign-in does not start after that.
void TestStartGate::noSignInOnceTheProgramEnds()
{
    auto backup = std::make_shared<TestSupport::FakeBackupFront>();
    backup->running = true;
    m_world->m_backup = backup;
    wizardScript({await(2), send(42)});
    int ended = 0;
    m_world->m_endEventLoop = [&ended] {
        ++ended;
    };
    m_world->handle_auth_error();
    QCOMPARE(backup->stops, 1);
    m_world->begin_shutdown();
    QTRY_COMPARE_WITH_TIMEOUT(ended, 1, 10000);

    backup->completeStop();
    QVERIFY(!login::is_active());
    QTest::qWait(200); // a wizard started now would have connected
    QVERIFY(FakeWizard::readRecord(m_record).isEmpty());
    QCOMPARE(m_log->count(QStringLiteral("resolved auth")), 0);
    m_world->m_backup = nullptr;
}

// The service refuses the token on the account poll while the program runs:
// the token manager asks for new credentials, the components stop and the
// wizard signs in again; the program ends unless that succeeds.
void TestStartGate::accountPollRefused_data()
{
    // The account signed in in the wizard (empty: the wizard is closed).
    QTest::addColumn<QString>("signsIn");
    QTest::addColumn<bool>("resolved");

    QTest::newRow("signed in again") << "anna" << true;
    QTest::newRow("cancelled") << "" << false;
    // Another account cannot take this installation's place.
    QTest::newRow("failed") << "bob" << false;
}

void TestStartGate::accountPollRefused()
{
    QFETCH(QString, signsIn);
    QFETCH(bool, resolved);
    const bool failed = !resolved && !signsIn.isEmpty();

    if (!m_provider) {
        m_provider = std::make_unique<TestSupport::IdentityProvider>(m_service);
        m_provider->addClient(QStringLiteral("desktop"),
                              QString(),
                              {QStringLiteral("http://localhost/callback")});
        m_provider->addUser(QStringLiteral("anna"), QStringLiteral("pw"));
        m_provider->addUser(QStringLiteral("bob"), QStringLiteral("pw"));
        m_provider->setCustomerLookupKey(MWSettings::instance()->customerApiKey());
    }
    // The request layer as the start-up leaves it (a shut-down stops it).
    Mftp::initialize(QByteArrayLiteral("Test agent"),
                     QByteArrayLiteral("laptop"),
                     ClientIdentity::server_roots().first);
    Mftp::start_worker();
    clientstate::instance()->setUsername(QStringLiteral("anna"));

    // Signed in as anna; the service takes every token but this one.
    const std::shared_ptr<mauth::token> refused = signedInToken(QStringLiteral("anna"));
    QVERIFY(refused && refused->valid());
    make_authstore()->set(QStringLiteral("mauth.token"), refused->to_json());
    const QByteArray refusedHeader = "Bearer " + refused->access_token.toUtf8();
    m_service.setHandler("GET",
                         QStringLiteral("/mfs/anna"),
                         [refusedHeader](const RecordedRequest &request) {
                             if (request.header("Authorization") == refusedHeader) {
                                 Reply reply = Reply::ok(Reply::errorBody(401, "Unauthorized"));
                                 reply.status = 401;
                                 return reply;
                             }
                             return Reply::ok("<user><username>anna</username><devices><device>"
                                              "<name>laptop</name></device></devices></user>");
                         });

    int ended = 0;
    atRunTime(&ended);
    m_world->setup_mauth();
    const auto prompt = std::make_shared<FakeWizard::Prompt>();
    login::instance()->setPrompt(prompt);
    QTRY_VERIFY_WITH_TIMEOUT(m_world->token_loaded, 10000);
    QVERIFY(m_world->token_valid);
    m_world->setup_account_manager();
    m_world->m_accountThread.start();

    wizardScript(
        {await(2), signsIn.isEmpty() ? send(99) : FakeWizard::send(3, loginCode(signsIn))});
    m_service.clearRequests();
    QMetaObject::invokeMethod(m_world->m_accountManager.get(), "force_poke", Qt::QueuedConnection);

    // The wizard is reached.
    QTRY_VERIFY_WITH_TIMEOUT(FakeWizard::readRecord(m_record).size() >= 2, 15000);
    QCOMPARE(m_log->count(QStringLiteral("Unable to start account check")), 1);
    QCOMPARE(m_log->count(QStringLiteral("Requesting new credentials due to a refused token")), 1);

    signInOutcome(resolved, failed, ended);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(!login::is_active());
    QCOMPARE(prompt->otherAccounts, failed ? 1 : 0);
    if (resolved) {
        // The account is read again, with the new token.
        QMetaObject::invokeMethod(m_world->m_accountManager.get(),
                                  "force_poke",
                                  Qt::QueuedConnection);
        QTRY_VERIFY_WITH_TIMEOUT(m_world->m_accountSnapshot.received, 10000);
        QCOMPARE(m_log->count(QStringLiteral("Unable to start account check")), 1);
    } else {
        QVERIFY(!m_world->m_accountSnapshot.received);
    }
}

QTEST_MAIN(TestStartGate)
#include "tst_startgate.moc"
