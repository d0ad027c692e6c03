// The application reset: first the sign-out at the test service's identity
// provider, then the script; and the whole reset with the program as a child
// process, started by the dialog of a deleted device, from a home whose path
// holds blanks, quotes and command substitutions: the program signs out, the
// script ends that process and no other of the same name, deletes the whole
// "db" folder and the settings file, and starts the program again.
#include "app/reset.h"
#include "auth/mauth.h"
#include "auth/networkthread.h"
#include "auth/token.h"
#include "foundation/settings/mwsettings.h"
#include "foundation/whitelabel.h"
#include "mftp/net/tlsconfig.h"
#include "programrun.h"
#include "support/identityprovider.h"
#include "support/scriptednetwork.h"
#include "support/testservice.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {

constexpr int kWaitMs = 60000;

bool isRunning(qint64 pid)
{
    return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) == 0
           && QFileInfo::exists(QStringLiteral("/proc/%1/exe").arg(pid));
}

QString exeOf(qint64 pid)
{
    return QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
}

using ProgramTest::Home;
using ProgramTest::Run;

// The process holding the single-instance lock of the program in this home,
// 0 when none runs.
qint64 instancePid(const Home &home)
{
    QDirIterator locks(home.path(),
                       {QStringLiteral("*.lock")},
                       QDir::Files | QDir::Hidden,
                       QDirIterator::Subdirectories);
    while (locks.hasNext()) {
        qint64 pid = 0;
        QString host;
        QString application;
        if (QLockFile(locks.next()).getLockInfo(&pid, &host, &application) && isRunning(pid))
            return pid;
    }
    return 0;
}

} // namespace

class TestReset : public QObject
{
    Q_OBJECT

private slots:
    void signsOutBeforeTheScript();
    void scriptOnlyInAPrivateFolder_data();
    void scriptOnlyInAPrivateFolder();
    void deletedDeviceResetsTheProgram_data();
    void deletedDeviceResetsTheProgram();
};

void TestReset::signsOutBeforeTheScript()
{
    qRegisterMetaType<std::shared_ptr<mauth::token>>("std::shared_ptr<mauth::token>");
    qRegisterMetaType<std::shared_ptr<mauth::error>>("std::shared_ptr<mauth::error>");
    TestSupport::TestService service;
    QVERIFY(service.start());
    QVERIFY(TLSConfig(service.authority().certificatePem()).isValid());
    qputenv("MIVRA_DEV_PORT", QByteArray::number(service.port()));
    TestSupport::IdentityProvider provider(service);
    provider.addClient(QStringLiteral("desktop"),
                       QString(),
                       {QStringLiteral("http://localhost/callback")});
    provider.addUser(QStringLiteral("alice"), QStringLiteral("secret"));
    provider.setSignedInUser(QStringLiteral("alice"));

    mauth::mauthconfig config(QByteArrayLiteral("Test agent"),
                              QStringLiteral("https://") + service.hostAndPort(),
                              false);
    config.device_name = QStringLiteral("dev1");
    config.customer_group = QStringLiteral("QUELMO");

    // A signed-in account, as a sign-in leaves it in the key store.
    std::shared_ptr<mauth::token> signedIn;
    {
        mauth::networkthread signIn(config);
        signIn.init();
        QSignalSpy ready(&signIn, &mauth::networkthread::token_ready);
        signIn.setup_from_mfstoken(QStringLiteral("alice"),
                                   QStringLiteral("secret"),
                                   provider.clientConfig(QStringLiteral("desktop"), 4711));
        QVERIFY(ready.wait(kWaitMs));
        signedIn = ready.first().at(0).value<std::shared_ptr<mauth::token>>();
    }
    QVERIFY(signedIn && signedIn->valid());
    QVERIFY(provider.isRefreshTokenActive(signedIn->refresh_token));
    auto keys = std::make_shared<TestSupport::MemoryKeyStore>();
    keys->write(QStringLiteral("mauth.token"), signedIn->to_json());
    mauth::setup([keys](const QString &key) { return keys->read(key); },
                 [keys](const QString &key, const QByteArray &value) { keys->write(key, value); },
                 [] { return std::make_shared<mauth::credentials>(); },
                 config);
    mauth::initialize_async();
    service.clearRequests();

    // The script waits for the sign-out.
    int scripts = 0;
    resetMivraEvent::doReset([&scripts] { ++scripts; });
    QCOMPARE(scripts, 0);
    QTRY_COMPARE_WITH_TIMEOUT(scripts, 1, kWaitMs);
    QVERIFY(!provider.isRefreshTokenActive(signedIn->refresh_token));
    bool sent = false;
    for (const TestSupport::RecordedRequest &request : service.requests())
        sent = sent || request.path.endsWith("/protocol/openid-connect/logout");
    QVERIFY(sent);
    QTest::qWait(20);
    QCOMPARE(scripts, 1);
    mauth::shutdown();
}

