// The Browse table's view side: the filter proxy over the Browse tree model
// (fed from the fixtures as the main window feeds it) in both of its modes,
// and the crumbs of the location line, with screenshots of both. Qt's model
// tester watches the tree model and every proxy over it.
#include "download/browse/mwfolder.h"
#include "download/browse/treemodel.h"
#include "download/listingfixtures.h"
#include "foundation/whitelabel.h"
#include "gui/browse/mbreadcrumb.h"
#include "gui/browse/mwmodelfilterproxy.h"
#include "gui/windowtesting.h"
#include "mftp/net/mnetworkaccessmanager.h"
#include "support/modeltester.h"

#include <QAbstractProxyModel>
#include <QColor>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>

#include <memory>

namespace {

using ListingFixtures::readFile;

// Gives one MWFile per name, in the order of the names. The objects are made with new and go as
// raw pointers straight to the tree model's search calls; the tests neither keep nor delete them.
QList<MWFile *> searchHits(const QStringList &names)
{
    QList<MWFile *> hits;
    for (const QString &name : names) {
        // The one arg() call fills both %1 places, so "report.txt" becomes the file's name and the
        // end of its path, "/anna/Desk/report.txt". The name goes in unescaped, so a test name
        // must hold no XML markup characters.
        QXmlStreamReader reader(
            QStringLiteral("<file name=\"%1\"><path>/anna/Desk/%1</path><currentRevision><number>"
                           "1</number><state>COMPLETED</state><mime>text/plain</mime><size>2048"
                           "</size><md5>0123456789abcdef0123456789abcdef</md5></currentRevision>"
                           "</file>")
                .arg(name));
        // A fresh reader stands before the start of the document; this moves it onto the file
        // element before readListed() gets it.
        reader.readNextStartElement();
        hits.append(new MWFile(MWFile::readListed(reader)));
    }
    return hits;
}

} // namespace

// Each data row starts from a tree filled anew by init(), so a test may remove a search or empty a
// folder without touching the next one. The proxies live inside the test functions and are gone
// before cleanup() drops the model beneath them.
class TestBrowseProxy : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void columns_data();
    void columns();
    void noColumnsInOtherModes();
    void deletedRows_data();
    void deletedRows();
    void shareAndHiddenColumn_data();
    void shareAndHiddenColumn();
    void searchNodeCheckable_data();
    void searchNodeCheckable();
    void itemAt();
    void countedLevelFollowsItsSource_data();
    void countedLevelFollowsItsSource();
    void crumbs_data();
    void crumbs();
    void crumbEscapesNames();
    void crumbLinkClicked_data();
    void crumbLinkClicked();
    void screenshots();

private:
    QModelIndex rowNamed(const QAbstractItemModel *model,
                         const QString &name,
                         const QModelIndex &parent = QModelIndex()) const;
    std::unique_ptr<mwModelFilterProxy> makeProxy(int mode);

    MNetworkAccessManager m_manager; // the process-wide image loader's
    std::unique_ptr<treeModel> m_model;
    // A plain index, not a persistent one: it belongs to the current m_model and is looked up
    // again by init() whenever a new model is built.
    QModelIndex m_desk;   // the device opened on the folder fixture
    int m_searchRow = -1; // the search node "report"
};

// Builds the tree in the order a user would: the top level first, then the contents of "Desk",
// then a search node beside the devices. The tests need all three, because the proxy treats files,
// folders, devices and searches differently.
void TestBrowseProxy::init()
{
    const MWFolder user = readFile("browse-user-listing.xml");
    m_model = std::make_unique<treeModel>(&m_manager, &user);
    // Attached before the folder and the search are filled in, so that the tester also watches the
    // insertions these two calls make.
    TestSupport::attachModelTester(m_model.get());
    m_desk = rowNamed(m_model.get(), QStringLiteral("Desk"));
    // The folder listing is hung below the index found just before; without a "Desk" row in the
    // user fixture there would be no item to fill.
    m_model->updateFolder(m_model->itemAt(m_desk),
                          m_desk,
                          readFile("folder-listing.xml", QStringLiteral("anna/Desk")));
    // The returned row is the search node's place on the top level. Both hits carry the search
    // text in their names, as real results would.
    m_searchRow = m_model->addSearchResults(searchHits({"report.txt", "report-2.txt"}),
                                            QStringLiteral("report"));
}

