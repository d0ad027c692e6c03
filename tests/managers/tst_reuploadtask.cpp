// The re-upload task against fixture scan and sync databases, reporting to
// the test service; and how the task worker's stops end it.
#include "managers/taskmanagerworker.h"
#include "managers/tasks/reuploadtask.h"
#include "reuploadfixture.h"
#include "support/fault.h"
#include "support/logcapture.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QTest>
#include <QThread>

using TestSupport::Fault;
using TestSupport::LogCapture;
using TestSupport::RecordedRequest;
using namespace ReuploadFixture;

namespace {

// Faults are set on this path, so they hit the statistics report and leave other requests alone.
const QString ReportPath = QStringLiteral("/opin/tasks/testuser/UPLOAD_CHECKSUMS/storeTaskStats");

// Hashes the whole file, so a change of any byte shows, not just a changed row. A file that cannot
// be opened gives an empty string.
QString hashOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromLatin1(
        QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha1).toHex());
}

// Ten checksums, all in the scan database.
Rows tenRows()
{
    // The order counts: ten-0 comes first, and the tests that cut a lookup short expect it among
    // the hits.
    Rows rows;
    for (int i = 0; i < 10; ++i)
        rows.append({QStringLiteral("ten-%1").arg(i), QStringLiteral("/home/u/b/%1").arg(i)});
    return rows;
}

} // namespace

// Tests the task at two levels. Some tests run it directly on the test thread through makeTask()
// and collect its outcome in endings; the stop tests let a TaskManagerWorker run it on its own
// thread and watch through the probe. Both levels read the statistics report from the test service
// with onlyReport(). init() and cleanup() put databases, service, probe and token back, so a test
// may remove a file or break the token without affecting the next.
class TestReuploadTask : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void findsAndReports();
    void tokenErrorSendsNothing();
    void emptyListEndsAtOnce();
    void missingDatabaseNotCreated_data();
    void missingDatabaseNotCreated();
    void hostileChecksumsFindNothing_data();
    void hostileChecksumsFindNothing();
    void cancelFinishesCurrentChecksum();
    void reportFailureOnlyLogged();

    void gracefulStopCancelsWaitingTask();
    void stopDuringLookupReportsHitsSoFar();
    void immediateStopKeepsWaitingTask();
    void immediateStopDropsStalledReport();

private:
    // A task with recording callbacks, on this thread.
    std::unique_ptr<reuploadtask> makeTask();
    // The one statistics report received; its JSON after "stats=".
    QJsonObject onlyReport(RecordedRequest *request = nullptr);
    // The worker comes from the probe; tests do not delete it, and cleanup() resets the probe.
    TaskManagerWorker *startWorker();

    Service m;
    // One entry for each call of onDone, so a size of 1 also shows that a task did not end twice.
    QList<Error> endings;
    WorkerProbe probe;
    // Aliases into probe, which therefore has to be declared before them. In these tests hits from
    // the scan database alone arrive with false and hits from the sync database alone with true;
    // one hit in each gives two entries, true first.
    QList<QPair<bool, Files>> &reuploads = probe.reuploads;
    int &checksumRequests = probe.checksumRequests;
};

void TestReuploadTask::initTestCase()
{
    QVERIFY(m.start());
}

void TestReuploadTask::init()
{
    // The service is started once for all tests, so requests and faults of the previous test have
    // to be cleared here.
    m.reset();
    endings.clear();
    // The checksum "both" has a different path in each database, so the path in a result tells
    // which one answered. Written anew each time because tests replace or remove these files.
    QVERIFY(writeScan({{QStringLiteral("both"), QStringLiteral("/home/u/backup/both.txt")}}));
    QVERIFY(writeSync({{QStringLiteral("both"), QStringLiteral("/home/u/sync/both.txt")},
                       {QStringLiteral("sync-only"), QStringLiteral("/home/u/sync/only.txt")}}));
}

void TestReuploadTask::cleanup()
{
    // Replies held back by a stall fault are let go before the worker is taken down.
    m.service.releaseStalls();
    probe.reset();
    // A test may leave an expired or refused token behind; the next one starts with a valid one
    // again.
    TestSupport::giveToken(QStringLiteral("token-1"));
}

