// The shared-file panel over a stand-in main window: the share request after
// the first turn of the event loop, the answers it shows (the link built on
// the service's share link or the portal, errors, public paths with markup),
// what a click on the link opens, what the copy button copies, and closing.
// Screenshots under the test's home.
#include "foundation/whitelabel.h"
#include "gui/restore/msharedfiledialog.h"
#include "gui/tray/systemtray.h"
#include "gui/windowtesting.h"
#include "mftp/linktasks.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>
#include <QTranslator>
#include <QUrl>
#include <QVBoxLayout>

#include <memory>

namespace {

const QString kServerPath = QStringLiteral("/anna/laptop/Documents/report.pdf");

// A stand-in for the main window, with some text for the veil to darken.
std::unique_ptr<QWidget> mainWindow()
{
    auto window = std::make_unique<QWidget>();
    auto *layout = new QVBoxLayout(window.get());
    auto *text =
        new QLabel(QStringLiteral("Browse\n\nDocuments  ·  report.pdf  ·  1.20 MB"), window.get());
    text->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    text->setStyleSheet(QStringLiteral("background: white; font-size: 18pt; padding: 24px;"));
    layout->addWidget(text);
    window->resize(1024, 700);
    window->show();
    return window;
}

void useLinks(const QString &host)
{
    Mftp::Links links;
    links.ok = true;
    links.urls.insert(Mftp::Links::Support, QStringLiteral("https://support.test"));
    if (!host.isEmpty())
        links.urls.insert(Mftp::Links::Host, host);
    tray_icon()->receiveLinks(links);
}

} // namespace

class TestSharePanel : public QObject
{
    Q_OBJECT

public slots:
    // The URL handler: what the panel's link opens.
    void open(const QUrl &url) { m_opened.append(url); }

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void sharesAfterFirstTurn();
    void answers_data();
    void answers();
    void closes();

private:
    QLabel *label(MSharedFileDialog *panel) const
    {
        return panel->findChild<QLabel *>(QStringLiteral("label"));
    }
    QPushButton *button(MSharedFileDialog *panel, const char *name) const
    {
        return panel->findChild<QPushButton *>(QLatin1String(name));
    }

    QTranslator m_catalogue;
    QList<QUrl> m_opened;
};

void TestSharePanel::initTestCase()
{
    const QString catalogue = qEnvironmentVariable("MIVRA_EN_CATALOGUE");
    QVERIFY2(m_catalogue.load(catalogue), qPrintable(catalogue));
    tray_icon_create();
    // Nothing leaves the test: every address the panel opens comes here.
    for (const char *scheme : {"https", "http", "javascript", "file"})
        QDesktopServices::setUrlHandler(QLatin1String(scheme), this, "open");
}

void TestSharePanel::cleanupTestCase()
{
    for (const char *scheme : {"https", "http", "javascript", "file"})
        QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
}

void TestSharePanel::init()
{
    m_opened.clear();
    QGuiApplication::clipboard()->clear();
    QCoreApplication::removeTranslator(&m_catalogue);
    QCoreApplication::installTranslator(&m_catalogue);
    useLinks(QString());
}

// The share is asked for once, with the item's server path, after the first
// turn of the event loop; the panel shows that it is loading meanwhile.
void TestSharePanel::sharesAfterFirstTurn()
{
    const auto window = mainWindow();
    auto *panel =
        new MSharedFileDialog(QStringLiteral("report.pdf"), kServerPath, 1024, 700, window.get());
    QSignalSpy shared(panel, &MSharedFileDialog::shareFile);
    panel->show();
    QCOMPARE(shared.size(), 0);
    QTRY_COMPARE(shared.size(), 1);
    QCOMPARE(shared.at(0).at(0).toString(), kServerPath);
    QCOMPARE(shared.at(0).at(1).toBool(), true);
    QCoreApplication::processEvents();
    QCOMPARE(shared.size(), 1);

    QCOMPARE(label(panel)->text(), QStringLiteral("Loading URL"));
    QVERIFY(button(panel, "copyButton")->isHidden());
    // Centred: 640 x 480 within 1024 x 700.
    QCOMPARE(panel->size(), QSize(1024, 700));
    auto *overlay = panel->findChild<QWidget *>(QStringLiteral("overlay"));
    QCOMPARE(overlay->contentsMargins(), QMargins(192, 110, 192, 110));
    QVERIFY(WindowTesting::saveScreenshot(window.get(), QStringLiteral("sharepanel-loading")));
}

