// The crash-report task: the search, the offer, the consent window (a
// stand-in the test drives) and the reporter's uploads to the test service.
#include "errors/crashwidgetcontainer.h"
#include "errors/reportcrashtask.h"
#include "foundation/appdata.h"
#include "foundation/settings/mwsettings.h"
#include "mftp/net/mnetworkaccessmanager.h"
#include "mftp/servicefixture.h"
#include "support/editioninplace.h"
#include "support/logcapture.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

using namespace TestSupport;

namespace {

// The consent window as the test sees it: records what it was shown and
// lets the test answer for the user.
class FakeWindow : public CrashConsentWindow
{
public:
    // Keeps the report and the product name so a test can check what the user would have seen. The
    // count lets a test insist on exactly one offer, where a flag would hide a second.
    void showReport(const Crashreporter::FullReport &shown, bool, const QString &name) override
    {
        report = shown;
        productName = name;
        ++shows;
    }
    void uploadStarted(int id, qint64, const QString &) override { startedIds.append(id); }
    void uploadProgress(int, qint64, qint64) override {}
    void uploadCompleted(int id) override { completedIds.append(id); }
    // Endings are appended, not overwritten, so a window told twice that the report is over shows
    // up as a size of 2.
    void reportFinished(const Error &error) override { endings.append(error); }

    Crashreporter::FullReport report;
    QString productName;
    int shows = 0;
    QList<int> startedIds;
    QList<int> completedIds;
    QList<Error> endings;
};

// The window factory adds to this list. The pointers are guarded, so an entry turns null if its
// window is deleted elsewhere, and cleanup() can still delete whatever is left.
QList<QPointer<FakeWindow>> s_windows;

QString logDir()
{
    return app_data_dir() + QStringLiteral("/log");
}

// Creates missing parent folders and replaces earlier content. A failed open or a short write
// gives false. The file closes on return, so the bytes are written out before the caller starts a
// search.
bool writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

} // namespace

// Waits for the task's completion, long enough for a second completion to
// show, and for the task to have deleted itself.
#define WAIT_FOR_END() \
    do { \
        QTRY_VERIFY_WITH_TIMEOUT(completions > 0, 10000); \
        QTest::qWait(50); \
        QTRY_VERIFY(task.isNull()); \
    } while (false)

class CrashReportTaskTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void noFilesNoWindow();
    void onlyLogs_data();
    void onlyLogs();
    void crashDumpOfferedAndUploaded();
    void cancelBeforeTheUpload();
    void cancelDuringTheUpload();
    void failedUpload();
    void reporterEndsOnce_data();
    void reporterEndsOnce();
    void olderTaskBase();

private:
    // Starts a task as the main window does; counts its completed() signals.
    MFTP::ReportCrashTask *startTask(bool offerOnAnyFile);
    // The newest window, or null when none was made or it has been deleted. Tests therefore check
    // the pointer before reading from it while they poll.
    FakeWindow *window() const { return s_windows.isEmpty() ? nullptr : s_windows.last(); }

    ServiceFixture m;
    MNetworkAccessManager manager;
    // Turns null once the task deletes itself, which is what WAIT_FOR_END waits for and what tells
    // cleanup() there is nothing to delete.
    QPointer<MFTP::ReportCrashTask> task;
    // Counted rather than flagged, so that a task completing twice fails the tests that compare it
    // with 1.
    int completions = 0;
    // True only when the task's value is true and the task also succeeded. Either one alone leaves
    // it false.
    bool result = false;
};

void CrashReportTaskTest::initTestCase()
{
    QVERIFY(m.start());
    Mftp::ServerRoots roots = Mftp::server_roots();
    // Only this entry is pointed at the test service. The other roots are read and written back
    // unchanged. The service must already be running, since its base address is used here.
    roots[QStringLiteral("tasks")][QStringLiteral("tasks")] = m.base();
    Mftp::set_server_roots(roots);
    // This name becomes part of the upload paths, so the expected paths and fault paths below must
    // use the same one.
    MWSettings::instance()->setUname(QStringLiteral("testuser"));
    CrashWidgetContainer::setWindowFactory([] {
        auto *window = new FakeWindow;
        s_windows.append(window);
        return window;
    });
}

