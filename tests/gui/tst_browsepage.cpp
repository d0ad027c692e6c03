// The Browse page of a real main window against the test service, which
// serves a small tree (a laptop with its Documents, a Trash with an old
// folder), a search of 250 results and the share switch: listings and their
// failures, navigation and the breadcrumb trail, the list menu, restore,
// file details, sharing, search with "load more", and screenshots. Qt's
// model tester watches the Browse model and its proxy from the moment they
// appear.

#include "download/browse/mwfile.h"
#include "download/browse/treemodel.h"
#include "foundation/settings/mwsettings.h"
#include "foundation/whitelabel.h"
#include "gui/browse/mbreadcrumb.h"
#include "gui/browse/mwfiledetaildialog.h"
#include "gui/browse/mwmodelfilterproxy.h"
#include "gui/browse/searchbutton.h"
#include "gui/mainwindow/browsedelegates.h"
#include "gui/mainwindow/emptyviewhint.h"
#include "gui/mainwindow/mwgui.h"
#include "gui/mainwindow/mwmainwbutton.h"
#include "gui/restore/msharedfiledialog.h"
#include "gui/restore/mwdownloadwizardcontinue.h"
#include "gui/windowtesting.h"
#include "mftp/servicefixture.h"
#include "mftp/stub.h"
#include "pagefixture.h"
#include "support/logcapture.h"
#include "support/modeltester.h"
#include "ui_mwgui.h"

#include <QAction>
#include <QClipboard>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>

using namespace MainWindowTesting;
using TestSupport::Fault;
using TestSupport::RecordedRequest;
using TestSupport::Reply;
using WindowTesting::messageBox;

namespace {

// The user name is also spelled out in the keys of treeListings() and in the handler's path
// pattern. Change it in all of these together, or the listings are answered with 404.
const QString User = QStringLiteral("testuser");
// makeBrowseWindow() sets this address and the first crumb shows it, so each expected trail starts
// with it.
const QString Email = QStringLiteral("someone@example.invalid");
// A path as requests carry it, with the "/mfs" prefix. The model's own paths lack the prefix;
// listings() writes one as "testuser/laptop/...".
const QString Documents = QStringLiteral("/mfs/testuser/laptop/Documents");
const QString SearchText = QStringLiteral("report");
// Chosen against the page size of 100 that search() expects: the pages bring 100, 100 and 50 hits,
// so a full page, a short last page and the empty pages after it all occur.
constexpr int SearchHits = 250;
// 196 letters and the four of ".txt" make a name of 200 characters.
const QString LongName = QString(196, QLatin1Char('n')) + QStringLiteral(".txt");

// Linux keeps one directory per thread of the process under /proc/self/task, so counting them
// counts the threads. Without NoDotAndDotDot the "." and ".." entries would add two.
int threadCount()
{
    return QDir(QStringLiteral("/proc/self/task"))
        .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
        .size();
}

// Builds one file record. An empty folder leaves out the path element, as for files inside a
// listing; search hits and single records pass their folder. A file counts as shared by having a
// publicSharePath at all, so an unshared one has no such element rather than an empty one.
QByteArray fileXml(const QString &name, const QString &folder, bool shared)
{
    // Escaping keeps a quote, "<" or "&" in a name from ending the attribute or breaking the
    // document.
    QByteArray xml = "<file name=\"" + name.toHtmlEscaped().toUtf8() + "\">";
    if (!folder.isEmpty())
        xml += "<path>" + folder.toHtmlEscaped().toUtf8() + "</path>";
    if (shared)
        xml += "<publicSharePath>/s/" + name.toHtmlEscaped().toUtf8() + "</publicSharePath>";
    // Besides the current revision, number 2, each record has an older one, number 1, so that a
    // file whose record was loaded has at least one revision row to show.
    return xml
           + "<currentRevision><number>2</number><state>COMPLETED</state>"
             "<mime>text/plain</mime><size>1234</size>"
             "<md5>0123456789abcdef0123456789abcdef</md5>"
             "<modified>2024-01-02-T03:04:05Z</modified></currentRevision>"
             "<revision><number>1</number><state>COMPLETED</state><size>1000</size>"
             "<md5>11111111111111111111111111111111</md5></revision></file>";
}

// Builds the listing of one folder. The tag is the root element: "mountPoint" for Documents,
// "folder" for what lies below it. A name in shared has an effect only if it is in files too.
QByteArray folderXml(const char *tag,
                     const QString &name,
                     const QStringList &folders,
                     const QStringList &files,
                     const QStringList &shared = {})
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><" + QByteArray(tag) + " name=\""
                     + name.toHtmlEscaped().toUtf8() + "\"><files>";
    for (const QString &file : files)
        xml += fileXml(file, QString(), shared.contains(file));
    xml += "</files><folders>";
    // A subfolder is named without its contents; these come from a request for its own path, which
    // needs an entry of its own in treeListings().
    for (const QString &folder : folders)
        xml += "<folder name=\"" + folder.toHtmlEscaped().toUtf8() + "\"/>";
    return xml + "</folders></" + QByteArray(tag) + ">";
}

// The tree the service lists, by decoded request path.
QHash<QString, QByteArray> treeListings()
{
    QStringList many;
    // Padding to five digits gives file-00000.txt to file-09999.txt, so the order by name is also
    // the order by number.
    for (int i = 0; i < 10000; ++i)
        many << QStringLiteral("file-%1.txt").arg(i, 5, 10, QLatin1Char('0'));
    // The handler looks a path up as a whole, so keys have no trailing slash. The Trash lies one
    // path part deeper than the page shows it, which is what specialRootTrail() is about.
    return {
        {QStringLiteral("/mfs/testuser"),
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><user><devices><device><name>laptop</name>"
         "<type>LAPTOP</type></device></devices></user>"},
        {QStringLiteral("/mfs/testuser/laptop"),
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><device><name>laptop</name>"
         "<type>LAPTOP</type><mountPoint><name>Documents</name></mountPoint></device>"},
        {Documents,
         folderXml("mountPoint",
                   QStringLiteral("Documents"),
                   {QStringLiteral("Work"), QStringLiteral("Big"), QStringLiteral("Long")},
                   {QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("c.txt")},
                   {QStringLiteral("a.txt")})},
        {Documents + QStringLiteral("/Work"),
         folderXml("folder",
                   QStringLiteral("Work"),
                   {QStringLiteral("Sub")},
                   {QStringLiteral("notes.txt")})},
        {Documents + QStringLiteral("/Work/Sub"),
         folderXml("folder", QStringLiteral("Sub"), {}, {QStringLiteral("deep.txt")})},
        {Documents + QStringLiteral("/Big"), folderXml("folder", QStringLiteral("Big"), {}, many)},
        {Documents + QStringLiteral("/Long"),
         folderXml("folder", QStringLiteral("Long"), {}, {LongName})},
        {QStringLiteral("/mfs/testuser/Mivra/Trash"),
         folderXml("folder", QStringLiteral("Trash"), {QStringLiteral("Old")}, {})},
        {QStringLiteral("/mfs/testuser/Mivra/Trash/Old"),
         folderXml("folder", QStringLiteral("Old"), {}, {QStringLiteral("old.txt")})},
    };
}

