// The sign-in of a login after the wizard's message 3, against the test
// service's identity provider and file-system API with the real token
// manager, request worker and share-token store: the code exchange, the
// customer lookup, the account record and message 4 with its failures, the
// set-up steps that follow, and the endings after a real sign-in (42, 99, a
// re-login of the same or of another account).
#include "auth/clientstate.h"
#include "auth/login.h"
#include "auth/mauth.h"
#include "auth/wizard/setupsteps.h"
#include "foundation/settings/mwsettings.h"
#include "foundation/whitelabel.h"
#include "loginfixture.h"
#include "mftp/initialize.h"
#include "mftp/stub.h"
#include "mftp/token/tokenstore.h"
#include "mftp/xml/user.h"
#include "support/identityprovider.h"
#include "support/logcapture.h"
#include "support/scriptednetwork.h"
#include "support/testservice.h"
#include "sync/core/syncsetup.h"

#include <QDir>
#include <QJsonArray>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using namespace FakeWizard;
using TestSupport::Fault;
using TestSupport::IdentityProvider;
using TestSupport::RecordedRequest;
using TestSupport::RemoteTree;
using TestSupport::Reply;

namespace {

// The provider accepts this value, the setting carries it to the client, and the end-to-end test
// counts its appearances in the log. It has to stay distinctive, because that count must be zero
// and a common word could turn up in an unrelated line.
const char LookupKey[] = "T3STLOOKUPKEY0000000000000000000042";
const char UpgradeLink[] = "https://shop.example/upgrade";
const char TokenPath[] = "/auth/realms/mivra/protocol/openid-connect/token";

// The store is allocated once and not deleted, so the read and write callbacks given to
// mauth::setup still find it however late in the process they run. A plain static object could be
// destroyed before them.
TestSupport::MemoryKeyStore &keys()
{
    static TestSupport::MemoryKeyStore *store = new TestSupport::MemoryKeyStore; // process-long
    return *store;
}

// Writes the lookup key's setting as an administrator would; empty removes it.
void setLookupKeySetting(const QString &key)
{
    // This is the user's own native settings store and lies outside m_dir, so a key written here
    // outlasts the process unless cleanupTestCase takes it out again.
    QSettings store(QSettings::NativeFormat,
                    QSettings::UserScope,
                    WhiteLabel::currentOrganizationName(),
                    WhiteLabel::currentApplicationName());
    if (key.isEmpty())
        store.remove(QStringLiteral("security/customerapikey"));
    else
        store.setValue(QStringLiteral("security/customerapikey"), key);
    store.sync();
}

} // namespace

// Each test hands a script of frames to a wizard process through startLogin, waits until m_results
// holds the login's one outcome, and then compares three traces: the frames the wizard recorded,
// the requests the service saw and the settings left behind. Service, provider, settings store and
// worker live for the whole run, while the login and its prompt are new for each test. Session
// names pile up in the shared provider, so tests compare their number with a count taken
// beforehand.
class LoginSignInTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    // Qt Test runs init and cleanup around each data row, not just around each test function, so
    // the rows of signInFailures and relogin start from the same state too.
    void init();
    void cleanup();
    void firstRunSetUpEndToEnd();
    void signInFailures_data();
    void signInFailures();
    void wizardEndpointsAreNotFollowed();
    void refusedDeviceKeepsTheNameAndCloseEnds();
    void laterFailedSignInRefusesTheSteps();
    void renameAfter42StoresOnlyItsOwnOutcome();
    void relogin_data();
    void relogin();

private:
    // Message 3 as a wizard sends it once `user` signed in in its browser:
    // the loaded configuration with the wizard's PKCE verifier, and the code.
    QJsonObject loginCode(const QString &user, QString *verifier = nullptr) const;
    // With `initial` true the login goes on to message 4 and the set-up steps. With false it is a
    // re-login, which ends the wizard by itself once the sign-in is done.
    void startLogin(const QJsonArray &script, bool initial = true);
    QList<Frame> recorded() const;
    QList<RecordedRequest> requestsTo(const QString &path) const;

    // The provider is built on this service, so the service is declared before it: members are
    // destroyed in reverse order and the provider must go first.
    TestSupport::TestService m_service;
    std::unique_ptr<IdentityProvider> m_provider;
    QTemporaryDir m_dir;
    std::unique_ptr<login> m_login;
    std::shared_ptr<Prompt> m_prompt;
    // startScripted gets a pointer to this list, and the login's outcome is appended when it ends.
    // A size of 1 is therefore the signal the tests wait for.
    QList<Error> m_results;
    QList<Mftp::User> m_published;
    // Numbers the scripts of the whole run. startLogin raises it and recorded() reads the file of
    // the current number, so a record can be fetched only for the latest script.
    int m_scripts = 0;
};