void TestSharePanel::answers_data()
{
    QTest::addColumn<QString>("host");       // the service's share link, kind 9
    QTest::addColumn<QString>("publicPath"); // as the answer brings it
    QTest::addColumn<bool>("error");
    QTest::addColumn<bool>("catalogue");
    QTest::addColumn<QString>("shown"); // the label's text as the user reads it
    QTest::addColumn<QString>("url");   // what the link opens and copy copies; empty: none

    const QString portal = QStringLiteral("https://") + WhiteLabel::instance()->portalHost();
    QTest::newRow("service link") << "https://s.test"
                                  << "/p/abc" << false << true << "https://s.test/p/abc"
                                  << "https://s.test/p/abc";
    QTest::newRow("no service link: the portal")
        << QString() << "/p/abc" << false << true << portal + "/p/abc" << portal + "/p/abc";
    QTest::newRow("error") << "https://s.test"
                           << "/p/abc" << true << true << "An error occured" << QString();
    QTest::newRow("error without a catalogue")
        << "https://s.test"
        << "/p/abc" << true << false
        << "An error occurred when attempting to create a public url. Please try again "
        << QString();
    const QString markup = QStringLiteral("/p/<b>x</b>\"><a href=\"javascript:alert(1)\">y</a>");
    QTest::newRow("markup in the public path")
        << "https://s.test" << markup << false << true << "https://s.test" + markup
        << "https://s.test" + markup;
    QTest::newRow("a service link that is no web address")
        << "javascript:alert(1)//"
        << "/p/abc" << false << true << "An error occured" << QString();
}

void TestSharePanel::answers()
{
    QFETCH(QString, host);
    QFETCH(QString, publicPath);
    QFETCH(bool, error);
    QFETCH(bool, catalogue);
    QFETCH(QString, shown);
    QFETCH(QString, url);

    if (!catalogue)
        QCoreApplication::removeTranslator(&m_catalogue);
    useLinks(host);
    const auto window = mainWindow();
    auto *panel =
        new MSharedFileDialog(QStringLiteral("report.pdf"), kServerPath, 1024, 700, window.get());
    panel->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    panel->showShareInformation(kServerPath, publicPath, !error, error);
    // The layout takes the label's new size.
    QCoreApplication::processEvents();

    QLabel *text = label(panel);
    QTextDocument document;
    document.setHtml(text->text());
    QCOMPARE(document.toPlainText(), shown);
    QPushButton *copy = button(panel, "copyButton");
    if (url.isEmpty()) {
        QCOMPARE(text->text(), shown);
        QVERIFY(copy->isHidden());
        QVERIFY(panel->publicUrl().isEmpty());
        QVERIFY(WindowTesting::saveScreenshot(window.get(), QStringLiteral("sharepanel-failed")));
        return;
    }
    QVERIFY(!copy->isHidden());
    QCOMPARE(panel->publicUrl(), url);
    // One link only, opening the address shown.
    QCOMPARE(text->text().count(QStringLiteral("<a ")), 1);
    QVERIFY(!WindowTesting::clickLink(text, [this] { return !m_opened.isEmpty(); }).isNull());
    QCOMPARE(m_opened.size(), 1);
    QCOMPARE(m_opened.at(0), QUrl(url));
    QCOMPARE(m_opened.at(0).host(), QUrl(url).host());

    QTest::mouseClick(copy, Qt::LeftButton);
    QCOMPARE(QGuiApplication::clipboard()->text(), url);
    if (QTest::currentDataTag() == QByteArray("service link"))
        QVERIFY(WindowTesting::saveScreenshot(window.get(), QStringLiteral("sharepanel-link")));
}

// "Close" asks the main window to close the panel; switching the share off
// does too, one turn later.
void TestSharePanel::closes()
{
    const auto window = mainWindow();
    auto *panel =
        new MSharedFileDialog(QStringLiteral("report.pdf"), kServerPath, 1024, 700, window.get());
    panel->show();
    QSignalSpy closed(panel, &MSharedFileDialog::closedByUser);
    QSignalSpy shared(panel, &MSharedFileDialog::shareFile);
    QTest::mouseClick(button(panel, "closeButton"), Qt::LeftButton);
    QCOMPARE(closed.size(), 1);

    QTRY_COMPARE(shared.size(), 1);
    panel->callShare(false);
    QCOMPARE(shared.size(), 2);
    QCOMPARE(shared.at(1).at(1).toBool(), false);
    QCOMPARE(closed.size(), 1);
    QTRY_COMPARE(closed.size(), 2);
}

QTEST_MAIN(TestSharePanel)
#include "tst_sharepanel.moc"