void TestBrowseProxy::cleanup()
{
    m_model.reset();
}

// Looks through column 0 of a single level, without descending, and returns the first exact match.
// A missing name gives an invalid index, which callers check with isValid() where a silent miss
// would spoil the test.
QModelIndex TestBrowseProxy::rowNamed(const QAbstractItemModel *model,
                                      const QString &name,
                                      const QModelIndex &parent) const
{
    for (int row = 0; row < model->rowCount(parent); ++row) {
        const QModelIndex index = model->index(row, 0, parent);
        // By the tree's own name: the Browse table marks a deleted one.
        const auto *proxy = qobject_cast<const QAbstractProxyModel *>(model);
        // A proxy's row is compared by its source text, so "b.mp3" is found even where the Browse
        // table shows "b.mp3 (deleted)". The index returned still belongs to the model that was
        // passed in.
        if ((proxy ? proxy->mapToSource(index) : index).data().toString() == name)
            return index;
    }
    return QModelIndex();
}

// The source is set before the tester is attached, so the tester starts on a filled proxy. The
// caller's unique_ptr must end before m_model does, which holds as long as it stays a local of the
// test.
std::unique_ptr<mwModelFilterProxy> TestBrowseProxy::makeProxy(int mode)
{
    auto proxy = std::make_unique<mwModelFilterProxy>(mode);
    proxy->setSourceModel(m_model.get());
    TestSupport::attachModelTester(proxy.get());
    return proxy;
}

void TestBrowseProxy::columns_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("sourceColumn");
    QTest::addColumn<QString>("header");
    QTest::addColumn<int>("alignment");
    QTest::addColumn<int>("headerAlignment");
    const int browse = mwModelFilterProxy::BrowseMode;
    const int revisions = mwModelFilterProxy::RevisionsMode;
    // The alignments are Qt flags added up: 129 is AlignLeft (1) plus AlignVCenter (128), and 130
    // is AlignRight (2) plus AlignVCenter. The header carries the horizontal part alone, 1 or 2,
    // so a size is right-aligned in both places.
    QTest::newRow("browse name") << browse << 0 << 0 << "Name" << 129 << 1;
    QTest::newRow("browse size") << browse << 1 << 2 << "Size" << 130 << 2;
    QTest::newRow("browse modified") << browse << 2 << 3 << "Modified" << 129 << 1;
    QTest::newRow("browse shared") << browse << 3 << 9 << "Shared" << 129 << 1;
    QTest::newRow("revisions name") << revisions << 0 << 0 << "Name" << 129 << 1;
    QTest::newRow("revisions size") << revisions << 1 << 2 << "Size" << 130 << 2;
    QTest::newRow("revisions modified") << revisions << 2 << 3 << "Modified" << 129 << 1;
    // The fourth column is where the modes part: Browse maps it to source column 9 under "Shared",
    // the revisions map it to column 5 and leave the header empty.
    QTest::newRow("revisions md5") << revisions << 3 << 5 << "" << 129 << 1;
}

