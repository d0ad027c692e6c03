// The remote search: the search box's Return rules, its dots and its failure
// box, and the parser's request, replies, time limit, cancel and paging,
// against the test service (which has no search of its own: the tests
// install one) and fed to the Browse tree model as the main window will.
#include "download/browse/mwfolder.h"
#include "download/browse/treemodel.h"
#include "download/listingfixtures.h"
#include "foundation/settings/mwsettings.h"
#include "foundation/whitelabel.h"
#include "gui/browse/searchbutton.h"
#include "gui/browse/searchresultparser.h"
#include "gui/windowtesting.h"
#include "mftp/net/mnetworkaccessmanager.h"
#include "mftp/servicefixture.h"
#include "support/modeltester.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QMutex>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QTranslator>

#include <memory>

using namespace TestSupport;

namespace {

const QString SearchPath = QStringLiteral("/mfs/anna");

int threadCount()
{
    return QDir(QStringLiteral("/proc/self/task"))
        .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
        .size();
}

QByteArray hitXml(const QString &name)
{
    return QStringLiteral("<file name=\"%1\"><path>/anna/Desk/%1</path><currentRevision>"
                          "<number>1</number><state>COMPLETED</state><mime>text/plain</mime>"
                          "<size>10</size><md5>0123456789abcdef0123456789abcdef</md5>"
                          "</currentRevision></file>")
        .arg(name.toHtmlEscaped())
        .toUtf8();
}

// A page of hits named "<search>-<n>" from first on, count of them.
QByteArray page(const QString &search, int first, int count)
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><files>";
    for (int i = first; i < first + count; ++i)
        xml += hitXml(QStringLiteral("%1-%2").arg(search).arg(i));
    return xml + "</files>";
}

// Closes the modal failure box as a person would, once it is up, and keeps
// what it showed. Polls, because the box runs an event loop of its own.
class BoxCloser : public QObject
{
public:
    explicit BoxCloser(const QString &screenshot = QString())
        : m_screenshot(screenshot)
    {
        connect(&m_poll, &QTimer::timeout, this, [this] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            title = box->windowTitle();
            text = box->text();
            informative = box->informativeText();
            // At most the screen's width.
            width = box->width();
            widthWanted = qMin(800, box->screen()->availableGeometry().width());
            if (!m_screenshot.isEmpty())
                WindowTesting::saveScreenshot(box, m_screenshot);
            ++closed;
            box->button(QMessageBox::Ok)->click();
        });
        m_poll.start(20);
    }

    QString title;
    QString text;
    QString informative;
    int width = 0;
    int widthWanted = 0;
    int closed = 0;

private:
    QTimer m_poll;
    QString m_screenshot;
};

} // namespace

class TestSearch : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void request();
    void searchUrl();
    void textsArriveAsTyped_data();
    void textsArriveAsTyped();
    void returnRules_data();
    void returnRules();
    void focus();
    void replies_data();
    void replies();
    void endlessBody();
    void tokenFailure();
    void tokenNeverComes();
    void englishCatalogue();
    void cancelled();
    void paging();
    void screenshots();

private:
    // Types the text into the box and presses Return.
    void search(const QString &text);
    QLineEdit *box() const { return m_button->findChild<QLineEdit *>(QStringLiteral("searchBox")); }
    QList<RecordedRequest> searches() const;
    // Runs a parser as the main window's "load more" does; its results go to
    // done, on this thread.
    QPointer<searchResultParser> runParser(
        const QString &text,
        int first,
        treeItem *context,
        std::function<void(const QList<MWFile *> &, bool, const QString &)> done);

    ServiceFixture m_fixture;
    std::unique_ptr<searchButton> m_button;
    std::unique_ptr<QSignalSpy> m_presented;
    QMutex m_mutex; // guards m_pageSize, read by the route on the service's threads
    int m_pageSize = 2;
};

