// The update check against the test service's update route: the version
// order, the request on the wire, how failed checks end, the "Already
// updated" line and the periodic rule on a clock of the test's own.
#include "app/clientupdater.h"
#include "foundation/log/logger.h"
#include "mftp/net/tlsconfig.h"
#include "support/fault.h"
#include "support/logcapture.h"
#include "support/testservice.h"

#include <QCryptographicHash>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using TestSupport::Fault;
using TestSupport::RecordedRequest;
using TestSupport::Reply;

namespace {

// The version the updater under test runs as. The offers in versionOrder_data() are chosen around
// it, and alreadyUpdatedOncePerOffer() expects it word for word in the log line, so a new value
// means going through both.
const QString kCurrent = QStringLiteral("3.2.90.974");
const QByteArray kUserAgent = QByteArrayLiteral("Mivra-test/3.2.90.974");

// The files the channel names, served by serveFiles.
const QByteArray kInstaller = QByteArrayLiteral("0123456789");
// The sizes 10 and 5 in channelXml() are written out by hand and match the byte lengths of these
// two contents, the newline included. Whoever changes a content must change its size there too.
const QByteArray kScript = QByteArrayLiteral("exit\n");

// Builds an update channel that offers the given version with one installer and one script. The
// version goes in unchecked, so tests can also pass incomplete ones such as "3.3". The checksums
// are computed from the same constants that forcedOffer() serves, so they follow a change of
// content by themselves.
QByteArray channelXml(const QByteArray &version)
{
    const auto md5 = [](const QByteArray &content) {
        return QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex();
    };
    return "<channel><version>" + version
           + "</version><pc><bin><url>/files/setup.exe</url><size>10</size>"
             "<md5>"
           + md5(kInstaller)
           + "</md5><name>setup.exe</name></bin>"
             "<script><url>/files/update.bat</url><size>5</size>"
             "<md5>"
           + md5(kScript)
           + "</md5><name>update.bat</name></script></pc>"
             "</channel>";
}

} // namespace

// All tests share one running service and one temporary folder, while each test that needs an
// updater makes its own. What an updater remembers, such as the last offer or the time of the last
// check, therefore never passes from one test to the next.
class TestClientUpdater : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void versionOrder_data();
    void versionOrder();
    void checkOnTheWire();
    void forcedOffer();
    void failedChecksReportNothingNewer_data();
    void failedChecksReportNothingNewer();
    void disabledNetworkAccessIsRetried();
    void alreadyUpdatedOncePerOffer();
    void periodicRule();

private:
    std::unique_ptr<ClientUpdater> makeUpdater();
    // One check; returns the report's arguments.
    QList<QVariant> checkOnce(ClientUpdater &updater);

    TestSupport::TestService m_service;
    QTemporaryDir m_temp;
};

// Runs once before all tests, and a failed check here keeps them from running. The port is read
// only after the service has started. makeUpdater() passes no port, so the environment variable
// has to carry it.
void TestClientUpdater::initTestCase()
{
    QVERIFY(m_service.start());
    QVERIFY(TLSConfig(m_service.authority().certificatePem()).isValid());
    qputenv("MIVRA_DEV_PORT", QByteArray::number(m_service.port()));
}

// Runs before each test and each data row. Request counts such as the 1 and 3 expected below hold
// only because earlier requests are dropped here, and a handler or fault left behind would answer
// the next test's check.
void TestClientUpdater::init()
{
    m_service.clearHandlers();
    m_service.clearFaults();
    m_service.clearRequests();
}

std::unique_ptr<ClientUpdater> TestClientUpdater::makeUpdater()
{
    return std::make_unique<ClientUpdater>(ClientVersion::fromString(kCurrent),
                                           QStringLiteral("QuelMo"),
                                           QStringLiteral("Beta"),
                                           m_temp.path(),
                                           kUserAgent);
}

// The spy is connected before the check starts, and wait() counts only signals that arrive while
// it runs, so the report has to come through the event loop. After 20 seconds without one the list
// is empty, which callers notice by comparing its size with 2.
QList<QVariant> TestClientUpdater::checkOnce(ClientUpdater &updater)
{
    QSignalSpy reports(&updater, &ClientUpdater::updateAvailiable);
    updater.check();
    if (!reports.wait(20000) || reports.size() != 1)
        return {};
    return reports.takeFirst();
}

void TestClientUpdater::versionOrder_data()
{
    QTest::addColumn<QString>("offered");
    QTest::addColumn<bool>("newer");
    QTest::newRow("next build of the next hotfix") << "3.2.91.0" << true;
    QTest::newRow("next minor") << "3.3.0.0" << true;
    // The order is strict: an equal version is not newer.
    QTest::newRow("same") << "3.2.90.974" << false;
    // Earlier parts decide first: 89 is below 90 in the third part, so the larger build 1000
    // against 974 no longer counts.
    QTest::newRow("older hotfix, larger build") << "3.2.89.1000" << false;
    QTest::newRow("older minor, larger hotfix") << "3.1.95.2000" << false;
    QTest::newRow("two parts") << "3.3" << false;
    QTest::newRow("empty") << "" << false;
}

