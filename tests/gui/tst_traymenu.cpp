// The tray menu's commands on the offscreen platform, with stand-in account,
// lock and links records and a token source that answers at once: the Help
// entries and the website entry from the links and their retry, the entries
// that follow the account, every command, the share flow, and which address
// opens with the login token and which without; screenshots of the Help
// submenu, a business administrator's menu and the share messages.
#include "foundation/settings/mwsettings.h"
#include "foundation/whitelabel.h"
#include "gui/tray/systemtray.h"
#include "support/logcapture.h"
#include "trayopened.h"
#include "windowtesting.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>

#include <functional>

using TrayTesting::DesktopRecorder;
using TrayTesting::Opened;

namespace {

// Host part of most expected addresses, and the value that allLinks() gives to kind 9. routing()
// checks the token against exactly this scheme, host and port, so a change here must be matched in
// the rows that spell app.mivra.test out.
const QString Service = QStringLiteral("https://app.mivra.test");
const QString SupportPage = QStringLiteral("https://support.mivra.test/help");
const QString UserName = QStringLiteral("Anna");

using LinkTable = QHash<int, QString>;

// The flag and the addresses are independent: badLinks() passes a record that holds an address yet
// is marked bad, to show that nothing of it is taken over.
Mftp::Links linksOf(const LinkTable &urls, bool ok = true)
{
    Mftp::Links links;
    links.ok = ok;
    links.urls = urls;
    return links;
}

// Every link kind the tray uses.
LinkTable allLinks()
{
    // A QHash keeps no order, so the Help order that links() expects for this record cannot come
    // from the order of these lines.
    return {{0, QStringLiteral("https://social.mivra.test/page")},
            {1, SupportPage},
            {2, Service + QStringLiteral("/web/upgrade")},
            {3, QStringLiteral("https://support.mivra.test/faq")},
            {5, QStringLiteral("https://forum.mivra.test/")},
            {6, QStringLiteral("https://www.mivra.test/")},
            {9, Service}};
}

// The capacity is 64 bits wide because callers pass 100LL << 30, which is 107374182400 and would
// overflow a 32-bit int. A capacity of -1 or a role of 2 takes the upgrade entry away, and role 1
// or 2 with a name brings the business entry, as accountEntries() checks.
Mivra::AccountInfo account(qint64 capacity, int role = 0, const QString &business = QString())
{
    Mivra::AccountInfo info;
    info.received = true;
    info.username = UserName;
    info.usage = 1024;
    info.capacity = capacity;
    info.businessRole = role;
    info.businessName = business;
    return info;
}

// Keeps the order of the actions and skips none, so comparing the result checks order and
// completeness as well as wording.
QStringList texts(const QList<QAction *> &actions)
{
    QStringList result;
    for (QAction *action : actions)
        result << action->text();
    return result;
}

// The one visible message box, or null.
QMessageBox *messageBox()
{
    // topLevelWidgets() also returns hidden widgets. Without the visibility test a box that is
    // closed but not yet deleted would be found again, and the loop in cleanup() would not end.
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        auto *box = qobject_cast<QMessageBox *>(widget);
        if (box && box->isVisible())
            return box;
    }
    return nullptr;
}

} // namespace

// QTest runs the private slots in the order they are declared, calls init() and cleanup() around
// each test and each data row, and takes the rows of a test from the slot with the same name and
// "_data". The order matters for holderStartsRequest(), which expects that no earlier test has
// created the process-wide tray.
class TestTrayMenu : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void links_data();
    void links();
    void badLinks();
    void accountEntries();
    void everyEntryActs_data();
    void everyEntryActs();
    void website();
    void helpEntriesOpenDirectly();
    void openFolder();
    void pause_data();
    void pause();
    void quitOnce();
    void doubleClick();
    void share_data();
    void share();
    void routing_data();
    void routing();
    void holderStartsRequest();
    void screenshots();

private:
    // A tray after set-up whose handler gets the token "tok-1" at once.
    std::unique_ptr<MWSystemTray> makeTray();
    static QAction *helpEntry(MWSystemTray &tray, const QString &text);

    // installTranslator() does not take ownership, so the catalogue is a member and lives as long
    // as the tests that compare menu texts.
    QTranslator m_catalogue;
    // The sync folder for the whole run. Its path is put into the settings once, and the directory
    // is deleted with this object.
    QTemporaryDir m_sync;
    // Exists from init() to cleanup(), so each data row counts its own openings from zero. Two
    // trays made in one test share it.
    std::unique_ptr<DesktopRecorder> m_desktop;
    // Raised by the token source that makeTray() installs. Tests compare it with 0 to prove that
    // an address was opened without asking for a token.
    int m_tokenRequests = 0;
};