// The order matters: the roots and the mauth configuration need the service's address, the setting
// has to hold the key before a sign-in looks the customer up, and the roots are in place before
// the worker starts.
void LoginSignInTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(serveLogins(m_service));

    m_provider = std::make_unique<IdentityProvider>(m_service);
    // The client has an empty secret, and its callback address is registered without a port.
    // loginCode signs in with port 50123 on the same address, so a change that makes the provider
    // compare ports would refuse the sign-ins here.
    m_provider->addClient(QStringLiteral("desktop"),
                          QString(),
                          {QStringLiteral("http://localhost/callback")});
    m_provider->addUser(QStringLiteral("alice"), QStringLiteral("pw"));
    m_provider->addUser(QStringLiteral("bob"), QStringLiteral("pw"));
    // The lookup key is a setting: the provider knows only the test's one.
    m_provider->setCustomerLookupKey(QLatin1String(LookupKey));
    setLookupKeySetting(QLatin1String(LookupKey));
    // The pattern matches whichever user name ends the path. The "links failing" row puts a fault
    // on alice's path to keep this answer from the client.
    m_service.setHandler("GET",
                         QStringLiteral("/rest/info/linksByUsername/.*"),
                         [](const RecordedRequest &) {
                             // The first literal is wrapped in a QByteArray because two plain
                             // character arrays cannot be joined with +.
                             return Reply::ok(QByteArray("<links><upgradeLink>") + UpgradeLink
                                              + "</upgradeLink></links>");
                         });

    const QString base = QStringLiteral("https://") + m_service.hostAndPort();
    Mftp::ServerRoots roots;
    roots[QStringLiteral("default")][QStringLiteral("default")] = base;
    roots[QStringLiteral("api")][QStringLiteral("api")] = base;
    Mftp::initialize(QByteArrayLiteral("Test agent"), QByteArray(), roots);
    Mftp::start_worker();

    mauth::mauthconfig config(QByteArrayLiteral("Test agent"), base, true);
    config.customer_group = QStringLiteral("QUELMO");
    // Tokens are kept in the in-memory store, so a run leaves none in the key store of the user
    // who runs it. The credentials callback looks the user name up when it is called, not here, so
    // it gives the name that the sign-in has stored by then.
    mauth::setup([](const QString &key) { return keys().read(key); },
                 [](const QString &key, const QByteArray &value) { keys().write(key, value); },
                 [] {
                     auto given = std::make_shared<mauth::credentials>();
                     given->username = MWSettings::instance()->uname();
                     return given;
                 },
                 config);
    mauth::initialize_async();
    TokenStore::create([] { return MWSettings::instance()->uname(); },
                       [](QNetworkRequest &) { return true; });
}

// The login goes first because it relies on the worker and the token manager, which are stopped
// after it. The setting is removed last so that the test's key does not stay in the user's
// settings.
void LoginSignInTest::cleanupTestCase()
{
    m_login.reset();
    Mftp::stop_worker();
    mauth::shutdown();
    setLookupKeySetting(QString());
}

void LoginSignInTest::init()
{
    m_login = std::make_unique<login>();
    m_prompt = std::make_shared<Prompt>();
    m_login->setPrompt(m_prompt);
    // The callback captures this fixture and appends to m_published. cleanup() destroys the login
    // that holds it after each test, well before the fixture goes.
    m_login->setAccountPublisher([this](const Mftp::User &user) { m_published << user; });
    m_results.clear();
    m_published.clear();
    // Faults, recorded requests and the tree belong to the shared service. A fault left from the
    // row before would answer this one, and old requests would spoil the counts of requestsTo.
    m_service.clearFaults();
    m_service.clearRequests();
    m_service.tree().clear();
    // The two devices are deliberately out of alphabetical order: the end-to-end test expects
    // message 4 to list them as the account does, which a sorted list would not match.
    RemoteTree::Account alice;
    alice.username = QStringLiteral("alice");
    alice.devices = QStringList{QStringLiteral("zeta-pc"), QStringLiteral("alpha-laptop")};
    m_service.tree().setAccount(QStringLiteral("alice"), alice);

    const std::shared_ptr<clientstate> state = clientstate::instance();
    // An empty user name means that no account was signed in before. relogin() puts its own
    // previous name here after init.
    state->setUsername(QString());
    state->setDeviceName(QString());
    MWSettings *settings = MWSettings::instance();
    // The failure tests compare the device name with "kept-pc" afterwards to show that a refused
    // step left it alone, and relogin() counts the sessions named after it.
    settings->setDevName(QStringLiteral("kept-pc"));
    // Clearing the remembered rename makes sure that a "true" found later was written during the
    // current test.
    settings->setToken(QStringLiteral("session_renamed"), QByteArray());
}