void TestReset::scriptOnlyInAPrivateFolder_data()
{
    QTest::addColumn<bool>("othersMayWrite");
    QTest::addColumn<bool>("written");
    QTest::newRow("private folder") << false << true;
    QTest::newRow("folder others may write to") << true << false;
}

void TestReset::scriptOnlyInAPrivateFolder()
{
    // The script is later run by its path: it is never written where someone
    // else could replace it.
    QFETCH(bool, othersMayWrite);
    QFETCH(bool, written);
    QTemporaryDir base;
    QVERIFY(base.isValid());
    const QString cache = base.path() + QStringLiteral("/cache");
    const QString parent = cache + QLatin1Char('/') + WhiteLabel::instance()->tempDirName();
    QVERIFY(QDir().mkpath(parent));
    QFile::Permissions mode = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    if (othersMayWrite)
        mode |= QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    QVERIFY(QFile::setPermissions(parent, mode));
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    const QByteArray cacheHome = qgetenv("XDG_CACHE_HOME");
    qunsetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_CACHE_HOME", cache.toUtf8());
    // Written, never started: this test must keep running.
    qputenv("MIVRA_DEV_RESET_SCRIPT", "off");
    const QString folder = temp_dir();
    run_reset_script();
    qputenv("XDG_RUNTIME_DIR", runtime);
    qputenv("XDG_CACHE_HOME", cacheHome);

    QCOMPARE(folder, parent + QStringLiteral("/tmp"));
    QCOMPARE(QFileInfo::exists(folder + QStringLiteral("/unlink.sh")), written);
}

void TestReset::deletedDeviceResetsTheProgram_data()
{
    QTest::addColumn<bool>("handedOff");
    QTest::newRow("the script starts the program again") << false;
    // tools/run's way: its test service lives as long as its own run of
    // the program, so the script hands the new start back and starts none.
    QTest::newRow("the script hands the new start back") << true;
}

