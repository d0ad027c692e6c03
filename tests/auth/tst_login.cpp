// The login through the set-up wizard, played by the fake wizard against the
// test service's identity-provider configuration: the link's messages, who
// gets served, the set-up steps' guard, and every way a login ends (exactly
// once). Also the login's client state.
#include "auth/clientstate.h"
#include "auth/login.h"
#include "auth/wizard/setupsteps.h"
#include "foundation/platform/registry.h"
#include "foundation/platform/shellutil.h"
#include "foundation/settings/mwsettings.h"
#include "foundation/whitelabel.h"
#include "loginfixture.h"
#include "mftp/net/mnetworkaccessmanager.h"
#include "support/logcapture.h"
#include "support/testpaths.h"
#include "support/testservice.h"
#include "sync/core/syncsetup.h"

#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using TestSupport::RecordedRequest;
using TestSupport::Reply;

using namespace FakeWizard;

namespace {

// The files (not folders) below the folders, links not followed.
QSet<QString> filesBelow(const QStringList &folders)
{
    // A set, so a file reached through two overlapping folders counts once. Paths keep the form of
    // the folder given, so two results can only be subtracted when both calls name the folders
    // alike. The Hidden filter also takes in dot files and what lies under dot folders.
    QSet<QString> files;
    for (const QString &folder : folders) {
        QDirIterator it(folder,
                        QDir::Files | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            files.insert(it.next());
    }
    return files;
}

} // namespace

// Each function gets a new login and prompt from init(), while the service, the folder and the
// script counter last for the whole run. Most functions hand the fake wizard a script through
// startLogin(), wait in the event loop until a result arrives in m_results, and then read back the
// frames the wizard recorded. The exclusion table and the set-up steps at the end are called
// directly, without a wizard. Hooks and environment variables are process-wide, so what one
// function sets must be put back for the next.
class LoginTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void clientStateNames();
    void settingsAndRepeatedConfig();
    void reloginSettingsAreNotInitial();
    void setupStepsBeforeSignInChangeNothing_data();
    void setupStepsBeforeSignInChangeNothing();
    void endings_data();
    void endings();
    void crashRestartsOnANewPort();
    void startWhileRunning();
    void wizardThatDoesNotStart();
    void strangersGetNothingChildIsServed();
    void anotherStartReachesTheWizard();
    void exclusionTable();
    void backupFoldersInOrder();
    void syncFolder_data();
    void syncFolder();

private:
    // Starts a login whose wizard plays `script`; the result lands in m_results.
    void startLogin(const QJsonArray &script, bool initial = true);
    // Reads the record of the latest script only, since the file name is built from the current
    // m_scripts.
    QList<Frame> recorded(const QString &suffix = QString()) const;

    TestSupport::TestService m_service;
    std::shared_ptr<MNetworkAccessManager> m_nam;
    QTemporaryDir m_dir;
    std::unique_ptr<login> m_login;
    std::shared_ptr<Prompt> m_prompt;
    // Results are appended, not overwritten, so the list's size shows whether a login reported
    // more than once.
    QList<Error> m_results;
    // Not reset between functions: each script gets its own base name, and an old record cannot be
    // taken for a new one.
    int m_scripts = 0;
};

void LoginTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(serveLogins(m_service));
    FakeWizard::serveRealm(m_service);
}

void LoginTest::init()
{
    m_login = std::make_unique<login>();
    m_prompt = std::make_shared<Prompt>();
    m_login->setPrompt(m_prompt);
    m_results.clear();
}

void LoginTest::cleanup()
{
    // The login goes before the next function clears the results and makes a new prompt.
    m_login.reset();
    // Put back here and not in the function that changes it, because cleanup() also runs after a
    // failed check has left that function early.
    qputenv("MIVRA_DEV_SETUP_HELPER", TestPaths::fromEnvironment("FAKE_WIZARD").toLocal8Bit());
}

void LoginTest::startLogin(const QJsonArray &script, bool initial)
{
    // Counted up before use, so the first script is wizard1 and recorded() finds the same number
    // afterwards. A failed comparison here returns from this helper only; the calling function
    // goes on to its own wait.
    const QString base = m_dir.filePath(QStringLiteral("wizard%1").arg(++m_scripts));
    QCOMPARE(startScripted(*m_login, base, script, initial, &m_results).type(),
             int(Error::NoError));
}