std::unique_ptr<reuploadtask> TestReuploadTask::makeTask()
{
    auto task = std::make_unique<reuploadtask>(scanPath(), syncPath());
    // Has to be set before start(), because a task with an empty list ends inside that call.
    task->onDone = [this](Error error) {
        endings.append(error);
    };
    return task;
}

QJsonObject TestReuploadTask::onlyReport(RecordedRequest *request)
{
    const QList<RecordedRequest> reports = m.service.maintenance().taskReports();
    // An empty object covers no report, several reports and a body without the prefix. In the
    // first two cases *request is left untouched.
    if (reports.size() != 1)
        return QJsonObject();
    if (request)
        *request = reports.first();
    const QByteArray body = reports.first().body;
    if (!body.startsWith("stats="))
        return QJsonObject();
    // Skips the six characters of "stats=". The rest is plain JSON and needs no percent-decoding.
    return QJsonDocument::fromJson(body.mid(6)).object();
}

TaskManagerWorker *TestReuploadTask::startWorker()
{
    TaskManagerWorker *worker = probe.create();
    worker->start();
    return worker;
}

void TestReuploadTask::findsAndReports()
{
    LogCapture log;
    auto task = makeTask();
    task->start(
        strings({QStringLiteral("both"), QStringLiteral("sync-only"), QStringLiteral("nowhere")}));

    // The ending arrives through the event loop, which this macro keeps running while it waits.
    QTRY_COMPARE(endings.size(), 1);
    QCOMPARE(endings.first().type(), 0);
    // Found in both: once, from the scan database, which is searched first.
    QCOMPARE(int(task->results.size()), 2);
    QCOMPARE(task->results[0].checksum, QStringLiteral("both"));
    QCOMPARE(task->results[0].source, QStringLiteral("scan"));
    QCOMPARE(task->results[0].path, QStringLiteral("/home/u/backup/both.txt"));
    QCOMPARE(task->results[1].checksum, QStringLiteral("sync-only"));
    QCOMPARE(task->results[1].source, QStringLiteral("sync"));
    QCOMPARE(task->results[1].path, QStringLiteral("/home/u/sync/only.txt"));

    RecordedRequest request;
    const QJsonObject stats = onlyReport(&request);
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.path, QByteArray("/opin/tasks/testuser/UPLOAD_CHECKSUMS/storeTaskStats"));
    QCOMPARE(request.header("Authorization"), QByteArray("Bearer token-1"));
    QCOMPARE(request.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
    QCOMPARE(stats.value(QStringLiteral("found")).toInt(), 2);
    QCOMPARE(stats.value(QStringLiteral("looked_for")).toInt(), 3);
    // The duration is the one part of the report that varies, so it is read back here and put into
    // the expected body below.
    const qint64 duration = stats.value(QStringLiteral("duration_ms")).toVariant().toLongLong();
    QVERIFY2(duration >= 150, qPrintable(QString::number(duration))); // 50 ms a checksum
    // Indented, members in order, final newline, not percent-encoded.
    QCOMPARE(request.body,
             QByteArray("stats={\n    \"duration_ms\": ") + QByteArray::number(duration)
                 + ",\n    \"found\": 2,\n    \"looked_for\": 3\n}\n");
    // The text stops before the time taken, which differs from run to run.
    QCOMPARE(log.count(QStringLiteral("DEBUG RUPT - found 2/3 checksums in")), 1);

    // Both connections are gone: the next task adds the same names.
    QVERIFY(!QSqlDatabase::contains(QStringLiteral("scandb-reuploadtask")));
    QVERIFY(!QSqlDatabase::contains(QStringLiteral("syncdb-reuploadtask")));
    // Gives a second ending time to show up before the count is checked again.
    QTest::qWait(50);
    QCOMPARE(endings.size(), 1);
}