void TestSearch::initTestCase()
{
    qRegisterMetaType<QList<MWFile *>>("QList<MWFile*>");
    QVERIFY(m_fixture.start());
    // The development edition's service host is 127.0.0.1 at this port.
    qputenv("MIVRA_DEV_PORT", QByteArray::number(m_fixture.service.port()));
    MWSettings::instance()->setUname(QStringLiteral("anna"));
    QVERIFY(MWSettings::instance()->serverUrl().startsWith(m_fixture.base()));
    // The service's search: one page of "<search>-<n>" hits from "first".
    m_fixture.service.setHandler("GET", SearchPath, [this](const RecordedRequest &request) {
        const QUrlQuery query = request.query();
        QMutexLocker locker(&m_mutex);
        return Reply::ok(page(query.queryItemValue(QStringLiteral("search"), QUrl::FullyDecoded),
                              query.queryItemValue(QStringLiteral("first")).toInt(),
                              m_pageSize));
    });
}

void TestSearch::init()
{
    m_fixture.reset();
    {
        QMutexLocker locker(&m_mutex);
        m_pageSize = 2;
    }
    m_button = std::make_unique<searchButton>();
    m_button->resize(546, 71);
    m_button->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_button.get()));
    m_presented =
        std::make_unique<QSignalSpy>(m_button.get(), &searchButton::searchResultNeedsPresentation);
}

void TestSearch::cleanup()
{
    m_fixture.service.releaseStalls();
    Mftp::set_request_idle_limit(60);
    // The presented records are the receiver's: the test's.
    for (const QList<QVariant> &call : qAsConst(*m_presented))
        qDeleteAll(call.at(0).value<QList<MWFile *>>());
    m_presented.reset();
    m_button.reset();
}

void TestSearch::search(const QString &text)
{
    box()->setFocus();
    box()->setText(text);
    QTest::keyClick(box(), Qt::Key_Return);
}

QList<RecordedRequest> TestSearch::searches() const
{
    QList<RecordedRequest> found;
    for (const RecordedRequest &request : m_fixture.service.requests()) {
        if (request.path == SearchPath.toUtf8())
            found.append(request);
    }
    return found;
}

QPointer<searchResultParser> TestSearch::runParser(
    const QString &text,
    int first,
    treeItem *context,
    std::function<void(const QList<MWFile *> &, bool, const QString &)> done)
{
    auto *parser = new searchResultParser;
    parser->setFirst(first);
    parser->setMax(100);
    parser->setSearchString(text);
    parser->setContextItem(context);
    connect(parser, &searchResultParser::completedSearch, this, std::move(done));
    QPointer<searchResultParser> watched(parser);
    parser->run();
    return watched;
}

void TestSearch::request()
{
    m_fixture.service.setFault(SearchPath, Fault::delay(3000).times(1));
    search(QStringLiteral("report"));
    QVERIFY(!box()->isEnabled());
    QVERIFY(m_button->isSearching());
    // The dots grow to five, then start again from the bare text.
    QTRY_COMPARE(box()->text(), QStringLiteral("report."));
    // Return while it runs does nothing (the box is disabled; the call is
    // what the key would reach).
    m_button->returnKeyPressed();
    QTRY_COMPARE(box()->text(), QStringLiteral("report....."));
    QTRY_COMPARE(box()->text(), QStringLiteral("report"));
    QTRY_COMPARE(box()->text(), QStringLiteral("report."));

    QTRY_COMPARE_WITH_TIMEOUT(m_presented->count(), 1, 20000);
    QVERIFY(box()->isEnabled());
    QVERIFY(!m_button->isSearching());
    QCOMPARE(box()->text(), QStringLiteral("report"));
    const QList<MWFile *> files = m_presented->at(0).at(0).value<QList<MWFile *>>();
    QCOMPARE(files.size(), 2);
    QCOMPARE(files.at(0)->name, QStringLiteral("report-0"));
    QCOMPARE(files.at(1)->name, QStringLiteral("report-1"));
    QCOMPARE(m_presented->at(0).at(1).toBool(), true);
    QCOMPARE(m_presented->at(0).at(2).toString(), QStringLiteral("report"));

    const QList<RecordedRequest> sent = searches();
    QCOMPARE(sent.size(), 1);
    const RecordedRequest &get = sent.at(0);
    QCOMPARE(get.method, QByteArray("GET"));
    QCOMPARE(get.target, QByteArray("/mfs/anna?search=report&first=0&max=100&asc=true"));
    QCOMPARE(get.header("Authorization"), QByteArray("Bearer token-1"));
    QCOMPARE(get.header("X-MivraAPIVersion"), QByteArray("2.2"));
    QVERIFY(!get.header("User-Agent").isEmpty());
}

