// The program as a whole, started as a child process with a home and XDG
// folders of its own, on the offscreen platform: who may run, forwarding to
// the running instance, the folders and clean-up of a start, crash files and
// the ways to end it: the close request and the session end; and a restart
// after a sign-in, which sends the stored token.
#include "programrun.h"
#include "support/identityprovider.h"
#include "support/testservice.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <csignal>
#include <memory>

namespace {

constexpr int kWaitMs = 60000;
// Qt's words for a QThread destroyed while it runs (which aborts).
const char kDestroyedRunning[] = "Destroyed while thread is still running";

using ProgramTest::Home;
using ProgramTest::Run;

bool isStarted(const Home &home)
{
    return home.log().contains("Starting Quelmo Cloud");
}

// The milliseconds of the one "Shutdown completed in" line, -1 without one.
int shutdownMs(const QByteArray &log)
{
    const QRegularExpression pattern(QStringLiteral("Shutdown completed in (\\d+)ms"));
    QRegularExpressionMatchIterator it = pattern.globalMatch(QString::fromUtf8(log));
    if (!it.hasNext())
        return -1;
    const int ms = it.next().captured(1).toInt();
    return it.hasNext() ? -1 : ms;
}

void makeFile(const QString &path, qint64 size)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Sparse: the size counts, the disk is not filled.
    QVERIFY(file.resize(size));
}

} // namespace

class TestProgram : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void markerStopsEveryStart_data();
    void markerStopsEveryStart();
    void firstStartCreatesFoldersAndLogsAndEndsOnSigterm();
    void secondStartIsForwarded();
    void secondStartWithTwoArgumentsIsRefused_data();
    void secondStartWithTwoArgumentsIsRefused();
    void otherArgumentsStartNormally_data();
    void otherArgumentsStartNormally();
    void startCleansUpTheDataFolder();
    void languageWithoutCatalogueFallsBackToEnglish();
    void sigsegvLeavesACrashFile();
    void endBeforeSetup_data();
    void endBeforeSetup();
    void restartSendsTheStoredToken();
};

void TestProgram::initTestCase()
{
    QVERIFY2(QFileInfo(QString::fromLocal8Bit(qgetenv("MIVRA_PROGRAM"))).isExecutable(),
             "MIVRA_PROGRAM names the program");
}

void TestProgram::markerStopsEveryStart_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("none") << QStringList();
    QTest::newRow("autosetup") << QStringList{QStringLiteral("--autosetup"),
                                              QStringLiteral("e30=")};
}

