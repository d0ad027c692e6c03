// The transfer-report sender against the test service: reports queued in one
// period go out as one POST of a JSON array, with the key from the settings
// (never logged); a period without reports sends nothing. Also the report's
// JSON form and its progress step.
#include "foundation/settings/mwsettings.h"
#include "foundation/whitelabel.h"
#include "mftp/servicefixture.h"
#include "support/logcapture.h"
#include "upload/uplr.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QTest>

#include <algorithm>

using Steps = QList<QPair<qint64, qint64>>;

namespace {

// cleanupTestCase() searches the whole log for this text, so it must be distinctive enough not to
// occur there by chance.
const QString Key = QStringLiteral("StatsKeyOfThisTest42");
const QByteArray Agent = "Desktop_Test 1.0 stats";

// Writes to the user-scope settings store from which statsApiKey() gets its value. An empty key
// removes the entry instead of storing an empty string, and that is what makes the built-in key
// apply again.
void setKey(const QString &key)
{
    QSettings store(QSettings::NativeFormat,
                    QSettings::UserScope,
                    WhiteLabel::currentOrganizationName(),
                    WhiteLabel::currentApplicationName());
    if (key.isEmpty())
        store.remove(QStringLiteral("security/statsapikey"));
    else
        store.setValue(QStringLiteral("security/statsapikey"), key);
}

// A filled-in report that took 2500 ms, from 1700000000000 to 1700000002500. It sets neither an
// error nor tlsDone; the tests add these where they need them.
std::shared_ptr<uplr::report> transfer(const QString &xid)
{
    auto made = std::make_shared<uplr::report>();
    made->xid = xid;
    made->uri = QStringLiteral("https://upload.example/files/") + xid;
    made->tags = {QStringLiteral("backup"), xid};
    made->totalBytes = 1000;
    made->transferredBytes = 600;
    made->started = 1700000000000;
    made->ended = 1700000002500;
    return made;
}

QStringList sortedKeys(const QJsonObject &object)
{
    QStringList keys = object.keys();
    keys.sort();
    return keys;
}

} // namespace

// One sender serves all tests, and checks keeps growing from one test to the next. A test
// therefore remembers the size of checks at its start and looks only at what comes after it.
class TestStats : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void requestHeadersInOrder();
    void reportJson_data();
    void reportJson();
    void progressLongestPause_data();
    void progressLongestPause();
    void defaultKeyIsOurOwn();
    void threeReportsInOnePost();
    void nothingSentWithoutReports();

private:
    // Picks the batch posts out of everything the service recorded since init() last reset it.
    QList<TestSupport::RecordedRequest> posts() const
    {
        QList<TestSupport::RecordedRequest> found;
        for (const auto &request : service.service.requests())
            if (request.path == "/stats/batch/desktop")
                found.append(request);
        return found;
    }

    ServiceFixture service;
    std::unique_ptr<TestSupport::LogCapture> log;
    // What each period of the sender saw: the number of reports it posted.
    QList<int> checks;
};

void TestStats::initTestCase()
{
    // Capturing starts before the sender does, so the search for the key at the end covers its
    // first lines too.
    log = std::make_unique<TestSupport::LogCapture>();
    QVERIFY(service.start());
    setKey(Key);
    // A short period of 200 ms, set before the start, keeps the waits for several periods brief.
    uplr::set_batch_interval(200);
    uplr::start_networkthread(service.base(), Agent);
    uplr::networkthread *sender = uplr::sender();
    QVERIFY(sender);
    // Started once: a second start changes nothing.
    uplr::start_networkthread(QStringLiteral("https://127.0.0.1:1"), "other");
    QCOMPARE(uplr::sender(), sender);
    // With this as the context, the append runs on the test's own thread while its event loop is
    // spinning, so checks needs no lock.
    connect(sender, &uplr::networkthread::batch_checked, this, [this](int reports) {
        checks.append(reports);
    });
}

void TestStats::init()
{
    service.reset();
}

void TestStats::cleanupTestCase()
{
    // The sender stops before the log is searched, so the lines it writes while stopping are
    // checked as well. The key is then taken out of the user's settings, where setKey() had left
    // it.
    uplr::shutdown();
    setKey(QString());
    for (const QString &line : log->lines())
        QVERIFY2(!line.contains(Key), qPrintable(line));
    log.reset();
}