void TestTrayMenu::initTestCase()
{
    // The environment variable names the catalogue file. A failure here makes QTest skip the tests
    // altogether, so they do not fail one by one on untranslated texts.
    QVERIFY(m_catalogue.load(qEnvironmentVariable("MIVRA_EN_CATALOGUE")));
    QVERIFY(QCoreApplication::installTranslator(&m_catalogue));
    QVERIFY(m_sync.isValid());
    // The settings object is shared by the whole process, so the name and the folder hold for all
    // later tests and for every tray they make.
    MWSettings::instance()->setUname(UserName);
    MWSettings::instance()->setSyncLocalLocation(m_sync.path());
}

void TestTrayMenu::init()
{
    m_desktop = std::make_unique<DesktopRecorder>();
    m_tokenRequests = 0;
}

void TestTrayMenu::cleanup()
{
    // Destroyed here and not by the assignment in init(), which would build the new recorder while
    // the old one still existed.
    m_desktop.reset();
    // A failed check returns from its test at once, so badLinks() may not reach its own reset.
    // Without this line the pause would carry over into later tests.
    MWSettings::instance()->setPaused(false);
    // Ends because close() hides the box and messageBox() finds visible ones only. This also
    // removes the message that a test such as screenshots() leaves open.
    while (QMessageBox *box = messageBox())
        box->close();
    QCoreApplication::processEvents();
}

// The caller owns the tray. Its token source captures this test object, so the tray must not
// outlive it; the tests keep it in a local variable.
std::unique_ptr<MWSystemTray> TestTrayMenu::makeTray()
{
    auto tray = std::make_unique<MWSystemTray>();
    // These calls bring the tray to the state the tests start from: pause() finds its entry
    // enabled after nothing more than this. The links and the account are left out, so each test
    // supplies its own.
    tray->SetupCompleted();
    tray->NetConnected();
    tray->setScannerIdle(true);
    tray->setRunState(1);
    // The callback runs inside the fetch itself, so the token is there before the fetch returns
    // and no network is involved. The first argument is not needed for that and is ignored.
    tray->requestHandler().setTokenFetch(
        [this](const void *, MTray::RequestHandler::TokenCallback callback) {
            ++m_tokenRequests;
            MToken token;
            token.valid = true;
            token.username = UserName;
            token.authToken = QStringLiteral("tok-1");
            callback(token, Error());
        });
    return tray;
}