void TestBrowseProxy::columns()
{
    QFETCH(int, mode);
    QFETCH(int, column);
    QFETCH(int, sourceColumn);
    QFETCH(QString, header);
    QFETCH(int, alignment);
    QFETCH(int, headerAlignment);
    auto proxy = makeProxy(mode);
    QCOMPARE(proxy->columnCount(), 4);
    // Equal counts on the top level, and below for "Desk", show that the proxy drops columns but
    // no rows of these fixtures.
    QCOMPARE(proxy->rowCount(), m_model->rowCount());
    QCOMPARE(proxy->headerData(column, Qt::Horizontal).toString(), header);
    QCOMPARE(proxy->headerData(column, Qt::Horizontal, Qt::TextAlignmentRole).toInt(),
             headerAlignment);
    // Rows have no header text and the header offers no tooltip; an invalid QVariant is how a
    // model says that it has nothing for a role.
    QVERIFY(!proxy->headerData(column, Qt::Vertical).isValid());
    QVERIFY(!proxy->headerData(column, Qt::Horizontal, Qt::ToolTipRole).isValid());

    const QModelIndex desk = proxy->mapFromSource(m_desk);
    QCOMPARE(proxy->rowCount(desk), m_model->rowCount(m_desk));
    // The lookup runs on the proxy itself, so the file is reached through the proxy's own index()
    // and rowCount() and not by mapping a source index.
    const QModelIndex file = rowNamed(proxy.get(), QStringLiteral("b.mp3"), desk);
    QVERIFY(file.isValid());
    const QModelIndex cell = file.sibling(file.row(), column);
    // The mapping is checked on a file inside a folder, not on the top level, so it has to hold
    // for child rows too. In the "browse size" row, for example, proxy column 1 must lead to
    // source column 2.
    QCOMPARE(proxy->mapToSource(cell).column(), sourceColumn);
    QCOMPARE(cell.data(Qt::TextAlignmentRole).toInt(), alignment);
    // The deleted file's name says so in the Browse table (deletedRows).
    if (column < 3 && !(column == 0 && mode == int(mwModelFilterProxy::BrowseMode)))
        QCOMPARE(cell.data(), proxy->mapToSource(cell).data());
}

void TestBrowseProxy::noColumnsInOtherModes()
{
    // The test counts on 7 being neither of the two known modes. Such a proxy must come out empty
    // of columns and must not fall back to one of the layouts.
    auto proxy = makeProxy(7);
    QCOMPARE(proxy->columnCount(), 0);
    QVERIFY(!proxy->headerData(0, Qt::Horizontal).isValid());
}

// The third row holds the contrast: the same deleted file keeps its plain name and colour in the
// revisions, so both marks belong to the Browse mode and not to the file.
void TestBrowseProxy::deletedRows_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("grey");
    QTest::addColumn<QString>("shown"); // the name column's text
    QTest::newRow("browse, deleted file")
        << int(mwModelFilterProxy::BrowseMode) << "b.mp3" << true << "b.mp3 (deleted)";
    QTest::newRow("browse, folder")
        << int(mwModelFilterProxy::BrowseMode) << "Live" << false << "Live";
    QTest::newRow("revisions, deleted file")
        << int(mwModelFilterProxy::RevisionsMode) << "b.mp3" << false << "b.mp3";
}

void TestBrowseProxy::deletedRows()
{
    QFETCH(int, mode);
    QFETCH(QString, name);
    QFETCH(bool, grey);
    QFETCH(QString, shown);
    auto proxy = makeProxy(mode);
    // The row is found in the source model and then mapped, so the search does not depend on the
    // shown text that the next comparison checks.
    const QModelIndex row = proxy->mapFromSource(rowNamed(m_model.get(), name, m_desk));
    QVERIFY(row.isValid());
    QCOMPARE(row.data().toString(), shown);
    // The item behind the row knows that it is deleted in either mode; the mode changes the
    // display, not the item.
    QCOMPARE(proxy->itemAt(row)->isDeleted(), name == QLatin1String("b.mp3"));
    // The grey must run through all four columns, since the view asks for the foreground cell by
    // cell.
    for (int column = 0; column < 4; ++column) {
        const QVariant foreground = row.sibling(row.row(), column).data(Qt::ForegroundRole);
        if (grey)
            QCOMPARE(foreground.value<QColor>(), QColor(Qt::gray));
        else
            QVERIFY(!foreground.isValid()); // the view's own text colour
    }
}