void TestStats::requestHeadersInOrder()
{
    const QNetworkRequest request =
        uplr::batch_request(QStringLiteral("https://stats.example"), Agent, Key, 321);
    // Compares the list itself, so a header that is added, missing or moved fails the test.
    QCOMPARE(request.rawHeaderList(),
             (QList<QByteArray>{"User-Agent", "Content-Type", "Content-Length"}));
    QCOMPARE(request.rawHeader("User-Agent"), Agent);
    QCOMPARE(request.rawHeader("Content-Type"), QByteArray("application/json"));
    QCOMPARE(request.rawHeader("Content-Length"), QByteArray("321"));
    // The query is cut off here because it carries the key, which the next check reads on its own.
    QCOMPARE(request.url().toString(QUrl::RemoveQuery),
             QStringLiteral("https://stats.example/stats/batch/desktop"));
    QCOMPARE(QUrlQuery(request.url()).queryItemValue(QStringLiteral("apikey")), Key);
}

void TestStats::reportJson_data()
{
    QTest::addColumn<std::shared_ptr<uplr::report>>("report");
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<qint64>("tlsSetup");

    auto bare = std::make_shared<uplr::report>();
    bare->started = 5000;
    bare->ended = 5100;
    // An empty xid, uri and error are left out of the JSON, while metrics and tags are there even
    // with nothing set. Without tlsDone the TLS time is 0, not a negative difference to started.
    QTest::newRow("empty xid and uri, no error")
        << bare << QStringList{"metrics", "tags"} << qint64(0);

    auto full = transfer(QStringLiteral("x-1"));
    full->error = Error(Error::Timeout, QString());
    full->randomData.insert(QStringLiteral("host"), QStringLiteral("u1"));
    // 40 ms after the start, which must come out as a tls_setup of 40.
    full->tlsDone = full->started + 40;
    QTest::newRow("every field")
        << full << QStringList{"error", "metrics", "random_data", "tags", "uri", "xid"}
        << qint64(40);
}

void TestStats::reportJson()
{
    QFETCH(std::shared_ptr<uplr::report>, report);
    QFETCH(QStringList, keys);
    QFETCH(qint64, tlsSetup);

    report->activeTicks = 7;
    report->idleTicks = 2;
    report->requestIdleTicks = 3;
    report->longestPause = 90;
    const QJsonObject object = report->toJson();
    QCOMPARE(sortedKeys(object), keys);
    const QJsonObject metrics = object.value(QStringLiteral("metrics")).toObject();
    QCOMPARE(metrics.value(QStringLiteral("tls_setup")).toVariant().toLongLong(), tlsSetup);
    // 100 ms for the bare report and 2500 ms for the full one.
    QCOMPARE(metrics.value(QStringLiteral("total_time")).toVariant().toLongLong(),
             report->ended - report->started);
    QCOMPARE(metrics.value(QStringLiteral("longest_pause")).toInt(), 90);
    const QJsonObject transferTicks = metrics.value(QStringLiteral("transfer-ticks")).toObject();
    const QJsonObject requestTicks = metrics.value(QStringLiteral("request-ticks")).toObject();
    QCOMPARE(transferTicks.value(QStringLiteral("active")).toInt(), 7);
    QCOMPARE(transferTicks.value(QStringLiteral("idle")).toInt(), 2);
    QCOMPARE(transferTicks.value(QStringLiteral("tick_len_ms")).toInt(), 50);
    QCOMPARE(requestTicks.value(QStringLiteral("active")).toInt(), 7);
    // Idle ticks of the request include those of the transfer: 2 + 3 = 5, while transfer-ticks
    // above shows only the 2. Active ticks are 7 in both.
    QCOMPARE(requestTicks.value(QStringLiteral("idle")).toInt(), 5);
    QCOMPARE(requestTicks.value(QStringLiteral("tick_len_ms")).toInt(), 50);
    // Only the row that expects an error key has a text to compare.
    if (keys.contains(QStringLiteral("error")))
        QCOMPARE(object.value(QStringLiteral("error")).toString(),
                 QStringLiteral("Error::Timeout"));
}

void TestStats::progressLongestPause_data()
{
    // Steps as (UTC ms, bytes done).
    QTest::addColumn<Steps>("steps");
    // The longest time between two steps that raised the byte count, and below it the bytes
    // already done when that pause began.
    QTest::addColumn<qint64>("pause");
    QTest::addColumn<qint64>("pauseBytes");

    QTest::newRow("one step: no pause") << Steps{{1000, 10}} << qint64(0) << qint64(0);
    // The gaps are 300, 700 and 100 ms. The one of 700 starts at 1300, when 20 bytes were done.
    QTest::newRow("the longest of three")
        << Steps{{1000, 10}, {1300, 20}, {2000, 30}, {2100, 40}} << qint64(700) << qint64(20);
    // The steps at 5000 and 6000 bring no new bytes and do not end the pause, so it runs from 1000
    // to 6100, which is 5100 ms at 10 bytes.
    QTest::newRow("equal or fewer bytes change nothing")
        << Steps{{1000, 10}, {5000, 10}, {6000, 5}, {6100, 11}} << qint64(5100) << qint64(10);
    // Both gaps are 500 ms. The result stays at 10 bytes, where the first began, and does not move
    // on to 20.
    QTest::newRow("a later equal pause keeps the first")
        << Steps{{1000, 10}, {1500, 20}, {2000, 30}} << qint64(500) << qint64(10);
}