void CrashReportTaskTest::init()
{
    // Requests, handlers and files from the previous test are dropped here. The whole data
    // directory goes, because a leftover dump would be found by the next search and change its
    // outcome.
    m.reset();
    m.service.clearHandlers();
    m.service.maintenance().clear();
    QDir(app_data_dir()).removeRecursively();
    QVERIFY(QDir().mkpath(logDir()));
    completions = 0;
    result = false;
}

void CrashReportTaskTest::cleanup()
{
    if (task) // a task that never ended
        delete task;
    for (const QPointer<FakeWindow> &window : qAsConst(s_windows))
        delete window;
    s_windows.clear();
}

MFTP::ReportCrashTask *CrashReportTaskTest::startTask(bool offerOnAnyFile)
{
    task = new MFTP::ReportCrashTask(&manager,
                                     app_data_dir(),
                                     QThread::currentThread(),
                                     false,
                                     offerOnAnyFile);
    // Connected before start() so no completion is missed. The outcome is copied inside the slot
    // because the task deletes itself afterwards, and the test could no longer ask it.
    connect(task, &MFTP::MftpTask::completed, this, [this, t = task.data()] {
        ++completions;
        result = t->result().toBool() && t->succeeded();
    });
    task->set(true);
    task->start();
    return task;
}

void CrashReportTaskTest::noFilesNoWindow()
{
    // Set up before the task starts, so lines logged during start() are captured too.
    LogCapture log;
    // Even with an offer allowed for any file, an empty log folder opens no window, and the task
    // still counts as successful.
    startTask(true);
    WAIT_FOR_END();
    QCOMPARE(completions, 1);
    QVERIFY(result);
    QVERIFY(s_windows.isEmpty());
    QCOMPARE(log.count(QStringLiteral("No crashes. Defering complete")), 1);
}

void CrashReportTaskTest::onlyLogs_data()
{
    QTest::addColumn<bool>("offerOnAnyFile");
    QTest::newRow("offered") << true;
    QTest::newRow("not offered") << false;
}

void CrashReportTaskTest::onlyLogs()
{
    QFETCH(bool, offerOnAnyFile);
    QVERIFY(writeFile(logDir() + QStringLiteral("/mivra.log"), "a log line\n"));
    startTask(offerOnAnyFile);
    // A log without a crash is not worth an offer here: the task ends by itself, successfully and
    // without a window.
    if (!offerOnAnyFile) {
        WAIT_FOR_END();
        QVERIFY(result);
        QVERIFY(s_windows.isEmpty());
        return;
    }
    QTRY_VERIFY(window() && window()->shows == 1);
    QCOMPARE(window()->report.files.size(), 1);
    QCOMPARE(window()->report.files.first().kind, int(Crashreporter::ReportFile::LogFile));
    // The task stays open until the user answers.
    QCOMPARE(completions, 0);
    emit window()->cancelled();
    WAIT_FOR_END();
    QCOMPARE(completions, 1);
}

void CrashReportTaskTest::crashDumpOfferedAndUploaded()
{
    // 16 bytes repeated 1000 times, so the size header checked below must read 16000.
    const QByteArray dump = QByteArray("crash backtrace\n").repeated(1000);
    QVERIFY(writeFile(logDir() + QStringLiteral("/minidump_1700000000.dmp"), dump));
    const EditionInPlace edition(QStringLiteral("Example Vault"));
    startTask(false);
    QTRY_VERIFY(window() && window()->shows == 1);
    QVERIFY(window()->report.hasCrash());
    // The edition's name, so that partner editions show their own.
    QCOMPARE(window()->productName, QStringLiteral("Example Vault"));
    // Hands back the report exactly as it was shown, as a user who changes nothing would.
    emit window()->accepted(window()->report);
    WAIT_FOR_END();
    QCOMPARE(completions, 1);
    QVERIFY(result);

    const QList<RecordedRequest> uploads = m.service.maintenance().uploads();
    QStringList paths;
    for (const RecordedRequest &upload : uploads)
        paths.append(QString::fromUtf8(upload.path));
    QVERIFY2(paths.contains("/diagnostics/upload/testuser/crash/minidump_1700000000.dmp"),
             qPrintable(paths.join(", ")));
    // Session data travels with the dump, under "info" rather than "crash".
    QVERIFY(paths.contains("/diagnostics/upload/testuser/info/sessiondata.xml"));
    // Only the dump's content is known to the test, so the other upload is passed over.
    for (const RecordedRequest &upload : uploads) {
        if (!upload.path.endsWith(".dmp"))
            continue;
        // The body is the file's own bytes, and the checksum is the MD5 of those bytes in
        // lower-case hex.
        QCOMPARE(upload.body, dump);
        QCOMPARE(upload.header("x-mivra-crashlogger-checksum"),
                 QCryptographicHash::hash(dump, QCryptographicHash::Md5).toHex());
        QCOMPARE(upload.header("x-mivra-crashlogger-size"), QByteArray::number(dump.size()));
        QVERIFY(!upload.hasHeader("Authorization"));
    }
    FakeWindow *shown = window();
    // Two uploads: the dump and sessiondata.xml.
    QCOMPARE(shown->startedIds.size(), 2);
    QCOMPARE(shown->completedIds.size(), 2);
    QCOMPARE(shown->endings.size(), 1);
    QCOMPARE(shown->endings.first().type(), Error::NoError);
}

