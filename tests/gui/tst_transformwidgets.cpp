// The synchronisation errors' windows over the model: the list window with
// one link-styled button per row, the details window it opens, Retry of a
// fix reaching the transform index once, windows closing with their row
// (known by kind and id), Ctrl+W, the links of a block's explanation, and
// screenshots, also at twice the scale
// (the scale2 variant, in a home of its own).
#include "gui/models/transformmodel.h"
#include "gui/problems/transformerrordetailswidget.h"
#include "gui/problems/transformerrorwidget.h"
#include "gui/problems/transformmodelwidgetdelegate.h"
#include "gui/windowtesting.h"
#include "support/logcapture.h"
#include "support/modeltester.h"
#include "support/urlrecorder.h"
#include "sync/core/filters/namerules.h"
#include "sync/core/transforms/transformindex.h"

#include <QApplication>
#include <QDesktopServices>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QUrl>

#include <memory>

using Item = transformmodeliteminterface;

namespace {

// Both addresses are used twice: longText() puts them into the explanation's links, and
// detailsOfABlock() compares the opened URLs with them, so text and expectation change together.
const QString kSupport = QStringLiteral("https://support.example/contact");
const QString kAccount = QStringLiteral("https://portal.example/account");

// Handed to the model in init() as its source of short block texts. Action 4 gives the
// full-account text and all other numbers give the delete text, so a test picks its wording by the
// action it passes to block().
QString shortText(int action)
{
    return action == 4 ? QStringLiteral("Your Mivra account is full.")
                       : QStringLiteral("Failed to delete file.");
}

QString longText(int action)
{
    // The two-argument arg() fills both places in one pass, %1 with the account address and %2
    // with the support address. The anchors matter: detailsOfABlock() clicks them in the label.
    if (action == 4)
        return QStringLiteral("Your Mivra account is full and you need to upgrade your "
                              "subscription to continue uploading files. Go to your <a "
                              "href=\"%1\">account settings</a> to upgrade. If the problem "
                              "persists, <a href=\"%2\">contact support</a>.")
            .arg(kAccount, kSupport);
    return QStringLiteral("The file couldn't be deleted.");
}

// The id comes first here but the action comes first in the constructor. Both are int, so a swap
// would compile unnoticed: block(8, 4, path) means id 8 with action 4.
transforms::blockerror_ptr block(int blockId, int action, const QString &path)
{
    return std::make_shared<transforms::blockerror>(action, blockId, path, 1700000000, QString());
}

QList<transformerrordetailswidget *> detailWindows()
{
    // The tests get no pointer from a click, so the windows are looked up among the application's
    // top-level widgets. Hidden ones are listed too, which lets cleanup() delete whatever a test
    // left behind.
    QList<transformerrordetailswidget *> found;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *details = qobject_cast<transformerrordetailswidget *>(widget))
            found << details;
    }
    return found;
}

} // namespace

// Runs the whole chain for real: fixes go into the transform index, which the model follows, while
// blocks are put straight into the model; the list window shows both. Changes coming through the
// index are waited for with QTRY macros, changes made on the model are checked at once. Each test
// starts with an empty index, model and window from init().
class TestTransformWidgets : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this once, ahead of the first init(), so the rules are set before a fix is
    // created.
    void initTestCase()
    {
        // These cases are the repairs and rules of Windows names; Linux's
        // own rules are tested in sync-transforms and sync-names.
        MSync::set_name_rules(MSync::NameRules::Windows);
    }
    void init();
    void cleanup();
    void listWindow();
    void oneButtonPerRow();
    void detailsOfAFix();
    void detailsOfABlock();
    void detailsCloseWithTheirRow();
    void ctrlWClosesBoth();
    void screenshots();