void TestClientUpdater::versionOrder()
{
    QFETCH(QString, offered);
    QFETCH(bool, newer);
    const ClientVersion current = ClientVersion::fromString(kCurrent);
    QCOMPARE(ClientVersion::fromString(offered).isNewerThan(current), newer);
    // Never both ways.
    if (newer)
        QVERIFY(!current.isNewerThan(ClientVersion::fromString(offered)));
}

void TestClientUpdater::checkOnTheWire()
{
    auto updater = makeUpdater();
    // The callback and the signal are collected separately, to show that both give the same answer
    // and that the callback runs exactly once.
    QList<QPair<bool, QString>> callbacks;
    updater->setCheckCallback([&callbacks](bool newer, ClientVersion offered) {
        callbacks.append({newer, offered.toString()});
    });
    const QList<QVariant> report = checkOnce(*updater);
    QCOMPARE(report.size(), 2);
    QCOMPARE(report.at(0).toBool(), false);
    QCOMPARE(report.at(1).value<ClientVersion>().toString(), QStringLiteral("0.0.0.0"));
    QCOMPARE(callbacks, (QList<QPair<bool, QString>>{{false, QStringLiteral("0.0.0.0")}}));
    QVERIFY(!updater->isBusy());

    const QList<RecordedRequest> requests = m_service.requests();
    QCOMPARE(requests.size(), 1);
    const RecordedRequest &request = requests.first();
    QCOMPARE(request.method, QByteArray("GET"));
    // makeUpdater() passes "QuelMo" and "Beta", so the path also shows that both names are put in
    // lower case.
    QCOMPARE(request.path, QByteArray("/update/quelmo/beta"));
    QCOMPARE(request.header("User-Agent"), kUserAgent);
    // The update request must carry neither credentials nor details of the device.
    for (const char *absent :
         {"Authorization", "X-ID", "x-mftp-version", "X-Mfs-DeviceName-Base64"})
        QVERIFY2(!request.hasHeader(absent), absent);
}

void TestClientUpdater::forcedOffer()
{
    m_service.setHandler("GET", QStringLiteral("/update/.*"), [](const RecordedRequest &) {
        Reply reply = Reply::ok(channelXml("3.3.0.0"));
        reply.headers.append({QByteArrayLiteral("X-ForceUpdate"), QByteArrayLiteral("TRUE")});
        return reply;
    });
    for (const auto &file : {qMakePair(QStringLiteral("/files/setup.exe"), kInstaller),
                             qMakePair(QStringLiteral("/files/update.bat"), kScript)}) {
        // The handler runs after this loop has ended, so it keeps its own copy of the content
        // instead of a reference to the loop's entry.
        const QByteArray content = file.second;
        m_service.setHandler("GET", file.first, [content](const RecordedRequest &) {
            return Reply::ok(content, "application/octet-stream");
        });
    }
    auto updater = makeUpdater();
    bool callbackNewer = false;
    updater->setCheckCallback(
        [&callbackNewer](bool newer, ClientVersion) { callbackNewer = newer; });
    const QList<QVariant> report = checkOnce(*updater);
    QCOMPARE(report.size(), 2);
    QVERIFY(callbackNewer);
    // Reported once the installer pass has ended.
    QCOMPARE(report.at(0).toBool(), true);
    const ClientVersion offered = report.at(1).value<ClientVersion>();
    QCOMPARE(offered.toString(), QStringLiteral("3.3.0.0"));
    // The flag comes from the X-ForceUpdate header of the reply, as the channel's XML holds
    // nothing about it.
    QVERIFY(offered.forced);
    QCOMPARE(updater->newVersion().toString(), QStringLiteral("3.3.0.0"));
}

void TestClientUpdater::failedChecksReportNothingNewer_data()
{
    QTest::addColumn<int>("kind");
    QTest::newRow("status 500") << 0;
    QTest::newRow("stalled reply") << 1;
    QTest::newRow("unreadable reply") << 2;
}

void TestClientUpdater::failedChecksReportNothingNewer()
{
    QFETCH(int, kind);
    const QString path = QStringLiteral("/update/quelmo/beta");
    if (kind == 0)
        m_service.setFault(path, Fault::status(500, Reply::errorBody(500, "broken")));
    else if (kind == 1)
        m_service.setFault(path, Fault::stallAfterHeaders(channelXml("9.9.9.9")));
    else
        m_service.setFault(path, Fault::malformedBody("<channel><version>9.9"));
    auto updater = makeUpdater();
    // Lets the stalled row end well within the 20 seconds that checkOnce() waits.
    updater->setCheckTimeout(1);
    const QList<QVariant> report = checkOnce(*updater);
    // Has to follow the report: released earlier, the stalled reply could complete and the check
    // would no longer fail.
    m_service.releaseStalls();
    QCOMPARE(report.size(), 2);
    QCOMPARE(report.at(0).toBool(), false);
    QCOMPARE(report.at(1).value<ClientVersion>().toString(), QStringLiteral("Unknown"));
    // A failed check is never renewed.
    QCOMPARE(m_service.requestCount(), 1);
    QVERIFY(!updater->isBusy());
}