void TestSearch::searchUrl()
{
    // The user name is a path segment: encoded as well.
    QCOMPARE(searchResultParser::searchUrl(QStringLiteral("https://127.0.0.1:4443/mfs"),
                                           QStringLiteral("a b#&+%?/"),
                                           QStringLiteral("x y"),
                                           200,
                                           50)
                 .toEncoded(),
             QByteArray("https://127.0.0.1:4443/mfs/a%20b%23%26%2B%25%3F%2F"
                        "?search=x%20y&first=200&max=50&asc=true"));
}

void TestSearch::textsArriveAsTyped_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("encoded");
    QTest::newRow("plus") << QStringLiteral("C++") << QByteArray("C%2B%2B");
    QTest::newRow("ampersand") << QStringLiteral("a&b") << QByteArray("a%26b");
    QTest::newRow("percent") << QStringLiteral("50%") << QByteArray("50%25");
    QTest::newRow("hash") << QStringLiteral("#1") << QByteArray("%231");
    QTest::newRow("blank and equals") << QStringLiteral("a b=c") << QByteArray("a%20b%3Dc");
    QTest::newRow("composed") << QStringLiteral("\u00dcn\u00efcode")
                              << QByteArray("%C3%9Cn%C3%AFcode");
    // Sent as typed, not normalised.
    QTest::newRow("decomposed") << QStringLiteral("U\u0308ni\u0308code")
                                << QByteArray("U%CC%88ni%CC%88code");
}

void TestSearch::textsArriveAsTyped()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, encoded);
    search(text);
    QTRY_COMPARE_WITH_TIMEOUT(m_presented->count(), 1, 20000);
    QCOMPARE(m_presented->at(0).at(2).toString(), text);
    QCOMPARE(m_presented->at(0).at(0).value<QList<MWFile *>>().at(0)->name, text + "-0");
    const RecordedRequest get = searches().value(0);
    QCOMPARE(get.target, "/mfs/anna?search=" + encoded + "&first=0&max=100&asc=true");
    QCOMPARE(get.query().queryItemValue(QStringLiteral("search"), QUrl::FullyDecoded), text);
}

void TestSearch::returnRules_data()
{
    QTest::addColumn<QString>("before");    // searched to its end first, if any
    QTest::addColumn<bool>("removed");      // the tree dropped that search node
    QTest::addColumn<QString>("text");      // then in the box at Return
    QTest::addColumn<int>("requests");      // in all
    QTest::addColumn<QString>("shownLast"); // what the box shows in the end
    const QString idle = QStringLiteral("Search");
    QTest::newRow("idle text") << QString() << false << idle << 0 << idle;
    QTest::newRow("empty box") << QString() << false << QString() << 0 << idle;
    QTest::newRow("same text again") << "report" << false << "report" << 1 << "report";
    QTest::newRow("same text after removal") << "report" << true << "report" << 2 << "report";
    QTest::newRow("other text") << "report" << false << "invoice" << 2 << "invoice";
}

