// Termination signals through the self-pipe, crash files from threads and
// the names of crash files.
#include "foundation/platform/crashhandler.h"
#include "foundation/platform/terminationsignals.h"

#include <QDir>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <csignal>
#include <cstring>
#include <thread>

#include <sys/resource.h>

namespace {

volatile bool g_bottomless = true;

// Recurses until the thread's stack runs out.
int exhaustStack(int depth)
{
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    if (!g_bottomless)
        return frame[0];
    return exhaustStack(depth + 1) + frame[0];
}

// The child process of stackOverflowOnAThreadLeavesACrashFile: installs the
// handler, overflows the stack of a thread started the given way, and is
// killed by the fault.
int overflowChild(const char *how, const char *dir)
{
    install_top_level_exception_filter(QString::fromLocal8Bit(dir));
    if (std::strcmp(how, "qthread") == 0) {
        QThread *thread = QThread::create([] { exhaustStack(0); });
        thread->setStackSize(1024 * 1024);
        crash_stack_on_start(thread);
        thread->start();
        thread->wait();
    } else {
        std::thread thread([] {
            install_thread_crash_stack();
            exhaustStack(0);
        });
        thread.join();
    }
    return 0; // not reached
}

// The child process of aCrashFileCutShortIsNeverOffered: a thread faults
// while the process may write only a few bytes to a file, so the file size
// limit kills the process in the middle of the crash file.
int cutShortChild(const char *dir)
{
    install_top_level_exception_filter(QString::fromLocal8Bit(dir));
    struct rlimit limit = {};
    limit.rlim_cur = 16;
    limit.rlim_max = RLIM_INFINITY;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    std::thread thread([] {
        install_thread_crash_stack();
        ::raise(SIGSEGV);
    });
    thread.join();
    return 0; // not reached
}

} // namespace

class TestProcessSignals : public QObject
{
    Q_OBJECT

private slots:
    void terminationSignalsArriveInTheEventLoop_data();
    void terminationSignalsArriveInTheEventLoop();
    void sessionEndIsReportedApart();
    void defaultActionIsBackAfterwards();
    void stackOverflowOnAThreadLeavesACrashFile_data();
    void stackOverflowOnAThreadLeavesACrashFile();
    void aCrashFileCutShortIsNeverOffered();
    void minidumpTime_data();
    void minidumpTime();
};

void TestProcessSignals::terminationSignalsArriveInTheEventLoop_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

void TestProcessSignals::terminationSignalsArriveInTheEventLoop()
{
    QFETCH(int, signalNumber);
    TerminationSignals signals_;
    QVERIFY(signals_.isActive());
    QSignalSpy received(&signals_, &TerminationSignals::received);
    ::raise(signalNumber);
    // Nothing is emitted inside the handler: only the event loop delivers.
    QCOMPARE(received.size(), 0);
    QVERIFY(received.wait(10000));
    QCOMPARE(received.size(), 1);
    QCOMPARE(received.first().first().toInt(), signalNumber);
}

void TestProcessSignals::sessionEndIsReportedApart()
{
    TerminationSignals signals_;
    QVERIFY(signals_.isActive());
    QSignalSpy received(&signals_, &TerminationSignals::received);
    QSignalSpy ending(&signals_, &TerminationSignals::sessionEnding);
    ::raise(SIGHUP);
    QVERIFY(ending.wait(10000));
    QCOMPARE(ending.size(), 1);
    // A close request afterwards is still one.
    ::raise(SIGTERM);
    QVERIFY(received.wait(10000));
    QCOMPARE(received.size(), 1);
    QCOMPARE(ending.size(), 1);
}

void TestProcessSignals::defaultActionIsBackAfterwards()
{
    {
        TerminationSignals signals_;
        QVERIFY(signals_.isActive());
        // A second object in the same process does not take over.
        TerminationSignals second;
        QVERIFY(!second.isActive());
    }
    for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction current = {};
        QCOMPARE(::sigaction(signalNumber, nullptr, &current), 0);
        QVERIFY(current.sa_handler == SIG_DFL);
    }
}

void TestProcessSignals::stackOverflowOnAThreadLeavesACrashFile_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("QThread") << "qthread";
    QTest::newRow("a thread that installs its own") << "thread";
}

void TestProcessSignals::stackOverflowOnAThreadLeavesACrashFile()
{
    QFETCH(QString, how);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The address sanitizer gives each thread an alternate stack of its own;
    // without it, the thread has only what the program gives it.
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
                       environment.value(QStringLiteral("ASAN_OPTIONS"))
                           + QStringLiteral(":use_sigaltstack=0"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--overflow-child"), how, dir.path()});
    QVERIFY(child.waitForFinished(60000));
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    QCOMPARE(child.exitCode(), int(SIGSEGV));

    const QFileInfoList files =
        QDir(dir.path()).entryInfoList({QStringLiteral("minidump_*.dmp")}, QDir::Files);
    QCOMPARE(files.size(), 1);
    QFile dump(files.first().absoluteFilePath());
    QVERIFY(dump.open(QIODevice::ReadOnly));
    const QByteArray content = dump.readAll();
    QVERIFY2(content.startsWith("signal 11\ntime "), content.constData());
    QVERIFY(content.contains("backtrace:\n"));
    // Nothing is left under its temporary name.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
             QStringList({files.first().fileName()}));
}

void TestProcessSignals::aCrashFileCutShortIsNeverOffered()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--cut-short-child"), dir.path()});
    QVERIFY(child.waitForFinished(60000));
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    QCOMPARE(child.exitCode(), int(SIGXFSZ));

    // The handler was killed in the middle of its file...
    const QStringList left = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
    QCOMPARE(left.size(), 1);
    QVERIFY2(left.first().endsWith(QLatin1String(".dmp.part")), qPrintable(left.first()));
    const qint64 written = QFileInfo(dir.filePath(left.first())).size();
    QVERIFY2(written > 0 && written <= 16, qPrintable(QString::number(written)));
    // ...and nothing the crash reporter looks for stands there.
    QVERIFY(QDir(dir.path()).entryList({QStringLiteral("minidump_*.dmp")}, QDir::Files).isEmpty());
}

void TestProcessSignals::minidumpTime_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<qint64>("secs");
    QTest::newRow("plain") << "/home/ann/.local/state/Mivra/MivraWorld/log/minidump_1700000000.dmp"
                           << qint64(1700000000);
    QTest::newRow("underscore in folders")
        << "/home/ann_b/my_data/log/minidump_1700000001.dmp" << qint64(1700000001);
    QTest::newRow("file name only") << "minidump_42.dmp" << qint64(42);
    QTest::newRow("other name before") << "/x/old_minidump_7.dmp" << qint64(0);
    QTest::newRow("not a number") << "/x/log/minidump_abc.dmp" << qint64(0);
    QTest::newRow("other file") << "/x/log/mivra.log" << qint64(0);
    QTest::newRow("other prefix") << "/x/log/core_123.dmp" << qint64(0);
    QTest::newRow("made name") << minidump_file_name(1234567890) << qint64(1234567890);
}

void TestProcessSignals::minidumpTime()
{
    QFETCH(QString, path);
    QFETCH(qint64, secs);
    QCOMPARE(minidump_time(path), secs);
}

int main(int argc, char **argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--overflow-child") == 0)
        return overflowChild(argv[2], argv[3]);
    if (argc == 3 && std::strcmp(argv[1], "--cut-short-child") == 0)
        return cutShortChild(argv[2]);
    QCoreApplication application(argc, argv);
    TestProcessSignals test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_processsignals.moc"