private:
    // The button of the list window's row, null when it has none.
    QPushButton *button(int row) const;
    // The buttons the table shows, once closed editors are gone.
    int buttonCount() const;
    // Clicks the row's button and gives back the one window this opened, or null when there was no
    // button, not exactly one new window, or it was not exposed in time.
    transformerrordetailswidget *openDetails(int row);
    transforms::transform_ptr fileFix(const QString &name);

    // One directory for all tests of the run. Nothing is written into it here; the fixes just need
    // paths under a real folder.
    QTemporaryDir m_dir;
    // Index, model and window are declared in the order they depend on each other, so even without
    // cleanup() they would be destroyed window first and index last.
    std::shared_ptr<transforms::index> m_index;
    std::unique_ptr<transformmodel> m_model;
    std::unique_ptr<transformerrorwidget> m_window;
    // Borrowed from m_window and gone with it: a test that builds a new window must look the table
    // up again before it calls button() or buttonCount().
    QTableView *m_table = nullptr;
};

void TestTransformWidgets::init()
{
    m_index = std::make_shared<transforms::index>();
    // Only the window's Retry makes it try again during a test.
    m_index->setRetryInterval(3600 * 1000);
    m_model = std::make_unique<transformmodel>();
    // Attached while the model is still empty, before it gets its index, so the tester is in place
    // when the first rows arrive.
    TestSupport::attachModelTester(m_model.get());
    m_model->setProductName(QStringLiteral("Mivra"));
    m_model->setBlockTexts(shortText, longText);
    m_model->attach(m_index);
    m_window = std::make_unique<transformerrorwidget>(m_model.get());
    m_window->show();
    // The mouse clicks of the tests need a window that is on screen. If this fails, Qt Test skips
    // the test function and goes on to cleanup().
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    m_table = m_window->findChild<QTableView *>(QStringLiteral("tableView"));
}

void TestTransformWidgets::cleanup()
{
    // Details windows go first, while the list window and the model still exist. A deleted QObject
    // leaves its parent's child list, so a window that had a parent is not deleted a second time
    // later.
    qDeleteAll(detailWindows());
    // The window works on a plain pointer to the model, and the model is attached to the index, so
    // they are taken down from the outside in.
    m_window.reset();
    m_model.reset();
    m_index.reset();
}

QPushButton *TestTransformWidgets::button(int row) const
{
    // The button sits inside the widget the view keeps for column 0 of the row. Without such a
    // widget the result is null, which lets QTRY_VERIFY(button(0)) poll until the view has made
    // it.
    QWidget *editor = m_table->indexWidget(m_model->index(row, 0));
    return editor ? editor->findChild<QPushButton *>() : nullptr;
}

int TestTransformWidgets::buttonCount() const
{
    // The view gives up closed editors with deleteLater(), so they stay children of the viewport
    // until this event is delivered. Without the flush, buttons of removed rows would still be
    // counted.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return m_table->viewport()->findChildren<QPushButton *>().size();
}

// The fix is made but not filed; the caller passes it to m_index->add(). A name such as "a:1"
// supplies the character that Windows forbids, and the target is the same "fixed" for each fix.
transforms::transform_ptr TestTransformWidgets::fileFix(const QString &name)
{
    // A file that is not there: a retry cannot resolve it, so it stays.
    auto tr = std::make_shared<transforms::transform>(transforms::RemoveInvalidWindowsChars,
                                                      m_dir.filePath(name),
                                                      m_dir.filePath(QStringLiteral("fixed")));
    tr->setIsDir(false);
    return tr;
}

transformerrordetailswidget *TestTransformWidgets::openDetails(int row)
{
    // Other details windows may be open already, so the new one is found by comparing the lists
    // before and after the click. With the fix's window open and a block's just opened, two minus
    // one leaves the right one.
    const QList<transformerrordetailswidget *> before = detailWindows();
    QPushButton *link = button(row);
    if (!link)
        return nullptr;
    // The list is read again straight after the click, with no waiting, so the window has to be
    // created while the click is handled.
    QTest::mouseClick(link, Qt::LeftButton);
    QList<transformerrordetailswidget *> opened = detailWindows();
    for (transformerrordetailswidget *old : before)
        opened.removeOne(old);
    if (opened.size() != 1)
        return nullptr;
    return QTest::qWaitForWindowExposed(opened.first()) ? opened.first() : nullptr;
}