// A page of the search's hits from first on; two of them share a name.
QByteArray searchPage(int first, int max)
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><files>";
    // The bound cuts the last page short: first 200 with max 100 gives hits 200 to 249. From first
    // 250 on the loop does not run, and the reply is a well-formed list with no files.
    for (int i = first; i < qMin(first + max, SearchHits); ++i) {
        // Hits 0 and 1 are both dup.txt but lie in the folders f0 and f1, so they are two files
        // with one name. sameNamesInSearch() needs at least these two.
        const QString name = i < 2 ? QStringLiteral("dup.txt") : QStringLiteral("report-%1").arg(i);
        xml += fileXml(name, QStringLiteral("/testuser/laptop/Documents/f%1").arg(i), false);
    }
    return xml + "</files>";
}

// The records of the first hits, as the search box hands them over.
QList<MWFile *> hits(int count)
{
    // The records are read from the same XML the service sends, so they hold what a real reply
    // would. Each is copied to the heap because the window's slot takes a list of pointers and the
    // list read here ends with the loop.
    QXmlStreamReader reader(searchPage(0, count));
    QList<MWFile *> files;
    for (const MWFile &file : MWFile::readAllListed(reader))
        files << new MWFile(file);
    return files;
}

} // namespace

// QObject has to stay the first base, as moc requires. The helpers below work on the fixture's
// m_window, so they can be used once makeBrowseWindow() has built the window.
class BrowsePageTest : public QObject, public PageFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    // Qt Test runs init() and cleanup() around each data row too, so each row builds its own
    // window and counts its requests from the start.
    void init();
    void cleanup();

    void listings();
    // Qt Test finds a table by the test's name with "_data" added; rename the two together, or the
    // test runs without its rows.
    void failedListings_data();
    void failedListings();
    void failedRoot_data();
    void failedRoot();
    void navigation_data();
    void navigation();
    void revisionAndSearchNodes();
    void breadCrumbs();
    void specialRootTrail();
    void menu_data();
    void menu();
    void noMenu_data();
    void noMenu();
    void restore();
    void sameNamesInSearch();
    void sharing();
    void failedShare();
    void copyPublicUrl();
    void oneDetailsWindow();
    void search();
    void screenshots();

private:
    // The window with an account address, shown on its Browse page.
    mwGui *makeBrowseWindow();
    // Waits for the Browse model (the user's listing) and puts the model
    // tester on it and its proxy; false when it did not come.
    bool browseModelShown(mwGui *window);
    // Dereferences m_window, so it must not be called before the window is built.
    QTableView *view() const { return m_window->form()->tableView; }
    QStringList crumbs() const;
    // The view's row of that name at the level shown.
    QModelIndex row(const QString &name, int column = 0) const;
    treeItem *node(const QString &name) const;
    void doubleClick(const QString &name, int column = 0);
    // Opens the folders one after the other from the level shown.
    void walk(const QStringList &names);
    void select(const QStringList &names);
    int requestsFor(const QString &path, const QString &mode = QString()) const;
    QList<RecordedRequest> searches() const;
    QMenu *openMenu(const QString &name, int column = 0);

    // One service for the whole run. Its handler is set once in initTestCase(), while init()
    // resets the rest before each test; the exact counts asked of requestsFor() and searches()
    // depend on that.
    ServiceFixture m_service;
};

void BrowsePageTest::initTestCase()
{
    // Queued connections and signal spies look argument types up by name at run time. The name
    // must match the normalised spelling in the signal, which is why the list is registered as
    // "QList<MWFile*>", without a space.
    qRegisterMetaType<Qt::Key>("Qt::Key");
    qRegisterMetaType<QList<MWFile *>>("QList<MWFile*>");
    Count::registerMetaTypes();
    qRegisterMetaType<Error>("Error");
    // If this fails, Qt Test skips the tests instead of letting each run into its timeouts. The
    // port read next exists only once the service has started.
    QVERIFY(m_service.start());
    // The development edition's service host (the search's) is this port.
    qputenv("MIVRA_DEV_PORT", QByteArray::number(m_service.service.port()));
    // One worker carries the requests of all tests and is stopped in cleanupTestCase(). It is
    // already running when search() takes its thread count, so it does not disturb the comparison.
    Mftp::start_worker();
    MWSettings::instance()->setUname(User);
    // Built once and captured by value: the handler outlives this function, and the listing of
    // 10000 files is not put together again for each request.
    const QHash<QString, QByteArray> tree = treeListings();
    m_service.service.setHandler(
        "GET",
        QStringLiteral("/mfs/testuser(/.*)?"),
        [tree](const RecordedRequest &request) {
            const QString path = QString::fromUtf8(request.path);
            const QUrlQuery query = request.query();
            const QString mode = query.queryItemValue(QStringLiteral("mode"));
            // Asked before the path is looked at, since a search is told by its query item alone
            // and would otherwise get the listing of its path. A missing first or max reads as 0.
            if (query.hasQueryItem(QStringLiteral("search")))
                return Reply::ok(searchPage(query.queryItemValue(QStringLiteral("first")).toInt(),
                                            query.queryItemValue(QStringLiteral("max")).toInt()));
            // The reply follows from the request alone; the service remembers no switch. A later
            // listing of Documents would show a.txt shared and b.txt unshared again, so the tests
            // look at the window's nodes after switching.
            if (mode == QLatin1String("enableShare") || mode == QLatin1String("disableShare")) {
                // For "/mfs/testuser/laptop/Documents/a.txt" the last slash is at 30. The name is
                // what follows it, "a.txt", and the 26 characters from position 4 on are the
                // folder without its prefix, "/testuser/laptop/Documents".
                const int slash = path.lastIndexOf(QLatin1Char('/'));
                return Reply::ok(fileXml(path.mid(slash + 1),
                                         path.mid(4, slash - 4),
                                         mode == QLatin1String("enableShare")));
            }
            // A mode not handled above is refused, so a request with a wrong mode cannot pass for
            // a plain listing.
            if (!mode.isEmpty())
                return Reply::error(404, 404, "No such path");
            if (tree.contains(path))
                return Reply::ok(tree.value(path));
            // A file's record, with its revisions.
            const int slash = path.lastIndexOf(QLatin1Char('/'));
            // Answers for any name ending in ".txt", listed or not, and as unshared.
            if (path.endsWith(QLatin1String(".txt")))
                return Reply::ok(fileXml(path.mid(slash + 1), path.mid(4, slash - 4), false));
            return Reply::error(404, 404, "No such path");
        });
    // Long enough for a test to see the box on a loaded machine before it
    // clicks itself; far shorter than the program's ten seconds.
    mwGui::setNetworkErrorBoxMs(2000);
}

void BrowsePageTest::cleanupTestCase()
{
    Mftp::stop_worker();
}

void BrowsePageTest::init()
{
    startCase();
    MWSettings *settings = MWSettings::instance();
    // Set before a test builds its window, so that each window starts with the setup behind it.
    settings->setStartupMode(StartupMode::Done);
    settings->setupCompleted();
    m_service.reset();
}

void BrowsePageTest::cleanup()
{
    endCase<QMessageBox, QMenu>();
}