void CrashReportTaskTest::cancelBeforeTheUpload()
{
    const QString dump = logDir() + QStringLiteral("/minidump_1.dmp");
    QVERIFY(writeFile(dump, "dump"));
    LogCapture log;
    startTask(false);
    QTRY_VERIFY(window() && window()->shows == 1);
    emit window()->cancelled();
    WAIT_FOR_END();
    QCOMPARE(completions, 1);
    // A cancelled report is not a success, even though nothing went wrong.
    QVERIFY(!result);
    QCOMPARE(log.count(QStringLiteral("Abort received")), 1);
    QCOMPARE(log.count(QStringLiteral("Report over")), 1);
    QVERIFY(m.service.maintenance().uploads().isEmpty());
    // Nothing was being sent: the dump stays, to be offered again.
    QVERIFY(QFile::exists(dump));
    // The window, cut off from the reporter, still learns the end.
    QTRY_COMPARE(window()->endings.size(), 1);
    QCOMPARE(window()->endings.first().type(), Error::Cancelled);
}

void CrashReportTaskTest::cancelDuringTheUpload()
{
    QVERIFY(writeFile(logDir() + QStringLiteral("/minidump_2.dmp"), "dump"));
    // Only the dump's upload stalls, which holds the request open so that the cancel is sure to
    // arrive in the middle of it.
    m.service.setFault(QStringLiteral("/diagnostics/upload/testuser/crash/minidump_2.dmp"),
                       Fault::stallAfterHeaders());
    startTask(false);
    QTRY_VERIFY(window() && window()->shows == 1);
    emit window()->accepted(window()->report);
    // Without this wait the cancel could come before the request, which is the case
    // cancelBeforeTheUpload() covers.
    QTRY_VERIFY(m.service.activeStalls() == 1);
    QCOMPARE(completions, 0);
    emit window()->cancelled();
    WAIT_FOR_END();
    QCOMPARE(completions, 1);
    QVERIFY(!result);
}

void CrashReportTaskTest::failedUpload()
{
    QVERIFY(writeFile(logDir() + QStringLiteral("/minidump_3.dmp"), "dump"));
    // The pattern matches every upload path, so the session data is refused as well as the dump.
    m.service.setHandler("POST",
                         QStringLiteral("/diagnostics/upload/.+"),
                         [](const RecordedRequest &) {
                             return Reply::error(500, 500, "Internal error");
                         });
    LogCapture log;
    startTask(false);
    QTRY_VERIFY(window() && window()->shows == 1);
    emit window()->accepted(window()->report);
    WAIT_FOR_END();
    QCOMPARE(completions, 1);
    QVERIFY(!result);
    // The status has to reach the closing log line, and there may be only one such line.
    const QStringList over = log.matching(QStringLiteral("Report over "));
    QCOMPARE(over.size(), 1);
    QVERIFY2(over.first().contains(QLatin1String("500")), qPrintable(over.first()));
}

void CrashReportTaskTest::reporterEndsOnce_data()
{
    QTest::addColumn<QString>("abortWhen");
    // Stored as a plain int and turned back into an error type for the comparison.
    QTest::addColumn<int>("ending");
    // An abort deletes the crash dumps of the report being sent, and no
    // other: none before the upload, none written since, none after it.
    QTest::addColumn<bool>("dumpKept");
    QTest::newRow("abort before the upload") << "before" << int(Error::Cancelled) << true;
    QTest::newRow("abort during the upload") << "during" << int(Error::Cancelled) << false;
    QTest::newRow("abort after the upload") << "after" << int(Error::NoError) << true;
}

