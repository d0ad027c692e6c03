// Proxy set-up from the settings and the proxy probe, against a real HTTP
// proxy (tinyproxy) in front of the test service.
#include "foundation/settings/mwsettings.h"
#include "foundation/whitelabel.h"
#include "mftp/net/mnetworkaccessmanager.h"
#include "mftp/net/proxy.h"
#include "mftp/net/tlsconfig.h"
#include "support/logcapture.h"
#include "support/testservice.h"
#include "support/tinyproxy.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

using namespace TestSupport;

namespace {

// A proxy that accepts connections and never answers; it keeps them open
// until it goes.
class SilentProxy
{
public:
    // The lambda captures this, so the object has to stay at one address while the server lives;
    // the QTcpServer member already rules out copying.
    SilentProxy()
    {
        // nextPendingConnection() returns sockets that are children of the server. Dropping the
        // pointers therefore neither closes nor leaks them: they stay open until m_server is
        // destroyed.
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (m_server.nextPendingConnection())
                ++m_accepted;
        });
    }
    // No port is given, so the system picks a free one; port() is meaningful after this has
    // succeeded.
    bool listen() { return m_server.listen(QHostAddress::LocalHost); }
    quint16 port() const { return m_server.serverPort(); }
    int accepted() const { return m_accepted; }

private:
    QTcpServer m_server;
    int m_accepted = 0;
};

} // namespace

// The tests share process-wide state: the settings singleton, the application proxy and the
// environment. init() brings the mode back to a known point before each test, and a test that
// changes anything else has to set or undo it itself.
class ProxyTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void manualProxyCarriesRequests();
    void manualProxyWithCredentials();
    void noProxyGoesDirect();
    void invalidManualProxyKeepsThePreviousOne();
    void systemProxyFromTheEnvironment();
    void everyWriteOfTheModeReappliesIt();
    void probeThroughTheProxy();
    void probeWithWrongCredentials();
    void probeWithoutAProxy();
    void probeAgainstASilentProxy();
    void secondProbeEndsTheFirst();

private:
    // A GET of the service through a fresh manager (no cached connection).
    QNetworkReply::NetworkError fetch();
    // The proxy Qt picks for a request to a (non-loopback) service host.
    static QNetworkProxy proxyForService();
    // Runs a verification; checks that the callback came exactly once.
    static void probe(ProxyProbe &probe, Error *result);
    QString serviceHostAndPort() const { return m_service.hostAndPort(); }

    TestService m_service;
    // Not owned. Null until initTestCase() has passed its checks.
    MWSettings *m_settings = nullptr;
};

// A skip or failure here keeps the test functions from running, so they can rely on a started
// service and a valid m_settings.
void ProxyTest::initTestCase()
{
    if (!WhiteLabel::isDevelopmentEdition())
        QSKIP("needs the development edition, whose web host is the test service");
    QVERIFY(m_service.start());
    // The port is known only once the service has started. The two comparisons below confirm that
    // the probe's target is this service, which is what lets the probe tests look for its address
    // in the proxy's tunnel count.
    qputenv("MIVRA_DEV_PORT", QByteArray::number(m_service.port()));
    clearProxyEnvironment();
    QVERIFY(TLSConfig(m_service.authority().certificatePem()).isValid());
    QCOMPARE(proxy_probe_host(), QStringLiteral("127.0.0.1"));
    QCOMPARE(proxy_probe_port(), m_service.port());
    m_settings = MWSettings::instance();
}

// Mode 1 means no proxy, so each test starts with direct connections and a request count of zero.
// Host, port, user name and password keep what the previous test stored, so a test that needs them
// must write them first.
void ProxyTest::init()
{
    m_service.clearRequests();
    m_settings->setUseProxyAuth(false);
    m_settings->setUseProxy(1);
    setup_proxy(false);
}

QNetworkReply::NetworkError ProxyTest::fetch()
{
    // Qt never proxies requests to loopback addresses by itself, and the
    // test service is one; so the request takes the application proxy
    // explicitly, as every request to the real service gets it.
    QNetworkAccessManager manager;
    manager.setProxy(QNetworkProxy::applicationProxy());
    // The manager is the reply's parent. Declared after it, the reply is deleted first, so it is
    // not deleted twice.
    std::unique_ptr<QNetworkReply> reply(
        manager.get(QNetworkRequest(m_service.url(QStringLiteral("/mfs/through")))));
    QSignalSpy spy(reply.get(), &QNetworkReply::finished);
    // The spy sees only later signals, so waiting on a finished reply would use up the full 30
    // seconds. If the wait runs out without an error, NoError is returned, which no caller accepts
    // as a pass.
    if (!reply->isFinished())
        spy.wait(30000);
    return reply->error();
}