void TestBrowseProxy::shareAndHiddenColumn_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QSize>("sizeHint");
    QTest::addColumn<bool>("icons");
    // In QSize(95, -1) the width is fixed and the height is left unset. The revisions give no
    // hint: reading a missing value with toSize() yields an invalid size, which equals QSize().
    QTest::newRow("browse") << int(mwModelFilterProxy::BrowseMode) << QSize(95, -1) << true;
    QTest::newRow("revisions") << int(mwModelFilterProxy::RevisionsMode) << QSize() << false;
}

void TestBrowseProxy::shareAndHiddenColumn()
{
    QFETCH(int, mode);
    QFETCH(QSize, sizeHint);
    QFETCH(bool, icons);
    auto proxy = makeProxy(mode);
    const QModelIndex desk = proxy->mapFromSource(m_desk);
    const QModelIndex file = rowNamed(proxy.get(), QStringLiteral("b.mp3"), desk);
    QVERIFY(file.isValid());
    const QModelIndex fourth = file.sibling(file.row(), 3);
    // In the revisions the column hides the MD5 that it maps to.
    QVERIFY(fourth.data().toString().isEmpty());
    QCOMPARE(fourth.data(Qt::SizeHintRole).toSize(), sizeHint);
    // The icon is checked on the device row, the size hint on a file, because these are the rows
    // where the fixture can show them.
    QCOMPARE(desk.data(Qt::DecorationRole).isValid(), icons);
    // The size hint belongs to the fourth column; the size column beside it must stay without one
    // in both modes.
    QVERIFY(!file.sibling(file.row(), 1).data(Qt::SizeHintRole).isValid());
}

void TestBrowseProxy::searchNodeCheckable_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("checkable");
    QTest::newRow("browse") << int(mwModelFilterProxy::BrowseMode) << true;
    QTest::newRow("revisions") << int(mwModelFilterProxy::RevisionsMode) << false;
}

void TestBrowseProxy::searchNodeCheckable()
{
    QFETCH(int, mode);
    QFETCH(bool, checkable);
    auto proxy = makeProxy(mode);
    // Uses the source row number directly on the proxy, which works because the proxy keeps the
    // rows and their order on the top level.
    const QModelIndex search = proxy->index(m_searchRow, 0);
    QVERIFY(proxy->itemAt(search)->isSearch());
    // The masked flags are cast to bool because QCOMPARE needs both sides to have the same type.
    QCOMPARE(bool(proxy->flags(search) & Qt::ItemIsUserCheckable), checkable);
    QVERIFY(proxy->flags(search) & Qt::ItemIsEnabled);
    QVERIFY(proxy->flags(search) & Qt::ItemIsSelectable);
    // The check box sits in the name column alone, and a device row has none, so unchecking can
    // remove searches but never a device.
    QVERIFY(!(proxy->flags(search.sibling(m_searchRow, 1)) & Qt::ItemIsUserCheckable));
    QVERIFY(!(proxy->flags(m_model->rowCount() > 0 ? proxy->mapFromSource(m_desk) : search)
              & Qt::ItemIsUserCheckable));
    if (!checkable)
        return;
    // Unchecking through the proxy removes the search, as the view does.
    QSignalSpy removed(m_model.get(), &treeModel::removedSearch);
    // Writing the check state goes through the proxy to the tree model, which must report the
    // search by its text, "report", exactly once. Afterwards the proxy has to agree with the
    // shortened source.
    QVERIFY(proxy->setData(search, Qt::Unchecked, Qt::CheckStateRole));
    QCOMPARE(removed.count(), 1);
    QCOMPARE(removed.at(0).at(0).toString(), QStringLiteral("report"));
    QCOMPARE(proxy->rowCount(), m_model->rowCount());
}