void TestReuploadTask::tokenErrorSendsNothing()
{
    // The token expired; the refresh that the store's request starts is
    // refused.
    TestSupport::giveExpiredToken(QStringLiteral("token-1"));
    LogCapture log;
    auto task = makeTask();
    task->start(strings({QStringLiteral("both")}));
    QVERIFY(endings.isEmpty());
    // Refused only after start() has returned, while the task has not ended yet.
    TestSupport::failToken(QStringLiteral("refused"));

    QTRY_COMPARE(endings.size(), 1);
    // A missing token costs the report, not the task: it ends with type 0 and keeps its results.
    QCOMPARE(endings.first().type(), 0);
    QCOMPARE(int(task->results.size()), 1); // still handed back
    QCOMPARE(log.count(QStringLiteral("Unable to get token for task report: refused")), 1);
    QVERIFY(m.service.maintenance().taskReports().isEmpty());
}

void TestReuploadTask::emptyListEndsAtOnce()
{
    auto task = makeTask();
    // An error stored before start() is what onDone receives, so a failed list request is not
    // mistaken for an empty list.
    const Error listError(Error::ConnectionError, QStringLiteral("no list"));
    task->setError(listError);
    task->start({});

    // Within start, with the stored error; no lookup, no report.
    QCOMPARE(endings, QList<Error>{listError});
    QVERIFY(task->results.empty());
    QVERIFY(!QSqlDatabase::contains(QStringLiteral("scandb-reuploadtask")));
    // Leaves time for a late request or a second ending, neither of which may come.
    QTest::qWait(50);
    QVERIFY(m.service.requests().isEmpty());
    QCOMPARE(endings.size(), 1);
}

void TestReuploadTask::missingDatabaseNotCreated_data()
{
    QTest::addColumn<bool>("scanMissing");
    QTest::addColumn<bool>("syncMissing");
    QTest::addColumn<int>("found");

    // The first database that does not open ends the opening: after a
    // missing scan database the sync database is not searched either.
    QTest::newRow("scan missing") << true << false << 0;
    // Of the two checksums looked for, the scan database holds "both" but not "sync-only", hence
    // 1.
    QTest::newRow("sync missing") << false << true << 1;
    QTest::newRow("both missing") << true << true << 0;
}

void TestReuploadTask::missingDatabaseNotCreated()
{
    QFETCH(bool, scanMissing);
    QFETCH(bool, syncMissing);
    QFETCH(int, found);
    if (scanMissing)
        QVERIFY(QFile::remove(scanPath()));
    if (syncMissing)
        QVERIFY(QFile::remove(syncPath()));

    auto task = makeTask();
    task->start(strings({QStringLiteral("both"), QStringLiteral("sync-only")}));
    QTRY_COMPARE(endings.size(), 1);

    QCOMPARE(int(task->results.size()), found);
    // Trying to open a missing database must not leave a new file behind, while one that was there
    // must remain.
    QCOMPARE(QFile::exists(scanPath()), !scanMissing);
    QCOMPARE(QFile::exists(syncPath()), !syncMissing);
    QCOMPARE(onlyReport().value(QStringLiteral("found")).toInt(), found);
}

void TestReuploadTask::hostileChecksumsFindNothing_data()
{
    // Pasted between quotes into a statement, these texts would change its meaning; x' OR '1'='1,
    // for one, would make the condition true for each row. Treated as a plain value, each is a
    // checksum that no row has.
    QTest::addColumn<QString>("checksum");
    QTest::newRow("quote") << QStringLiteral("'");
    QTest::newRow("always true") << QStringLiteral("' OR 1=1");
    QTest::newRow("always true, closed") << QStringLiteral("x' OR '1'='1");
    QTest::newRow("second statement") << QStringLiteral("x'; DELETE FROM files; --");
    QTest::newRow("double quote") << QStringLiteral("\" OR \"\"=\"");
}