void TestTransformWidgets::listWindow()
{
    QCOMPARE(m_window->objectName(), QStringLiteral("transformerrorwidget"));
    QCOMPARE(m_window->windowTitle(), QStringLiteral("Synchronization errors"));
    // The comparison covers the ending alone, which leaves the name at the front of the title
    // open.
    const QString title = m_window->findChild<QLabel *>(QStringLiteral("titleLabel"))->text();
    QVERIFY(title.endsWith(QStringLiteral(" has detected the following synchronization problems")));
    QVERIFY(!m_table->verticalHeader()->isVisible());
    QCOMPARE(m_table->model(), m_model.get());
    QVERIFY(m_table->styleSheet().contains(QStringLiteral("text-decoration:underline")));
    // Rows that were there before the window get their buttons too.
    m_window.reset();
    m_model->added_block(block(1, 1, QStringLiteral("/s/a")));
    m_window = std::make_unique<transformerrorwidget>(m_model.get());
    // The earlier table was destroyed with the first window, so the member has to point at the new
    // one before button() uses it.
    m_table = m_window->findChild<QTableView *>(QStringLiteral("tableView"));
    m_window->show();
    QTRY_VERIFY(button(0));
    QCOMPARE(button(0)->text(), QStringLiteral("Failed to delete file."));
    QCOMPARE(button(0)->cursor().shape(), Qt::PointingHandCursor);
    QCOMPARE(button(0)->focusPolicy(), Qt::StrongFocus);
}

void TestTransformWidgets::oneButtonPerRow()
{
    // The pointers are kept because the test later removes the first fix by pointer and needs the
    // path of the second.
    const QList<transforms::transform_ptr> fixes = {fileFix(QStringLiteral("a:1")),
                                                    fileFix(QStringLiteral("b:2"))};
    for (const transforms::transform_ptr &tr : fixes)
        m_index->add(tr);
    QTRY_COMPARE(m_model->rowCount(), 2);
    m_model->added_block(block(5, 1, QStringLiteral("/s/b")));
    m_model->added_block(block(6, 4, QStringLiteral("/s/c")));
    // Called after each change of the rows. A failed QCOMPARE in here leaves just the lambda; the
    // failure is still recorded for the test.
    const auto check = [this] {
        QCOMPARE(buttonCount(), m_model->rowCount());
        for (int row = 0; row < m_model->rowCount(); ++row) {
            QVERIFY(button(row));
            // Comparing with the item's own short text shows that the button belongs to this row.
            // A count alone would miss buttons left on the wrong rows after a removal.
            const auto *item = static_cast<const Item *>(m_model->index(row, 0).internalPointer());
            QCOMPARE(button(row)->text(), item->data(Item::ShortQuery, Qt::DisplayRole).toString());
        }
    };
    check();
    // Two fixes and two blocks make four rows; this leaves three, and removing the first fix below
    // leaves two.
    m_model->removed_block(5);
    check();
    m_index->remove(fixes.at(0));
    QTRY_COMPARE(m_model->rowCount(), 2);
    check();
    // A block at the path of the listed fix replaces its row.
    m_model->added_block(block(7, 1, fixes.at(1)->path()));
    check();
    QCOMPARE(m_model->rowCount(), 2);
    m_model->removed_block(6);
    m_model->removed_block(7);
    // The fix replaced by block 7 does not come back when that block is removed, so no row and no
    // button is left.
    QCOMPARE(buttonCount(), 0);
}