void TestProgram::markerStopsEveryStart()
{
    QFETCH(QStringList, arguments);
    Home home;
    makeFile(home.markerFile(), 0);

    Run run(home, arguments);
    QVERIFY(run.finish());
    QCOMPARE(run.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(run.process().exitCode(), 0);
    QVERIFY(!QFileInfo::exists(home.appDataDir()));
    QVERIFY(!QFileInfo::exists(home.localAppDataDir()));
}

void TestProgram::firstStartCreatesFoldersAndLogsAndEndsOnSigterm()
{
    Home home;
    Run run(home);
    QTRY_VERIFY_WITH_TIMEOUT(isStarted(home), kWaitMs);
    // The update check is the last start step: on a loaded machine the log reaches it well
    // after the start line.
    QTRY_VERIFY_WITH_TIMEOUT(home.log().contains("checking update channel "), kWaitMs);

    QVERIFY(QFileInfo(home.appDataDir() + QStringLiteral("/db")).isDir());
    QVERIFY(QFileInfo(home.appDataDir() + QStringLiteral("/log")).isDir());
    const QByteArray log = home.log();
    for (const char *line : {"Logging to ",
                             "Locale set to ",
                             "Running on ",
                             "Current date & time ",
                             "Set language to [",
                             "checking update channel "}) {
        QVERIFY2(log.contains(line), line);
    }
    // The first start had no data folder: said in the log file, which
    // opened after it, and not on the terminal.
    QVERIFY(log.contains("No app dir"));
    QVERIFY(!run.standardError().contains("No app dir"));

    run.signal(SIGTERM);
    QVERIFY(run.finish());
    QCOMPARE(run.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(run.process().exitCode(), 0);
    QVERIFY(home.log().contains("External close intercepted. Starting normal shutdown"));
    QVERIFY(home.log().contains("Shutdown completed in "));
}

void TestProgram::secondStartIsForwarded()
{
    Home home;
    Run first(home);
    QTRY_VERIFY_WITH_TIMEOUT(isStarted(home), kWaitMs);

    Run second(home);
    QVERIFY(second.finish());
    QCOMPARE(second.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.process().exitCode(), 0);
    QVERIFY(second.standardError().contains(
        "Warning : Cannot launch already existing application. Asking to raise running "
        "application's window\n"));
    QTRY_VERIFY_WITH_TIMEOUT(home.log().contains("Message from other: Show yourself!"), kWaitMs);

    // The running instance goes on and still ends cleanly.
    first.signal(SIGINT);
    QVERIFY(first.finish());
    QCOMPARE(first.process().exitCode(), 0);
}

void TestProgram::secondStartWithTwoArgumentsIsRefused_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("autosetup") << QStringList{QStringLiteral("--autosetup"),
                                              QStringLiteral("e30=")};
    QTest::newRow("any two") << QStringList{QStringLiteral("a"), QStringLiteral("b")};
}

void TestProgram::secondStartWithTwoArgumentsIsRefused()
{
    QFETCH(QStringList, arguments);
    Home home;
    Run first(home);
    QTRY_VERIFY_WITH_TIMEOUT(isStarted(home), kWaitMs);

    Run second(home, arguments);
    QVERIFY(second.finish());
    QCOMPARE(second.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.process().exitCode(), 35);
    QVERIFY(!second.standardError().contains("Warning : Cannot launch"));

    // Nothing was sent: a forwarded start afterwards is the only message.
    Run third(home);
    QVERIFY(third.finish());
    QCOMPARE(third.process().exitCode(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(home.log().contains("Message from other: "), kWaitMs);
    QCOMPARE(home.log().count("Message from other: "), 1);

    first.signal(SIGTERM);
    QVERIFY(first.finish());
    QCOMPARE(first.process().exitCode(), 0);
}

void TestProgram::otherArgumentsStartNormally_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("--AUTOSETUP") << QStringList{QStringLiteral("--AUTOSETUP"),
                                                QStringLiteral("e30=")};
    QTest::newRow("one") << QStringList{QStringLiteral("--autosetup")};
    QTest::newRow("three") << QStringList{QStringLiteral("--autosetup"),
                                          QStringLiteral("e30="),
                                          QStringLiteral("x")};
}

void TestProgram::otherArgumentsStartNormally()
{
    QFETCH(QStringList, arguments);
    Home home;
    Run run(home, arguments);
    QTRY_VERIFY_WITH_TIMEOUT(isStarted(home), kWaitMs);
    run.signal(SIGTERM);
    QVERIFY(run.finish());
    QCOMPARE(run.process().exitCode(), 0);
}

void TestProgram::startCleansUpTheDataFolder()
{
    Home home;
    const QString db = home.appDataDir() + QStringLiteral("/db/");
    const QString log = home.appDataDir() + QStringLiteral("/log/");
    for (const char *name : {"dl.db", "um.db", "mm.db", "dlsq.db"})
        makeFile(db + QLatin1String(name), 100);
    // Six crash files of 100,000,000 bytes: the newest five fit under the
    // 500,000,000-byte limit. A file without a time counts as the oldest.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    QStringList dumps;
    for (int age = 0; age < 6; ++age) {
        dumps << log + QStringLiteral("minidump_%1.dmp").arg(now - 1000 * age);
        makeFile(dumps.last(), 100000000);
    }
    makeFile(log + QStringLiteral("minidump_unknown.dmp"), 10);

    Run run(home);
    QTRY_VERIFY_WITH_TIMEOUT(isStarted(home), kWaitMs);

    QVERIFY(!QFileInfo::exists(db + QStringLiteral("dl.db")));
    QVERIFY(!QFileInfo::exists(db + QStringLiteral("um.db")));
    QVERIFY(QFileInfo::exists(db + QStringLiteral("mm.db")));
    QVERIFY(QFileInfo::exists(db + QStringLiteral("dlsq.db")));
    for (int age = 0; age < 5; ++age)
        QVERIFY2(QFileInfo::exists(dumps.at(age)), qPrintable(dumps.at(age)));
    QVERIFY(!QFileInfo::exists(dumps.at(5)));
    QVERIFY(!QFileInfo::exists(log + QStringLiteral("minidump_unknown.dmp")));
    // The shadow-copy list was missing, so the defaults were written.
    QFile includes(log + QStringLiteral("vss_includes"));
    QVERIFY(includes.open(QIODevice::ReadOnly));
    QVERIFY(includes.readAll().contains("pst,"));
    QVERIFY(!home.log().contains("No app dir"));

    run.signal(SIGTERM);
    QVERIFY(run.finish());
    QCOMPARE(run.process().exitCode(), 0);
}

void TestProgram::languageWithoutCatalogueFallsBackToEnglish()
{
    Home home;
    {
        QSettings settings(home.settingsFile(), QSettings::IniFormat);
        settings.setValue(QStringLiteral("locale/language"), QStringLiteral("xx"));
    }
    Run run(home);
    QTRY_VERIFY_WITH_TIMEOUT(isStarted(home), kWaitMs);
    QVERIFY(home.log().contains("Unable to load language files for key 'xx'"));
    QVERIFY(!home.log().contains("Unable to load provided language files"));
    run.signal(SIGTERM);
    QVERIFY(run.finish());
    QSettings settings(home.settingsFile(), QSettings::IniFormat);
    QCOMPARE(settings.value(QStringLiteral("locale/language")).toString(), QStringLiteral("en"));
}

void TestProgram::sigsegvLeavesACrashFile()
{
    Home home;
    Run run(home);
    QTRY_VERIFY_WITH_TIMEOUT(isStarted(home), kWaitMs);

    const qint64 before = QDateTime::currentSecsSinceEpoch();
    run.signal(SIGSEGV);
    QVERIFY(run.finish());
    const qint64 after = QDateTime::currentSecsSinceEpoch();
    QCOMPARE(run.process().exitStatus(), QProcess::CrashExit);

    const QFileInfoList files = QDir(home.appDataDir() + QStringLiteral("/log"))
                                    .entryInfoList({QStringLiteral("minidump_*.dmp")}, QDir::Files);
    QCOMPARE(files.size(), 1);
    const qint64 secs = files.first().fileName().mid(9).chopped(4).toLongLong();
    QVERIFY(secs >= before && secs <= after);
    QFile dump(files.first().absoluteFilePath());
    QVERIFY(dump.open(QIODevice::ReadOnly));
    const QByteArray content = dump.readAll();
    QVERIFY(content.startsWith("signal 11\ntime " + QByteArray::number(secs) + "\n"));
    QVERIFY(content.contains("backtrace:\n"));
}

void TestProgram::endBeforeSetup_data()
{
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("second");
    QTest::addColumn<int>("closeRequests");
    QTest::addColumn<int>("sessionEnds");
    // Two different signals: a signal sent twice may arrive once.
    QTest::newRow("SIGTERM, SIGINT") << int(SIGTERM) << int(SIGINT) << 2 << 0;
    QTest::newRow("SIGHUP, SIGTERM") << int(SIGHUP) << int(SIGTERM) << 1 << 1;
}

void TestProgram::endBeforeSetup()
{
    QFETCH(int, first);
    QFETCH(int, second);
    QFETCH(int, closeRequests);
    QFETCH(int, sessionEnds);
    Home home;
    Run run(home);
    QTRY_VERIFY_WITH_TIMEOUT(home.log().contains("checking update channel "), kWaitMs);

    // The second request finds the first one running.
    run.signal(first);
    run.signal(second);
    QVERIFY(run.finish());
    QCOMPARE(run.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(run.process().exitCode(), 0);
    const QByteArray log = home.log();
    QCOMPARE(log.count("External close intercepted. Starting normal shutdown"), closeRequests);
    QCOMPARE(log.count("Session end intercepted. Starting short shutdown"), sessionEnds);
    // (A set-up wizard that fails meanwhile asks once more.)
    QVERIFY(log.count("Stop already running") >= 1);
    // Nothing was started, so nothing is stopped: the threads end at once
    // and the last stage follows 100 ms later.
    QVERIFY(!log.contains("stopping backup"));
    QVERIFY(!log.contains("components stopped"));
    QVERIFY2(shutdownMs(log) >= 100, log.constData());
    QVERIFY(!run.standardError().contains(kDestroyedRunning));
}

// Signed in by the unattended set-up, the program started again sends the
// token it stored with its first request for the account: no sign-in, no
// token request before it.
void TestProgram::restartSendsTheStoredToken()
{
    TestSupport::TestService service;
    QVERIFY(service.start());
    TestSupport::IdentityProvider provider(service);
    Home home;
    home.useService(service);
    QVERIFY(ProgramTest::runAutosetup(home, provider));

    service.clearRequests();
    Run run(home);
    const auto accountRequest = [&service](TestSupport::RecordedRequest *found) {
        for (const TestSupport::RecordedRequest &request : service.requests()) {
            if (request.path.startsWith("/mfs/alice")) {
                *found = request;
                return true;
            }
        }
        return false;
    };
    TestSupport::RecordedRequest first;
    QTRY_VERIFY_WITH_TIMEOUT(accountRequest(&first), kWaitMs);
    QVERIFY2(first.header("Authorization").startsWith("Bearer at-"),
             first.header("Authorization").constData());
    const QByteArray tokenPath = QUrl(provider.tokenEndpoint()).path().toUtf8();
    for (const TestSupport::RecordedRequest &request : service.requests()) {
        if (request.path.startsWith("/mfs/alice"))
            break;
        QVERIFY2(request.path != tokenPath, "a token was asked for before the first request");
    }
    QVERIFY(!home.log().contains("Started with token fail"));

    run.signal(SIGTERM);
    QVERIFY(run.finish());
    QCOMPARE(run.process().exitCode(), 0);
}

QTEST_GUILESS_MAIN(TestProgram)
#include "tst_program.moc"