void TestBrowseProxy::itemAt()
{
    auto proxy = makeProxy(mwModelFilterProxy::BrowseMode);
    // An invalid index is the tree's root, which has no item to hand out; callers must expect null
    // here.
    QCOMPARE(proxy->itemAt(QModelIndex()), nullptr);
    QCOMPARE(proxy->itemAt(proxy->mapFromSource(m_desk)), m_model->itemAt(m_desk));
    // Any cell of a row leads to the row's item, so a click in the size column finds the same item
    // as one on the name. Taking m_desk.row() for the proxy row again relies on the unchanged
    // order.
    const QModelIndex size = proxy->mapFromSource(m_desk).sibling(m_desk.row(), 1);
    QCOMPARE(proxy->itemAt(size), m_model->itemAt(m_desk));
    // A proxy without a source model must answer too, since a view may ask before the source is
    // set.
    mwModelFilterProxy unset(mwModelFilterProxy::BrowseMode);
    QCOMPARE(unset.itemAt(QModelIndex()), nullptr);
}

void TestBrowseProxy::countedLevelFollowsItsSource_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("rows leave a folder") << "invalidate";
    QTest::newRow("rows join a search") << "search more";
}

// A view that only counted a level's rows (a table counts the rows below
// its root before it asks for any) hears of every row that joins or leaves
// it; a count taken past the proxy's own mapping left it with rows that
// were gone. The proxy has no tester here: the tester reads every level,
// which is more than the view does.
void TestBrowseProxy::countedLevelFollowsItsSource()
{
    QFETCH(QString, change);

    mwModelFilterProxy proxy(mwModelFilterProxy::BrowseMode);
    proxy.setSourceModel(m_model.get());
    const QModelIndex level =
        change == QLatin1String("invalidate") ? m_desk : m_model->index(m_searchRow, 0);
    const int rows = m_model->rowCount(level);
    // Without rows the removal below would have nothing to announce, and the test could not tell a
    // silent proxy from a correct one.
    QVERIFY(rows > 0);
    // This count is all the view asks about the level before the change. From here on the proxy
    // owes it a signal for each block of rows that comes or goes.
    QCOMPARE(proxy.rowCount(proxy.mapFromSource(level)), rows);

    // Both signals carry the parent, the first row and the last row, in that order. The spies come
    // after the count, so they hold nothing but the change itself.
    QSignalSpy inserted(&proxy, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&proxy, &QAbstractItemModel::rowsRemoved);
    if (change == QLatin1String("invalidate")) {
        m_model->invalidateRow(level);
        QCOMPARE(removed.count(), 1);
        // The whole level must go in one block from row 0: with three rows before, the last row
        // removed is 2.
        QCOMPARE(removed.at(0).at(2).toInt(), rows - 1);
    } else {
        m_model->appendSearchResults(level, searchHits({"report-3.txt"}));
        QCOMPARE(inserted.count(), 1);
        // The new hit joins behind the old ones: if the search had two rows, 0 and 1, the
        // insertion starts at row 2.
        QCOMPARE(inserted.at(0).at(1).toInt(), rows);
    }
    QCOMPARE(proxy.rowCount(proxy.mapFromSource(level)), m_model->rowCount(level));
}