// The details of a fix: its texts, and Retry asking the transform index
// once, queued.
void TestTransformWidgets::detailsOfAFix()
{
    // Capturing starts before the fix is filed, so a pass over the fixes at any point of this test
    // would show up in the counts.
    TestSupport::LogCapture log;
    const transforms::transform_ptr tr = fileFix(QStringLiteral("bad:name"));
    m_index->add(tr);
    QTRY_COMPARE(m_model->rowCount(), 1);
    transformerrordetailswidget *details = openDetails(0);
    QVERIFY(details);
    QCOMPARE(details->objectName(), QStringLiteral("transformerrordetailswidget"));
    QCOMPARE(details->windowTitle(), QStringLiteral("Error details"));
    QCOMPARE(details->windowModality(), Qt::WindowModal);
    const auto text = [details](const char *name) {
        return details->findChild<QLabel *>(QLatin1String(name))->text();
    };
    QCOMPARE(text("error_label"), QStringLiteral("Problem:"));
    QCOMPARE(text("error_value"), QStringLiteral("Invalid character in filename"));
    QCOMPARE(text("path_label"), QStringLiteral("Path:"));
    QCOMPARE(text("path_value"), QLatin1Char('"') + tr->path() + QLatin1Char('"'));
    QCOMPARE(text("suggestion_label"), QStringLiteral("Description:"));
    QVERIFY(text("suggestion_value").contains(QStringLiteral("compatible with Mivra failed")));
    auto *retry = details->findChild<QPushButton *>(QStringLiteral("pushButton"));
    QVERIFY(retry->isVisible());
    QCOMPARE(retry->text(), QStringLiteral("Retry"));

    QTest::mouseClick(retry, Qt::LeftButton);
    // Queued: nothing yet, then one pass over the filed fixes.
    QCOMPARE(log.count(QStringLiteral("Resolved :")), 0);
    // The line reads 0 / 1 because one fix is filed and its file does not exist, so the pass
    // resolves none.
    QTRY_COMPARE(log.count(QStringLiteral("TRACE TI - Resolved : 0 / 1 transforms")), 1);
    // Leaves time for a second pass to show itself; the count after it must still be one.
    QTest::qWait(50);
    QCOMPARE(log.count(QStringLiteral("Resolved : 0 / 1 transforms")), 1);
    QCOMPARE(m_model->rowCount(), 1);
    // A retry that fails leaves both the row and its open details window in place.
    QVERIFY(detailWindows().contains(details));
}

// The details of a block offer no Retry; a retry asked for a block, or for
// a row no longer listed, does nothing.
void TestTransformWidgets::detailsOfABlock()
{
    TestSupport::LogCapture log;
    TestSupport::UrlRecorder recorder;
    // Opening an https address now calls the recorder's open slot, so the clicks on the links
    // start no browser.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &recorder, "open");
    m_index->add(fileFix(QStringLiteral("x:1")));
    QTRY_COMPARE(m_model->rowCount(), 1);
    m_model->added_block(block(8, 4, QStringLiteral("/s/big.iso")));
    // The fix was listed first and holds row 0, so the block is row 1.
    transformerrordetailswidget *details = openDetails(1);
    QVERIFY(details);
    QVERIFY(!details->findChild<QPushButton *>(QStringLiteral("pushButton"))->isVisible());
    QCOMPARE(details->findChild<QLabel *>(QStringLiteral("error_value"))->text(),
             QStringLiteral("Your Mivra account is full."));
    // The button is hidden, so the delegate is called directly: once with the id of a listed
    // block, once with a fix id that is not in the list.
    m_window->delegate()->retryClicked(Item::BlockItem, 8);
    m_window->delegate()->retryClicked(Item::FixItem, 123456);
    // Retry is queued, so a count taken straight away would be zero in any case; the pause makes
    // it mean something.
    QTest::qWait(50);
    QCOMPARE(log.count(QStringLiteral("Resolved :")), 0);

    // Both links of the explanation open in the browser.
    auto *explanation = details->findChild<QLabel *>(QStringLiteral("suggestion_value"));
    QVERIFY(explanation->openExternalLinks());
    QVERIFY(!WindowTesting::clickLink(explanation, [&recorder] {
                 return recorder.urls.contains(QUrl(kAccount))
                        && recorder.urls.contains(QUrl(kSupport));
             }).isNull());
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    // Compared as sets, since the order of the clicks and repeated openings do not matter, while a
    // third address would fail.
    QCOMPARE(QSet<QUrl>(recorder.urls.cbegin(), recorder.urls.cend()),
             QSet<QUrl>({QUrl(kAccount), QUrl(kSupport)}));
}