// Returns while the user's listing may still be on its way. Call browseModelShown() before using
// rows or crumbs, unless the test is about the time before the listing.
mwGui *BrowsePageTest::makeBrowseWindow()
{
    mwGui *window = buildWindow();
    window->setEmail(Email);
    window->show();
    // Tab 1 is the Browse page, at index 1 of the stacked widget too. Its click makes the window
    // ask for the root, so faults for the root must be set before this function is called.
    window->tabButtons().at(1)->forceClickEvent();
    return window;
}

bool BrowsePageTest::browseModelShown(mwGui *window)
{
    // Waiting runs the event loop, without which the worker's answer would not reach the window.
    // The result is a bool because QVERIFY cannot be used in a function that returns a value;
    // callers wrap the call in it.
    if (!QTest::qWaitFor([window] { return window->browseModel() != nullptr; }, 20000))
        return false;
    TestSupport::attachModelTester(window->browseProxy());
    return true;
}

QStringList BrowsePageTest::crumbs() const
{
    // Texts from left to right, so one comparison with a list checks the number, the order and the
    // names of the crumbs.
    QStringList texts;
    for (const MBreadCrumb *crumb : m_window->breadCrumbs())
        texts << crumb->text();
    return texts;
}

QModelIndex BrowsePageTest::row(const QString &name, int column) const
{
    // Only the children of the view's root index are searched, by the text of column 0. Without a
    // model or a match the result is an invalid index; of two rows with one name the first is
    // taken. The index belongs to the proxy, so window functions that expect the tree model's
    // index need mapToSource() first.
    const QAbstractItemModel *model = view()->model();
    const QModelIndex root = view()->rootIndex();
    for (int at = 0; model && at < model->rowCount(root); ++at) {
        const QModelIndex index = model->index(at, 0, root);
        if (index.data().toString() == name)
            return index.sibling(at, column);
    }
    return QModelIndex();
}

treeItem *BrowsePageTest::node(const QString &name) const
{
    // Null before the first listing has arrived. The row is looked up on each call, so the answer
    // fits the level shown at that moment, and a name from another level is not found.
    return m_window->browseProxy() ? m_window->browseProxy()->itemAt(row(name)) : nullptr;
}

void BrowsePageTest::doubleClick(const QString &name, int column)
{
    const QModelIndex index = row(name, column);
    // A failed check leaves only this helper; the calling test runs on to its own comparisons.
    QVERIFY2(index.isValid(), qPrintable(name));
    // Brings the row into the viewport first. In a long listing its rectangle could lie outside,
    // and the click would miss it.
    view()->scrollTo(index);
    const QPoint at = view()->visualRect(index).center();
    // The single click makes this row the pressed one. QAbstractItemView reports a double click
    // only for the row pressed last, so the second event alone could go unreported. Both are sent
    // to the viewport because visualRect() is in its coordinates.
    QTest::mouseClick(view()->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseDClick(view()->viewport(), Qt::LeftButton, Qt::NoModifier, at);
}

void BrowsePageTest::walk(const QStringList &names)
{
    for (const QString &name : names) {
        // The listing arrives later, so each step waits for the trail to grow by one before the
        // next row is looked up. This makes the helper fit for going down only: ".." shortens the
        // trail and needs doubleClick().
        const int before = m_window->breadCrumbs().size();
        doubleClick(name);
        QTRY_COMPARE_WITH_TIMEOUT(m_window->breadCrumbs().size(), before + 1, 20000);
        // The length alone would also be right if another folder had opened.
        QCOMPARE(crumbs().last(), name);
    }
}

void BrowsePageTest::select(const QStringList &names)
{
    // Drops what an earlier step left selected; the menu and the download button go by the whole
    // selection.
    view()->clearSelection();
    for (const QString &name : names) {
        const QModelIndex index = row(name);
        QVERIFY2(index.isValid(), qPrintable(name));
        view()->selectionModel()->select(index,
                                         QItemSelectionModel::Select | QItemSelectionModel::Rows);
        // NoUpdate moves the current row without touching the selection; otherwise each name could
        // replace the ones before it. The last name ends up as the current row.
        view()->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    }
}

int BrowsePageTest::requestsFor(const QString &path, const QString &mode) const
{
    int count = 0;
    for (const RecordedRequest &request : m_service.service.requests()) {
        // A missing query item reads as an empty string, so with the default mode this counts
        // plain listings and file records only, and share switches are counted apart by their
        // mode. Searches also use a path of the tree and are left out, or they would pass for
        // listings.
        if (QString::fromUtf8(request.path) == path
            && request.query().queryItemValue(QStringLiteral("mode")) == mode
            && !request.query().hasQueryItem(QStringLiteral("search")))
            ++count;
    }
    return count;
}

QList<RecordedRequest> BrowsePageTest::searches() const
{
    QList<RecordedRequest> found;
    for (const RecordedRequest &request : m_service.service.requests()) {
        if (request.query().hasQueryItem(QStringLiteral("search")))
            found << request;
    }
    return found;
}

QMenu *BrowsePageTest::openMenu(const QString &name, int column)
{
    const QModelIndex index = row(name, column);
    if (!index.isValid())
        return nullptr;
    // Calls the slot with a point of the viewport, as the view's signal would, instead of sending
    // a right click. The menu opened is then the active popup; null means that none opened, or
    // that the row was not found.
    m_window->contextMenuRequestedList(view()->visualRect(index).center());
    return qobject_cast<QMenu *>(QApplication::activePopupWidget());
}

// The root is asked for once however often the window asks; a folder opened
// twice before its listing arrives is asked for once; a listing nobody
// waits for changes nothing.
void BrowsePageTest::listings()
{
    mwGui *window = makeBrowseWindow();
    // An account change is a second reason to ask for the root while the first listing may still
    // be under way; the count below must stay 1. The cast comes first because 5 shifted by 30 bits
    // is 5368709120, too large for an int.
    m_state->setAccount(receivedAccount(qint64(5) << 30));
    QVERIFY(browseModelShown(window));
    // The table's edition style, which comes with the page's first show.
    QVERIFY(view()->styleSheet().contains(WhiteLabel::instance()->selectionColor()));
    QCOMPARE(requestsFor(QStringLiteral("/mfs/testuser")), 1);
    QCOMPARE(crumbs(), QStringList{Email});
    QCOMPARE(view()->model()->columnCount(), 4);
    QCOMPARE(view()->horizontalHeader()->sectionSize(1), 100);
    QCOMPARE(view()->horizontalHeader()->sectionSize(2), 150);
    QCOMPARE(view()->horizontalHeader()->sectionSize(3), 140);
    QVERIFY(row(QStringLiteral("laptop")).isValid());
    QVERIFY(row(QStringLiteral("Trash")).isValid());

    walk({QStringLiteral("laptop")});
    // The delay keeps the first listing pending while the second double click comes. Without it
    // the folder could already be open by then, and the second click would test something else.
    m_service.service.setFault(Documents, Fault::delay(1500).times(1));
    doubleClick(QStringLiteral("Documents"));
    doubleClick(QStringLiteral("Documents"));
    QTRY_COMPARE_WITH_TIMEOUT(crumbs().size(), 3, 20000);
    QCOMPARE(requestsFor(Documents), 1);
    // The listing's entry must go when its answer arrives, since an entry left behind would count
    // as a request still running.
    QVERIFY(window->pendingListings().isEmpty());
    // The files have their share editors; folders and ".." have none.
    QVERIFY(qobject_cast<MPushButtonAttr *>(view()->indexWidget(row(QStringLiteral("b.txt"), 3))));
    QVERIFY(!qobject_cast<MPushButtonAttr *>(view()->indexWidget(row(QStringLiteral("Work"), 3))));

    // Counts the top-level rows, where a listing put in the wrong place would show. The stray
    // listing is of Work, which has not been opened, so nothing is waiting for it.
    const int rows = window->browseModel()->rowCount();
    MWFolder stray;
    stray.readXml(treeListings().value(Documents + QStringLiteral("/Work")));
    stray.path = QStringLiteral("testuser/laptop/Documents/Work");
    window->gotXmlForPath(stray);
    QCOMPARE(window->browseModel()->rowCount(), rows);
    QCOMPARE(crumbs().size(), 3);
    QVERIFY(row(QStringLiteral("a.txt")).isValid());
}

void BrowsePageTest::failedListings_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("cause");
    // Whether the lock must appear in the log; the box looks the same for it as for a server
    // error.
    QTest::addColumn<bool>("locked");
    QTest::addColumn<QString>("heading");
    const QString network = QStringLiteral("Network error...");
    QTest::newRow("server error") << 500 << QByteArray() << false << network;
    // The service's read lock: the account is locked.
    QTest::newRow("account locked") << 481 << QByteArray("PAYMENT_LOCK") << true << network;
    // The service answered: the network is not at fault.
    QTest::newRow("not found") << 404 << QByteArray() << false
                               << QStringLiteral("Not found on the server...");
}