void TestReset::deletedDeviceResetsTheProgram()
{
    QFETCH(bool, handedOff);
    const QString program = QString::fromLocal8Bit(qgetenv("MIVRA_PROGRAM"));
    QVERIFY2(QFileInfo(program).isExecutable(), "MIVRA_PROGRAM names the program");
    TestSupport::TestService service;
    QVERIFY(service.start());
    TestSupport::IdentityProvider provider(service);

    // Nothing of this name may ever be run or created. (Short enough for the
    // single-instance socket below it.)
    QTemporaryDir base(QDir::tempPath() + QStringLiteral("/reset-XXXXXX"));
    QVERIFY(base.isValid());
    Home home(base.path() + QStringLiteral("/home 'ann' \"b\" $(touch x) `touch y`-XXXXXX"));
    QVERIFY(QFileInfo(home.path()).isDir());
    home.useService(service);
    // The tests' guard against a reset that would end them is off here.
    home.setVariable(QStringLiteral("MIVRA_DEV_RESET_SCRIPT"), QString());
    const QString handoff = base.path() + QStringLiteral("/handoff");
    if (handedOff)
        home.setVariable(QStringLiteral("MIVRA_DEV_RESET_HANDOFF"), handoff);
    // The dialog of the deleted device is answered as a user would.
    home.setVariable(QStringLiteral("MIVRA_DEV_DEVICE_DELETED_ANSWER"), QStringLiteral("Reset"));
    // Signed in and set up as the device "box".
    QVERIFY(ProgramTest::runAutosetup(home, provider));
    const QString email = ProgramTest::setupEmail();
    const QString db = home.appDataDir() + QStringLiteral("/db");
    QVERIFY(QFileInfo(db).isDir());
    {
        QFile marker(db + QStringLiteral("/of-the-last-account"));
        QVERIFY(marker.open(QIODevice::WriteOnly));
    }
    QVERIFY(provider.signedOutUsers().isEmpty());
    // The account no longer lists this computer.
    TestSupport::RemoteTree::Account account;
    account.username = email;
    account.devices = QStringList{QStringLiteral("laptop")};
    service.tree().setAccount(email, account);

    // A process of the same name, not this program's: it survives.
    const QString decoyDir = base.path() + QStringLiteral("/decoy");
    QVERIFY(QDir().mkpath(decoyDir));
    const QString decoy = decoyDir + QLatin1Char('/') + QFileInfo(program).fileName();
    QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), decoy));
    QProcess decoyProcess;
    decoyProcess.start(decoy, {QStringLiteral("600")});
    QVERIFY(decoyProcess.waitForStarted(kWaitMs));

    qint64 secondPid = 0;
    const auto endSecond = qScopeGuard([&secondPid] {
        if (isRunning(secondPid))
            ::kill(static_cast<pid_t>(secondPid), SIGKILL);
    });
    Run first(home);
    QVERIFY(first.process().waitForStarted(kWaitMs));
    const qint64 firstPid = first.process().processId();

    // Reset in the dialog: signed out, then ended in order by the script.
    QVERIFY(first.finish());
    QCOMPARE(first.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(first.process().exitCode(), 0);
    QCOMPARE(provider.signedOutUsers(), QStringList{email});
    const QByteArray log = home.log();
    QCOMPARE(log.count("Starting reset after everything closed"), 1);
    QVERIFY(log.indexOf("Starting reset after everything closed")
            < log.indexOf("External close intercepted. Starting normal shutdown"));
    QVERIFY(log.contains("Shutdown completed in "));

    if (handedOff) {
        // The data went, and no copy of the program was started.
        QVERIFY(QTest::qWaitFor(
            [&] {
                QFile file(handoff);
                return file.open(QIODevice::ReadOnly) && file.readAll() == "done\n";
            },
            kWaitMs));
        QCOMPARE(instancePid(home), qint64(0));
    } else {
        // A new instance runs, of the program. Its first lock seen is kept:
        // a lock file of its settings comes and goes while it starts, so a
        // second look may find none for a moment.
        QVERIFY(QTest::qWaitFor([&] { return (secondPid = instancePid(home)) > 0; }, kWaitMs));
        QVERIFY(secondPid != firstPid);
        QCOMPARE(exeOf(secondPid), QFileInfo(program).canonicalFilePath());
    }

    // The whole "db" folder and the settings went; the log stays.
    QVERIFY(!QFileInfo::exists(db + QStringLiteral("/of-the-last-account")));
    QVERIFY(!QFileInfo::exists(db + QStringLiteral("/mm.db")));
    QVERIFY(QFileInfo::exists(home.logFile()));
    {
        QSettings settings(home.settingsFile(), QSettings::IniFormat);
        QVERIFY(!settings.contains(QStringLiteral("security/customerapikey")));
    }

    QCOMPARE(decoyProcess.state(), QProcess::Running);
    decoyProcess.kill();
    decoyProcess.waitForFinished(kWaitMs);

    // Nothing of the home's name ran.
    QDirIterator made(base.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (made.hasNext()) {
        const QString name = QFileInfo(made.next()).fileName();
        QVERIFY2(name != QLatin1String("x") && name != QLatin1String("y"), qPrintable(name));
    }
    // (The reset's folders lie in the home; the script ends in "/".)
    for (const QString &dir : {QDir::currentPath(), QDir::rootPath()}) {
        QVERIFY2(!QFileInfo::exists(dir + QStringLiteral("/x")), qPrintable(dir));
        QVERIFY2(!QFileInfo::exists(dir + QStringLiteral("/y")), qPrintable(dir));
    }

    if (!handedOff) {
        ::kill(static_cast<pid_t>(secondPid), SIGTERM);
        QTRY_VERIFY_WITH_TIMEOUT(!isRunning(secondPid), kWaitMs);
    }
}

QTEST_MAIN(TestReset)
#include "tst_reset.moc"