QNetworkProxy ProxyTest::proxyForService()
{
    const QList<QNetworkProxy> proxies = QNetworkProxyFactory::proxyForQuery(
        QNetworkProxyQuery(QUrl(QStringLiteral("https://fs.mivracloud.example/mfs/"))));
    // A default-constructed proxy has the type DefaultProxy, so an empty list cannot pass for
    // NoProxy in a comparison.
    return proxies.isEmpty() ? QNetworkProxy() : proxies.first();
}

void ProxyTest::probe(ProxyProbe &probe, Error *result)
{
    // Shared with the callback, because a failed check below returns from this function while the
    // probe may still call back later; locals captured by reference would be gone by then.
    auto calls = std::make_shared<int>(0);
    auto outcome = std::make_shared<Error>();
    probe.verify([calls, outcome](const Error &error) {
        ++*calls;
        *outcome = error;
    });
    QTRY_COMPARE_WITH_TIMEOUT(*calls, 1, 30000);
    // Gives a wrongly repeated callback that is already queued the chance to arrive before the
    // count is checked again.
    QCoreApplication::processEvents();
    // A failed check leaves only this helper, not the calling test. *result then keeps the
    // caller's Invalidated, so the caller's own comparison fails too.
    QCOMPARE(*calls, 1);
    *result = *outcome;
}

void ProxyTest::manualProxyCarriesRequests()
{
    TinyProxy proxy;
    QVERIFY(proxy.start());
    m_settings->setProxyHost(QStringLiteral("127.0.0.1"));
    m_settings->setProxyPort(proxy.port());
    // The mode is written last: writing it announces a change even when the value stays the same,
    // so a listener finds host and port already in place.
    m_settings->setUseProxy(2);
    setup_proxy(false);
    const QNetworkProxy applied = QNetworkProxy::applicationProxy();
    QCOMPARE(applied.type(), QNetworkProxy::HttpProxy);
    QCOMPARE(applied.hostName(), QStringLiteral("127.0.0.1"));
    QCOMPARE(applied.port(), proxy.port());
    QCOMPARE(proxyForService(), applied);

    // Not found is the good outcome here: it is the service's own answer, so the request made it
    // through the tunnel. The request count confirms it.
    QCOMPARE(fetch(), QNetworkReply::ContentNotFoundError);
    QCOMPARE(m_service.requestCount(), 1);
    QTRY_COMPARE(proxy.tunnelCount(serviceHostAndPort()), 1);

    // Without the proxy nothing gets through: the requests did use it.
    proxy.stop();
    const QNetworkReply::NetworkError failure = fetch();
    // Which error a dead proxy gives is left open. NoError is excluded as well, since fetch() also
    // returns it after a timeout.
    QVERIFY2(failure != QNetworkReply::NoError && failure != QNetworkReply::ContentNotFoundError,
             QByteArray::number(failure).constData());
    QCOMPARE(m_service.requestCount(), 1);
}

void ProxyTest::manualProxyWithCredentials()
{
    TinyProxy proxy;
    proxy.setCredentials(QStringLiteral("mivra"), QStringLiteral("s3cret"));
    QVERIFY(proxy.start());
    m_settings->setProxyHost(QStringLiteral("127.0.0.1"));
    m_settings->setProxyPort(proxy.port());
    m_settings->setProxyUname(QStringLiteral("mivra"));
    m_settings->setProxyPass(QStringLiteral("s3cret"));

    // Stored credentials are not used while authentication is off.
    m_settings->setUseProxyAuth(false);
    m_settings->setUseProxy(2);
    setup_proxy(false);
    QVERIFY(QNetworkProxy::applicationProxy().user().isEmpty());
    // The proxy refuses the tunnel before anything reaches the service, hence the request count of
    // 0.
    QCOMPARE(fetch(), QNetworkReply::ProxyAuthenticationRequiredError);
    QCOMPARE(m_service.requestCount(), 0);

    m_settings->setUseProxyAuth(true);
    m_settings->setUseProxy(2);
    setup_proxy(false);
    QCOMPARE(QNetworkProxy::applicationProxy().user(), QStringLiteral("mivra"));
    QCOMPARE(QNetworkProxy::applicationProxy().password(), QStringLiteral("s3cret"));
    QCOMPARE(fetch(), QNetworkReply::ContentNotFoundError);
    // Still 1 for the whole test: the refused attempt added nothing.
    QCOMPARE(m_service.requestCount(), 1);
}