// A failed listing shows the box, logs a lock, and the folder can be opened
// again.
void BrowsePageTest::failedListings()
{
    QFETCH(int, status);
    QFETCH(QByteArray, cause);
    QFETCH(bool, locked);
    QFETCH(QString, heading);
    TestSupport::LogCapture log;
    mwGui *window = makeBrowseWindow();
    QVERIFY(browseModelShown(window));
    walk({QStringLiteral("laptop")});
    // The fault holds for one request. The second opening gets the tree's listing, which makes the
    // two requests counted at the end: one failed, one good.
    m_service.service
        .setFault(Documents,
                  Fault::status(status, Reply::errorBody(0, "refused", {}, cause)).times(1));
    doubleClick(QStringLiteral("Documents"));
    QTRY_VERIFY_WITH_TIMEOUT(messageBox(heading), 20000);
    // Still the address and laptop: a crumb is added when a listing arrives, not when the folder
    // is clicked.
    QCOMPARE(crumbs().size(), 2);
    QCOMPARE(log.count(QStringLiteral("Account is locked...")), locked ? 1 : 0);
    // The box closes by itself after the 2000 ms set in initTestCase(). The folder is opened again
    // only after that, so the box cannot be in the way of the clicks.
    QTRY_VERIFY_WITH_TIMEOUT(!messageBox(heading), 20000);

    walk({QStringLiteral("Documents")});
    QCOMPARE(requestsFor(Documents), 2);
}

void BrowsePageTest::failedRoot_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("server error") << 500 << Reply::errorBody(0, "refused", {}, {});
    // This and the next two rows arrive with status 200, so only reading the body can tell that
    // they failed: one ends inside a name, one has no markup and one has no bytes.
    QTest::newRow("cut short")
        << 200
        << QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?><user><devices><device><name>lap");
    QTest::newRow("not XML") << 200 << QByteArray("Service temporarily unavailable");
    QTest::newRow("empty body") << 200 << QByteArray();
}

// A first root listing that fails, by status or by a body that does not
// read, shows the box and no folder, empty or other; the next account change
// asks again and the page shows the root; later changes ask no more.
void BrowsePageTest::failedRoot()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    const QString root = QStringLiteral("/mfs/testuser");
    // Set before the window exists, because building it already sends the request that is to fail.
    m_service.service.setFault(root, Fault::status(status, body).times(1));
    mwGui *window = makeBrowseWindow();
    QTRY_VERIFY_WITH_TIMEOUT(messageBox(QStringLiteral("Network error...")), 20000);
    QCOMPARE(requestsFor(root), 1);
    // None of the four may be left half done: a model without rows or a lone first crumb would
    // look like an account with no files.
    QVERIFY(!window->isBrowseLoaded());
    QVERIFY(!window->browseModel());
    QVERIFY(!view()->model());
    QVERIFY(crumbs().isEmpty());
    // Tested again rather than taken for granted, as the box may have closed by itself since it
    // was seen.
    if (QMessageBox *box = messageBox(QStringLiteral("Network error...")))
        box->button(QMessageBox::Ok)->click();

    // The root is not loaded, so this change asks again. The fault was used up by the first
    // request, and the service now answers with the tree.
    m_state->setAccount(receivedAccount(qint64(5) << 30));
    QTRY_VERIFY_WITH_TIMEOUT(window->isBrowseLoaded(), 20000);
    QVERIFY(browseModelShown(window));
    QCOMPARE(requestsFor(root), 2);
    QCOMPARE(crumbs(), QStringList{Email});
    QVERIFY(row(QStringLiteral("laptop")).isValid());
    QVERIFY(row(QStringLiteral("Trash")).isValid());
    QVERIFY(!messageBox(QStringLiteral("Network error...")));

    // Another size than before, so that this is a real change of the account and not the same
    // value again.
    m_state->setAccount(receivedAccount(qint64(6) << 30));
    // Delivers queued calls now, so that a request the change might cause would be visible below.
    // The pending list is checked along with the count because a request just made may not have
    // reached the service yet.
    QCoreApplication::sendPostedEvents();
    QVERIFY(window->pendingListings().isEmpty());
    QCOMPARE(requestsFor(root), 2);
}

void BrowsePageTest::navigation_data()
{
    QTest::addColumn<QStringList>("from");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("column");
    QTest::addColumn<QStringList>("crumbsAfter");
    QTest::addColumn<QString>("shownAfter"); // a row of the level shown after
    QTest::addColumn<bool>("details");

    const QStringList docs = {QStringLiteral("laptop"), QStringLiteral("Documents")};
    const QStringList docsTrail = {Email, QStringLiteral("laptop"), QStringLiteral("Documents")};
    // Column 2 shows that a double click opens the folder from any cell of its row that is not an
    // editor, not just from the name.
    QTest::newRow("folder, column 2")
        << docs << QStringLiteral("Work") << 2 << (docsTrail + QStringList{QStringLiteral("Work")})
        << QStringLiteral("notes.txt") << false;
    // The way up is an ordinary row of the level. The trail loses its last crumb, and the row
    // looked for afterwards belongs to the parent.
    QTest::newRow("..") << docs << QStringLiteral("..") << 0
                        << QStringList{Email, QStringLiteral("laptop")}
                        << QStringLiteral("Documents") << false;
    // A file leaves trail and level as they are and opens the details window instead.
    QTest::newRow("file") << docs << QStringLiteral("b.txt") << 0 << docsTrail
                          << QStringLiteral("b.txt") << true;
    QTest::newRow("device") << QStringList() << QStringLiteral("laptop") << 1
                            << QStringList{Email, QStringLiteral("laptop")}
                            << QStringLiteral("Documents") << false;
}