QAction *TestTrayMenu::helpEntry(MWSystemTray &tray, const QString &text)
{
    // Compares the whole text and returns null if nothing matches. Callers use the result
    // unchecked, so they must first give the tray a links record that makes the entry.
    for (QAction *action : tray.helpMenu()->actions()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

// Records given in order, and the Help entries and website entry after the
// last.
void TestTrayMenu::links_data()
{
    // The values of a row are streamed in the order of these columns, and links() fetches them by
    // the same names and types.
    QTest::addColumn<QList<LinkTable>>("records");
    QTest::addColumn<QStringList>("help");
    QTest::addColumn<bool>("website");

    const QString facebook = QStringLiteral("Follow us on Facebook...");
    const QString faq = QStringLiteral("Frequently Asked Questions...");
    const QString forum = QStringLiteral("Customer Forum...");
    const QString support = QStringLiteral("Support");
    const LinkTable both{{0, QStringLiteral("https://a.test/")}, {1, SupportPage}};
    QTest::newRow("kinds 0 and 1")
        << QList<LinkTable>{both} << QStringList{facebook, support} << false;
    // The second record holds kind 3 only, yet the two earlier entries stay and the new one goes
    // behind them. The order therefore depends on how the records arrive: here the FAQ follows
    // Support, while in the next row, with everything in one record, it comes before.
    QTest::newRow("a later 3 is appended")
        << QList<LinkTable>{both, {{3, QStringLiteral("https://a.test/faq")}}}
        << QStringList{facebook, support, faq} << false;
    QTest::newRow("all, in the table's order")
        << QList<LinkTable>{allLinks()} << QStringList{facebook, faq, forum, support} << true;
    QTest::newRow("entries stay when a later record lacks them")
        << QList<LinkTable>{both, {{6, QStringLiteral("https://www.a.test/")}}}
        << QStringList{facebook, support} << true;
    QTest::newRow("empty addresses make no entry")
        << QList<LinkTable>{{{0, QString()}, {1, SupportPage}}} << QStringList{support} << false;
    // Kind 6 alone decides whether the website entry is enabled, although the address it opens is
    // built from kind 9, as website() shows. Here kind 9 is present and the entry still stays
    // disabled.
    QTest::newRow("kind 6 empty: website disabled")
        << QList<LinkTable>{{{6, QString()}, {9, Service}}} << QStringList() << false;
}

void TestTrayMenu::links()
{
    QFETCH(QList<LinkTable>, records);
    QFETCH(QStringList, help);
    QFETCH(bool, website);

    auto tray = makeTray();
    // The entry must start disabled, otherwise the comparison after the records could not show
    // that a record enabled it.
    QVERIFY(!tray->websiteEntry()->isEnabled());
    for (const LinkTable &record : records)
        tray->receiveLinks(linksOf(record));
    QCOMPARE(texts(tray->helpMenu()->actions()), help);
    QCOMPARE(tray->websiteEntry()->isEnabled(), website);
    QCOMPARE(tray->helpMenu()->title(), QStringLiteral("Help"));
    // The stored links are replaced by each good record while the menu entries add up. After "a
    // later 3 is appended" the table holds kind 3 alone, but the menu has three entries.
    QCOMPARE(tray->links().urls, records.constLast());
}

// A bad record with nothing stored asks again once after the interval,
// not while paused; a bad record after a good one changes nothing.
void TestTrayMenu::badLinks()
{
    TestSupport::LogCapture log;
    auto tray = makeTray();
    // Shortens the wait for this test only. The logged text still says 30s, since it does not
    // follow the interval set here.
    tray->setLinksRetryMs(200);
    QSignalSpy asked(tray.get(), &MWSystemTray::requestLinks);

    tray->receiveLinks(linksOf({}, false));
    QCOMPARE(log.count(QStringLiteral("invalid links returned. Queuing retry in 30s")), 1);
    QVERIFY(asked.wait(5000));
    // 400 ms is twice the retry interval, so a repeating timer would have raised the count to 2 by
    // now.
    QTest::qWait(400);
    QCOMPARE(asked.count(), 1);

    MWSettings::instance()->setPaused(true);
    tray->receiveLinks(linksOf({}, false));
    // Three intervals pass while paused. The count staying at 1 shows that the retry did not ask,
    // not that it was merely late.
    QTest::qWait(600);
    QCOMPARE(asked.count(), 1);
    MWSettings::instance()->setPaused(false);

    tray->receiveLinks(linksOf(allLinks()));
    const QStringList help = texts(tray->helpMenu()->actions());
    // The bad records above have already logged this message. Without clearing, the count of 0
    // checked below could not be reached.
    log.clear();
    // The record carries a different address for kind 1, so taking over even a part of a bad
    // record would show in the stored links.
    tray->receiveLinks(linksOf({{1, QStringLiteral("https://other.test/")}}, false));
    QCOMPARE(tray->links().urls, allLinks());
    QCOMPARE(texts(tray->helpMenu()->actions()), help);
    QVERIFY(tray->websiteEntry()->isEnabled());
    QCOMPARE(log.count(QStringLiteral("invalid links returned")), 0);
    QTest::qWait(400);
    // The earlier request is still the only one: with good links stored, a bad record queues no
    // retry.
    QCOMPARE(asked.count(), 1);
}

// One tray through a sequence of accounts: where the upgrade and business
// settings entries stand.
void TestTrayMenu::accountEntries()
{
    auto tray = makeTray();
    QMenu *menu = tray->menu();
    // indexOf() gives -1 for an action that is not in the menu, so the checks for -1 mean that the
    // entry was taken out, not just hidden or disabled.
    const auto at = [&](QAction *action) {
        return menu->actions().indexOf(action);
    };
    const auto helpAt = [&] {
        return menu->actions().indexOf(tray->helpMenu()->menuAction());
    };

    // Positions are compared with the Help and About entries, so other entries may come and go
    // above them. If Help is at n, upgrade is at n + 1 and About at n + 2.
    tray->AccountInfoChanged(account(100LL << 30));
    QCOMPARE(at(tray->upgradeEntry()), at(tray->aboutEntry()) - 1);
    QCOMPARE(at(tray->upgradeEntry()), helpAt() + 1);
    QCOMPARE(at(tray->businessEntry()), -1);
    QCOMPARE(tray->upgradeEntry()->text(), QStringLiteral("Upgrade account..."));

    // Role 1 sees both entries, in a fixed order: Help at n, business settings at n + 1, upgrade
    // at n + 2, About at n + 3.
    tray->AccountInfoChanged(account(100LL << 30, 1, QStringLiteral("Fjord AS")));
    QCOMPARE(tray->businessEntry()->text(), QStringLiteral("Open Fjord AS business settings..."));
    QCOMPARE(at(tray->businessEntry()), helpAt() + 1);
    QCOMPARE(at(tray->upgradeEntry()), at(tray->businessEntry()) + 1);
    QCOMPARE(at(tray->aboutEntry()), at(tray->upgradeEntry()) + 1);

    // Role 2 keeps the business entry but loses the upgrade entry, so the business entry now
    // stands directly before About.
    tray->AccountInfoChanged(account(100LL << 30, 2, QStringLiteral("Fjord AS")));
    QCOMPARE(at(tray->upgradeEntry()), -1);
    QCOMPARE(at(tray->businessEntry()), at(tray->aboutEntry()) - 1);

    // Going back to a plain account must put the upgrade entry into its old place again. The next
    // account takes it out by its capacity of -1 alone, with role 0.
    tray->AccountInfoChanged(account(100LL << 30));
    QCOMPARE(at(tray->upgradeEntry()), at(tray->aboutEntry()) - 1);
    tray->AccountInfoChanged(account(-1));
    QCOMPARE(at(tray->upgradeEntry()), -1);
}

// Every entry the menu offers does what it says, with or without the
// service's links: an entry that cannot act is not offered (the Help
// submenu without a link to hold) or is disabled (the website without its
// link); the upgrade entry opens the service's upgrade link, else the
// edition's upgrade page, signed in.
void TestTrayMenu::everyEntryActs_data()
{
    QTest::addColumn<bool>("linksCame");
    QTest::addColumn<LinkTable>("links");
    QTest::addColumn<bool>("help");
    QTest::addColumn<QString>("upgrade");

    // Expected wherever the links have no kind 2, both when no record came and when one came
    // without it.
    const QString edition = WhiteLabel::instance()->upgradeUrl();
    QTest::newRow("no links record") << false << LinkTable() << false << edition;
    QTest::newRow("links without help or upgrade")
        << true << LinkTable{{9, Service}} << false << edition;
    QTest::newRow("every link") << true << allLinks() << true << Service + "/web/upgrade";
}

void TestTrayMenu::everyEntryActs()
{
    QFETCH(bool, linksCame);
    QFETCH(LinkTable, links);
    QFETCH(bool, help);
    QFETCH(QString, upgrade);

    auto tray = makeTray();
    // A limited capacity and role 0 put the upgrade entry into the menu; the last check of this
    // test relies on that.
    tray->AccountInfoChanged(account(100LL << 30));
    if (linksCame)
        tray->receiveLinks(linksOf(links));
    int chosen = 0;
    // An empty list stands for a cancelled dialog. The share entry thus leaves a trace in the
    // counter without opening a message box that the following entries would have to cope with.
    tray->setFolderChooser([&chosen](const QString &, const QString &) {
        ++chosen;
        return QStringList();
    });
    QSignalSpy mainWindow(tray.get(), &MWSystemTray::showMainGui);
    QSignalSpy about(tray.get(), &MWSystemTray::showAbout);
    QSignalSpy paused(tray.get(), &MWSystemTray::paused);
    QSignalSpy quit(tray.get(), &MWSystemTray::quit);
    // One number for everything an entry can cause: an address opened, the folder chooser asked,
    // or one of four signals sent. Each entry needs to raise the sum only, so the loop below does
    // not have to know which effect belongs to which entry.
    const auto effects = [&] {
        return m_desktop->count() + chosen + mainWindow.size() + about.size() + paused.size()
               + quit.size();
    };
    QCOMPARE(tray->helpMenu()->menuAction()->isVisible(), help);

    // The entries a user can pick, submenus opened; quit last.
    QList<QAction *> offered;
    // Works through a list instead of recursing: the entries of a submenu are appended and checked
    // later by the same rules, so a submenu inside a submenu would be covered too.
    QList<QAction *> pending = tray->menu()->actions();
    while (!pending.isEmpty()) {
        QAction *action = pending.takeFirst();
        if (action->isSeparator() || !action->isVisible() || !action->isEnabled())
            continue;
        if (QMenu *submenu = action->menu()) {
            bool any = false;
            for (QAction *inner : submenu->actions())
                any = any || (inner->isVisible() && !inner->isSeparator());
            QVERIFY2(any, qPrintable(action->text() + QStringLiteral(" opens nothing")));
            pending.append(submenu->actions());
            continue;
        }
        offered.append(action);
    }
    // Quitting disables other entries, as quitOnce() shows, so the quit entry is moved to the end
    // wherever the menu has it.
    offered.removeAll(tray->quitEntry());
    offered.append(tray->quitEntry());
    for (QAction *action : qAsConst(offered)) {
        const int before = effects();
        action->trigger();
        QTRY_VERIFY2(effects() > before,
                     qPrintable(action->text() + QStringLiteral(" does nothing")));
        if (action == tray->upgradeEntry()) {
            const Opened opened = m_desktop->opened().constLast();
            QCOMPARE(opened.address.toString(), upgrade);
            QCOMPARE(opened.token, QStringLiteral("tok-1"));
        }
    }
    // Without this check a missing upgrade entry would silently skip the comparison of address and
    // token inside the loop.
    QVERIFY(offered.contains(tray->upgradeEntry()));
}

// Link 9 and "/login" with the token; without link 9 the web portal.
void TestTrayMenu::website()
{
    auto tray = makeTray();
    tray->receiveLinks(linksOf(allLinks()));
    tray->websiteEntry()->trigger();
    QTRY_COMPARE(m_desktop->count(), 1);
    Opened opened = m_desktop->opened().constFirst();
    QCOMPARE(opened.address, QUrl(Service + QStringLiteral("/login")));
    QCOMPARE(opened.token, QStringLiteral("tok-1"));
    QCOMPARE(opened.username, MWSettings::instance()->uname());
    // A page means that the address and its token were passed through a redirect page and not
    // opened directly.
    QVERIFY(!opened.page.isEmpty());

    // A second tray is used because the first has already stored kind 9. The recorder is shared,
    // so this opening is the second one, at index 1.
    auto bare = makeTray();
    LinkTable withoutHost = allLinks();
    withoutHost.remove(9);
    bare->receiveLinks(linksOf(withoutHost));
    bare->websiteEntry()->trigger();
    QTRY_COMPARE(m_desktop->count(), 2);
    opened = m_desktop->opened().at(1);
    QCOMPARE(opened.address,
             QUrl(QStringLiteral("https://") + WhiteLabel::instance()->portalHost()
                  + QStringLiteral("/login")));
    QCOMPARE(opened.token, QStringLiteral("tok-1"));
}

void TestTrayMenu::helpEntriesOpenDirectly()
{
    TestSupport::LogCapture log;
    auto tray = makeTray();
    tray->receiveLinks(linksOf(allLinks()));
    helpEntry(*tray, QStringLiteral("Support"))->trigger();
    helpEntry(*tray, QStringLiteral("Customer Forum..."))->trigger();
    // Compared at once without waiting: these entries open their address inside trigger().
    QCOMPARE(m_desktop->urls(),
             QList<QUrl>({QUrl(SupportPage), QUrl(QStringLiteral("https://forum.mivra.test/"))}));
    QCOMPARE(log.count(QStringLiteral("INFO TRAY - Opened: ") + SupportPage), 1);
    QCOMPARE(m_tokenRequests, 0);
}

// The sync folder as a local file address, never "file:////...".
void TestTrayMenu::openFolder()
{
    auto tray = makeTray();
    tray->openFolderEntry()->trigger();
    QCOMPARE(m_desktop->urls(), QList<QUrl>{QUrl::fromLocalFile(m_sync.path())});
    QVERIFY(!m_desktop->urls().constFirst().toString().startsWith(QLatin1String("file:////")));
}

void TestTrayMenu::pause_data()
{
    // The number is cast to Error::ErrorType in pause(). Going by the rows, a breach lock holds
    // the command back for reading and writing alike, while a payment lock does not.
    QTest::addColumn<int>("lock");
    QTest::addColumn<bool>("emitted");
    QTest::newRow("no lock") << 0 << true;
    QTest::newRow("write payment lock") << 42 << true;
    QTest::newRow("write breach lock") << 45 << false;
    QTest::newRow("read breach lock") << 49 << false;
    QTest::newRow("read payment lock") << 46 << true;
}

void TestTrayMenu::pause()
{
    QFETCH(int, lock);
    QFETCH(bool, emitted);
    auto tray = makeTray();
    tray->setLockSource([lock] { return Error(Error::ErrorType(lock), QString()); });
    QSignalSpy paused(tray.get(), &MWSystemTray::paused);
    // The entry is enabled in every row, also under a breach lock. The lock is looked at when the
    // entry is chosen, and only the signal is held back.
    QVERIFY(tray->pauseEntry()->isEnabled());
    tray->pauseEntry()->trigger();
    QCOMPARE(paused.count(), emitted ? 1 : 0);
}

void TestTrayMenu::quitOnce()
{
    auto tray = makeTray();
    // With these links the website entry is enabled, so finding it disabled at the end is an
    // effect of quitting.
    tray->receiveLinks(linksOf(allLinks()));
    QSignalSpy quit(tray.get(), &MWSystemTray::quit);
    tray->quitEntry()->trigger();
    tray->quitEntry()->trigger();
    QCOMPARE(quit.count(), 1);
    QCOMPARE(tray->quitEntry()->text(), QStringLiteral("Shutting down. Please wait..."));
    QVERIFY(!tray->quitEntry()->isEnabled());
    QVERIFY(!tray->websiteEntry()->isEnabled());
    QVERIFY(!tray->shareEntry()->isEnabled());
}

void TestTrayMenu::doubleClick()
{
    auto tray = makeTray();
    QSignalSpy shown(tray.get(), &MWSystemTray::showMainGui);
    // A single click and the context-menu click also arrive through activated(), and neither may
    // open the main window.
    emit tray->activated(QSystemTrayIcon::Trigger);
    emit tray->activated(QSystemTrayIcon::Context);
    QCOMPARE(shown.count(), 0);
    emit tray->activated(QSystemTrayIcon::DoubleClick);
    QCOMPARE(shown.count(), 1);
    // A double click does not go through the menu, yet it has to respect the disabled settings
    // entry: the count stays at 1.
    tray->settingsEntry()->setEnabled(false);
    emit tray->activated(QSystemTrayIcon::DoubleClick);
    QCOMPARE(shown.count(), 1);
}

// What the folder chooser answers (paths below the sync folder are
// relative to it, "/" alone is the folder itself), and the message or the
// share command that follows.
void TestTrayMenu::share_data()
{
    QTest::addColumn<QStringList>("chosen");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("informative");
    QTest::addColumn<QString>("shared");

    const QString invalid = QStringLiteral("Invalid folder");
    const QString subfolders = QStringLiteral("You can only share subfolders of your %1 folder.")
                                   .arg(WhiteLabel::instance()->productName());
    QTest::newRow("cancelled") << QStringList() << QString() << QString() << QString();
    QTest::newRow("two folders")
        << QStringList{QStringLiteral("/a"), QStringLiteral("/b")}
        << QStringLiteral("You can only share one folder at a time")
        << QStringLiteral("Try selecting only one folder when sharing. You can repeat the process "
                          "if you want to share multiple folders")
        << QString();
    QTest::newRow("outside") << QStringList{QStringLiteral("@/tmp")} << invalid << subfolders
                             << QString();
    QTest::newRow("the sync folder itself")
        << QStringList{QStringLiteral("/")} << invalid << subfolders << QString();
    // If the sync folder is /tmp/abc, the chosen path is /tmp/abcx/a. It begins with the folder's
    // letters but lies beside it, so comparing the start of the text without the separator would
    // accept it.
    QTest::newRow("a sibling with the same start")
        << QStringList{QStringLiteral("+x/a")} << invalid << subfolders << QString();
    // Paths are compared by exact case: the folder's path in upper case counts as a different
    // place.
    QTest::newRow("another case") << QStringList{QStringLiteral("^/a")} << invalid << subfolders
                                  << QString();
    QTest::newRow("inside") << QStringList{QStringLiteral("/Docs/Tax 2025")} << QString()
                            << QString() << QStringLiteral("/Docs/Tax 2025");
}

void TestTrayMenu::share()
{
    QFETCH(QStringList, chosen);
    QFETCH(QString, message);
    QFETCH(QString, informative);
    QFETCH(QString, shared);

    // "@" an absolute path, "+" the sync folder's path with more letters,
    // "^" the sync folder's path in upper case, else below the sync folder.
    const QString root = m_sync.path();
    QStringList paths;
    // The first character selects the form and is cut off by mid(1). "/" needs its own branch
    // before the last one, which would otherwise give the folder's path with a trailing slash
    // instead of the folder itself.
    for (const QString &entry : chosen) {
        if (entry.startsWith(QLatin1Char('@')))
            paths << entry.mid(1);
        else if (entry.startsWith(QLatin1Char('+')))
            paths << root + entry.mid(1);
        else if (entry.startsWith(QLatin1Char('^')))
            paths << root.toUpper() + entry.mid(1);
        else if (entry == QLatin1String("/"))
            paths << root;
        else
            paths << root + entry;
    }
    auto tray = makeTray();
    QString title;
    QString start;
    tray->setFolderChooser([&](const QString &t, const QString &s) {
        title = t;
        start = s;
        return paths;
    });
    QSignalSpy command(tray.get(), &MWSystemTray::GotShareCommand);
    tray->shareEntry()->trigger();
    QCOMPARE(title, QStringLiteral("Choose a folder to share"));
    QCOMPARE(start, root);
    // Looked up straight after trigger(), which works only because the message does not block; a
    // box running its own event loop would keep trigger() from returning.
    QMessageBox *box = messageBox();
    if (message.isEmpty()) {
        QVERIFY(!box);
    } else {
        QVERIFY(box);
        QCOMPARE(box->text(), message);
        QCOMPARE(box->informativeText(), informative);
        QCOMPARE(box->icon(), QMessageBox::Warning);
    }
    QCOMPARE(command.count(), shared.isEmpty() ? 0 : 1);
    // The command carries the absolute path, not the part below the sync folder.
    if (!shared.isEmpty())
        QCOMPARE(command.constFirst().at(0).toString(), root + shared);
}

// What reaches the tray (a text or an address), where the browser goes and
// whether with the token; an empty address: nothing opened.
void TestTrayMenu::routing_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("token");

    // "text:" through openUrl(QString) (the file-manager extension's
    // requests come this way), "url:" through openUrl(QUrl), "link:" a
    // links record whose Facebook link is the text, "request:" through the
    // holder's start request.
    const QString portal = QStringLiteral("https://") + WhiteLabel::instance()->portalHost();
    // This row and the next four differ in one part at a time. The token goes along only if
    // scheme, host and port all match the service: http, a foreign host, a longer host that starts
    // the same and port 8443 each open without it.
    QTest::newRow("service host") << "text:" + Service + "/account" << Service + "/account" << true;
    QTest::newRow("service host over http") << "text:http://app.mivra.test/account"
                                            << "http://app.mivra.test/account" << false;
    QTest::newRow("foreign host") << "text:https://evil.example/x?a=1"
                                  << "https://evil.example/x?a=1" << false;
    QTest::newRow("foreign host named like the service")
        << "text:https://app.mivra.test.evil.example/x"
        << "https://app.mivra.test.evil.example/x" << false;
    QTest::newRow("service host, other port") << "text:https://app.mivra.test:8443/x"
                                              << "https://app.mivra.test:8443/x" << false;
    // A path whose first part is the user's name becomes an address under /web/openRemote. The
    // name is matched without regard to case, and the path is passed on as written: ANNA stays
    // ANNA.
    QTest::newRow("own path, name in another case")
        << "text:/ANNA/Backup/f" << Service + "/web/openRemote/ANNA/Backup/f" << true;
    // The # has to be encoded as %23, or the address would end there and the rest become a
    // fragment.
    QTest::newRow("own path with # in a name")
        << "text:/anna/Backup/a #1.txt" << Service + "/web/openRemote/anna/Backup/a%20%231.txt"
        << true;
    QTest::newRow("another user's path") << "text:/other/x" << QString() << false;
    QTest::newRow("mailto") << "text:mailto:help@mivra.test"
                            << "mailto:help@mivra.test" << false;
    // This address is also in the links record, as kind 2, and still gets the token. The stored
    // support page further down, on another host, does not.
    QTest::newRow("upgrade page on the service")
        << "url:" + Service + "/web/upgrade" << Service + "/web/upgrade" << true;
    QTest::newRow("upgrade page elsewhere") << "url:https://evil.example/web/upgrade"
                                            << "https://evil.example/web/upgrade" << false;
    QTest::newRow("equal to a stored link") << "url:" + SupportPage << SupportPage << false;
    QTest::newRow("differs from the stored links")
        << "url:" + Service + "/account" << Service + "/account" << true;
    // The portal and the business dashboard take the token too, although their addresses come from
    // WhiteLabel and not from the links record.
    QTest::newRow("web portal") << "url:" + portal + "/x" << portal + "/x" << true;
    QTest::newRow("business dashboard") << "url:" + WhiteLabel::instance()->businessDashboardUrl()
                                        << WhiteLabel::instance()->businessDashboardUrl() << true;
    QTest::newRow("page request, service host")
        << "request:" + Service + "/web/billing" << Service + "/web/billing" << true;
    QTest::newRow("page request, foreign host") << "request:https://evil.example/"
                                                << "https://evil.example/" << false;
    // The remaining rows send file: and javascript: addresses through the different ways in. None
    // may open anything, with or without a token.
    QTest::newRow("file from a link") << "link:file:///etc/passwd" << QString() << false;
    QTest::newRow("javascript from a link") << "link:javascript:alert(1)" << QString() << false;
    QTest::newRow("file from the extension") << "text:file:///etc/passwd" << QString() << false;
    QTest::newRow("javascript from the extension")
        << "text:javascript:alert(document.cookie)" << QString() << false;
    QTest::newRow("file from a page") << "url:file:///etc/passwd" << QString() << false;
    QTest::newRow("page request, file") << "request:file:///etc/passwd" << QString() << false;
}

void TestTrayMenu::routing()
{
    QFETCH(QString, input);
    QFETCH(QString, address);
    QFETCH(bool, token);

    auto tray = makeTray();
    tray->receiveLinks(linksOf(allLinks()));
    const QString kind = input.section(QLatin1Char(':'), 0, 0);
    const QString text = input.section(QLatin1Char(':'), 1);
    if (kind == QLatin1String("text")) {
        tray->openUrl(text);
    } else if (kind == QLatin1String("url")) {
        tray->openUrl(QUrl(text));
    } else if (kind == QLatin1String("request")) {
        tray->StartTrayRequest(QUrl(text));
    } else {
        // insert() replaces the address of kind 0 from the first record. The entry already exists
        // by then, so this also checks that it follows the newer address.
        LinkTable withLink = allLinks();
        withLink.insert(0, text);
        tray->receiveLinks(linksOf(withLink));
        helpEntry(*tray, QStringLiteral("Follow us on Facebook..."))->trigger();
    }
    // Lets queued work run before the result is judged; otherwise a late opening could escape the
    // check that nothing was opened.
    QCoreApplication::processEvents();
    if (address.isEmpty()) {
        QCOMPARE(m_desktop->count(), 0);
        return;
    }
    QCOMPARE(m_desktop->count(), 1);
    const Opened opened = m_desktop->opened().constFirst();
    // Both sides are compared fully encoded, so that %20 and %23 count as such and are not decoded
    // for display first.
    QCOMPARE(opened.address.toString(QUrl::FullyEncoded),
             QUrl(address).toString(QUrl::FullyEncoded));
    QCOMPARE(opened.token, token ? QStringLiteral("tok-1") : QString());
    QCOMPARE(opened.username, token ? MWSettings::instance()->uname() : QString());
    QCOMPARE(m_tokenRequests, token ? 1 : 0);
    // Only mailto goes to the desktop as it is: other addresses go through
    // a page, so every one of them reaches the browser the same way.
    QCOMPARE(opened.page.isEmpty(), opened.address.scheme() == QLatin1String("mailto"));
}

// The main window's page requests reach the process-wide tray's handler.
void TestTrayMenu::holderStartsRequest()
{
    // Before tray_icon_create() there is no tray to take the request, and the caller learns this
    // from the false result.
    QVERIFY(!tray_icon_startRequest(QUrl(Service + QStringLiteral("/web/billing"))));
    QVERIFY(tray_icon_create());
    MWSystemTray *tray = tray_icon();
    tray->receiveLinks(linksOf(allLinks()));
    tray->requestHandler().setTokenFetch(
        [](const void *, MTray::RequestHandler::TokenCallback callback) {
            // A token different from the one in makeTray() proves that this tray's own source was
            // asked. The source captures nothing, since this test does not destroy the
            // process-wide tray.
            MToken token;
            token.valid = true;
            token.authToken = QStringLiteral("tok-2");
            callback(token, Error());
        });
    QVERIFY(tray_icon_startRequest(QUrl(Service + QStringLiteral("/web/billing"))));
    QTRY_COMPARE(m_desktop->count(), 1);
    QCOMPARE(m_desktop->opened().constFirst().address,
             QUrl(Service + QStringLiteral("/web/billing")));
    QCOMPARE(m_desktop->opened().constFirst().token, QStringLiteral("tok-2"));
}

void TestTrayMenu::screenshots()
{
    auto tray = makeTray();
    tray->receiveLinks(linksOf(allLinks()));
    // Facebook, FAQ, forum and support: the other kinds in allLinks() make no Help entry.
    QCOMPARE(tray->helpMenu()->actions().size(), 4);
    tray->helpMenu()->adjustSize();
    QVERIFY(WindowTesting::saveScreenshot(tray->helpMenu(), QStringLiteral("traymenu-help")));

    // Sixty wide letters as the business name show how the menu copes with a very long entry.
    tray->AccountInfoChanged(account(100LL << 30, 1, QString(60, QLatin1Char('W'))));
    tray->menu()->adjustSize();
    QVERIFY(WindowTesting::saveScreenshot(tray->menu(), QStringLiteral("traymenu-business-admin")));

    tray->setFolderChooser([](const QString &, const QString &) {
        return QStringList{QStringLiteral("/a"), QStringLiteral("/b")};
    });
    tray->shareEntry()->trigger();
    QTRY_VERIFY(messageBox() && messageBox()->isVisible());
    QVERIFY(
        WindowTesting::saveScreenshot(messageBox(), QStringLiteral("traymenu-share-one-folder")));
    messageBox()->close();
    // The first box must be gone before the next share, or messageBox() could return it and the
    // second picture would show the wrong message.
    QTRY_VERIFY(!messageBox());

    tray->setFolderChooser(
        [](const QString &, const QString &) { return QStringList{QStringLiteral("/tmp")}; });
    tray->shareEntry()->trigger();
    QTRY_VERIFY(messageBox() && messageBox()->isVisible());
    QVERIFY(WindowTesting::saveScreenshot(messageBox(), QStringLiteral("traymenu-share-invalid")));
}

QTEST_MAIN(TestTrayMenu)
#include "tst_traymenu.moc"