void TestStats::progressLongestPause()
{
    QFETCH(Steps, steps);
    QFETCH(qint64, pause);
    QFETCH(qint64, pauseBytes);

    uplr::report report;
    // A step holds the time first, but progress() takes the bytes first and the time last.
    for (const auto &step : steps)
        report.progress(step.second, 100, step.first);
    QCOMPARE(report.longestPause, pause);
    QCOMPARE(report.longestPauseBytes, pauseBytes);
}

void TestStats::defaultKeyIsOurOwn()
{
    setKey(QString());
    const QString builtIn = MWSettings::instance()->statsApiKey();
    // Restored before the checks, because a failing QCOMPARE leaves the function at once and the
    // later tests would run without their key.
    setKey(Key);
    QCOMPARE(builtIn.size(), 20);
    // isLetterOrNumber() also accepts letters of other scripts; the limit of 128 narrows it to
    // ASCII.
    QVERIFY(std::all_of(builtIn.begin(), builtIn.end(), [](QChar c) {
        return c.isLetterOrNumber() && c.unicode() < 128;
    }));
    QCOMPARE(MWSettings::instance()->statsApiKey(), Key);
}

void TestStats::threeReportsInOnePost()
{
    uplr::networkthread *sender = uplr::sender();
    // The third report is left at its defaults: even an empty one must get its own entry in the
    // array.
    const QList<std::shared_ptr<uplr::report>> three{transfer(QStringLiteral("a")),
                                                     transfer(QStringLiteral("b")),
                                                     std::make_shared<uplr::report>()};
    // One invocation: the three land in the same period.
    QMetaObject::invokeMethod(
        sender,
        [sender, three] {
            for (const auto &report : three)
                sender->report(report);
        },
        Qt::QueuedConnection);
    QTRY_COMPARE_WITH_TIMEOUT(posts().size(), 1, 20000);
    // The next period sends nothing more.
    const int seen = checks.size();
    // Waits for two more checks, not one: the first may still belong to the period that sent the
    // post. With seen at 5, it goes on once there are 7.
    QTRY_VERIFY_WITH_TIMEOUT(checks.size() > seen + 1, 20000);
    QCOMPARE(posts().size(), 1);

    const auto post = posts().first();
    QCOMPARE(post.method, QByteArray("POST"));
    QCOMPARE(post.query().queryItemValue(QStringLiteral("apikey")), Key);
    QCOMPARE(post.header("User-Agent"), Agent);
    QCOMPARE(post.header("Content-Type"), QByteArray("application/json"));
    QCOMPARE(post.header("Content-Length"), QByteArray::number(post.body.size()));

    const QJsonDocument document = QJsonDocument::fromJson(post.body);
    QVERIFY(document.isArray());
    const QJsonArray batch = document.array();
    QCOMPARE(batch.size(), 3);
    // The array keeps the order in which the reports were handed over.
    QCOMPARE(batch.at(0).toObject().value(QStringLiteral("xid")).toString(), QStringLiteral("a"));
    QCOMPARE(batch.at(1).toObject().value(QStringLiteral("xid")).toString(), QStringLiteral("b"));
    const QJsonObject bare = batch.at(2).toObject();
    QCOMPARE(sortedKeys(bare), (QStringList{"metrics", "tags"}));
    QCOMPARE(bare.value(QStringLiteral("metrics"))
                 .toObject()
                 .value(QStringLiteral("transfer-ticks"))
                 .toObject()
                 .value(QStringLiteral("tick_len_ms"))
                 .toInt(),
             50);
    // Indented, as the service reads it.
    QVERIFY(post.body.contains("\n    {"));
}

void TestStats::nothingSentWithoutReports()
{
    const int seen = checks.size();
    // A period without reports still announces itself with a count of 0. Two further checks show
    // that the sender was running and chose to send nothing, rather than not having woken up yet.
    QTRY_VERIFY_WITH_TIMEOUT(checks.size() >= seen + 2, 20000);
    QVERIFY(posts().isEmpty());
    // Starts at seen, because earlier entries include the period that posted three reports.
    for (int i = seen; i < checks.size(); ++i)
        QCOMPARE(checks.at(i), 0);
}

QTEST_GUILESS_MAIN(TestStats)
#include "tst_stats.moc"