// The backup hook of the end-to-end test captures that test's local variables by reference, so it
// must not stay installed for the next one. The login is destroyed before the hooks are cleared,
// so it cannot call them in between.
void LoginSignInTest::cleanup()
{
    m_login.reset();
    set_setup_hooks({});
}

// The signed-in user has to be set before signInCode, which issues the code for that user. The
// code is bound to a fresh PKCE verifier, and the configuration carries the same verifier, so the
// exchange succeeds only if the login sends both from this one message.
QJsonObject LoginSignInTest::loginCode(const QString &user, QString *verifier) const
{
    m_provider->setSignedInUser(user);
    const auto cfg = m_provider->clientConfig(QStringLiteral("desktop"), 50123);
    cfg->code_verifier = IdentityProvider::makeVerifier();
    cfg->code_challenge = IdentityProvider::challengeOf(cfg->code_verifier);
    cfg->code_challenge_method = QStringLiteral("S256");
    // The port is the 50123 given to clientConfig, so the redirect address of the code and that of
    // the configuration agree.
    const QString code = m_provider->signInCode(cfg->clientid,
                                                QStringLiteral("http://localhost:50123/callback"),
                                                cfg->code_verifier);
    if (verifier)
        *verifier = cfg->code_verifier;
    return {{QStringLiteral("cfg"), cfg->to_json()}, {QStringLiteral("code"), code}};
}

// The QCOMPARE inside returns from this helper alone. If the start fails, the calling test goes on
// and stops at its own wait for m_results.
void LoginSignInTest::startLogin(const QJsonArray &script, bool initial)
{
    // The counter is raised before use, so the first script gets the base name "wizard1" and its
    // frames are read from "wizard1.record".
    const QString base = m_dir.filePath(QStringLiteral("wizard%1").arg(++m_scripts));
    QCOMPARE(startScripted(*m_login, base, script, initial, &m_results).type(),
             int(Error::NoError));
}

QList<Frame> LoginSignInTest::recorded() const
{
    return readRecord(m_dir.filePath(QStringLiteral("wizard%1.record").arg(m_scripts)));
}

// The path is compared as a whole and without the query, which is kept apart in the request.
// init() clears the requests, so a count covers just the current test.
QList<RecordedRequest> LoginSignInTest::requestsTo(const QString &path) const
{
    QList<RecordedRequest> found;
    for (const RecordedRequest &request : m_service.requests()) {
        if (request.path == path.toUtf8())
            found << request;
    }
    return found;
}

