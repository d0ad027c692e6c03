// The tray's request handler and its redirect pages against the test
// service: one createToken request for pages asked for before the token
// came, the order and query items of the pages, the user name, a refused
// token, and the page itself: private, escaped, removed after its lifetime
// and at exit, and the address without its token when no page can be
// written.
#include "foundation/settings/mwsettings.h"
#include "gui/tray/redirectpage.h"
#include "gui/tray/trayrequesthandler.h"
#include "mftp/token/tokenstore.h"
#include "servicefixture.h"
#include "support/fault.h"
#include "support/logcapture.h"
#include "support/privileges.h"
#include "trayopened.h"

#include <QApplication>
#include <QBuffer>
#include <QFileInfo>
#include <QImageReader>
#include <QProcess>
#include <QTest>

#include <sys/stat.h>

using TestSupport::Fault;
using TrayTesting::DesktopRecorder;
using TrayTesting::Opened;

namespace {

const QString CreateTokenPath = QStringLiteral("/rest/token/testuser/createToken");
// Set in the environment of the child that writes a page and exits.
const char PageExitVariable[] = "MIVRA_TRAY_PAGE_EXIT";

int modeOf(const QString &path)
{
    struct stat info;
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return int(info.st_mode & 07777);
}

// The child: writes one page with a token, says where and whether it is
// there, and ends as the program ends, through the application object.
int writePageAndExit(int argc, char **argv)
{
    QApplication application(argc, argv);
    TestSupport::UrlRecorder recorder;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &recorder, "open");
    openWithRedirectPage(QUrl(QStringLiteral("https://127.0.0.1/web/x?token=secret")),
                         QStringLiteral("Product"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    const QString page = recorder.urls.value(0).toLocalFile();
    printf("%s %s\n", qPrintable(page), QFileInfo::exists(page) ? "written" : "missing");
    fflush(stdout);
    return 0;
}

} // namespace

class TestTrayRequests : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void twoClicksOneToken();
    void queuedPagesShareOneToken();
    void ownQueryItemsFollow();
    void userName();
    void refusedToken();
    void pageIsPrivateAndGoes();
    void pageEscapes_data();
    void pageEscapes();
    void pageGoesAtExit();
    void unwritableFolderOpensWithoutToken();

private:
    int createTokenRequests() const;
    // A handler whose service address is the test service.
    std::unique_ptr<MTray::RequestHandler> makeHandler();
    QUrl page(const QString &path) const { return QUrl(m_service.base() + path); }

    ServiceFixture m_service;
    std::unique_ptr<DesktopRecorder> m_desktop;
};

void TestTrayRequests::initTestCase()
{
    QVERIFY(m_service.startForUploads());
    TokenStore::create([] { return QStringLiteral("testuser"); },
                       [](QNetworkRequest &) { return true; });
    MWSettings::instance()->setUname(QStringLiteral("settingsuser"));
}

void TestTrayRequests::init()
{
    m_service.reset();
    m_desktop = std::make_unique<DesktopRecorder>();
    MTray::setRedirectPageLifetimeMs(MTray::RedirectPageLifetimeMs);
}

void TestTrayRequests::cleanup()
{
    m_desktop.reset();
}

int TestTrayRequests::createTokenRequests() const
{
    int count = 0;
    for (const TestSupport::RecordedRequest &request : m_service.service.requests())
        count += request.path == CreateTokenPath.toUtf8();
    return count;
}

std::unique_ptr<MTray::RequestHandler> TestTrayRequests::makeHandler()
{
    auto handler = std::make_unique<MTray::RequestHandler>();
    const QString base = m_service.base();
    handler->setLinksSource([base] {
        Mftp::Links links;
        links.ok = true;
        links.urls.insert(Mftp::Links::Host, base);
        return links;
    });
    return handler;
}

// The second click is the current request again: one token, one page.
void TestTrayRequests::twoClicksOneToken()
{
    auto handler = makeHandler();
    handler->setUsername(QStringLiteral("anna"));
    handler->addRequest(page(QStringLiteral("/web/upgrade")));
    handler->addRequest(page(QStringLiteral("/web/upgrade")));
    QCOMPARE(handler->pending().size(), 1);
    QTRY_COMPARE(m_desktop->count(), 1);
    QTest::qWait(200);
    QCOMPARE(m_desktop->count(), 1);
    QCOMPARE(createTokenRequests(), 1);
    QCOMPARE(m_service.service.lastRequest().header("Authorization"), QByteArray("Bearer token-1"));
    const Opened opened = m_desktop->opened().constFirst();
    QCOMPARE(opened.address, page(QStringLiteral("/web/upgrade")));
    QCOMPARE(opened.token, m_service.service.tree().shareToken());
    QVERIFY(!opened.token.isEmpty());
    QCOMPARE(opened.username, QStringLiteral("anna"));
    QVERIFY(handler->pending().isEmpty());
}