void TestReuploadTask::hostileChecksumsFindNothing()
{
    QFETCH(QString, checksum);
    const QString scanBefore = hashOf(scanPath());
    const QString syncBefore = hashOf(syncPath());

    auto task = makeTask();
    task->start(strings({checksum}));
    QTRY_COMPARE(endings.size(), 1);

    QVERIFY(task->results.empty());
    // Identical hashes show that the lookup wrote nothing, which matters for the row that carries
    // a DELETE.
    QCOMPARE(hashOf(scanPath()), scanBefore);
    QCOMPARE(hashOf(syncPath()), syncBefore);
    // The odd text still counts as one checksum looked for; it is not dropped beforehand.
    QCOMPARE(onlyReport().value(QStringLiteral("looked_for")).toInt(), 1);
}

void TestReuploadTask::cancelFinishesCurrentChecksum()
{
    QVERIFY(writeScan(tenRows()));
    auto task = makeTask();
    int polls = 0;
    // Cancelled from the start: the check comes after the first checksum.
    task->isCancelled = [&polls] {
        // Counts how often the task asks, to show where in the loop the check sits.
        ++polls;
        return true;
    };
    std::vector<QString> checksums;
    for (const auto &row : tenRows())
        checksums.push_back(row.first);
    task->start(checksums);
    QTRY_COMPARE(endings.size(), 1);

    // One question after ten-0 is enough to end the lookup; with nine checksums left, it is not
    // asked again.
    QCOMPARE(polls, 1);
    QCOMPARE(int(task->results.size()), 1);
    QCOMPARE(task->results[0].checksum, QStringLiteral("ten-0"));
    const QJsonObject stats = onlyReport();
    QCOMPARE(stats.value(QStringLiteral("found")).toInt(), 1);
    // looked_for is the length of the list given, not the number reached: 1 found of 10, though
    // nine were never looked up.
    QCOMPARE(stats.value(QStringLiteral("looked_for")).toInt(), 10);
}

void TestReuploadTask::gracefulStopCancelsWaitingTask()
{
    LogCapture log;
    TaskManagerWorker *w = startWorker();
    w->addTaskList(Error(), strings({QStringLiteral("UPLOAD_CHECKSUMS")}));
    // The task asks for its list, which never comes.
    QTRY_COMPARE(checksumRequests, 1);
    // The task counts as in flight while it merely waits for its list.
    QCOMPARE(w->tasksInFlight(), QList<qint32>{1});

    QVERIFY(w->stop(false));
    QCOMPARE(w->state().stopResult, int(AbstractManagerWorker::StoppedGracefully));
    QVERIFY(w->tasksInFlight().isEmpty());
    QCOMPARE(log.count(QStringLiteral("TMW - Reupload task cancelled")), 1);
    // The lookup never began, so there is nothing to hand back and nothing to report.
    QCOMPARE(log.count(QStringLiteral("RUPT - checking")), 0);
    QTest::qWait(50);
    QVERIFY(reuploads.isEmpty());
    QVERIFY(m.service.maintenance().taskReports().isEmpty());

    // A list that arrives afterwards belongs to the next task.
    w->addReuploadList(Error(), strings({QStringLiteral("both")}));
    // Queued while the worker is stopped, with the list already there, so the new task finds it
    // when the worker starts.
    w->addTaskList(Error(), strings({QStringLiteral("UPLOAD_CHECKSUMS")}));
    w->start();
    QTRY_COMPARE(reuploads.size(), 1);
    QCOMPARE(reuploads.first().second,
             (Files{{QStringLiteral("both"), QStringLiteral("/home/u/backup/both.txt")}}));
}