void LoginSignInTest::firstRunSetUpEndToEnd()
{
    // The capture starts before the sign-in so that the later search for the lookup key covers the
    // log of the whole flow.
    TestSupport::LogCapture log;
    QList<DefaultFolder> handed;
    SetupHooks hooks;
    // This hook keeps the folders for later checks and reports success through done, which message
    // 8 must then show. A failing QCOMPARE in it leaves only the lambda: done is not called, the
    // login gets no answer, and the test ends at its 30-second wait.
    hooks.backupSetup = [&](const QString &deviceName,
                            const QString &,
                            const QList<DefaultFolder> &folders,
                            const QMultiHash<int, DefaultExclude> &,
                            std::function<void(Error)> done) {
        QCOMPARE(deviceName, QStringLiteral("my-pc"));
        handed = folders;
        done(Error());
    };
    // The sync step uses the real set-up function, which is why the test can look for a state file
    // in the local folder afterwards.
    hooks.syncSetup = setUpSyncFolder;
    set_setup_hooks(hooks);
    const QString local = m_dir.filePath(QStringLiteral("sync-e2e"));
    QVERIFY(QDir().mkpath(local));
    const QString pidFile = m_dir.filePath(QStringLiteral("e2e.pid"));

    QString verifier;
    const QJsonObject code = loginCode(QStringLiteral("alice"), &verifier);
    // One path is written the Windows way and one the Unix way. The first must reach the hook as
    // "C:/Users/alice/Docs", the second unchanged.
    const QJsonArray folders{QJsonObject{{QStringLiteral("name"), QStringLiteral("Docs")},
                                         {QStringLiteral("path"),
                                          QStringLiteral("C:\\Users\\alice\\Docs")}},
                             QJsonObject{{QStringLiteral("name"), QStringLiteral("Pics")},
                                         {QStringLiteral("path"),
                                          QStringLiteral("/home/alice/Pics")}}};
    // The login's messages have even numbers and the wizard's steps odd ones, so each await(n)
    // holds the script until the step before it is answered. The process id is written before 42,
    // because the wizard ends after that message.
    startLogin({await(2),
                send(3, code),
                await(4),
                send(5,
                     {{QStringLiteral("devicename"), QStringLiteral("my-pc")},
                      {QStringLiteral("displayname"), QStringLiteral("My PC")}}),
                await(6),
                send(7, {{QStringLiteral("folders"), folders}}),
                await(8),
                send(9, {{QStringLiteral("local"), local}}),
                await(10),
                step("pidfile", pidFile),
                send(42)});
    QTRY_COMPARE_WITH_TIMEOUT(m_results.size(), 1, 30000);
    QCOMPARE(m_results.first().type(), int(Error::NoError));
    QCOMPARE(m_prompt->crashes, 0);

    // The code exchange carried the wizard's own verifier and code.
    const QList<RecordedRequest> exchanges = requestsTo(QLatin1String(TokenPath));
    // An authorization code can be redeemed once, so a second exchange would be refused by a
    // provider and must not be sent.
    QCOMPARE(exchanges.size(), 1);
    const QHash<QString, QString> form = TestSupport::decodeForm(exchanges.first().body);
    QCOMPARE(form.value(QStringLiteral("grant_type")), QStringLiteral("authorization_code"));
    QCOMPARE(form.value(QStringLiteral("code_verifier")), verifier);
    QCOMPARE(form.value(QStringLiteral("code")), code.value(QStringLiteral("code")).toString());
    // The lookup went with the token and the key of the setting; the key
    // shows in no log line.
    const QList<RecordedRequest> lookups = requestsTo(QStringLiteral("/session/v1/customer"));
    QCOMPARE(lookups.size(), 1);
    QVERIFY(lookups.first().header("Authorization").startsWith("Bearer "));
    QCOMPARE(lookups.first().query().queryItemValue(QStringLiteral("APIKEY")),
             QLatin1String(LookupKey));
    QCOMPARE(log.count(QLatin1String(LookupKey)), 0);
    QCOMPARE(requestsTo(QStringLiteral("/mfs/alice")).size(), 1);
    QCOMPARE(MWSettings::instance()->uname(), QStringLiteral("alice"));
    QVERIFY(!m_published.isEmpty());
    QCOMPARE(m_published.last().username, QStringLiteral("alice"));

    const QList<Frame> frames = recorded();
    QList<int> types;
    for (const Frame &frame : frames)
        types << frame.type;
    // The recorded types fix the positions used below: index 2 is message 4, and indexes 3 to 5
    // are messages 6, 8 and 10, the answers to the three set-up steps.
    QCOMPARE(types, (QList<int>{1, 2, 4, 6, 8, 10}));
    const QJsonObject result = frames.at(2).payload;
    QCOMPARE(frames.at(2).errorType(), int(Error::NoError));
    // An account without a lock gets no upgrade address. signInFailures covers the rows that do.
    QCOMPARE(result.value(QStringLiteral("url")).toString(), QString());
    QCOMPARE(result.value(QStringLiteral("devices")).toArray(),
             (QJsonArray{QStringLiteral("zeta-pc"), QStringLiteral("alpha-laptop")}));
    for (int i = 3; i < 6; ++i)
        QCOMPARE(frames.at(i).errorType(), int(Error::NoError));

    // 5: the device is registered and named.
    QCOMPARE(m_service.tree().devices().value(QStringLiteral("my-pc")),
             MWSettings::instance()->clientId() + QStringLiteral(" LAPTOP My PC"));
    // The new name has to arrive in two places, the stored settings and the running client state.
    // A refused device must change neither, as refusedDeviceKeepsTheNameAndCloseEnds checks.
    QCOMPARE(MWSettings::instance()->devName(), QStringLiteral("my-pc"));
    QCOMPARE(clientstate::instance()->deviceName(), QStringLiteral("my-pc"));
    // 7: the folders in order, with "/" paths.
    QCOMPARE(handed.size(), 2);
    QCOMPARE(handed.at(0).kind, 0);
    QCOMPARE(handed.at(0).path, QStringLiteral("C:/Users/alice/Docs"));
    QCOMPARE(handed.at(1).name, QStringLiteral("Pics"));
    // 9: the sync folder of the signed-in account.
    QVERIFY(QFile::exists(MSync::syncStateFilePath(local)));
    QVERIFY(MWSettings::instance()->isSyncSetup());
    QCOMPARE(MWSettings::instance()->syncLocalLocation(), local);

    // 42: the session is named after the sign-in, then after the device; the
    // rename is remembered and the wizard is gone.
    QTRY_VERIFY_WITH_TIMEOUT(m_provider->sessionNames().contains(QStringLiteral("my-pc")), 10000);
    // The provider's list keeps earlier names, so the name given after the sign-in is still found
    // once the device's name has followed.
    QVERIFY(m_provider->sessionNames().contains(QStringLiteral("setup wizard session")));
    QTRY_COMPARE_WITH_TIMEOUT(MWSettings::instance()->token(QStringLiteral("session_renamed")),
                              QByteArray("true"),
                              10000);
    QFile pid(pidFile);
    QVERIFY(pid.open(QIODevice::ReadOnly));
    // The check reads the Linux /proc directory. A process that has ended but was not yet waited
    // for still has its entry there, so this also proves that the login collected its child.
    const QString proc = QStringLiteral("/proc/") + QString::fromLatin1(pid.readAll());
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(proc), 10000);
    QVERIFY(!m_login->isRunning());
    QCOMPARE(m_login->port(), quint16(0));
}