QList<Frame> LoginTest::recorded(const QString &suffix) const
{
    // The suffix follows the whole name: script 3 with ".child" is read from wizard3.record.child.
    return readRecord(m_dir.filePath(QStringLiteral("wizard%1.record").arg(m_scripts)) + suffix);
}

void LoginTest::clientStateNames()
{
    MWSettings *settings = MWSettings::instance();
    // Both settings are filled before the state is created, which shows the difference: the user
    // name is taken from them, while the device name starts empty although one is stored.
    settings->setUname(QStringLiteral("stored"));
    settings->setDevName(QStringLiteral("stored-device"));
    clientstate state;
    QCOMPARE(state.username(), QStringLiteral("stored"));
    QCOMPARE(state.deviceName(), QString());

    state.setUsername(QStringLiteral("alice"));
    state.setDeviceName(QStringLiteral("laptop"));
    QCOMPARE(state.username(), QStringLiteral("alice"));
    QCOMPARE(settings->uname(), QStringLiteral("alice"));
    QCOMPARE(state.deviceName(), QStringLiteral("laptop"));
    QCOMPARE(settings->devName(), QStringLiteral("laptop"));

    // An empty name is written through to the settings like any other, so the old user name does
    // not come back from there.
    state.setUsername(QString());
    QCOMPARE(state.username(), QString());
    QCOMPARE(settings->uname(), QString());
    QVERIFY(clientstate::databaseDirectory().endsWith(QLatin1String("/db")));
}

void LoginTest::settingsAndRepeatedConfig()
{
    // Each 666 asks for the configuration again. With the settings frame first, the record must
    // hold types 1, 2, 2, 2: four frames, although the wizard never awaits more than one at a
    // time.
    startLogin({await(1), await(2), send(666), await(2), send(666), await(2), send(99)});
    QTRY_COMPARE_WITH_TIMEOUT(m_results.size(), 1, 15000);
    QCOMPARE(m_results.first().type(), int(Error::Cancelled));
    const QList<Frame> frames = recorded();
    QCOMPARE(frames.size(), 4);
    QCOMPARE(frames.at(0).type, 1);
    QCOMPARE(frames.at(0).payload.value(QStringLiteral("settings_initialsetup")).toBool(), true);
    QVERIFY(frames.at(0).payload.contains(QStringLiteral("appdatadir")));
    for (int i = 1; i < 4; ++i) {
        QCOMPARE(frames.at(i).type, 2);
        // The raw bytes are compared, not the parsed objects, so a repeated answer must be the
        // very same text as the first.
        QCOMPARE(frames.at(i).raw, frames.at(1).raw);
    }
    QVERIFY(frames.at(1).payload.contains(QStringLiteral("clientid")));
    QVERIFY(!m_login->isRunning());
    QCOMPARE(m_login->port(), quint16(0)); // the link closed with the login
    QCOMPARE(m_prompt->crashes, 0);        // the client's own kill is no crash
}

void LoginTest::reloginSettingsAreNotInitial()
{
    startLogin({await(2), send(99)}, false);
    QTRY_COMPARE_WITH_TIMEOUT(m_results.size(), 1, 15000);
    const QList<Frame> frames = recorded();
    QVERIFY(!frames.isEmpty());
    // The fallback is true, so a settings frame without this key fails the check instead of
    // passing as false.
    QCOMPARE(frames.first().payload.value(QStringLiteral("settings_initialsetup")).toBool(true),
             false);
}

void LoginTest::setupStepsBeforeSignInChangeNothing_data()
{
    // Only the request's number is a column, because the answer's number is one higher: 5 is
    // answered by 6, 7 by 8 and 9 by 10.
    QTest::addColumn<int>("request");
    QTest::addColumn<QJsonObject>("payload");
    QTest::newRow("device") << 5
                            << QJsonObject{
                                   {QStringLiteral("devicename"), QStringLiteral("intruder")}};
    QTest::newRow("backup folders")
        << 7
        << QJsonObject{{QStringLiteral("folders"),
                        QJsonArray{QJsonObject{{QStringLiteral("path"), QStringLiteral("/")}}}}};
    QTest::newRow("sync folder") << 9
                                 << QJsonObject{{QStringLiteral("local"),
                                                 m_dir.filePath(QStringLiteral("sync"))}};
}