void ProxyTest::noProxyGoesDirect()
{
    // The proxy is running and its address is stored, so the mode alone decides that it is not
    // used.
    TinyProxy proxy;
    QVERIFY(proxy.start());
    m_settings->setProxyHost(QStringLiteral("127.0.0.1"));
    m_settings->setProxyPort(proxy.port());
    m_settings->setUseProxy(1);
    setup_proxy(false);
    QCOMPARE(QNetworkProxy::applicationProxy().type(), QNetworkProxy::NoProxy);
    QCOMPARE(proxyForService().type(), QNetworkProxy::NoProxy);
    QCOMPARE(fetch(), QNetworkReply::ContentNotFoundError);
    QCOMPARE(m_service.requestCount(), 1);
    QCOMPARE(proxy.tunnelCount(serviceHostAndPort()), 0);
}

void ProxyTest::invalidManualProxyKeepsThePreviousOne()
{
    m_settings->setProxyHost(QStringLiteral("127.0.0.1"));
    // Nothing has to listen on this port, as the test inspects the applied proxy and sends no
    // request.
    m_settings->setProxyPort(3128);
    m_settings->setUseProxy(2);
    setup_proxy(false);
    QCOMPARE(QNetworkProxy::applicationProxy().port(), quint16(3128));

    // Created after the valid set-up, so the single warning counted below belongs to the empty
    // host.
    LogCapture log;
    m_settings->setProxyHost(QString());
    m_settings->setUseProxy(2);
    setup_proxy(false);
    QCOMPARE(log.count(QStringLiteral("WARN MW - Invalid proxy: ")), 1);
    QCOMPARE(QNetworkProxy::applicationProxy().type(), QNetworkProxy::HttpProxy);
    QCOMPARE(QNetworkProxy::applicationProxy().port(), quint16(3128));
}

void ProxyTest::systemProxyFromTheEnvironment()
{
    TinyProxy proxy;
    QVERIFY(proxy.start());
    LogCapture log;
    m_settings->setUseProxy(0);
    setup_proxy(false);
    QCOMPARE(log.count(QStringLiteral("TRACE MW - No system proxy set")), 1);
    QCOMPARE(QNetworkProxy::applicationProxy().type(), QNetworkProxy::NoProxy);

    qputenv("https_proxy", "http://127.0.0.1:" + QByteArray::number(proxy.port()));
    setup_proxy(false);
    // The variable is needed only while setup_proxy() runs. Removing it before the checks keeps a
    // failed one, which returns at once, from leaking it into later tests; the checks also show
    // that the applied proxy outlasts it.
    qunsetenv("https_proxy");
    QCOMPARE(log.count(QStringLiteral("DEBUG MW - Using proxy 127.0.0.1")), 1);
    QCOMPARE(QNetworkProxy::applicationProxy().port(), proxy.port());
    QCOMPARE(proxyForService().port(), proxy.port());
    QCOMPARE(fetch(), QNetworkReply::ContentNotFoundError);
    QTRY_COMPARE(proxy.tunnelCount(serviceHostAndPort()), 1);
}

void ProxyTest::everyWriteOfTheModeReappliesIt()
{
    LogCapture log;
    const QMetaObject::Connection connection =
        connect(m_settings, &MWSettings::proxyChanged, this, [] { setup_proxy(true); });
    // init() has already set mode 1, so neither write changes the value, yet both must be
    // announced: two log lines, not zero or one.
    m_settings->setUseProxy(1);
    m_settings->setUseProxy(1);
    // Done before the comparison, because a failure there would return and leave the connection
    // active for the remaining tests.
    disconnect(connection);
    QCOMPARE(log.count(QStringLiteral("TRACE MW - Proxy settings changed 1")), 2);
}