// Rows fall into two groups. A sign-in that yields no usable user reports UnkownError with no
// address and no devices. A locked account reports its lock type and still gets the address and
// both devices.
void LoginSignInTest::signInFailures_data()
{
    QTest::addColumn<bool>("badCode");
    QTest::addColumn<QString>("faultPath"); // answered with 500
    QTest::addColumn<bool>("lookupWithoutName");
    QTest::addColumn<QString>("accountName");
    QTest::addColumn<bool>("readLocked");
    QTest::addColumn<bool>("soonTerminated");
    QTest::addColumn<QString>("cause");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("url"); // "", "links" or "edition"
    QTest::addColumn<bool>("withToken");

    const QString user = QStringLiteral("alice");
    const QString session = QStringLiteral("Could not get valid userdata from session token");
    const QString invalid =
        QStringLiteral("Could not get valid userdata from invalid session token");
    // The message column is empty here because the wording comes from the refused exchange. For
    // this combination signInFailures asks just for a text that is not empty.
    QTest::newRow("token refused")
        << true << QString() << false << user << false << false << QString()
        << int(Error::UnkownError) << QString() << QString() << false;
    QTest::newRow("lookup failing")
        << false << QStringLiteral("/session/v1/customer") << false << user << false << false
        << QString() << int(Error::UnkownError) << session << QString() << false;
    QTest::newRow("lookup without user name")
        << false << QString() << true << user << false << false << QString()
        << int(Error::UnkownError) << session << QString() << false;
    // The customer lookup succeeds and the account request fails, which gives the "invalid session
    // token" text. The rows around it, where a user name is missing or the lookup fails, give the
    // other text.
    QTest::newRow("account failing")
        << false << QStringLiteral("/mfs/alice") << false << user << false << false << QString()
        << int(Error::UnkownError) << invalid << QString() << false;
    QTest::newRow("account without user name")
        << false << QString() << false << QString() << false << false << QString()
        << int(Error::UnkownError) << session << QString() << false;
    QTest::newRow("read lock, payment")
        << false << QString() << false << user << true << false << QStringLiteral("PAYMENT_LOCK")
        << int(Error::ReadPaymentLock) << QString() << QStringLiteral("links") << true;
    QTest::newRow("read lock, breach")
        << false << QString() << false << user << true << false << QStringLiteral("BREACH_LOCK")
        << int(Error::ReadBrechLock) << QString() << QStringLiteral("links") << true;
    QTest::newRow("termination, payment")
        << false << QString() << false << user << false << true << QStringLiteral("PAYMENT_LOCK")
        << int(Error::TerminationPaymentLock) << QString() << QStringLiteral("links") << true;
    // With the link request failing, the address falls back to the edition's own upgrade address
    // and still gets the share token appended.
    QTest::newRow("read lock, links failing")
        << false << QStringLiteral("/rest/info/linksByUsername/alice") << false << user << true
        << false << QStringLiteral("EXPIRE_LOCK") << int(Error::ReadExpireLock) << QString()
        << QStringLiteral("edition") << true;
    // Without a share token the link is sent bare, with no "?token=" at its end, so the expected
    // address is exactly UpgradeLink.
    QTest::newRow("read lock, no share token")
        << false << QStringLiteral("/rest/token/alice/createToken") << false << user << true
        << false << QStringLiteral("PAYMENT_LOCK") << int(Error::ReadPaymentLock) << QString()
        << QStringLiteral("links") << false;
}