void LoginTest::setupStepsBeforeSignInChangeNothing()
{
    QFETCH(int, request);
    QFETCH(QJsonObject, payload);
    // The hooks count calls and change nothing, so a count of 0 proves that the refusal came
    // before the step reached its hook.
    int backupCalls = 0;
    int syncCalls = 0;
    SetupHooks hooks;
    hooks.backupSetup = [&](const QString &,
                            const QString &,
                            const QList<DefaultFolder> &,
                            const QMultiHash<int, DefaultExclude> &,
                            std::function<void(Error)> done) {
        ++backupCalls;
        done(Error());
    };
    hooks.syncSetup = [&](const SyncRequest &) {
        ++syncCalls;
        return SyncOutcome();
    };
    set_setup_hooks(hooks);
    // A known value to compare with later; the device row tries to replace it with "intruder".
    MWSettings::instance()->setDevName(QStringLiteral("kept"));

    // The wizard waits for the refusal before it sends 99. So a refused step is answered and
    // leaves the login running until the wizard closes it.
    startLogin({await(2), send(request, payload), await(request + 1), send(99)});
    QTRY_COMPARE_WITH_TIMEOUT(m_results.size(), 1, 15000);
    const QList<Frame> frames = recorded();
    QCOMPARE(frames.last().type, request + 1);
    QCOMPARE(frames.last().errorType(), int(Error::InvalidState));
    QCOMPARE(backupCalls, 0);
    QCOMPARE(syncCalls, 0);
    QCOMPARE(MWSettings::instance()->devName(), QStringLiteral("kept"));
    QVERIFY(!QFile::exists(m_dir.filePath(QStringLiteral("sync"))));
    // The hooks refer to this function's counters, so they are taken out before those go away.
    set_setup_hooks({});
}

void LoginTest::endings_data()
{
    QTest::addColumn<QJsonArray>("script");
    QTest::addColumn<int>("result");
    // The number of times the user is asked about a crash. It tells apart rows that share a
    // result, such as a plain close and a crash that the user then quits.
    QTest::addColumn<int>("prompts");

    QTest::newRow("close") << QJsonArray{await(2), send(99)} << int(Error::Cancelled) << 0;
    QTest::newRow("exit without completion")
        << QJsonArray{await(2), step("exit", 0)} << int(Error::Cancelled) << 0;
    // The exit code decides here: 0 without completion counts as a cancel, 1 as an incomplete
    // set-up. Neither is a crash, so nobody is asked.
    QTest::newRow("helper failure: exit 1 without completion")
        << QJsonArray{await(2), step("exit", 1)} << int(Error::Incomplete) << 0;
    QTest::newRow("crash, quit") << QJsonArray{await(2), step("crash", true)}
                                 << int(Error::Cancelled) << 1;
    // The line on standard error announces a cancel, so the crash that follows is taken as part of
    // it and raises no prompt. The pause gives the line time to arrive before the process dies.
    QTest::newRow("crash after the cancel line")
        << QJsonArray{await(2),
                      step("stderr", "\"setup wizard was cancelled\""),
                      step("sleep", 200),
                      step("crash", true)}
        << int(Error::Cancelled) << 0;
    QTest::newRow("crash after the cancel line without quotes")
        << QJsonArray{await(2),
                      step("stderr", "setup wizard was cancelled"),
                      step("sleep", 200),
                      step("crash", true)}
        << int(Error::Cancelled) << 0;
    // The same words as in the row above but on the other stream: the crash is treated as a real
    // one and the prompt appears.
    QTest::newRow("cancel line on standard output is no cancel")
        << QJsonArray{await(2),
                      step("stdout", "setup wizard was cancelled"),
                      step("sleep", 200),
                      step("crash", true)}
        << int(Error::Cancelled) << 1;
    QTest::newRow("completed") << QJsonArray{await(2), send(42)} << int(Error::NoError) << 0;
    // The first 99 settles the result; the 42 behind it would otherwise turn the cancel into a
    // success.
    QTest::newRow("answers after the end are dropped")
        << QJsonArray{await(2), send(99), send(42), send(99)} << int(Error::Cancelled) << 0;
}