void TestBrowseProxy::crumbs_data()
{
    QTest::addColumn<bool>("first");
    QTest::addColumn<bool>("link");
    QTest::addColumn<bool>("highlighted");
    QTest::addColumn<bool>("current");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("sheet");
    // Read from the running edition and not spelled out, so the expected links follow whatever
    // accent colour the build has.
    const QString accent = WhiteLabel::instance()->accentColor();
    const QString plain = QStringLiteral("padding:0px;");
    const QString bold = QStringLiteral("font-weight:bold;padding:0px;");
    const QString firstLink =
        QStringLiteral("<a href=\"#\" style=\"color:%1;\">Desk</a> ").arg(accent);
    const QString laterLink =
        QStringLiteral("<span style=\"color:black\">/ </span><a href=\"#\" style=\"color:%1;\">"
                       "Desk</a> ")
            .arg(accent);
    // A crumb ends in a space that sets it off from the next one, and a later crumb begins with "/
    // ". The current crumb ends the line and so drops the space: "/ Desk".
    QTest::newRow("first plain") << true << false << false << false << "Desk " << plain;
    QTest::newRow("first plain highlighted") << true << false << true << false << "Desk " << bold;
    QTest::newRow("first link") << true << true << false << false << firstLink << plain;
    // The first crumb stays bold, highlighted or not.
    QTest::newRow("first link unhighlighted") << true << true << false << true << firstLink << bold;
    QTest::newRow("later plain") << false << false << false << false << "/ Desk " << plain;
    QTest::newRow("later plain highlighted")
        << false << false << true << false << "/ Desk " << bold;
    QTest::newRow("later link") << false << true << false << false << laterLink << plain;
    // Unlike the first crumb, a later one loses its bold face once it is no longer highlighted.
    QTest::newRow("later link unhighlighted")
        << false << true << false << true << laterLink << plain;
    QTest::newRow("later current") << false << false << true << true << "/ Desk" << bold;
}

void TestBrowseProxy::crumbs()
{
    QFETCH(bool, first);
    QFETCH(bool, link);
    QFETCH(bool, highlighted);
    QFETCH(bool, current);
    QFETCH(QString, text);
    QFETCH(QString, sheet);
    MBreadCrumb crumb(first, QStringLiteral("Desk"));
    // QLabel::text() is what stands on the screen, with slash, space and link markup; the crumb's
    // own text() is the bare name. The qualified call is needed to reach the first.
    QCOMPARE(crumb.QLabel::text(), first ? QStringLiteral("Desk ") : QStringLiteral("/ Desk "));
    QCOMPARE(crumb.styleSheet(), QStringLiteral("padding:0px;"));
    QCOMPARE(crumb.margin(), 0);
    QCOMPARE(crumb.indent(), 0);
    // The link state is set before the highlight, and the highlight calls must leave it as it is:
    // isLink() is compared after both.
    crumb.rebuild(link);
    if (current && highlighted) {
        // setHighlighted() is left out here on purpose of the check below: setCurrent() alone has
        // to make the crumb highlighted.
        crumb.setCurrent(QStringLiteral("Desk"));
    } else if (current) {
        // "current" without highlight: the main window unhighlights the
        // crumb it turns into a link.
        crumb.setHighlighted(false);
    } else if (highlighted) {
        crumb.setHighlighted(true);
    }
    QCOMPARE(crumb.QLabel::text(), text);
    QCOMPARE(crumb.styleSheet(), sheet);
    QCOMPARE(crumb.text(), QStringLiteral("Desk"));
    QCOMPARE(crumb.isHighlighted(), highlighted);
    QCOMPARE(crumb.isLink(), link);
    QVERIFY(!crumb.wasClicked());
    crumb.markClicked();
    QVERIFY(crumb.wasClicked());
    // setLabel() replaces the shown text and the name alike, with neither slash nor trailing
    // space, even on a later crumb.
    crumb.setLabel(QStringLiteral("anna@example.com"));
    QCOMPARE(crumb.QLabel::text(), QStringLiteral("anna@example.com"));
    QCOMPARE(crumb.text(), QStringLiteral("anna@example.com"));
}

void TestBrowseProxy::crumbEscapesNames()
{
    // A folder name is text, never markup.
    const QString name = QStringLiteral("<b>R&D</b>");
    MBreadCrumb crumb(false, name);
    crumb.rebuild(true);
    // The name is escaped inside the link because the label reads the whole text as markup;
    // unescaped, "<b>" would turn the rest bold and vanish from the name.
    QVERIFY(crumb.QLabel::text().contains(QStringLiteral("&lt;b&gt;R&amp;D&lt;/b&gt;</a> ")));
    crumb.resize(crumb.sizeHint());
    // Back from link to plain text, the raw name is shown again. That is correct only if the
    // format is set to PlainText as well, since the name itself looks like HTML.
    crumb.rebuild(false);
    QCOMPARE(crumb.textFormat(), Qt::PlainText);
    QCOMPARE(crumb.QLabel::text(), QStringLiteral("/ ") + name + QStringLiteral(" "));
    crumb.setCurrent(name);
    QCOMPARE(crumb.textFormat(), Qt::PlainText);
}