void LoginSignInTest::signInFailures()
{
    QFETCH(bool, badCode);
    QFETCH(QString, faultPath);
    QFETCH(bool, lookupWithoutName);
    QFETCH(QString, accountName);
    QFETCH(bool, readLocked);
    QFETCH(bool, soonTerminated);
    QFETCH(QString, cause);
    QFETCH(int, type);
    QFETCH(QString, message);
    QFETCH(QString, url);
    QFETCH(bool, withToken);

    if (!faultPath.isEmpty())
        m_service.setFault(faultPath, Fault::status(500));
    // The body is valid JSON and names a brand but no user, so the request itself succeeds and the
    // missing name alone has to stop the sign-in.
    if (lookupWithoutName)
        m_service.setFault(QStringLiteral("/session/v1/customer"),
                           Fault::malformedBody(R"({"brand_code":"QUELMO"})", "application/json"));
    RemoteTree::Account account;
    account.username = accountName;
    account.devices = QStringList{QStringLiteral("zeta-pc"), QStringLiteral("alpha-laptop")};
    account.readLocked = readLocked;
    account.soonTerminated = soonTerminated;
    account.lockedCause = cause;
    m_service.tree().setAccount(QStringLiteral("alice"), account);
    QJsonObject code = loginCode(QStringLiteral("alice"));
    // The genuine code was issued but is not sent. The configuration and verifier stay valid, so
    // the refusal is due to the code alone.
    if (badCode)
        code.insert(QStringLiteral("code"), QStringLiteral("not-a-code"));
    const int sessions = m_provider->sessionNames().size();

    // After message 4 with an error the login goes on, but refuses the
    // set-up steps; the wizard then closes.
    startLogin({await(2),
                send(3, code),
                await(4),
                send(5, {{QStringLiteral("devicename"), QStringLiteral("intruder")}}),
                await(6),
                send(99)});
    QTRY_COMPARE_WITH_TIMEOUT(m_results.size(), 1, 30000);
    // The outcome is that of the closing 99. The sign-in's own error travels only in message 4 and
    // does not end the login.
    QCOMPARE(m_results.first().type(), int(Error::Cancelled));

    const QList<Frame> frames = recorded();
    QCOMPARE(frames.size(), 4);
    QCOMPARE(frames.at(2).type, 4);
    const QJsonObject result = frames.at(2).payload;
    QCOMPARE(frames.at(2).errorType(), type);
    const QString text = result.value(QStringLiteral("error"))
                             .toObject()
                             .value(QStringLiteral("message"))
                             .toString();
    // Three cases: UnkownError without an expected text needs some text, an expected text must
    // match exactly, and for the lock rows the text is not checked at all.
    if (message.isEmpty() && type == int(Error::UnkownError))
        QVERIFY(!text.isEmpty());
    else if (!message.isEmpty())
        QCOMPARE(text, message);
    QString expectedUrl;
    if (url == QLatin1String("links"))
        expectedUrl = QLatin1String(UpgradeLink);
    else if (url == QLatin1String("edition"))
        expectedUrl = WhiteLabel::instance()->upgradeUrl();
    if (withToken) {
        QVERIFY(!m_service.tree().shareToken().isEmpty());
        expectedUrl += QStringLiteral("?token=") + m_service.tree().shareToken();
    }
    QCOMPARE(result.value(QStringLiteral("url")).toString(), expectedUrl);
    const QJsonArray devices = result.value(QStringLiteral("devices")).toArray();
    QCOMPARE(devices.size(), url.isEmpty() ? 0 : 2);

    QCOMPARE(frames.at(3).type, 6);
    // The device step is answered with InvalidState instead of being carried out, so neither the
    // settings nor the service may know the name "intruder" afterwards.
    QCOMPARE(frames.at(3).errorType(), int(Error::InvalidState));
    QCOMPARE(MWSettings::instance()->devName(), QStringLiteral("kept-pc"));
    QVERIFY(!m_service.tree().devices().contains(QStringLiteral("intruder")));
    // A failed sign-in names no session.
    QTest::qWait(100);
    QCOMPARE(m_provider->sessionNames().size(), sessions);
}