void TestReuploadTask::stopDuringLookupReportsHitsSoFar()
{
    QVERIFY(writeScan(tenRows()));
    LogCapture log;
    TaskManagerWorker *w = startWorker();
    std::vector<QString> checksums;
    for (const auto &row : tenRows())
        checksums.push_back(row.first);
    // Given before the task itself, so the task can begin its lookup without waiting for a list.
    w->addReuploadList(Error(), checksums);
    w->addTaskList(Error(), strings({QStringLiteral("UPLOAD_CHECKSUMS")}));

    // The lookup of ten takes 500 ms at least: stop as soon as it begins.
    QDeadlineTimer limit(20000);
    // The log line marks the start of the lookup on the worker's thread. Looking every 2 ms
    // against at least 500 ms of work leaves ample room to stop in the middle; the deadline keeps
    // a lookup that never starts from hanging the test.
    while (log.count(QStringLiteral("RUPT - checking 10 checksums")) == 0 && !limit.hasExpired())
        QThread::msleep(2);
    QVERIFY(!limit.hasExpired());
    QVERIFY(w->stop(false));
    QCOMPARE(w->state().stopResult, int(AbstractManagerWorker::StoppedGracefully));

    // The report went out before the stop ended, with the hits so far.
    const QJsonObject stats = onlyReport();
    const int found = stats.value(QStringLiteral("found")).toInt();
    // At least 1, because the checksum in progress is finished before the stop takes effect, and
    // below 10, because the list was cut short.
    QVERIFY2(found >= 1 && found < 10, qPrintable(QString::number(found)));
    QCOMPARE(stats.value(QStringLiteral("looked_for")).toInt(), 10);
    QTRY_COMPARE(reuploads.size(), 1);
    QCOMPARE(reuploads.first().first, false);
    // The report and the files handed back must describe the same partial result.
    QCOMPARE(int(reuploads.first().second.size()), found);
    QCOMPARE(reuploads.first().second.front().first, QStringLiteral("ten-0"));
}

void TestReuploadTask::reportFailureOnlyLogged()
{
    // Set before the task starts, so its one report is answered with status 500.
    m.service.setFault(ReportPath, Fault::status(500, "<error/>"));
    LogCapture log;
    auto task = makeTask();
    task->start(strings({QStringLiteral("both")}));
    QTRY_COMPARE(endings.size(), 1);

    // The outcome is the task's own; what it found is still handed back.
    QCOMPARE(endings.first().type(), 0);
    QCOMPARE(int(task->results.size()), 1);
    QCOMPARE(log.count(QStringLiteral("posted reupload stats: 500 https://")), 1);
}

void TestReuploadTask::immediateStopKeepsWaitingTask()
{
    TaskManagerWorker *w = startWorker();
    w->addTaskList(Error(), strings({QStringLiteral("UPLOAD_CHECKSUMS")}));
    QTRY_COMPARE(checksumRequests, 1);
    // Unlike a graceful stop, which cancels the waiting task, this one leaves it in flight for the
    // next start.
    QVERIFY(w->stop(true));
    QCOMPARE(w->tasksInFlight(), QList<qint32>{1});

    // Started again, the same task waits on without asking again, and takes
    // the list that comes.
    w->start();
    w->addReuploadList(Error(), strings({QStringLiteral("sync-only")}));
    QTRY_COMPARE(reuploads.size(), 1);
    QCOMPARE(reuploads.first().first, true);
    // Still the one request from before the stop; the restarted task did not repeat it.
    QCOMPARE(checksumRequests, 1);
}

void TestReuploadTask::immediateStopDropsStalledReport()
{
    // The service sends the headers and then holds the reply, so the report stays open for as long
    // as the test needs.
    m.service.setFault(ReportPath, Fault::stallAfterHeaders());
    TaskManagerWorker *w = startWorker();
    w->addReuploadList(Error(), strings({QStringLiteral("both"), QStringLiteral("sync-only")}));
    w->addTaskList(Error(), strings({QStringLiteral("UPLOAD_CHECKSUMS")}));
    // One active stall means that the lookup is over and the report is under way, which is the
    // moment the stop has to hit.
    QTRY_COMPARE(m.service.activeStalls(), 1);

    // The report cannot end without the worker's thread: it is dropped, and
    // the files found are handed back all the same.
    QVERIFY(w->stop(true));
    QVERIFY(w->tasksInFlight().isEmpty());
    // Two files were found, "both" in the scan database and "sync-only" in the sync database, and
    // they come back in two separate calls.
    QTRY_COMPARE(reuploads.size(), 2);
    QCOMPARE(reuploads.at(0).first, true);
    QCOMPARE(reuploads.at(1).first, false);
}

QTEST_GUILESS_MAIN(TestReuploadTask)
#include "tst_reuploadtask.moc"