void BrowsePageTest::navigation()
{
    QFETCH(QStringList, from);
    QFETCH(QString, name);
    QFETCH(int, column);
    QFETCH(QStringList, crumbsAfter);
    QFETCH(QString, shownAfter);
    QFETCH(bool, details);
    mwGui *window = makeBrowseWindow();
    QVERIFY(browseModelShown(window));
    walk(from);
    doubleClick(name, column);
    QTRY_COMPARE_WITH_TIMEOUT(crumbs(), crumbsAfter, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(row(shownAfter).isValid(), 20000);
    // The details window holds the size lock for as long as it is open, so one expected value
    // serves both checks.
    QCOMPARE(bool(window->fileDetailWindow()), details);
    QCOMPARE(window->isSizeLocked(), details);
    // The last crumb is the current, highlighted, plain one.
    QVERIFY(window->breadCrumbs().last()->isHighlighted());
    QVERIFY(!window->breadCrumbs().last()->isLink());
}

// A revision does nothing on a double click; a search node is shown with a
// crumb of its own.
void BrowsePageTest::revisionAndSearchNodes()
{
    mwGui *window = makeBrowseWindow();
    QVERIFY(browseModelShown(window));
    walk({QStringLiteral("laptop"), QStringLiteral("Documents")});
    treeModel *model = window->browseModel();
    treeItem *file = node(QStringLiteral("b.txt"));
    QVERIFY(file);
    // getFile() and updateListModel() work on the tree model's index, while row() gives the
    // proxy's.
    const QModelIndex fileIndex = window->browseProxy()->mapToSource(row(QStringLiteral("b.txt")));
    window->getFile(file->remotePath(), fileIndex);
    QTRY_VERIFY_WITH_TIMEOUT(file->revisionsLoaded(), 20000);
    // Makes the file itself the level shown, so that its revisions are the rows and row 0 of the
    // view's root is a revision.
    window->updateListModel(file, fileIndex);
    QVERIFY(model->rowCount(fileIndex) >= 1);
    const QStringList before = crumbs();
    const QModelIndex revision = view()->model()->index(0, 0, view()->rootIndex());
    QTest::mouseClick(view()->viewport(),
                      Qt::LeftButton,
                      {},
                      view()->visualRect(revision).center());
    QTest::mouseDClick(view()->viewport(),
                       Qt::LeftButton,
                       {},
                       view()->visualRect(revision).center());
    QCOMPARE(crumbs(), before);
    QVERIFY(!window->fileDetailWindow());

    const QList<MWFile *> files = hits(3);
    window->search_searchResultReady(files, true, QStringLiteral("dup"));
    // Goes back to the top level, where the search node is a row that can be double clicked. Its
    // name starts with a space, which the lookup needs as well.
    window->updateListModel(model->rootItem(), QModelIndex());
    doubleClick(QStringLiteral(" Search : dup"));
    QCOMPARE(crumbs(), (QStringList{Email, QStringLiteral(" Search : dup")}));
    QVERIFY(row(QStringLiteral("dup.txt")).isValid());
}

// Crumb clicks climb back; a crumb left of a search crumb drops the search.
void BrowsePageTest::breadCrumbs()
{
    mwGui *window = makeBrowseWindow();
    QVERIFY(browseModelShown(window));
    walk({QStringLiteral("laptop"),
          QStringLiteral("Documents"),
          QStringLiteral("Work"),
          QStringLiteral("Sub")});
    // The trail is address, laptop, Documents, Work, Sub, so crumb 2 is Documents. Clicking it
    // drops two crumbs at once, which a single ".." would not show.
    QVERIFY(window->breadCrumbs().at(2)->isLink());
    // A real click on the middle crumb's link.
    QVERIFY(!WindowTesting::clickLink(window->breadCrumbs().at(2)).isNull());
    QCOMPARE(crumbs(), (QStringList{Email, QStringLiteral("laptop"), QStringLiteral("Documents")}));
    QVERIFY(row(QStringLiteral("Work")).isValid());
    window->b_BreadCrumbClicked(0);
    QCOMPARE(crumbs(), QStringList{Email});
    QVERIFY(row(QStringLiteral("laptop")).isValid());

    // A search without results still gets its node and its crumb.
    window->search_searchResultReady({}, true, QStringLiteral("nothing"));
    QCOMPARE(crumbs(), (QStringList{Email, QStringLiteral(" Search : nothing")}));
    QCOMPARE(window->browseModel()->searchCount(), 1);
    window->b_BreadCrumbClicked(0);
    QCOMPARE(crumbs(), QStringList{Email});
    QCOMPARE(window->browseModel()->searchCount(), 0);
    QVERIFY(row(QStringLiteral("laptop")).isValid());
    QVERIFY(!row(QStringLiteral(" Search : nothing")).isValid());
}

// The trail through a special root has one crumb fewer than its path.
void BrowsePageTest::specialRootTrail()
{
    mwGui *window = makeBrowseWindow();
    QVERIFY(browseModelShown(window));
    // The path testuser/Mivra/Trash/Old has four parts, the trail three crumbs. Code that takes a
    // crumb's position for a depth in the path would be off by one here, both on ".." and when Old
    // is opened again after climbing out.
    walk({QStringLiteral("Trash"), QStringLiteral("Old")});
    QCOMPARE(crumbs(), (QStringList{Email, QStringLiteral("Trash"), QStringLiteral("Old")}));
    QVERIFY(row(QStringLiteral("old.txt")).isValid());
    doubleClick(QStringLiteral(".."));
    QCOMPARE(crumbs(), (QStringList{Email, QStringLiteral("Trash")}));
    QVERIFY(row(QStringLiteral("Old")).isValid());
    doubleClick(QStringLiteral(".."));
    QCOMPARE(crumbs(), QStringList{Email});
    QVERIFY(row(QStringLiteral("Trash")).isValid());
    walk({QStringLiteral("Trash"), QStringLiteral("Old")});
    QCOMPARE(crumbs(), (QStringList{Email, QStringLiteral("Trash"), QStringLiteral("Old")}));
}

// In each row entries and enabled run side by side: the fourth bool belongs to the fourth text.
// Both lists are compared whole, so a new, missing or moved menu entry fails the test.
void BrowsePageTest::menu_data()
{
    QTest::addColumn<QString>("clicked");
    QTest::addColumn<QStringList>("selection");
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QList<bool>>("enabled");

    const QString details = QStringLiteral("View detailed file information");
    const QString selectAll = QStringLiteral("Select all");
    QTest::newRow("a file alone") << QStringLiteral("b.txt") << QStringList{QStringLiteral("b.txt")}
                                  << QStringList{QStringLiteral("Download \"b.txt\""),
                                                 details,
                                                 QStringLiteral("Share file"),
                                                 selectAll}
                                  << QList<bool>{true, true, true, true};
    QTest::newRow("a shared file")
        << QStringLiteral("a.txt") << QStringList{QStringLiteral("a.txt")}
        << QStringList{QStringLiteral("Download \"a.txt\""),
                       details,
                       QStringLiteral("Unshare file"),
                       QStringLiteral("Copy public url"),
                       selectAll}
        << QList<bool>{true, true, true, true, true};
    // The selection holds the shared a.txt, but the row clicked is the unshared c.txt, and the
    // entry reads "Share file". Details and sharing are for one file, so both are disabled here.
    QTest::newRow("three selected")
        << QStringLiteral("c.txt")
        << QStringList{QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("c.txt")}
        << QStringList{QStringLiteral("Download the 3 files and/or folders you have selected"),
                       details,
                       QStringLiteral("Share file"),
                       selectAll}
        << QList<bool>{true, false, false, true};
    // A folder has no share entry, its details are disabled, and the download is named by count
    // even for one.
    QTest::newRow("a folder")
        << QStringLiteral("Work") << QStringList{QStringLiteral("Work")}
        << QStringList{QStringLiteral("Download the 1 files and/or folders you have selected"),
                       details,
                       selectAll}
        << QList<bool>{true, false, true};
    // These are all seven rows of the level, ".." among them. The download counts 6, since ".." is
    // no file or folder to fetch, and "Select all" is disabled as nothing is left to select.
    QStringList all = {QStringLiteral(".."),
                       QStringLiteral("Work"),
                       QStringLiteral("Big"),
                       QStringLiteral("Long"),
                       QStringLiteral("a.txt"),
                       QStringLiteral("b.txt"),
                       QStringLiteral("c.txt")};
    QTest::newRow("every row selected")
        << QStringLiteral("Work") << all
        << QStringList{QStringLiteral("Download the 6 files and/or folders you have selected"),
                       details,
                       selectAll}
        << QList<bool>{true, false, false};
}

void BrowsePageTest::menu()
{
    QFETCH(QString, clicked);
    QFETCH(QStringList, selection);
    QFETCH(QStringList, entries);
    QFETCH(QList<bool>, enabled);
    mwGui *window = makeBrowseWindow();
    QVERIFY(browseModelShown(window));
    walk({QStringLiteral("laptop"), QStringLiteral("Documents")});
    // Comes before the menu is opened, because the entries are made from the selection as well as
    // from the row clicked.
    select(selection);
    QMenu *menu = openMenu(clicked);
    QVERIFY(menu);
    QStringList texts;
    QList<bool> states;
    for (const QAction *action : menu->actions()) {
        texts << action->text();
        states << action->isEnabled();
    }
    QCOMPARE(texts, entries);
    QCOMPARE(states, enabled);
    // 25 pixels below the click, where the screen leaves room for it.
    const QPoint click = view()->viewport()->mapToGlobal(view()->visualRect(row(clicked)).center());
    if (click.y() + 25 + menu->height() <= menu->screen()->availableGeometry().bottom())
        QCOMPARE(menu->pos().y() - click.y(), 25);
    menu->close();
}

void BrowsePageTest::noMenu_data()
{
    QTest::addColumn<QStringList>("from");
    QTest::addColumn<QString>("clicked");
    QTest::addColumn<int>("column");
    QTest::addColumn<QStringList>("crumbsAfter");

    const QStringList docs = {QStringLiteral("laptop"), QStringLiteral("Documents")};
    const QStringList docsTrail = {Email, QStringLiteral("laptop"), QStringLiteral("Documents")};
    // This row gets no menu because the request opens it like a double click, so its trail grows
    // by laptop; the other two rows must leave the trail alone.
    QTest::newRow("a top-level row is opened") << QStringList() << QStringLiteral("laptop") << 0
                                               << QStringList{Email, QStringLiteral("laptop")};
    QTest::newRow("..") << docs << QStringLiteral("..") << 0 << docsTrail;
    QTest::newRow("the share column of a file")
        << docs << QStringLiteral("b.txt") << 3 << docsTrail;
}

void BrowsePageTest::noMenu()
{
    QFETCH(QStringList, from);
    QFETCH(QString, clicked);
    QFETCH(int, column);
    QFETCH(QStringList, crumbsAfter);
    mwGui *window = makeBrowseWindow();
    QVERIFY(browseModelShown(window));
    walk(from);
    QVERIFY(!openMenu(clicked, column));
    QTRY_COMPARE_WITH_TIMEOUT(crumbs(), crumbsAfter, 20000);
}

// Start download follows the selection; the wizard asks for the folder of a
// single folder and locks the window's size while it is open.
void BrowsePageTest::restore()
{
    mwGui *window = makeBrowseWindow();
    QVERIFY(browseModelShown(window));
    QPushButton *start = window->form()->startDownloadButton;
    select({QStringLiteral("laptop")});
    // A device as a whole cannot be downloaded from here; the button needs rows from inside a
    // folder.
    QVERIFY(!start->isEnabled());
    walk({QStringLiteral("laptop"), QStringLiteral("Documents")});
    select({QStringLiteral("b.txt")});
    QVERIFY(start->isEnabled());

    // Looks at the window's direct children only, so that the count is the number of wizards the
    // window itself has opened and not yet deleted.
    const auto wizards = [window] {
        return window->findChildren<mwDownloadWizardContinue *>(QString(),
                                                                Qt::FindDirectChildrenOnly);
    };
    struct Case
    {
        QStringList selection;
        // The folder name the wizard should offer: that of the selection if it is exactly one
        // folder, empty for a folder with a file or for files alone.
        QString intermediate;
    };
    const QList<Case> cases = {
        {{QStringLiteral("Work")}, QStringLiteral("Work")},
        {{QStringLiteral("Work"), QStringLiteral("b.txt")}, QString()},
        {{QStringLiteral("a.txt"), QStringLiteral("b.txt")}, QString()},
    };
    for (const Case &one : cases) {
        select(one.selection);
        // A new spy for each case, so the count of 1 also shows that the wizards closed before no
        // longer relay anything.
        QSignalSpy relayed(window, &mwGui::download_job_started);
        QTest::mouseClick(start, Qt::LeftButton);
        QCOMPARE(wizards().size(), 1);
        mwDownloadWizardContinue *wizard = wizards().first();
        QVERIFY(wizard->isVisible());
        QCOMPARE(wizard->intermediatePath(), one.intermediate);
        QVERIFY(window->isSizeLocked());
        emit wizard->download_job_started(DownloadJobDescription());
        QCOMPARE(relayed.size(), 1);
        // Stands for the user closing the wizard. The size lock goes at once, the wizard itself
        // when the event loop deletes it, hence the wait after the next check.
        emit wizard->closedByUser(false);
        QVERIFY(!window->isSizeLocked());
        QTRY_VERIFY(wizards().isEmpty());
    }
}

// Two search results of one name cannot go to one folder: a warning, and
// no wizard.
void BrowsePageTest::sameNamesInSearch()
{
    mwGui *window = makeBrowseWindow();
    QVERIFY(browseModelShown(window));
    const QList<MWFile *> files = hits(3);
    window->search_searchResultReady(files, true, QStringLiteral("dup"));
    // The three hits and nothing more: search results have no ".." row, so selecting all takes in
    // just the files.
    QCOMPARE(view()->model()->rowCount(view()->rootIndex()), 3);
    view()->selectAll();
    window->menuRequestDirectDownload();
    // The expected text names dup.txt once although two selected rows bear it; the third hit,
    // report-2, is not mentioned.
    QTRY_VERIFY(messageBox(
        QStringLiteral("You have chosen to download several files with the same name:\n\n"
                       "dup.txt\n")));
    QVERIFY(window->findChildren<mwDownloadWizardContinue *>().isEmpty());
    QVERIFY(!window->isSizeLocked());
}

// The share column switches a shared file off at once and opens the share
// dialog for another; the reply updates the node and its editor.
void BrowsePageTest::sharing()
{
    mwGui *window = makeBrowseWindow();
    QVERIFY(browseModelShown(window));
    walk({QStringLiteral("laptop"), QStringLiteral("Documents")});
    const QString a = Documents + QStringLiteral("/a.txt");
    const QString b = Documents + QStringLiteral("/b.txt");

    auto *shared =
        qobject_cast<MPushButtonAttr *>(view()->indexWidget(row(QStringLiteral("a.txt"), 3)));
    QVERIFY(shared && shared->isShared());
    QTest::mouseClick(shared, Qt::LeftButton);
    QVERIFY(!window->shareDialog());
    QTRY_COMPARE_WITH_TIMEOUT(requestsFor(a, QStringLiteral("disableShare")), 1, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(!node(QStringLiteral("a.txt"))->isShared(), 20000);
    // Fetched from the view again because an update may give the row a new editor; the pointer
    // from before the click must not be used any more.
    auto *unshared =
        qobject_cast<MPushButtonAttr *>(view()->indexWidget(row(QStringLiteral("a.txt"), 3)));
    QVERIFY(unshared && !unshared->isShared());
    QCOMPARE(unshared->text(), QStringLiteral("Share"));

    auto *button =
        qobject_cast<MPushButtonAttr *>(view()->indexWidget(row(QStringLiteral("b.txt"), 3)));
    QVERIFY(button);
    QTest::mouseClick(button, Qt::LeftButton);
    // A guarded pointer, so that the last line of the test can see the dialog deleted and not just
    // forgotten by the window.
    QPointer<MSharedFileDialog> dialog = window->shareDialog();
    QVERIFY(dialog);
    QVERIFY(window->isSizeLocked());
    // The request goes out with the opening of the dialog; nothing in it has been clicked yet.
    QTRY_COMPARE_WITH_TIMEOUT(requestsFor(b, QStringLiteral("enableShare")), 1, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(node(QStringLiteral("b.txt"))->isShared(), 20000);
    QCOMPARE(node(QStringLiteral("b.txt"))->publicSharePath(), QStringLiteral("/s/b.txt"));
    // Only the end is compared: the service sends the path "/s/b.txt", and the dialog shows it
    // behind a host.
    QTRY_VERIFY(dialog->publicUrl().endsWith(QStringLiteral("/s/b.txt")));
    auto *editor =
        qobject_cast<MPushButtonAttr *>(view()->indexWidget(row(QStringLiteral("b.txt"), 3)));
    QVERIFY(editor && editor->isShared());
    // One share dialog at a time.
    window->shareDialogWindowLaunchRequested(window->browseProxy()->mapToSource(
                                                 row(QStringLiteral("c.txt"))),
                                             node(QStringLiteral("c.txt")));
    QCOMPARE(window->shareDialog(), dialog.data());
    QVERIFY(WindowTesting::saveScreenshot(window, QStringLiteral("browsepage-share-dialog")));
    // Closing clears the window's pointer and its size lock at once, while the dialog is deleted
    // later by the event loop.
    emit dialog->closedByUser();
    QVERIFY(!window->shareDialog());
    QVERIFY(!window->isSizeLocked());
    QTRY_VERIFY(dialog.isNull());
}

// A failed switch keeps its record, and the dialog shows the error.
void BrowsePageTest::failedShare()
{
    mwGui *window = makeBrowseWindow();
    QVERIFY(browseModelShown(window));
    walk({QStringLiteral("laptop"), QStringLiteral("Documents")});
    const QString c = Documents + QStringLiteral("/c.txt");
    // The fault is for the file's own path, to which the share switch is sent, so the listing of
    // Documents is not affected.
    m_service.service.setFault(c, Fault::status(500, Reply::errorBody(0, "broken")).times(1));
    auto *button =
        qobject_cast<MPushButtonAttr *>(view()->indexWidget(row(QStringLiteral("c.txt"), 3)));
    QVERIFY(button);
    QTest::mouseClick(button, Qt::LeftButton);
    QPointer<MSharedFileDialog> dialog = window->shareDialog();
    QVERIFY(dialog);
    QTRY_VERIFY_WITH_TIMEOUT(messageBox(QStringLiteral("Network error...")), 20000);
    QTRY_VERIFY(dialog->findChild<QLabel *>(QStringLiteral("label"))
                    ->text()
                    .startsWith(QStringLiteral("An error occurred")));
    QVERIFY(!node(QStringLiteral("c.txt"))->isShared());
    // The record stays: a later answer for the path still reaches the node.
    window->gotShareInformation(node(QStringLiteral("c.txt"))->remotePath(),
                                QStringLiteral("/s/late"),
                                true,
                                false);
    QVERIFY(node(QStringLiteral("c.txt"))->isShared());
    QCOMPARE(node(QStringLiteral("c.txt"))->publicSharePath(), QStringLiteral("/s/late"));
}

void BrowsePageTest::copyPublicUrl()
{
    mwGui *window = makeBrowseWindow();
    QVERIFY(browseModelShown(window));
    walk({QStringLiteral("laptop"), QStringLiteral("Documents")});
    select({QStringLiteral("a.txt")});
    QMenu *menu = openMenu(QStringLiteral("a.txt"));
    QVERIFY(menu);
    QAction *copy = window->browseActions().at(mwGui::CopyUrlAction);
    QVERIFY(menu->actions().contains(copy));
    menu->close();
    // Triggered after the menu has closed, so the action has to find its file through the
    // selection. The text is the portal's host followed by the public path from the listing,
    // "/s/a.txt".
    copy->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(),
             WhiteLabel::instance()->portalHost() + QStringLiteral("/s/a.txt"));
}

// One file details window at a time; it loads the revisions through the
// page and closing it frees the window's size.
void BrowsePageTest::oneDetailsWindow()
{
    mwGui *window = makeBrowseWindow();
    QVERIFY(browseModelShown(window));
    walk({QStringLiteral("laptop"), QStringLiteral("Documents")});
    select({QStringLiteral("b.txt")});
    window->menuRequestViewDetails();
    QPointer<QWidget> details = window->fileDetailWindow();
    QVERIFY(details);
    QTRY_VERIFY_WITH_TIMEOUT(node(QStringLiteral("b.txt"))->revisionsLoaded(), 20000);
    QCOMPARE(requestsFor(Documents + QStringLiteral("/b.txt")), 1);
    // Another file is selected for the second request, so a window that was replaced or opened
    // twice would be noticed.
    select({QStringLiteral("c.txt")});
    window->menuRequestViewDetails();
    QCOMPARE(window->fileDetailWindow(), details.data());
    QCOMPARE(window->findChildren<mwFileDetailDialog *>().size(), 1);
    QVERIFY(window->isSizeLocked());
    QVERIFY(WindowTesting::saveScreenshot(window, QStringLiteral("browsepage-details")));
    // The guarded pointer is kept as a plain QWidget, so the cast is needed to reach the signal
    // that stands for the user closing the window.
    emit static_cast<mwFileDetailDialog *>(details.data())->closedByUser();
    QVERIFY(!window->fileDetailWindow());
    QVERIFY(!window->isSizeLocked());
}

// Results from the search box show as a search node; "load more" asks for
// one page at a time from the node's child count, and its parsers leave no
// thread behind.
void BrowsePageTest::search()
{
    mwGui *window = makeBrowseWindow();
    QVERIFY(browseModelShown(window));
    // One level down, so that the trail expected after the search shows the search crumb taking
    // the place of laptop rather than following it.
    walk({QStringLiteral("laptop")});
    auto *box = window->findChild<QLineEdit *>(QStringLiteral("searchBox"));
    QVERIFY(box);
    // Taken with the window and the worker already running, so that what a later count has in
    // excess comes from the search.
    const int threadsBefore = threadCount();
    // Leaves the Browse page, so that the check of the stacked widget below proves that the
    // results bring it back.
    window->tabButtons().at(0)->forceClickEvent();
    box->setFocus();
    box->setText(SearchText);
    QTest::keyClick(box, Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(crumbs(),
                              (QStringList{Email, QStringLiteral(" Search : %1").arg(SearchText)}),
                              20000);
    QCOMPARE(window->form()->stackedWidget->currentIndex(), 1);
    QModelIndex index;
    treeItem *found = nullptr;
    // The search node is one of the top-level items, beside the devices and the Trash, and is
    // found by its kind and not by its position.
    for (int at = 0; at < window->browseModel()->rowCount(); ++at) {
        treeItem *top = window->browseModel()->rootItem()->child(at);
        if (top->isSearch()) {
            found = top;
            index = window->browseModel()->index(at, 0);
        }
    }
    QVERIFY(found);
    // A guarded pointer that turns null when the new search at the end removes this node.
    QPointer<treeItem> search = found;
    QCOMPARE(search->childCount(), 100);
    // The rows can be there before the parser's thread has ended, so the count is waited for and
    // not compared at once.
    QTRY_COMPARE_WITH_TIMEOUT(threadCount(), threadsBefore, 20000);

    // Twice at once: one request, from the node's child count.
    emit search->searchMorePlease();
    emit search->searchMorePlease();
    QTRY_COMPARE_WITH_TIMEOUT(search->childCount(), 200, 20000);
    QList<RecordedRequest> pages = searches();
    // The first search and one further page: the second signal came while that page was still
    // being loaded and is dropped.
    QCOMPARE(pages.size(), 2);
    QCOMPARE(pages.last().query().queryItemValue(QStringLiteral("first")), QStringLiteral("100"));
    QCOMPARE(pages.last().query().queryItemValue(QStringLiteral("max")), QStringLiteral("100"));
    QTRY_COMPARE_WITH_TIMEOUT(threadCount(), threadsBefore, 20000);
    QCoreApplication::sendPostedEvents();

    // Page 2 asks from 200 and brings the last 50 hits. Pages 3 to 10 ask from 250 and bring none,
    // so the child count stays at 250 while the requests grow to 11. Each round waits for its
    // request and its thread and delivers queued events, so that the next signal does not fall
    // into a load still running.
    for (int page = 2; page <= 10; ++page) {
        emit search->searchMorePlease();
        QTRY_COMPARE_WITH_TIMEOUT(searches().size(), page + 1, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(threadCount(), threadsBefore, 20000);
        QCoreApplication::sendPostedEvents();
    }
    QCOMPARE(search->childCount(), SearchHits);
    QCOMPARE(searches().last().query().queryItemValue(QStringLiteral("first")),
             QString::number(SearchHits));
    QTRY_COMPARE_WITH_TIMEOUT(threadCount(), threadsBefore, 20000);

    // A new search replaces the one shown.
    window->search_searchResultReady({}, true, QStringLiteral("other"));
    QCOMPARE(crumbs(), (QStringList{Email, QStringLiteral(" Search : other")}));
    QCOMPARE(window->browseModel()->searchCount(), 1);
    QTRY_VERIFY(search.isNull());
    // It found nothing, and says so.
    auto *hint = view()->findChild<EmptyViewHint *>(QStringLiteral("emptyBrowseHint"));
    QVERIFY(hint);
    QVERIFY(hint->isShown());
    QCOMPARE(hint->text(), QStringLiteral("Nothing found for \"other\""));
}

void BrowsePageTest::screenshots()
{
    // Holds the root listing back for 1.5 seconds, long enough to show the window and take a
    // picture of the page without a model.
    m_service.service.setFault(QStringLiteral("/mfs/testuser"), Fault::delay(1500).times(1));
    mwGui *window = makeBrowseWindow();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QVERIFY(!window->browseModel());
    QVERIFY(WindowTesting::saveScreenshot(window, QStringLiteral("browsepage-empty")));
    QVERIFY(browseModelShown(window));
    QVERIFY(WindowTesting::saveScreenshot(window, QStringLiteral("browsepage-root")));
    walk({QStringLiteral("laptop"), QStringLiteral("Documents")});
    QVERIFY(WindowTesting::saveScreenshot(window, QStringLiteral("browsepage-folder")));
    select({QStringLiteral("b.txt")});
    QMenu *menu = openMenu(QStringLiteral("b.txt"));
    QVERIFY(menu);
    QVERIFY(WindowTesting::saveScreenshot(menu, QStringLiteral("browsepage-menu")));
    QVERIFY(WindowTesting::saveScreenshot(window, QStringLiteral("browsepage-menu-window")));
    menu->close();
    walk({QStringLiteral("Long")});
    QVERIFY(WindowTesting::saveScreenshot(window, QStringLiteral("browsepage-long-name")));
    // Documents is already loaded, so the step up is done at once and the next walk can count the
    // crumbs without a wait.
    doubleClick(QStringLiteral(".."));
    walk({QStringLiteral("Big")});
    // The 10000 files and the ".." row, so the last row has index 10000.
    QCOMPARE(view()->model()->rowCount(view()->rootIndex()), 10001);
    QVERIFY(WindowTesting::saveScreenshot(window, QStringLiteral("browsepage-10000-files")));
    // The rows scrolled to get their share editors.
    const QModelIndex last = view()->model()->index(10000, 3, view()->rootIndex());
    // An editor is a widget of its own, so rows get theirs when they come into view. Creating
    // 10000 of them on opening the folder would be slow.
    QVERIFY(!view()->indexWidget(last));
    view()->scrollToBottom();
    QTRY_VERIFY(qobject_cast<MPushButtonAttr *>(view()->indexWidget(last)));
    // The view still stands at the bottom of the long listing here, which gives the check of the
    // scroll bar its meaning: a position carried over would not be 0.
    const QList<MWFile *> files = hits(20);
    window->search_searchResultReady(files, true, SearchText);
    // At the top of the results, under their crumb.
    QCOMPARE(view()->verticalScrollBar()->value(), 0);
    QTRY_VERIFY(window->breadCrumbs().last()->isVisible());
    // Crumbs not yet laid out would lie on top of each other; the picture waits until the last one
    // is to the right of the first.
    QTRY_VERIFY(window->breadCrumbs().last()->geometry().left()
                > window->breadCrumbs().first()->geometry().right());
    QVERIFY(WindowTesting::saveScreenshot(window, QStringLiteral("browsepage-search")));
}

// Supplies a main() with a QApplication, which the widgets need. The moc output is included after
// it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(BrowsePageTest)
#include "tst_browsepage.moc"
