// The application reset: first the sign-out at the test service's identity
// provider, then the script; and the script with a stand-in program as a
// child process, from a home whose path holds blanks, quotes and a command
// substitution: it ends that process and no other of the same name, deletes
// the whole "db" folder and the settings file, and starts the program again.
#include "app/reset.h"
#include "auth/mauth.h"
#include "auth/networkthread.h"
#include "auth/token.h"
#include "foundation/settings/mwsettings.h"
#include "foundation/whitelabel.h"
#include "mftp/tlsconfig.h"
#include "support/identityprovider.h"
#include "support/scriptednetwork.h"
#include "support/testservice.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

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

QStringList lines(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

class TestReset : public QObject
{
    Q_OBJECT

private slots:
    void signsOutBeforeTheScript();
    void scriptOnlyInAPrivateFolder_data();
    void scriptOnlyInAPrivateFolder();
    void scriptEndsOnlyTheProgramAndStartsItAfresh();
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

void TestReset::scriptEndsOnlyTheProgramAndStartsItAfresh()
{
    const QString program = QStringLiteral(RESET_TARGET);
    QTemporaryDir base(QDir::currentPath() + QStringLiteral("/reset-XXXXXX"));
    QVERIFY(base.isValid());
    // Nothing of this name may ever be run or created.
    const QString home = base.path() + QStringLiteral("/home of 'ann' \"b\" $(touch x) `touch y`");
    for (const char *sub : {".config", ".local/share", ".local/state", ".cache", "run"})
        QVERIFY(QDir().mkpath(home + QLatin1Char('/') + QLatin1String(sub)));
    QFile::setPermissions(home + QStringLiteral("/run"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString record = base.path() + QStringLiteral("/record");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("XDG_STATE_HOME"), home + QStringLiteral("/.local/state"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/run"));
    env.insert(QStringLiteral("RESET_RECORD"), record);
    // The tests' guard against a reset that would end them.
    env.remove(QStringLiteral("MIVRA_DEV_RESET_SCRIPT"));
    // The restarted instance reports to ASan's log, not to a closed console.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));

    // Where the stand-in keeps its data and settings.
    QProcess paths;
    paths.setProcessEnvironment(env);
    paths.start(program, {QStringLiteral("--paths")});
    QVERIFY(paths.waitForFinished(kWaitMs));
    const QStringList where =
        QString::fromUtf8(paths.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(where.size(), 2);
    const QString dataDir = where.at(0);
    const QString settingsFile = where.at(1);
    QVERIFY(dataDir.startsWith(home));
    QVERIFY(settingsFile.startsWith(home));

    // The account's databases, the log and the settings.
    QVERIFY(QDir().mkpath(dataDir + QStringLiteral("/db")));
    QVERIFY(QDir().mkpath(dataDir + QStringLiteral("/log")));
    for (const char *name : {"db/main.db", "db/mm.db", "db/tokens.db", "log/mivra.log"}) {
        QFile file(dataDir + QLatin1Char('/') + QLatin1String(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("data");
    }
    {
        QFile settings(settingsFile);
        QVERIFY(settings.open(QIODevice::WriteOnly));
        settings.write("[setup]\ncompleted=true\n");
    }

    // A process of the same name, not this program's: it survives.
    const QString decoyDir = base.path() + QStringLiteral("/decoy");
    QVERIFY(QDir().mkpath(decoyDir));
    const QString decoy = decoyDir + QLatin1Char('/') + QFileInfo(program).fileName();
    QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), decoy));
    QProcess decoyProcess;
    decoyProcess.start(decoy, {QStringLiteral("600")});
    QVERIFY(decoyProcess.waitForStarted(kWaitMs));

    QProcess first;
    first.setProcessEnvironment(env);
    first.setWorkingDirectory(base.path());
    first.start(program, {QStringLiteral("--reset")});
    QVERIFY(first.waitForStarted(kWaitMs));
    const qint64 firstPid = first.processId();

    // The old instance is ended (by TERM), a new one runs.
    QVERIFY(first.waitForFinished(kWaitMs));
    QCOMPARE(first.exitStatus(), QProcess::CrashExit);
    QCOMPARE(first.exitCode(), int(SIGTERM));
    QTRY_COMPARE_WITH_TIMEOUT(lines(record).size(), 2, kWaitMs);
    QCOMPARE(lines(record).at(0), QStringLiteral("started %1").arg(firstPid));
    const qint64 secondPid = lines(record).at(1).section(' ', 1).toLongLong();
    QVERIFY(secondPid != firstPid);
    QVERIFY(isRunning(secondPid));
    QCOMPARE(exeOf(secondPid), QFileInfo(program).canonicalFilePath());

    // The whole "db" folder and the settings went; the log stays.
    QVERIFY(!QFileInfo::exists(dataDir + QStringLiteral("/db")));
    QVERIFY(!QFileInfo::exists(settingsFile));
    QVERIFY(QFileInfo::exists(dataDir + QStringLiteral("/log/mivra.log")));

    QCOMPARE(decoyProcess.state(), QProcess::Running);
    decoyProcess.kill();
    decoyProcess.waitForFinished(kWaitMs);

    // Nothing of the home's name ran.
    for (const QString &dir : {base.path(), home, QDir::currentPath(), QDir::rootPath()}) {
        QVERIFY2(!QFileInfo::exists(dir + QStringLiteral("/x")), qPrintable(dir));
        QVERIFY2(!QFileInfo::exists(dir + QStringLiteral("/y")), qPrintable(dir));
    }

    ::kill(static_cast<pid_t>(secondPid), SIGTERM);
    QTRY_VERIFY_WITH_TIMEOUT(!isRunning(secondPid), kWaitMs);
}

QTEST_MAIN(TestReset)
#include "tst_reset.moc"