void TestSearch::returnRules()
{
    QFETCH(QString, before);
    QFETCH(bool, removed);
    QFETCH(QString, text);
    QFETCH(int, requests);
    QFETCH(QString, shownLast);
    int results = 0;
    if (!before.isEmpty()) {
        search(before);
        ++results;
        QTRY_COMPARE_WITH_TIMEOUT(m_presented->count(), results, 20000);
    }
    if (removed)
        m_button->searchRemoved(before);
    if (text == QLatin1String("Search")) {
        QCOMPARE(box()->text(), text); // the idle text, never focused
        QTest::keyClick(box(), Qt::Key_Return);
    } else {
        search(text);
    }
    if (requests > results) {
        ++results;
        QTRY_COMPARE_WITH_TIMEOUT(m_presented->count(), results, 20000);
    }
    QTRY_COMPARE(box()->text(), shownLast);
    QCOMPARE(searches().size(), requests);
    QCOMPARE(m_presented->count(), results);
    QVERIFY(box()->isEnabled());
}

void TestSearch::focus()
{
    // Focus in takes the idle text away; focus out keeps a typed text and
    // brings the idle text back into an empty box 50 ms later.
    QCOMPARE(box()->text(), QStringLiteral("Search"));
    QCOMPARE(box()->focusPolicy(), Qt::ClickFocus);
    box()->setFocus();
    QTRY_VERIFY(box()->hasFocus());
    QCOMPARE(box()->text(), QString());
    QTest::keyClicks(box(), QStringLiteral("abc"));
    searchButton other;
    other.show();
    QVERIFY(QTest::qWaitForWindowExposed(&other));
    auto *otherBox = other.findChild<QLineEdit *>(QStringLiteral("searchBox"));
    otherBox->setFocus();
    QTRY_VERIFY(otherBox->hasFocus());
    QCOMPARE(otherBox->text(), QString());
    otherBox->clearFocus();
    // Once the empty box shows the idle text again, the clear delay is over.
    QTRY_COMPARE(otherBox->text(), QStringLiteral("Search"));
    QCOMPARE(box()->text(), QStringLiteral("abc"));
    QVERIFY(searches().isEmpty());
}

void TestSearch::replies_data()
{
    QTest::addColumn<QByteArray>("body"); // with status 200; empty: the fault below
    QTest::addColumn<int>("status");      // a status fault; 0: a stall
    QTest::addColumn<int>("hits");        // -1: a failure box
    QTest::addColumn<QString>("failure"); // in the box's informative text
    QTest::newRow("zero hits") << QByteArray("<files></files>") << 0 << 0 << QString();
    QTest::newRow("malformed after two hits") << QByteArray(
        page(QStringLiteral("report"), 0, 2).replace("</files>", "<file name=\"x\"><"))
                                              << 0 << 2 << QString();
    // A reply that gives no hit before its fault failed: not an empty result.
    QTest::newRow("not xml") << QByteArray("\x01\x02 garbage") << 0 << -1
                             << QStringLiteral("The search reply could not be read");
    QTest::newRow("cut in the first hit")
        << QByteArray("<files><file name=\"a\"><currentRevision>") << 0 << -1
        << QStringLiteral("The search reply could not be read");
    QTest::newRow("status 500") << QByteArray() << 500 << -1
                                << QStringLiteral("Internal Server Error");
    QTest::newRow("never answers")
        << QByteArray() << 0 << -1 << QStringLiteral("No answer from the service for 1 seconds");
}