// The wizard's reply names token and end-session endpoints on another https
// host of the test service: the code, verifier and later refresh tokens go
// only to the endpoints of the configuration the client loaded.
void LoginSignInTest::wizardEndpointsAreNotFollowed()
{
    QJsonObject code = loginCode(QStringLiteral("alice"));
    mauth::openidcconfig sent(code.value(QStringLiteral("cfg")).toObject());
    // The altered endpoints lead to the same test service under the host name localhost, so a
    // request sent there would show up in requests() and fail the last check.
    const QString elsewhere =
        QStringLiteral("https://localhost:%1/elsewhere").arg(m_service.port());
    sent.ptr->token_endpoint = elsewhere + QStringLiteral("/token");
    sent.ptr->end_session_endpoint = elsewhere + QStringLiteral("/logout");
    // The provider knows no client of this name. That the sign-in still succeeds shows that the
    // client id, too, comes from the loaded configuration.
    sent.clientid = QStringLiteral("other-client");
    code.insert(QStringLiteral("cfg"), sent.to_json());
    startLogin({await(2), send(3, code), await(4), send(99)});
    QTRY_COMPARE_WITH_TIMEOUT(m_results.size(), 1, 30000);
    const QList<Frame> frames = recorded();
    QVERIFY(frames.size() >= 3);
    QCOMPARE(frames.at(2).type, 4);
    QCOMPARE(frames.at(2).errorType(), int(Error::NoError));
    QCOMPARE(requestsTo(QLatin1String(TokenPath)).size(), 1);
    for (const RecordedRequest &request : m_service.requests())
        QVERIFY2(!request.path.startsWith("/elsewhere"), request.path.constData());
}

void LoginSignInTest::refusedDeviceKeepsTheNameAndCloseEnds()
{
    // The fault is limited to POST on the device's path, so the sign-in runs normally and just the
    // registration of "my-pc" fails.
    m_service.setFault(QStringLiteral("/mfs/alice/my-pc"), Fault::status(500).forMethod("POST"));
    // The end-to-end test has already named a session "my-pc" at the shared provider, so the count
    // before the login is the measure, not zero.
    const int renames = m_provider->sessionNames().count(QStringLiteral("my-pc"));
    startLogin({await(2),
                send(3, loginCode(QStringLiteral("alice"))),
                await(4),
                send(5,
                     {{QStringLiteral("devicename"), QStringLiteral("my-pc")},
                      {QStringLiteral("displayname"), QStringLiteral("My PC")}}),
                await(6),
                send(99)});
    QTRY_COMPARE_WITH_TIMEOUT(m_results.size(), 1, 30000);
    QCOMPARE(m_results.first().type(), int(Error::Cancelled));
    QCOMPARE(m_prompt->crashes, 0);
    const QList<Frame> frames = recorded();
    QCOMPARE(frames.size(), 4);
    QCOMPARE(frames.at(2).errorType(), int(Error::NoError));
    QCOMPARE(frames.at(3).type, 6);
    QVERIFY(frames.at(3).errorType() != int(Error::NoError));
    QCOMPARE(MWSettings::instance()->devName(), QStringLiteral("kept-pc"));
    QCOMPARE(clientstate::instance()->deviceName(), QString());
    // 99 renames nothing after the device.
    QTest::qWait(200);
    QCOMPARE(m_provider->sessionNames().count(QStringLiteral("my-pc")), renames);
    QCOMPARE(MWSettings::instance()->token(QStringLiteral("session_renamed")), QByteArray());
}

void LoginSignInTest::laterFailedSignInRefusesTheSteps()
{
    // The second message 3 has its own configuration and a worthless code. Its failure must cancel
    // the earlier success: step 5 is then answered with InvalidState although the first sign-in
    // was good.
    QJsonObject refused = loginCode(QStringLiteral("alice"));
    refused.insert(QStringLiteral("code"), QStringLiteral("not-a-code"));
    startLogin({await(2),
                send(3, loginCode(QStringLiteral("alice"))),
                await(4),
                send(3, refused),
                await(4),
                send(5, {{QStringLiteral("devicename"), QStringLiteral("my-pc")}}),
                await(6),
                send(99)});
    QTRY_COMPARE_WITH_TIMEOUT(m_results.size(), 1, 30000);
    const QList<Frame> frames = recorded();
    // Five frames are expected: 1, 2, message 4 twice, and 6.
    QCOMPARE(frames.size(), 5);
    QCOMPARE(frames.at(2).errorType(), int(Error::NoError));
    QCOMPARE(frames.at(3).type, 4);
    QCOMPARE(frames.at(3).errorType(), int(Error::UnkownError));
    QCOMPARE(frames.at(4).type, 6);
    QCOMPARE(frames.at(4).errorType(), int(Error::InvalidState));
    QVERIFY(!m_service.tree().devices().contains(QStringLiteral("my-pc")));
    QCOMPARE(MWSettings::instance()->devName(), QStringLiteral("kept-pc"));
}