void TestTrayRequests::queuedPagesShareOneToken()
{
    auto handler = makeHandler();
    const QList<QUrl> pages{page(QStringLiteral("/a")),
                            page(QStringLiteral("/b")),
                            page(QStringLiteral("/c"))};
    for (const QUrl &url : pages)
        handler->addRequest(url);
    handler->addRequest(pages.at(1)); // a duplicate of a queued one
    QCOMPARE(handler->pending(), pages);
    QTRY_COMPARE(m_desktop->count(), 3);
    QTest::qWait(200);
    const QList<Opened> opened = m_desktop->opened();
    QCOMPARE(opened.size(), 3);
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(opened.at(i).address, pages.at(i));
        QCOMPARE(opened.at(i).token, m_service.service.tree().shareToken());
    }
    QCOMPARE(createTokenRequests(), 1);
}

// "username" and "token" first, then the address's own items as they were.
void TestTrayRequests::ownQueryItemsFollow()
{
    auto handler = makeHandler();
    handler->setUsername(QStringLiteral("a&b+c"));
    QUrl url = page(QStringLiteral("/web/billing"));
    url.setQuery(QStringLiteral("b=2&a=x%26y&token=mine"));
    handler->addRequest(url);
    QTRY_COMPARE(m_desktop->count(), 1);
    const QUrl target = TrayTesting::pageTarget(m_desktop->urls().constFirst().toLocalFile());
    const QList<QPair<QString, QString>> items = QUrlQuery(target).queryItems(QUrl::FullyDecoded);
    const QString token = m_service.service.tree().shareToken();
    QCOMPARE(items,
             (QList<QPair<QString, QString>>{{"username", "a&b+c"},
                                             {"token", token},
                                             {"b", "2"},
                                             {"a", "x&y"},
                                             {"token", "mine"}}));
}

// Without a name from the account the setting's; the first name stays.
void TestTrayRequests::userName()
{
    auto fromSettings = makeHandler();
    fromSettings->addRequest(page(QStringLiteral("/one")));
    QTRY_COMPARE(m_desktop->count(), 1);
    QCOMPARE(m_desktop->opened().at(0).username, QStringLiteral("settingsuser"));

    auto named = makeHandler();
    named->setUsername(QString());
    named->setUsername(QStringLiteral("anna"));
    named->setUsername(QStringLiteral("bob"));
    named->addRequest(page(QStringLiteral("/two")));
    QTRY_COMPARE(m_desktop->count(), 2);
    QCOMPARE(m_desktop->opened().at(1).username, QStringLiteral("anna"));
}

// A refused createToken is no token, though the store still holds the one
// an earlier request got: nothing opens and nothing stays queued; the next
// request asks again.
void TestTrayRequests::refusedToken()
{
    TestSupport::LogCapture log;
    m_service.service.setFault(CreateTokenPath, Fault::status(401).times(1));
    auto handler = makeHandler();
    handler->addRequest(page(QStringLiteral("/web/upgrade")));
    handler->addRequest(page(QStringLiteral("/web/expire")));
    QTRY_COMPARE(log.count(QStringLiteral("ERROR TrayRequestHandler - Invalid token. Cannot "
                                          "start request")),
                 1);
    QTest::qWait(200);
    QCOMPARE(m_desktop->count(), 0);
    QVERIFY(handler->pending().isEmpty());

    handler->addRequest(page(QStringLiteral("/web/upgrade")));
    QTRY_COMPARE(m_desktop->count(), 1);
    QCOMPARE(createTokenRequests(), 2);
}