void CrashReportTaskTest::reporterEndsOnce()
{
    QFETCH(QString, abortWhen);
    QFETCH(int, ending);
    QFETCH(bool, dumpKept);
    const QString dump = logDir() + QStringLiteral("/minidump_4.dmp");
    QVERIFY(writeFile(dump, "dump"));
    if (abortWhen == QLatin1String("during")) {
        m.service.setFault(QStringLiteral("/diagnostics/upload/testuser/crash/minidump_4.dmp"),
                           Fault::stallAfterHeaders());
    }
    const QUrl base(m.base());
    // Driven directly, without task or window, so the count of finished() is the reporter's own.
    Crashreporter::Reporter reporter(&manager, QStringLiteral("testuser"), app_data_dir(), "test");
    // The host is passed with its port, in the form host:port, taken from the test service's base
    // address.
    reporter.setTarget(443,
                       QStringLiteral("testuser"),
                       base.host() + QLatin1Char(':') + QString::number(base.port()));
    QSignalSpy finished(&reporter, &Crashreporter::Reporter::finished);

    // In the "before" row nothing is ever sent, yet abort() must still lead to one finished() with
    // Cancelled.
    if (abortWhen != QLatin1String("before"))
        reporter.upload(reporter.findReports(Crashreporter::ReportFile::CrashDump));
    if (abortWhen == QLatin1String("during"))
        QTRY_COMPARE(m.service.activeStalls(), 1);
    // Here the report has already ended without error, so the aborts below must neither add a
    // second ending nor delete the dump.
    if (abortWhen == QLatin1String("after"))
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 10000);
    // A crash file written meanwhile belongs to the next report.
    const QString later = logDir() + QStringLiteral("/minidump_5.dmp");
    QVERIFY(writeFile(later, "later dump"));
    // Called twice on purpose: the repeat must not produce another finished().
    reporter.abort();
    reporter.abort();

    // In the "after" row this holds at once, so the pause that follows is what would expose an
    // extra signal.
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 10000);
    QTest::qWait(50); // a second finished() would arrive here
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.first().first().value<Error>().type(), Error::ErrorType(ending));
    QVERIFY(QFile::exists(later));
    QCOMPARE(QFile::exists(dump), dumpKept);
}

namespace {

// The least task on the older base: completes twice on request.
class TwiceTask : public MFTP::MftpTask
{
public:
    using MftpTask::MftpTask;
    // Both calls are made before control returns to the event loop, so the base class has to drop
    // the second one itself.
    bool start() override
    {
        sendCompleted(true);
        sendCompleted(true);
        return true;
    }
    QString name() const override { return QStringLiteral("TwiceTask"); }
};

} // namespace

void CrashReportTaskTest::olderTaskBase()
{
    TwiceTask base(&manager);
    QCOMPARE(base.result_text(), QStringLiteral("Not completed yet"));
    QVERIFY(!base.succeeded());
    // A failure with an empty text still replaces "Not completed yet", so an empty result text
    // does not mean success.
    base.setFailed(QString());
    QCOMPARE(base.result_text(), QString());
    QVERIFY(!base.succeeded());
    // Setting any value marks success, even after a failure. That is why startTask() checks the
    // value and succeeded() separately.
    base.setResult(false);
    QVERIFY(base.succeeded()); // whatever the value

    LogCapture log;
    // Aborting works on a task that was never started. The log lines carry the text from name().
    base.abort();
    QVERIFY(base.isAborted());
    QCOMPARE(log.count(QStringLiteral("Aborting TwiceTask")), 1);
    QCOMPARE(log.count(QStringLiteral("Aborted TwiceTask")), 1);

    QSignalSpy completed(&base, &MFTP::MftpTask::completed);
    QVERIFY(base.start());
    QCOMPARE(completed.count(), 0); // queued
    QTRY_COMPARE(completed.count(), 1);
    // Gives a second queued signal time to arrive before the count is checked again.
    QTest::qWait(20);
    QCOMPARE(completed.count(), 1);
}

QTEST_MAIN(CrashReportTaskTest)
#include "tst_crashreporttask.moc"