void LoginTest::endings()
{
    QFETCH(QJsonArray, script);
    QFETCH(int, result);
    QFETCH(int, prompts);
    startLogin(script);
    // The wait runs the event loop, which lets the login's callback arrive; a plain sleep would
    // hold it up.
    QTRY_COMPARE_WITH_TIMEOUT(m_results.size(), 1, 15000);
    QTest::qWait(300); // a second result or a late prompt would show here
    QCOMPARE(m_results.size(), 1);
    QCOMPARE(m_results.first().type(), result);
    QCOMPARE(m_prompt->crashes, prompts);
    QVERIFY(!m_login->isRunning());
}

void LoginTest::crashRestartsOnANewPort()
{
    m_prompt->restart = true;
    // The first wizard crashes; the restarted one (same script) crashes too
    // and is then quit.
    startLogin({await(2), step("crash", true)});
    QTRY_VERIFY_WITH_TIMEOUT(m_login->port() != 0, 10000);
    // Kept while the first wizard is still running, as the restart replaces the port.
    const quint16 first = m_login->port();
    QTRY_COMPARE_WITH_TIMEOUT(m_prompt->crashes, 1, 15000);
    // Zero has to be ruled out separately: a closed link reports port 0, which also differs from
    // the first port.
    QTRY_VERIFY_WITH_TIMEOUT(m_login->port() != 0 && m_login->port() != first, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(m_results.size(), 1, 15000);
    // Two crashes were put to the user but only one result came: a restart continues the same
    // login and does not report the crash as an ending.
    QCOMPARE(m_prompt->crashes, 2);
    QCOMPARE(m_results.first().type(), int(Error::Cancelled));
}

void LoginTest::startWhileRunning()
{
    // The pause keeps the first login alive while the second start is tried.
    startLogin({await(2), step("sleep", 500), send(99)});
    const Error second =
        m_login->start(QStringLiteral("QUELMO"), [this](Error e) { m_results << e; });
    // The refusal comes back as the return value. The refused start's callback appends to the same
    // list, so if it were called too, the list would not stay at one result.
    QCOMPARE(second.type(), int(Error::AlreadyStarted));
    QTRY_COMPARE_WITH_TIMEOUT(m_results.size(), 1, 15000);
    QCOMPARE(m_results.first().type(), int(Error::Cancelled));
    // Each login starts afresh: the next one runs to its own end.
    startLogin({await(2), send(42)});
    // The list is not cleared in between, so the second login's result is the second entry.
    QTRY_COMPARE_WITH_TIMEOUT(m_results.size(), 2, 15000);
    QCOMPARE(m_results.last().type(), int(Error::NoError));
}

void LoginTest::wizardThatDoesNotStart()
{
    qputenv("MIVRA_DEV_SETUP_HELPER",
            QFile::encodeName(m_dir.filePath(QStringLiteral("missing-wizard"))));
    startLogin({});
    QTRY_COMPARE_WITH_TIMEOUT(m_results.size(), 1, 15000);
    // A wizard that cannot be started takes the crash path: start() itself succeeds, the prompt is
    // shown once, and quitting it cancels the login.
    QCOMPARE(m_results.first().type(), int(Error::Cancelled));
    QCOMPARE(m_prompt->crashes, 1);
}

void LoginTest::strangersGetNothingChildIsServed()
{
    // The wizard itself stays silent until the test lets it go on; then its
    // child connects and ends the login.
    const QString gate = m_dir.filePath(QStringLiteral("gate%1").arg(m_scripts + 1));
    // The gate's number is m_scripts + 1 because startLogin() counts up only afterwards. The long
    // sleep at the end keeps the wizard process alive while its child talks to the login.
    startLogin({step("waitfile", gate),
                step("child", QJsonArray{await(2), send(99)}),
                step("sleep", 5000)});
    QTRY_VERIFY_WITH_TIMEOUT(m_login->port() != 0, 10000);

    // This socket belongs to the test process, which the login did not start. Connecting succeeds,
    // since the port is open; the login must then close the connection without sending a byte.
    QTcpSocket stranger;
    stranger.connectToHost(QHostAddress::LocalHost, m_login->port());
    QVERIFY(stranger.waitForConnected(5000));
    QTRY_COMPARE_WITH_TIMEOUT(stranger.state(), QAbstractSocket::UnconnectedState, 5000);
    QCOMPARE(stranger.readAll(), QByteArray());

    // A second fake wizard that this login did not start: its 42 would end
    // the login with success; it waits for message 1 in vain.
    const QString rogue = m_dir.filePath(QStringLiteral("rogue%1").arg(m_scripts));
    QVERIFY(useScript(rogue, {send(42), await(1)}));
    QProcess other;
    // Started by the test with the right port as its argument, so knowing the port is not enough
    // to be served: the process has to descend from the login's own wizard.
    other.start(TestPaths::fromEnvironment("FAKE_WIZARD"), {QString::number(m_login->port())});
    QVERIFY(other.waitForFinished(15000));
    QCOMPARE(other.exitCode(), 4); // connected, then closed without a frame
    QVERIFY(readRecord(rogue + QStringLiteral(".record")).isEmpty());
    // Delivers whatever is still queued for this thread, so that a result caused by the rogue's 42
    // would be in the list before it is checked.
    QCoreApplication::processEvents();
    QVERIFY(m_results.isEmpty());
    QVERIFY(m_login->isRunning());

    // Creating the file is the signal; nothing needs to be written to it.
    QFile go(gate);
    QVERIFY(go.open(QIODevice::WriteOnly));
    QTRY_COMPARE_WITH_TIMEOUT(m_results.size(), 1, 15000);
    QCOMPARE(m_results.first().type(), int(Error::Cancelled));
    // The child keeps its own record. It must hold at least the settings frame and the
    // configuration, the same as a wizard started directly.
    const QList<Frame> child = recorded(QStringLiteral(".child"));
    QVERIFY(child.size() >= 2);
    QCOMPARE(child.first().type, 1);
}

void LoginTest::anotherStartReachesTheWizard()
{
    // The process-wide login, as another start of the program reaches it.
    const std::shared_ptr<login> shared = login::instance();
    // The shared login is not the one init() made, so it has to be given the prompt here.
    shared->setPrompt(m_prompt);
    QVERIFY(!login::is_active());
    login::notify_wizard(); // no login: nothing to reach
    // Done by hand because startLogin() always uses m_login; counting up as it does keeps
    // recorded() pointing at this script.
    const QString base = m_dir.filePath(QStringLiteral("wizard%1").arg(++m_scripts));
    QCOMPARE(startScripted(*shared, base, {await(2), await(555), send(99)}, true, &m_results)
                 .type(),
             int(Error::NoError));
    QVERIFY(login::is_active());
    // Until the wizard has connected there is nobody to tell.
    QTRY_VERIFY_WITH_TIMEOUT((login::notify_wizard(), !m_results.isEmpty()), 15000);
    QCOMPARE(m_results.first().type(), int(Error::Cancelled));
    QVERIFY(!login::is_active());
    const QList<Frame> frames = recorded();
    // A lower bound, because the wait above notifies again on every poll and the wizard may have
    // recorded several 555 frames.
    QVERIFY(frames.size() >= 3);
    QCOMPARE(frames.at(2).type, 555);
    QCOMPARE(frames.at(2).raw, QByteArray("{}"));
    // The shared login outlives this function and would otherwise hold on to its prompt.
    shared->setPrompt(nullptr);
}

void LoginTest::exclusionTable()
{
    // Set with backslashes on purpose: entry 0 must come out with forward slashes, as C:/Windows.
    qputenv("WINDIR", "C:\\Windows");
    qunsetenv("ProgramFiles(x86)");
    // All entries are filed under the key -1; the two equal sizes below show that no other key is
    // used. QMultiHash returns one key's values latest insertion first, so the positions checked
    // here depend on the order in which the table is filled.
    const QList<DefaultExclude> table = default_excludes().values(-1);
    QCOMPARE(table.size(), 23);
    QCOMPARE(default_excludes().size(), 23);
    QCOMPARE(table.at(0), QStringLiteral("C:/Windows"));
    // An empty entry keeps its place and counts towards the 23, so the entries after it do not
    // move up.
    QCOMPARE(table.at(1), QString());
    QCOMPARE(table.at(7), QStringLiteral("*/iPhoto Library/Previews*"));
    QCOMPARE(table.at(22), QStringLiteral("*/ThumbJPGSegment.data"));
}

void LoginTest::backupFoldersInOrder()
{
    QList<DefaultFolder> handed;
    int excludes = 0;
    SetupHooks hooks;
    // Stands in for the backup set-up: it keeps what it was handed for the checks below and
    // reports a failure, to show that the error's type travels back through the step's callback.
    hooks.backupSetup = [&](const QString &,
                            const QString &databaseFolder,
                            const QList<DefaultFolder> &folders,
                            const QMultiHash<int, DefaultExclude> &table,
                            std::function<void(Error)> done) {
        QVERIFY(databaseFolder.endsWith(QLatin1String("/db")));
        handed = folders;
        excludes = table.size();
        done(Error(Error::AlreadyExists, QStringLiteral("Unable to remove existing database x")));
    };
    set_setup_hooks(hooks);
    QList<Error> answers;
    const QJsonArray folders{QJsonObject{{QStringLiteral("name"), QStringLiteral("Docs")},
                                         {QStringLiteral("path"),
                                          QStringLiteral("C:\\Users\\a\\Docs")}},
                             QJsonObject{{QStringLiteral("name"), QStringLiteral("Pics")},
                                         {QStringLiteral("path"), QStringLiteral("/home/a/Pics")}},
                             QStringLiteral("not an object")};
    // Called without a login or wizard. The answer is checked right after the call, which works
    // because the hook calls done before it returns.
    setupsteps::backupFolders({{QStringLiteral("folders"), folders}},
                              [&](Error e) { answers << e; });
    QCOMPARE(answers.size(), 1);
    QCOMPARE(answers.first().type(), int(Error::AlreadyExists));
    // The string among the folders is not skipped: it becomes a third entry with an empty path. So
    // kind, which counts 0, 1, 2, still matches the position in the request.
    QCOMPARE(handed.size(), 3);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(handed.at(i).kind, i);
    QCOMPARE(handed.at(0).path, QStringLiteral("C:/Users/a/Docs"));
    QCOMPARE(handed.at(1).name, QStringLiteral("Pics"));
    QCOMPARE(handed.at(2).path, QString());
    QCOMPARE(excludes, 23);
    set_setup_hooks({});
}

void LoginTest::syncFolder_data()
{
    QTest::addColumn<bool>("writable");
    // The values are octal, as in a shell: 022 takes write permission from group and others, 002
    // from others only.
    QTest::addColumn<int>("umask");
    QTest::newRow("written, umask 022") << true << 022;
    QTest::newRow("written, umask 002") << true << 002;
    QTest::newRow("state file not writable") << false << 022;
}

// The sync folder's set-up step: the settings and the state file written,
// every file it creates readable by the user only whatever the umask, and
// the navigation-pane entry only logged (nothing in "Classes/CLSID.conf").
void LoginTest::syncFolder()
{
    QFETCH(bool, writable);
    QFETCH(int, umask);
    SetupHooks hooks;
    QString remote;
    // Notes the remote folder and then runs the real set-up, so both the request and its effects
    // on disk can be checked.
    hooks.syncSetup = [&](const SyncRequest &request) {
        remote = request.remote;
        return setUpSyncFolder(request);
    };
    set_setup_hooks(hooks);
    MWSettings *settings = MWSettings::instance();
    // Each setting starts with a value that success must change, so the failing row can tell that
    // nothing was touched.
    settings->setSyncSetup(false);
    settings->setSyncEnabled(false);
    settings->setSyncLocalLocation(QStringLiteral("/before"));
    // The signed-in user is alice, while the request below claims to be mallory. The remote folder
    // and the state file must both follow alice, which shows that the request's own user name and
    // remote are not used.
    clientstate::instance()->setUsername(QStringLiteral("alice"));
    // The umask is written as three octal digits, so the two successful rows use different
    // folders, sync-ok-022 and sync-ok-002, and neither finds the other's state file.
    const QString local = m_dir.filePath(writable ? QStringLiteral("sync-ok-%1").arg(umask, 3, 8, QLatin1Char('0'))
                                                  : QStringLiteral("sync-ro"));
    QVERIFY(QDir().mkpath(local));
    // A folder that is not empty in the state file's place: it cannot be
    // cleared or written, whoever runs the test.
    if (!writable)
        QVERIFY(QDir().mkpath(MSync::syncStateFilePath(local) + QStringLiteral("/x")));
    const QString entryKey = QStringLiteral("HKEY_CURRENT_USER\\Software\\Classes\\CLSID\\")
                             + WhiteLabel::instance()->shellFolderClsid().toString().toUpper()
                             + QStringLiteral("\\Instance\\InitPropertyBag");
    const QString entryFile = Registry::filePath(entryKey);
    QVERIFY(!entryFile.isEmpty());
    // An entry left from an earlier run would make the later check for its absence fail.
    QFile::remove(entryFile);
    // Taken after the preparations and just before the step, so the difference later holds only
    // files the step itself created; files that were already there are not judged.
    const QSet<QString> filesBefore = filesBelow({QDir::homePath(), m_dir.path()});
    // The umask belongs to the whole process. It is changed for this one call and restored before
    // the first check, since a failing check leaves the function at once.
    const mode_t umaskBefore = ::umask(mode_t(umask));
    TestSupport::LogCapture log;

    const Error result =
        setupsteps::syncFolder({{QStringLiteral("local"), local},
                                {QStringLiteral("remote"), QStringLiteral("/mallory/x")},
                                {QStringLiteral("username"), QStringLiteral("mallory")}});
    ::umask(umaskBefore);
    QCOMPARE(remote, QStringLiteral("/alice/Mivra/Sync"));
    if (writable) {
        QCOMPARE(result.type(), int(Error::NoError));
        QVERIFY(settings->isSyncSetup());
        QVERIFY(settings->isSyncEnabled());
        QCOMPARE(settings->syncLocalLocation(), local);
        QFile state(MSync::syncStateFilePath(local));
        QVERIFY(state.open(QIODevice::ReadOnly));
        QCOMPARE(QJsonDocument::fromJson(state.readAll())
                     .object()
                     .value(QStringLiteral("username"))
                     .toString(),
                 QStringLiteral("alice"));
        QVERIFY(!QFileInfo::exists(entryFile));
        // The folder can still be looked up by its class id, although no entry file was written.
        QCOMPARE(shellutil::recorded_shell_folder(WhiteLabel::instance()->shellFolderClsid()),
                 local);
        QCOMPARE(log.matching(QStringLiteral("quick access")), QStringList());
        QCOMPARE(log.matching(QStringLiteral("recorded as file-manager item")).size(), 1);
        // Every file the step made, the settings, the database and the state
        // file among them: this user's only.
        const QSet<QString> made = filesBelow({QDir::homePath(), m_dir.path()}) - filesBefore;
        // Makes sure the loop has something to look at; with an empty set it would pass without
        // checking a file.
        QVERIFY(made.contains(MSync::syncStateFilePath(local)));
        for (const QString &path : made) {
            struct stat info;
            QVERIFY(::lstat(QFile::encodeName(path).constData(), &info) == 0);
            // The mask 077 covers all permissions of group and others: 0600 & 077 is 0 and passes,
            // while 0644 & 077 is 044 and fails with the path and mode in the message.
            QVERIFY2((info.st_mode & 077) == 0,
                     qPrintable(QStringLiteral("%1 %2").arg(path).arg(info.st_mode & 0777, 0, 8)));
        }
    } else {
        QCOMPARE(result.message(), QStringLiteral("Unable to clear old syncstate file"));
        QCOMPARE(result.type(), int(Error::AlreadyExists));
        // The failure leaves all three settings as they were before the step, so a folder whose
        // state file could not be cleared is not recorded as set up.
        QVERIFY(!settings->isSyncSetup());
        QVERIFY(!settings->isSyncEnabled());
        QCOMPARE(settings->syncLocalLocation(), QStringLiteral("/before"));
    }
    // The hook writes to the local variable remote, so it must not stay installed after this
    // function.
    set_setup_hooks({});
}

QTEST_GUILESS_MAIN(LoginTest)
#include "tst_login.moc"