void ProxyTest::probeThroughTheProxy()
{
    TinyProxy proxy;
    QVERIFY(proxy.start());
    // The probe gets its own host and port; the application proxy is still the NoProxy from
    // init(). The tunnel count shows that the check went through the given proxy to the service.
    ProxyProbe probe;
    probe.setHost(QStringLiteral("127.0.0.1"));
    probe.setPort(proxy.port());
    Error result(Error::Invalidated, QString());
    ProxyTest::probe(probe, &result);
    QCOMPARE(result.type(), int(Error::NoError));
    QTRY_COMPARE(proxy.tunnelCount(serviceHostAndPort()), 1);
}

void ProxyTest::probeWithWrongCredentials()
{
    TinyProxy proxy;
    proxy.setCredentials(QStringLiteral("mivra"), QStringLiteral("s3cret"));
    QVERIFY(proxy.start());
    ProxyProbe probe;
    probe.setHost(QStringLiteral("127.0.0.1"));
    probe.setPort(proxy.port());
    probe.setCredentials(QStringLiteral("mivra"), QStringLiteral("wrong"));
    Error wrong(Error::Invalidated, QString());
    ProxyTest::probe(probe, &wrong);
    QCOMPARE(wrong.type(), int(Error::UnkownError));
    // The failure must also carry a text, not just a type.
    QVERIFY(!wrong.message().isEmpty());

    ProxyProbe right;
    right.setHost(QStringLiteral("127.0.0.1"));
    right.setPort(proxy.port());
    right.setCredentials(QStringLiteral("mivra"), QStringLiteral("s3cret"));
    Error accepted(Error::Invalidated, QString());
    ProxyTest::probe(right, &accepted);
    QCOMPARE(accepted.type(), int(Error::NoError));
}

void ProxyTest::probeWithoutAProxy()
{
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    // Must be read before close(), after which serverPort() returns 0. Listening briefly and
    // closing yields a port on which nothing should answer, so the connection is refused.
    const quint16 port = closed.serverPort();
    closed.close();
    ProxyProbe probe;
    probe.setHost(QStringLiteral("127.0.0.1"));
    probe.setPort(port);
    Error result(Error::Invalidated, QString());
    ProxyTest::probe(probe, &result);
    QCOMPARE(result.type(), int(Error::UnkownError));
    QVERIFY(!result.message().isEmpty());
}

void ProxyTest::probeAgainstASilentProxy()
{
    SilentProxy silent;
    QVERIFY(silent.listen());
    ProxyProbe probe;
    probe.setHost(QStringLiteral("127.0.0.1"));
    probe.setPort(silent.port());
    QElapsedTimer timer;
    timer.start();
    Error result(Error::Invalidated, QString());
    ProxyTest::probe(probe, &result);
    // The probe has to give up by itself, but not too early: its answer must come after at least 9
    // seconds and within the 30 seconds that the helper waits.
    QVERIFY(timer.elapsed() >= 9000);
    QCOMPARE(result.type(), int(Error::UnkownError));
    // Shows that the probe did connect, so the error comes from the silence and not from a refused
    // connection.
    QVERIFY(silent.accepted() > 0);
}

void ProxyTest::secondProbeEndsTheFirst()
{
    // The first check waits on a proxy that never answers; the second one,
    // through a real proxy, supersedes it. Each caller hears exactly once.
    SilentProxy silent;
    QVERIFY(silent.listen());
    TinyProxy proxy;
    QVERIFY(proxy.start());
    ProxyProbe probe;
    probe.setHost(QStringLiteral("127.0.0.1"));
    probe.setPort(silent.port());
    // A list rather than a single value, so that a second callback would show up as an extra
    // entry.
    QList<int> first;
    probe.verify([&first](const Error &error) { first.append(error.type()); });
    // Waits until the first check has really reached the silent proxy; otherwise the second call
    // might replace one that had not yet connected.
    QTRY_VERIFY(silent.accepted() > 0);
    QVERIFY(first.isEmpty());

    probe.setPort(proxy.port());
    Error second(Error::Invalidated, QString());
    ProxyTest::probe(probe, &second);
    // Exactly one entry: the first caller was told of the cancellation, and the second result did
    // not reach it.
    QCOMPARE(first, QList<int>{int(Error::Cancelled)});
    QCOMPARE(second.type(), int(Error::NoError));
}

// The guiless main creates a QCoreApplication, which supplies the event loop that networking needs
// without requiring a display.
QTEST_GUILESS_MAIN(ProxyTest)
#include "tst_proxy.moc"