void TestSearch::replies()
{
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(int, hits);
    QFETCH(QString, failure);
    if (!body.isEmpty()) {
        m_fixture.service.setFault(SearchPath, Fault::status(200, body).times(1));
    } else if (status) {
        m_fixture.service.setFault(SearchPath,
                                   Fault::status(status, Reply::errorBody(1, "broken")).times(1));
    } else {
        Mftp::set_request_idle_limit(1);
        m_fixture.service.setFault(SearchPath, Fault::stallAfterHeaders().times(1));
    }
    BoxCloser closer;
    search(QStringLiteral("report"));
    if (hits >= 0) {
        QTRY_COMPARE_WITH_TIMEOUT(m_presented->count(), 1, 20000);
        QCOMPARE(m_presented->at(0).at(0).value<QList<MWFile *>>().size(), hits);
        QCOMPARE(m_presented->at(0).at(1).toBool(), true);
        QCOMPARE(closer.closed, 0);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(closer.closed, 1, 20000);
        QCOMPARE(closer.title, WhiteLabel::instance()->productName());
        QCOMPARE(closer.text, QStringLiteral("Searching error..."));
        QVERIFY2(closer.informative.contains(failure), qPrintable(closer.informative));
        QVERIFY2(closer.width >= closer.widthWanted, qPrintable(QString::number(closer.width)));
        QCOMPARE(m_presented->count(), 0);
    }
    QVERIFY(box()->isEnabled());
    QVERIFY(!m_button->isSearching());
    QCOMPARE(box()->text(), QStringLiteral("report"));
    QCOMPARE(searches().size(), 1);
    if (hits >= 0)
        return;
    // A failed search is tried again with the same text once the service
    // answers: Return on the text the box still shows asks again.
    Mftp::set_request_idle_limit(60);
    search(QStringLiteral("report"));
    QTRY_COMPARE_WITH_TIMEOUT(m_presented->count(), 1, 20000);
    QCOMPARE(m_presented->at(0).at(2).toString(), QStringLiteral("report"));
    QCOMPARE(searches().size(), 2);
    QCOMPARE(closer.closed, 1);
}

void TestSearch::endlessBody()
{
    m_fixture.service.setFault(SearchPath, Fault::endless(256 * 1024, 1).times(1));
    BoxCloser closer;
    search(QStringLiteral("report"));
    QTRY_COMPARE_WITH_TIMEOUT(closer.closed, 1, 60000);
    QVERIFY2(closer.informative.contains(QStringLiteral("the reply is larger than")),
             qPrintable(closer.informative));
    QVERIFY(box()->isEnabled());
    QCOMPARE(m_presented->count(), 0);
}

void TestSearch::tokenFailure()
{
    // With an expired token the request waits for the manager, whose
    // refresh fails with a text of its own.
    giveExpiredToken(QStringLiteral("token-0"));
    BoxCloser closer;
    search(QStringLiteral("report"));
    QTRY_VERIFY_WITH_TIMEOUT((failToken(QStringLiteral("The sign-in has expired")),
                              closer.closed == 1),
                             20000);
    giveToken(QStringLiteral("token-1"));
    QCOMPARE(closer.title, WhiteLabel::instance()->productName());
    QCOMPARE(closer.informative, QStringLiteral("The sign-in has expired"));
    QVERIFY(box()->isEnabled());
    QVERIFY(searches().isEmpty());
    QCOMPARE(m_presented->count(), 0);
}

void TestSearch::tokenNeverComes()
{
    // The time limit covers the wait for the token as well.
    giveExpiredToken(QStringLiteral("token-0"));
    Mftp::set_request_idle_limit(1);
    BoxCloser closer;
    search(QStringLiteral("report"));
    QTRY_COMPARE_WITH_TIMEOUT(closer.closed, 1, 20000);
    giveToken(QStringLiteral("token-1"));
    QCOMPARE(closer.informative, QStringLiteral("No answer from the service for 1 seconds"));
    QVERIFY(box()->isEnabled());
    QVERIFY(searches().isEmpty());
}

void TestSearch::englishCatalogue()
{
    QTranslator english;
    QVERIFY(english.load(qEnvironmentVariable("MIVRA_EN_CATALOGUE")));
    QCoreApplication::installTranslator(&english);
    searchButton translated;
    m_fixture.service.setFault(SearchPath,
                               Fault::status(500, Reply::errorBody(1, "broken")).times(1));
    BoxCloser closer;
    auto *translatedBox = translated.findChild<QLineEdit *>(QStringLiteral("searchBox"));
    QCOMPARE(translatedBox->text(), QStringLiteral("Search"));
    translatedBox->setText(QStringLiteral("report"));
    translated.returnKeyPressed();
    QTRY_COMPARE_WITH_TIMEOUT(closer.closed, 1, 20000);
    QCoreApplication::removeTranslator(&english);
    QCOMPARE(closer.text, QStringLiteral("Error..."));
}