void TestClientUpdater::disabledNetworkAccessIsRetried()
{
    // The fault is used up after two replies, so the third request gets the service's ordinary
    // answer. Unlike the status 500 above, this reply makes the updater try again.
    m_service.setFault(QStringLiteral("/update/quelmo/beta"),
                       Fault::rawReply("HTTP/1.1 503 Network access is disabled\r\n"
                                       "Content-Length: 0\r\n\r\n")
                           .times(2));
    TestSupport::LogCapture log;
    auto updater = makeUpdater();
    // One report, after the third attempt (each with a fresh manager).
    const QList<QVariant> report = checkOnce(*updater);
    QCOMPARE(report.size(), 2);
    QCOMPARE(report.at(1).value<ClientVersion>().toString(), QStringLiteral("0.0.0.0"));
    QCOMPARE(m_service.requestCount(), 3);
    QCOMPARE(log.count(QStringLiteral("checking again with a new manager")), 2);
    QVERIFY(!updater->isBusy());
}

void TestClientUpdater::alreadyUpdatedOncePerOffer()
{
    QByteArray offered = "3.3";
    // The handler reads the local variable by reference, so assigning to it changes the next
    // offer. The handler outlives this test until init() clears it.
    m_service.setHandler("GET", QStringLiteral("/update/.*"), [&offered](const RecordedRequest &) {
        return Reply::ok(channelXml(offered));
    });
    TestSupport::LogCapture log;
    auto updater = makeUpdater();
    // "Unknown" is what the updater remembers at first.
    QCOMPARE(checkOnce(*updater).size(), 2);
    QCOMPARE(log.count(QStringLiteral("Already updated")), 0);

    offered = "3.2.0.0";
    QCOMPARE(checkOnce(*updater).size(), 2);
    QCOMPARE(checkOnce(*updater).size(), 2);
    QCOMPARE(log.count(QStringLiteral("Already updated 3.2.90.974 >= 3.2.0.0 for quelmo/beta")), 1);

    offered = "";
    QCOMPARE(checkOnce(*updater).size(), 2);
    // The same kind of offer was silent at first, but is logged now because the remembered one has
    // become 3.2.0.0.
    QCOMPARE(log.count(QStringLiteral("Already updated 3.2.90.974 >= Unknown for quelmo/beta")), 1);
}

void TestClientUpdater::periodicRule()
{
    auto updater = makeUpdater();
    qint64 now = 1700000000;
    int checks = 0;
    updater->setClock([&now] { return now; });
    // Replaces the real check with a counter, so nothing is sent and no check ends by itself. The
    // updater stays busy until the test calls check_finished().
    updater->setCheckFunction([&checks] { ++checks; });

    // Never checked (last check at 0): at once.
    updater->startChecking();
    QCOMPARE(checks, 1);
    QVERIFY(updater->isBusy());
    QVERIFY(!updater->timer().isActive());
    // Again while that check runs: only the timer is made sure of.
    updater->startChecking();
    QCOMPARE(checks, 1);
    QVERIFY(updater->timer().isActive());

    updater->check_finished(Mftp::Channel());
    QVERIFY(!updater->isBusy());
    QVERIFY(updater->timer().isActive());
    QCOMPARE(updater->timer().interval(), int(ClientUpdater::Interval * 1000));

    // The timer finds the interval not yet over, then over.
    now += 3598;
    updater->timer_tick();
    QCOMPARE(checks, 1);
    // The check becomes due 3599 seconds after the last one; at 3598 it was still too early.
    now += 1;
    updater->timer_tick();
    QCOMPARE(checks, 2);
    // Busy: no second check from the timer.
    now += 5000;
    updater->timer_tick();
    QCOMPARE(checks, 2);
    // Also sets the time from which the next interval counts, now 5000 seconds after this check
    // began.
    updater->check_finished(Mftp::Channel());

    // Switched off: the timer stops and its ticks do nothing.
    updater->stopChecking();
    QVERIFY(!updater->timer().isActive());
    now += 10000;
    updater->timer_tick();
    QCOMPARE(checks, 2);
    // On again within the interval: the timer runs for the rest of it.
    now -= 10000 - 600;
    updater->startChecking();
    QCOMPARE(checks, 2);
    QCOMPARE(updater->timer().interval(), int((ClientUpdater::Interval - 600) * 1000));

    // A clock set back by years keeps the timer within one interval.
    updater->stopChecking();
    // The product is 3153600000, too large for a 32-bit int, hence the LL. The last check now lies
    // in the future, and the unlimited rest of the interval would not fit the timer's int
    // milliseconds.
    now -= 100LL * 365 * 24 * 3600;
    updater->startChecking();
    QCOMPARE(checks, 2);
    QCOMPARE(updater->timer().interval(), int(ClientUpdater::Interval * 1000));
}

QTEST_MAIN(TestClientUpdater)
#include "tst_clientupdater.moc"