// Mode 0600 in the private folder (0700), gone after its lifetime.
void TestTrayRequests::pageIsPrivateAndGoes()
{
    MTray::setRedirectPageLifetimeMs(500);
    auto handler = makeHandler();
    handler->addRequest(page(QStringLiteral("/web/upgrade")));
    QTRY_COMPARE(m_desktop->count(), 1);
    const QString path = m_desktop->opened().constFirst().page;
    QCOMPARE(QFileInfo(path).absolutePath(), temp_dir());
    QCOMPARE(modeOf(temp_dir()), 0700);
    QCOMPARE(modeOf(path), 0600);
    QVERIFY(path.endsWith(QLatin1String(".html")));
    QCOMPARE(QFileInfo(path).fileName().size(), 17);
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(path), 10000);
}

// Whatever the address and name hold stays text in the page: the refresh
// target and the link both lead to the address itself.
void TestTrayRequests::pageEscapes_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("name");
    QTest::newRow("query") << "https://h.test/p?q=\"><script>alert(1)</script>&r='x'"
                           << "Product";
    QTest::newRow("path") << "https://h.test/\"><script>alert(1)</script>/x"
                          << "Product";
    QTest::newRow("name") << "https://h.test/x"
                          << "\"><script>alert(1)</script>";
    QTest::newRow("names beyond Latin-1") << "https://h.test/web/openRemote/anna/Фото/日本.txt"
                                          << "Produkt Ø";
}

void TestTrayRequests::pageEscapes()
{
    QFETCH(QString, address);
    QFETCH(QString, name);
    const QUrl url(address);
    openWithRedirectPage(url, name);
    QCOMPARE(m_desktop->count(), 1);
    const QString path = m_desktop->urls().constFirst().toLocalFile();
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString page = QString::fromUtf8(file.readAll());
    QVERIFY(!page.contains(QLatin1String("<script")));
    QCOMPARE(page.count(QLatin1String("<a ")), 1);
    QCOMPARE(TrayTesting::pageTarget(path), url);
    const QString encoded = QString::fromLatin1(url.toEncoded()).toHtmlEscaped();
    QVERIFY(page.contains(QStringLiteral("<a href=\"%1\">here </a>").arg(encoded)));
    QVERIFY(page.contains(QStringLiteral("<h2>Redirecting to %1</h2>").arg(name.toHtmlEscaped())));

    // The loading picture is an animated GIF.
    const int start = page.indexOf(QLatin1String("base64,")) + 7;
    QByteArray gif =
        QByteArray::fromBase64(page.mid(start, page.indexOf('"', start) - start).toLatin1());
    QBuffer buffer(&gif);
    QImageReader reader(&buffer, "gif");
    QVERIFY(reader.canRead());
    QCOMPARE(reader.imageCount(), 8);
}

void TestTrayRequests::pageGoesAtExit()
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(PageExitVariable), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), QStringList());
    QVERIFY(child.waitForFinished(60000));
    QCOMPARE(child.exitCode(), 0);
    const QStringList said =
        QString::fromLocal8Bit(child.readAllStandardOutput()).trimmed().split(QLatin1Char(' '));
    QCOMPARE(said.size(), 2);
    QCOMPARE(QFileInfo(said.at(0)).absolutePath(), temp_dir());
    QCOMPARE(said.at(1), QStringLiteral("written"));
    QVERIFY(!QFileInfo::exists(said.at(0)));
}

// A page that cannot be written: the browser gets the address without the
// token, never the token on a command line.
void TestTrayRequests::unwritableFolderOpensWithoutToken()
{
    const QString folder = temp_dir();
    QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0500) == 0);
    {
        PermissionBitsApply bits;
        QVERIFY(bits.applies());
        QTest::ignoreMessage(QtWarningMsg, "Unable to create file for html redirect");
        QTest::ignoreMessage(QtWarningMsg, "Falling back to just opening url...");
        auto handler = makeHandler();
        handler->setUsername(QStringLiteral("anna"));
        QUrl url = page(QStringLiteral("/web/upgrade"));
        url.setQuery(QStringLiteral("plan=2"));
        handler->addRequest(url);
        QTRY_COMPARE(m_desktop->count(), 1);
        const QUrl opened = m_desktop->urls().constFirst();
        QCOMPARE(opened.scheme(), QStringLiteral("https"));
        QVERIFY(!opened.toString().contains(QLatin1String("token=")));
        QCOMPARE(opened.query(), QStringLiteral("username=anna&plan=2"));
    }
    QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0700) == 0);
}

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet(PageExitVariable))
        return writePageAndExit(argc, argv);
    QApplication application(argc, argv);
    TestTrayRequests test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_trayrequests.moc"