void TestSearch::cancelled()
{
    m_fixture.service.setFault(SearchPath, Fault::stallAfterHeaders().times(1));
    QSignalSpy arrived(&m_fixture.service, &TestService::requestReceived);
    int reports = 0;
    QPointer<searchResultParser> parser = runParser(QStringLiteral("report"),
                                                    0,
                                                    nullptr,
                                                    [&reports](auto files, bool, const QString &) {
                                                        qDeleteAll(files);
                                                        ++reports;
                                                    });
    QVERIFY(arrived.wait(20000));
    QVERIFY(parser);
    QMetaObject::invokeMethod(parser, "stoprightnow", Qt::QueuedConnection);
    // The parser goes without a word.
    QTRY_VERIFY_WITH_TIMEOUT(parser.isNull(), 20000);
    QCoreApplication::processEvents();
    QCOMPARE(reports, 0);
}

void TestSearch::paging()
{
    // The first page fills a search node of the tree, as the main window
    // does; each "load more" asks for the page after the node's results.
    {
        QMutexLocker locker(&m_mutex);
        m_pageSize = 100;
    }
    search(QStringLiteral("report"));
    QTRY_COMPARE_WITH_TIMEOUT(m_presented->count(), 1, 20000);
    const MWFolder user = ListingFixtures::readFile("browse-user-listing.xml");
    MNetworkAccessManager manager;
    treeModel model(&manager, &user);
    TestSupport::attachModelTester(&model);
    const int row = model.addSearchResults(m_presented->takeFirst().at(0).value<QList<MWFile *>>(),
                                           QStringLiteral("report"));
    const QPersistentModelIndex node = model.index(row, 0);
    QPointer<treeItem> item = model.itemAt(node);
    QCOMPARE(item->childCount(), 100);

    const int threadsBefore = threadCount();
    QList<QPointer<searchResultParser>> parsers;
    for (int i = 0; i < 10; ++i) {
        const int pages = item->childCount();
        QPointer<searchResultParser> parser =
            runParser(item->searchString(),
                      item->childCount(),
                      item,
                      [&model, node](const QList<MWFile *> &files, bool ok, const QString &) {
                          QVERIFY(ok);
                          model.appendSearchResults(node, files);
                      });
        parsers.append(parser);
        QTRY_COMPARE_WITH_TIMEOUT(item->childCount(), pages + 100, 20000);
        QCOMPARE(searches().last().target,
                 QStringLiteral("/mfs/anna?search=report&first=%1&max=100&asc=true")
                     .arg(pages)
                     .toUtf8());
    }
    QCOMPARE(item->child(1000)->name(), QStringLiteral("report-1000"));
    QVERIFY(item); // not the parsers' to delete
    // No parser, and no thread, is left behind.
    for (const QPointer<searchResultParser> &parser : qAsConst(parsers))
        QTRY_VERIFY_WITH_TIMEOUT(parser.isNull(), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(threadCount(), threadsBefore, 20000);
}

void TestSearch::screenshots()
{
    QVERIFY(WindowTesting::saveScreenshot(m_button.get(), QStringLiteral("search-idle")));
    m_fixture.service.setFault(SearchPath, Fault::stallAfterHeaders().times(1));
    Mftp::set_request_idle_limit(2);
    search(QStringLiteral("holiday photos"));
    QTRY_COMPARE(box()->text(), QStringLiteral("holiday photos..."));
    QVERIFY(WindowTesting::saveScreenshot(m_button.get(), QStringLiteral("search-searching")));
    BoxCloser closer(QStringLiteral("search-failure"));
    // The stalled reply runs into the time limit.
    QTRY_COMPARE_WITH_TIMEOUT(closer.closed, 1, 20000);
}

QTEST_MAIN(TestSearch)
#include "tst_search.moc"