void TestBrowseProxy::crumbLinkClicked_data()
{
    QTest::addColumn<bool>("first");
    QTest::newRow("first") << true;
    QTest::newRow("later") << false;
}

void TestBrowseProxy::crumbLinkClicked()
{
    QFETCH(bool, first);
    QWidget line;
    auto *crumb = new MBreadCrumb(first, QStringLiteral("Documents"), &line);
    crumb->rebuild(true);
    crumb->move(0, 0);
    // The crumb sits outside any layout, so it gets its size by hand, and the window is then made
    // just as large.
    crumb->resize(crumb->sizeHint());
    line.resize(crumb->size());
    line.show();
    QVERIFY(QTest::qWaitForWindowExposed(&line));
    QSignalSpy clicked(crumb, &MBreadCrumb::linkClicked);
    // The helper gets a test that tells when a click has landed on the link; a null result means
    // that it found no such place.
    QVERIFY(!WindowTesting::clickLink(crumb, [&clicked] { return !clicked.isEmpty(); }).isNull());
    QCOMPARE(clicked.count(), 1);
    // Whatever the link says, one click is one signal.
    crumb->linkActivatedSlot(QStringLiteral("elsewhere"));
    QCOMPARE(clicked.count(), 2);
}

void TestBrowseProxy::screenshots()
{
    auto proxy = makeProxy(mwModelFilterProxy::BrowseMode);
    QTableView table;
    table.setModel(proxy.get());
    // The table shows the contents of one folder, as it does after a user opens a device; the
    // second picture goes back to the top level.
    table.setRootIndex(proxy->mapFromSource(m_desk));
    table.horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    table.setColumnWidth(1, 100);
    table.setColumnWidth(2, 150);
    table.setColumnWidth(3, 140);
    table.resize(700, 220);
    table.show();
    QVERIFY(QTest::qWaitForWindowExposed(&table));
    QVERIFY(WindowTesting::saveScreenshot(&table, QStringLiteral("browseproxy-folder")));
    table.setRootIndex(QModelIndex());
    table.resize(700, 600);
    QVERIFY(WindowTesting::saveScreenshot(&table, QStringLiteral("browseproxy-top-and-search")));

    // The location line as the main window builds it: links back to the
    // levels above, the current level last.
    QWidget line;
    auto *layout = new QHBoxLayout(&line);
    layout->setSpacing(0);
    const QStringList levels = {QStringLiteral("anna"),
                                QStringLiteral("Desk"),
                                QStringLiteral("Music")};
    QList<MBreadCrumb *> crumbs;
    for (int i = 0; i < levels.size(); ++i) {
        auto *crumb = new MBreadCrumb(i == 0, levels.at(i), &line);
        // Each new level turns the one before it into an unhighlighted link. For "anna", "Desk",
        // "Music" the loop ends with two links and "Music" still plain.
        if (!crumbs.isEmpty()) {
            crumbs.last()->rebuild(true);
            crumbs.last()->setHighlighted(false);
        }
        crumb->setHighlighted(true);
        crumbs.append(crumb);
        layout->addWidget(crumb);
    }
    // Comes after the loop because just the last crumb is the current one; it loses its trailing
    // space here.
    crumbs.last()->setCurrent(levels.last());
    layout->addStretch();
    line.resize(400, 30);
    line.show();
    QVERIFY(QTest::qWaitForWindowExposed(&line));
    QVERIFY(WindowTesting::saveScreenshot(&line, QStringLiteral("browseproxy-crumbs")));
}

QTEST_MAIN(TestBrowseProxy)
#include "tst_browseproxy.moc"