void LoginSignInTest::renameAfter42StoresOnlyItsOwnOutcome()
{
    // The sign-in's rename succeeds while the device's, still under way,
    // fails later: the remembered outcome is the device's.
    m_provider->setSessionRenameAnswer(QStringLiteral("setup wizard session"), 200, 400);
    // The two answers are timed to overlap: the sign-in's rename gets 200 after 400 ms, the
    // device's 500 after 1200 ms. The success therefore arrives while the other is open, and must
    // not be stored as if it were the device's.
    m_provider->setSessionRenameAnswer(QStringLiteral("renamed-pc"), 500, 1200);
    MWSettings::instance()->setDevName(QStringLiteral("renamed-pc"));
    const int renames = m_provider->sessionNames().count(QStringLiteral("setup wizard session"));
    startLogin({await(2), send(3, loginCode(QStringLiteral("alice"))), await(4), send(42)});
    QTRY_COMPARE_WITH_TIMEOUT(m_results.size(), 1, 30000);
    QCOMPARE(m_results.first().type(), int(Error::NoError));
    QTRY_COMPARE_WITH_TIMEOUT(m_provider->sessionNames().count(
                                  QStringLiteral("setup wizard session")),
                              renames + 1,
                              10000);
    QTest::qWait(1500); // the device's rename has failed by now
    // The provider is shared, so the delay is taken back for the tests that follow.
    m_provider->setSessionRenameAnswer(QStringLiteral("setup wizard session"), 200, 0);
    QCOMPARE(MWSettings::instance()->token(QStringLiteral("session_renamed")), QByteArray());
}

// User names are compared without regard to case: "Alice" followed by "alice" counts as the same
// account. A change from "bob" raises the other-account prompt once and ends in ResetTriggered.
void LoginSignInTest::relogin_data()
{
    QTest::addColumn<QString>("previous");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("otherAccounts");
    QTest::newRow("same user") << QStringLiteral("alice") << int(Error::NoError) << 0;
    QTest::newRow("same user, other case") << QStringLiteral("Alice") << int(Error::NoError) << 0;
    QTest::newRow("other user") << QStringLiteral("bob") << int(Error::ResetTriggered) << 1;
}

void LoginSignInTest::relogin()
{
    QFETCH(QString, previous);
    QFETCH(int, result);
    QFETCH(int, otherAccounts);
    clientstate::instance()->setUsername(previous);
    // init() has set the device name to "kept-pc", the name the session gets after a re-login.
    // Earlier rows may have added some already, hence the starting count.
    const int renames = m_provider->sessionNames().count(QStringLiteral("kept-pc"));
    // The wizard has nothing more to say: the login ends it.
    startLogin({await(2), send(3, loginCode(QStringLiteral("alice")))}, false);
    QTRY_COMPARE_WITH_TIMEOUT(m_results.size(), 1, 30000);
    QCOMPARE(m_results.first().type(), result);
    QCOMPARE(m_prompt->otherAccounts, otherAccounts);
    QCOMPARE(m_prompt->crashes, 0);
    QVERIFY(!m_login->isRunning());
    QList<int> types;
    for (const Frame &frame : recorded())
        types << frame.type;
    QCOMPARE(types, (QList<int>{1, 2})); // no message 4
    // The new name is stored in every row, also where it replaces "bob" or differs from "Alice"
    // just in case.
    QCOMPARE(clientstate::instance()->username(), QStringLiteral("alice"));
    // A re-login checks the account only by its name.
    QCOMPARE(requestsTo(QStringLiteral("/mfs/alice")).size(), 0);
    // The same account's session is named after the device again.
    const int expected = renames + (result == int(Error::NoError) ? 1 : 0);
    // For "other user" the expected count is already met when the wait begins, so this passes at
    // once. The pause and second comparison after it are what would catch a late or doubled
    // rename.
    QTRY_COMPARE_WITH_TIMEOUT(m_provider->sessionNames().count(QStringLiteral("kept-pc")),
                              expected,
                              10000);
    QTest::qWait(100);
    QCOMPARE(m_provider->sessionNames().count(QStringLiteral("kept-pc")), expected);
}

// The class with Q_OBJECT is defined in this source file and not in a header, so the generated moc
// code has to be included below, after the class is complete.
QTEST_GUILESS_MAIN(LoginSignInTest)
#include "tst_loginsignin.moc"