// A details window closes when its own row goes, and only then: fix 7 and
// block 7 are different rows.
void TestTransformWidgets::detailsCloseWithTheirRow()
{
    transforms::transform_ptr seven;
    // Ids are given out as fixes are made, so fixes are created and dropped until one has an id of
    // at least 7. After other tests the first one may already be past 7; the block below takes
    // whatever id came out.
    while (!seven || seven->id() < 7)
        seven = fileFix(QStringLiteral("seven:x"));
    m_index->add(seven);
    QTRY_COMPARE(m_model->rowCount(), 1);
    m_model->added_block(block(seven->id(), 1, QStringLiteral("/s/seven")));
    // QPointer turns null when its window is deleted, so the checks below can tell a deleted
    // window from one that is still there.
    QPointer<transformerrordetailswidget> fixDetails = openDetails(0);
    QPointer<transformerrordetailswidget> blockDetails = openDetails(1);
    QVERIFY(fixDetails && blockDetails);

    // Fix and block share the id, so a lookup by id alone could close the wrong window here.
    m_model->removed_block(seven->id());
    QTRY_VERIFY(!blockDetails);
    QVERIFY(fixDetails);
    QVERIFY(fixDetails->isVisible());
    QCOMPARE(m_model->rowCount(), 1);
    QCOMPARE(buttonCount(), 1);

    m_index->remove(seven);
    QTRY_VERIFY(!fixDetails);
    QCOMPARE(buttonCount(), 0);
}

void TestTransformWidgets::ctrlWClosesBoth()
{
    m_model->added_block(block(3, 1, QStringLiteral("/s/a")));
    QPointer<transformerrordetailswidget> details = openDetails(0);
    QVERIFY(details);
    QTest::keyClick(details, Qt::Key_W, Qt::ControlModifier);
    QTRY_VERIFY(!details);

    QSignalSpy closed(m_window.get(), &transformerrorwidget::closed);
    m_window->activateWindow();
    // Key shortcuts work in the active window, so the list window must be active again before
    // Ctrl+W is sent.
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    QTest::keyClick(m_window.get(), Qt::Key_W, Qt::ControlModifier);
    QCOMPARE(closed.size(), 1);
    QVERIFY(!m_window->isVisible());
    // Delivers pending deletions now: if closing had also scheduled the window for deletion, it
    // would be gone before it is shown again.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Kept: shown again with its buttons.
    m_window->show();
    QTRY_VERIFY(button(0));
}

void TestTransformWidgets::screenshots()
{
    QVERIFY(WindowTesting::saveScreenshot(m_window.get(), QStringLiteral("syncerrors-empty")));
    const transforms::transform_ptr tr = fileFix(QStringLiteral("report: final?.odt"));
    m_index->add(tr);
    QTRY_COMPARE(m_model->rowCount(), 1);
    m_model->added_block(block(4, 4, QStringLiteral("/home/u/Sync/video/holiday.mkv")));
    m_model->added_block(block(5, 1, QStringLiteral("/home/u/Sync/open in editor.txt")));
    // Waiting for the third row's button means the list is complete in the picture: one fix and
    // two blocks.
    QTRY_VERIFY(button(2));
    QVERIFY(WindowTesting::saveScreenshot(m_window.get(), QStringLiteral("syncerrors-list")));
    transformerrordetailswidget *fixDetails = openDetails(0);
    QVERIFY(fixDetails);
    QVERIFY(WindowTesting::saveScreenshot(fixDetails, QStringLiteral("syncerrors-details-fix")));
    // Row 1 is the block with action 4, so this picture shows the long explanation with its two
    // links.
    transformerrordetailswidget *blockDetails = openDetails(1);
    QVERIFY(blockDetails);
    QVERIFY(WindowTesting::saveScreenshot(blockDetails, QStringLiteral("syncerrors-details-block")));
}

// Supplies a main() with a QApplication, which widgets need. The .moc include after it is required
// because the Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(TestTransformWidgets)
#include "tst_transformwidgets.moc"
