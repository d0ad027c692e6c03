// The exclusions editor offscreen, driven by clicks and keys, over a real
// backup folder model whose manager is a recording fake on its own thread.
// The fixture tree lies beside the application-data folder, so that folder
// shows inside it. Qt's model tester watches the folder tree model and its
// proxy in every case. Screenshots go below the test's home.
#include "fakefoldermanager.h"
#include "foundation/appdata.h"
#include "foundation/whitelabel.h"
#include "gui/mexcludewidget.h"
#include "gui/models/mfilesystemmodel.h"
#include "gui/models/mfilesystemproxymodel.h"
#include "gui/models/mountpointmodel.h"
#include "gui/windowtesting.h"
#include "managers/backupmanager.h"
#include "support/modeltester.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QTreeView>

#include <memory>

// Each case gets its own manager, folder model and editors, and shares only the fixture tree on
// disk. Widgets are reached by object name, so a rename in the editor leaves the helpers here with
// a null pointer that their callers dereference unchecked.
class TestExcludeWidget : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls initTestCase once, but init and cleanup around every test function and every
    // data row, so no case sees another's exclusions.
    void initTestCase();
    void init();
    void cleanup();

    void opened();
    void applyAndCancel();
    void closingDropsPending();
    void emptyApply();
    void doubleClicks();
    void levelUpToTheTop();
    void ctrlWDeletesAll();
    void secondEditorSeesApplied();
    void rowChangesReported_data();
    void rowChangesReported();
    void setDataOnlyTogglesARow();
    void loadingInsertsRows();
    void screenshots();

private:
    // The relative path carries no leading slash, and m_fixture must be set by initTestCase first.
    QString at(const QString &relative) const { return m_fixture + QLatin1Char('/') + relative; }
    // A shown editor at the fixture; deleted by cleanup unless it went.
    MExcludeWidget *openEditor();
    static QTreeView *tree(MExcludeWidget *editor)
    {
        return editor->findChild<QTreeView *>(QStringLiteral("treeView"));
    }
    static QWidget *bottomBar(MExcludeWidget *editor)
    {
        return editor->findChild<QWidget *>(QStringLiteral("bottomButtonBar"));
    }
    static QLabel *location(MExcludeWidget *editor)
    {
        return editor->findChild<QLabel *>(QStringLiteral("locationLabel"));
    }
    // The view's index of a fixture path.
    QModelIndex viewIndex(MExcludeWidget *editor, const QString &relative) const
    {
        // A path is looked up in the source model and then mapped to the proxy, which is the model
        // the view knows. The result is a plain index, so the tests ask for it again after an
        // action instead of keeping it.
        return editor->proxyModel()->mapFromSource(
            editor->folderTreeModel()->indexForPath(at(relative)));
    }
    // Toggles the row's check box with the space key.
    void toggle(MExcludeWidget *editor, const QString &relative);
    // The name must match to the letter, including the capital in "CancelButton".
    void click(MExcludeWidget *editor, const char *button)
    {
        QTest::mouseClick(editor->findChild<QPushButton *>(QString::fromLatin1(button)),
                          Qt::LeftButton);
    }
    // What the manager received, once every request sent so far arrived.
    QStringList received()
    {
        // The empty call goes to the manager's thread behind the requests already sent, which
        // makes it a barrier. Reading the list without it could miss the last request.
        m_manager->send([](FakeFolderManager *) {});
        return m_manager->received();
    }

    QString m_fixture;
    // Declared before the folder model, so that the manager outlives the model connected to it
    // even when cleanup has not run.
    std::unique_ptr<FakeFolderManager> m_manager;
    std::unique_ptr<MountpointModel> m_folders;
    // An editor that is closed deletes itself and its pointer here turns null, so the delete in
    // cleanup does nothing for it.
    QList<QPointer<MExcludeWidget>> m_editors;
};

void TestExcludeWidget::initTestCase()
{
    // Qt can queue arguments between threads only for registered types, and drops the call with a
    // warning otherwise. The manager runs on its own thread, so this comes before the first
    // connection.
    Mountpoint::registerMetaTypes();
    MExcluder::registerMetaTypes();
    MScheduler::registerMetaTypes();
    qRegisterMetaType<Error>("Error");
    const QString appData = app_data_dir();
    // mkpath makes the missing parents too, so this one call also creates the application-data
    // folder that has to appear as a row of the fixture.
    QVERIFY(QDir().mkpath(appData + QStringLiteral("/logs")));
    m_fixture = QFileInfo(appData).path();
    const QDir root(m_fixture);
    // "a" gets a child for the tests of loading and of inherited state, while "b" stays empty and
    // serves mostly as the row that must not be disturbed.
    for (const char *folder : {"a/x", "b"})
        QVERIFY(root.mkpath(QString::fromLatin1(folder)));
    // A name too wide for the view, for the last screenshot; 200 characters stay below the 255
    // that common file systems allow for one name.
    QVERIFY(root.mkpath(QString(200, QLatin1Char('n'))));
    QFile file(root.filePath(QStringLiteral("notes.txt")));
    // Opening for writing is enough to create the empty file, and the destructor closes it.
    QVERIFY(file.open(QIODevice::WriteOnly));
}

void TestExcludeWidget::init()
{
    // A new recording manager starts with an empty list, which is why tests can compare received()
    // with the whole expected list.
    m_manager = std::make_unique<FakeFolderManager>();
    m_folders = std::make_unique<MountpointModel>();
    BackupManager::connectFolderModel(m_folders.get(), m_manager.get());
}

void TestExcludeWidget::cleanup()
{
    // The editors go first because they use the folder model that is reset below.
    for (const QPointer<MExcludeWidget> &editor : qAsConst(m_editors))
        delete editor.data();
    m_editors.clear();
    // The models go on the deferred deletions the editors left.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // With the editors and their models gone nothing reads the folder model any more. It goes
    // before the manager, to which it is connected.
    m_folders.reset();
    m_manager.reset();
}

MExcludeWidget *TestExcludeWidget::openEditor()
{
    // The editor has no parent to delete it, so it is listed at once, before any step that could
    // go wrong.
    auto *editor = new MExcludeWidget(m_fixture, m_folders.get());
    m_editors << editor;
    // Attached before the window is shown, so that the changes made while showing are watched as
    // well.
    TestSupport::attachModelTester(editor->proxyModel());
    editor->show();
    // Only a warning, because QVERIFY contains a plain return and does not compile in a function
    // that returns a value.
    if (!QTest::qWaitForWindowExposed(editor))
        qWarning("editor not exposed");
    return editor;
}

void TestExcludeWidget::toggle(MExcludeWidget *editor, const QString &relative)
{
    QTreeView *view = tree(editor);
    const QModelIndex index = viewIndex(editor, relative);
    // A failure here returns from toggle alone. The calling test is marked as failed but runs on,
    // unless it asks currentTestFailed itself.
    QVERIFY(index.isValid());
    // Space acts on the view's current row, so the row has to be made current before the key is
    // sent.
    view->setCurrentIndex(index);
    QTest::keyClick(view, Qt::Key_Space);
}

void TestExcludeWidget::opened()
{
    MExcludeWidget *editor = openEditor();
    QCOMPARE(editor->size(), QSize(923, 607));
    QCOMPARE(editor->windowTitle(),
             QStringLiteral("%1 - Exclusions").arg(WhiteLabel::instance()->productName()));
    // isHidden looks at the widget's own hide flag, whereas isVisible would also be false whenever
    // a parent is not shown.
    QVERIFY(bottomBar(editor)->isHidden());
    QVERIFY(!editor->findChild<QWidget *>(QStringLiteral("levelUpBar"))->isHidden());
    QCOMPARE(location(editor)->text(), m_fixture);
    QTreeView *view = tree(editor);
    // The view's root is an index of the proxy, so it is mapped back before it can be compared
    // with one of the source model.
    QCOMPARE(editor->proxyModel()->mapToSource(view->rootIndex()),
             editor->folderTreeModel()->indexForPath(m_fixture));
    // The application-data folder is shown, checked, and refuses a toggle.
    const QString appData = QFileInfo(app_data_dir()).fileName();
    QCOMPARE(viewIndex(editor, appData).data(Qt::CheckStateRole).toInt(), int(Qt::Checked));
    toggle(editor, appData);
    // The bar shows for pending changes, so its staying hidden is the proof that the key press on
    // the protected row had no effect.
    QVERIFY(bottomBar(editor)->isHidden());
}

// A toggle stays pending, with the bar shown and nothing sent, until Apply turns it into one
// request or Cancel drops it.
void TestExcludeWidget::applyAndCancel()
{
    MExcludeWidget *editor = openEditor();
    toggle(editor, QStringLiteral("a"));
    QVERIFY(!bottomBar(editor)->isHidden());
    QCOMPARE(viewIndex(editor, QStringLiteral("a")).data(Qt::ToolTipRole).toString(),
             QStringLiteral("Exclude added. To confirm press 'Apply'"));
    click(editor, "applyButton");
    // Comparing the whole list also proves that there was one request and no more. With a fixture
    // at "/home/t" the entry ends in "/home/t/a 1".
    QCOMPARE(received(), QStringList{QStringLiteral("addExcludes -1 %1 1").arg(at("a"))});
    QVERIFY(bottomBar(editor)->isHidden());
    QVERIFY(!editor->folderTreeModel()->hasPendingChanges());
    QCOMPARE(viewIndex(editor, QStringLiteral("a")).data(Qt::ToolTipRole).toString(),
             QStringLiteral("Excluded by you"));

    toggle(editor, QStringLiteral("b"));
    QVERIFY(!bottomBar(editor)->isHidden());
    click(editor, "CancelButton");
    QVERIFY(bottomBar(editor)->isHidden());
    QCOMPARE(viewIndex(editor, QStringLiteral("b")).data(Qt::CheckStateRole).toInt(),
             int(Qt::Unchecked));
    // The list keeps growing through the test, so the single entry is still the one for "a" and
    // cancelling "b" sent nothing.
    QCOMPARE(received().size(), 1);
}

void TestExcludeWidget::closingDropsPending()
{
    QPointer<MExcludeWidget> editor = openEditor();
    toggle(editor, QStringLiteral("a"));
    QVERIFY(editor->close());
    // close() only starts the deletion. QTRY_VERIFY runs the event loop until the editor is gone,
    // so the check below also covers anything sent while it was being destroyed.
    QTRY_VERIFY(editor.isNull());
    QVERIFY(received().isEmpty());
}

void TestExcludeWidget::emptyApply()
{
    MExcludeWidget *editor = openEditor();
    QSignalSpy commits(editor, &MExcludeWidget::commitExcludes);
    // The bar is still hidden here, as nothing is pending, but the click is delivered straight to
    // the button. The commit signal is emitted all the same, and the manager must get no request
    // from it.
    click(editor, "applyButton");
    QCOMPARE(commits.count(), 1);
    QVERIFY(bottomBar(editor)->isHidden());
    QVERIFY(received().isEmpty());
}

void TestExcludeWidget::doubleClicks()
{
    MExcludeWidget *editor = openEditor();
    QTreeView *view = tree(editor);
    // The view takes a double click only on the row the press was on.
    const auto doubleClick = [view](const QModelIndex &index) {
        // visualRect is in the coordinates of the viewport, so the mouse events must go to the
        // viewport and not to the view itself.
        const QPoint centre = view->visualRect(index).center();
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, centre);
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, centre);
    };
    // A file cannot be opened as a folder, so both the label and the model's path stay at the
    // fixture.
    doubleClick(viewIndex(editor, QStringLiteral("notes.txt")));
    QCOMPARE(location(editor)->text(), m_fixture);
    QCOMPARE(editor->folderTreeModel()->currentPath(), m_fixture);

    const QModelIndex a = viewIndex(editor, QStringLiteral("a"));
    // Nothing has read "a" yet, so it has no rows although "a/x" exists on disk. Opening it loads
    // that one row.
    QCOMPARE(editor->proxyModel()->rowCount(a), 0);
    doubleClick(a);
    QCOMPARE(location(editor)->text(), at("a"));
    // The index is looked up afresh, because opening the folder inserted rows and a plain index
    // must not be kept across changes of a model.
    QCOMPARE(editor->proxyModel()->rowCount(viewIndex(editor, QStringLiteral("a"))), 1);
}

void TestExcludeWidget::levelUpToTheTop()
{
    MExcludeWidget *editor = openEditor();
    QWidget *bar = editor->findChild<QWidget *>(QStringLiteral("levelUpBar"));
    click(editor, "levelUpButton");
    QCOMPARE(location(editor)->text(), QFileInfo(m_fixture).path());
    // An upper bound that keeps the loop finite should the bar never hide. "/home/t" has two
    // slashes, so levels is 3: the clicks lead to "/home", to "/" and to the top, and the first of
    // them is already done above.
    const int levels = m_fixture.count(QLatin1Char('/')) + 1;
    for (int i = 0; i < levels && !bar->isHidden(); ++i)
        click(editor, "levelUpButton");
    QVERIFY(bar->isHidden());
    // An invalid root index means that the view shows the model's top level, above every drive.
    QVERIFY(!tree(editor)->rootIndex().isValid());
    QCOMPARE(location(editor)->text(), QString());
    // Opening a folder later does not bring the bar back.
    QTreeView *view = tree(editor);
    // Row 0 of the top level is "/", as the label shows after the double click.
    const QPoint drive = view->visualRect(view->model()->index(0, 0)).center();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, drive);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, drive);
    QCOMPARE(location(editor)->text(), QStringLiteral("/"));
    QVERIFY(bar->isHidden());
}

void TestExcludeWidget::ctrlWDeletesAll()
{
    QPointer<MExcludeWidget> editor = openEditor();
    QPointer<MFileSystemModel> model = editor->folderTreeModel();
    QPointer<MFileSystemProxyModel> proxy = editor->proxyModel();
    editor->activateWindow();
    // Qt runs a shortcut only in the active window, so the key must not be sent before the
    // activation has arrived.
    QVERIFY(QTest::qWaitForWindowActive(editor));
    QTest::keyClick(editor, Qt::Key_W, Qt::ControlModifier);
    QTRY_VERIFY(editor.isNull());
    // The two models are objects of their own and may go a turn of the event loop later than the
    // editor, so each is waited for separately.
    QTRY_VERIFY(model.isNull());
    QTRY_VERIFY(proxy.isNull());
}

void TestExcludeWidget::secondEditorSeesApplied()
{
    MExcludeWidget *first = openEditor();
    // Both editors stand on the same folder model. That is the only link by which a change applied
    // in the first can reach the second.
    MExcludeWidget *second = openEditor();
    QCOMPARE(viewIndex(second, QStringLiteral("b")).data(Qt::CheckStateRole).toInt(),
             int(Qt::Unchecked));
    toggle(first, QStringLiteral("b"));
    click(first, "applyButton");
    QCOMPARE(viewIndex(second, QStringLiteral("b")).data(Qt::CheckStateRole).toInt(),
             int(Qt::Checked));
    QCOMPARE(viewIndex(second, QStringLiteral("b")).data(Qt::ToolTipRole).toString(),
             QStringLiteral("Excluded by you"));
    // What the first editor applied is no pending change of the second, so there is nothing to
    // confirm there.
    QVERIFY(bottomBar(second)->isHidden());
}

void TestExcludeWidget::screenshots()
{
    MExcludeWidget *editor = openEditor();
    QVERIFY(WindowTesting::saveScreenshot(editor, QStringLiteral("exclude-opened")));

    toggle(editor, QStringLiteral("a"));
    // Makes sure that the picture really shows the pending state, since a failed toggle does not
    // end this function.
    QVERIFY(!bottomBar(editor)->isHidden());
    QVERIFY(WindowTesting::saveScreenshot(editor, QStringLiteral("exclude-pending")));

    QTreeView *view = tree(editor);
    const QString appData = QFileInfo(app_data_dir()).fileName();
    const QModelIndex protectedRow = viewIndex(editor, appData);
    // The pointer has to rest on the row while the picture is taken, so that the hovered look is
    // captured.
    QTest::mouseMove(view->viewport(), view->visualRect(protectedRow).center());
    QVERIFY(WindowTesting::saveScreenshot(editor, QStringLiteral("exclude-protected-hovered")));

    const QModelIndex longName = viewIndex(editor, QString(200, QLatin1Char('n')));
    QVERIFY(longName.isValid());
    view->setCurrentIndex(longName);
    // The row may lie outside the visible part of the view, and then the picture would miss it.
    view->scrollTo(longName);
    QVERIFY(WindowTesting::saveScreenshot(editor, QStringLiteral("exclude-long-name")));
}

namespace {

// What every loaded row of the folder tree shows of its exclusion, by path.
void collectStates(const MFileSystemModel *model,
                   const QModelIndex &parent,
                   QHash<QString, QString> *states)
{
    // rowCount counts loaded rows only, so the walk reaches no folder that has not been read and
    // loads nothing by itself.
    for (int row = 0; row < model->rowCount(parent); ++row) {
        const QModelIndex index = model->index(row, 0, parent);
        // An applied row begins "2|Excluded by you|", as Qt::Checked is 2. The last two values go
        // in with one call of arg, which replaces them in a single pass, so a percent sign in the
        // tool tip cannot be taken for a place marker.
        states->insert(model->pathOf(index),
                       QStringLiteral("%1|%2|%3")
                           .arg(index.data(Qt::CheckStateRole).toInt())
                           .arg(index.data(Qt::ToolTipRole).toString(),
                                index.data(Qt::ForegroundRole).toString()));
        collectStates(model, index, states);
    }
}

QHash<QString, QString> rowStates(const MFileSystemModel *model)
{
    QHash<QString, QString> states;
    // The invalid index is the parent of the top level, so the walk covers the whole loaded tree
    // and not just the fixture.
    collectStates(model, QModelIndex(), &states);
    return states;
}

} // namespace

void TestExcludeWidget::rowChangesReported_data()
{
    // An action is a list of steps parted by a comma and a space. All but the last prepare the
    // state, and the last is the one measured. The second column names one row that this step must
    // report.
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("reportedRow");

    QTest::newRow("space on a folder") << "space a"
                                       << "a/x";
    QTest::newRow("space on a file") << "space notes.txt"
                                     << "notes.txt";
    QTest::newRow("space on a pending folder") << "space a, space a"
                                               << "a/x";
    QTest::newRow("cancel") << "space a, cancel"
                            << "a/x";
    QTest::newRow("apply") << "space a, apply"
                           << "a";
    QTest::newRow("applied in another editor") << "space a in the other, apply in the other"
                                               << "a/x";
}

// A toggle changes what rows show, never which rows there are. Announced as
// a layout change, a toggle with Space let the proxy free the index mapping
// that the view's key press still held while the model reported it (a crash
// in the optimised build). Every row whose state changes is reported by
// dataChanged, the rows above and below the toggled one too, and the view's
// index stays good while the change is reported.
void TestExcludeWidget::rowChangesReported()
{
    QFETCH(QString, action);
    QFETCH(QString, reportedRow);

    MExcludeWidget *editor = openEditor();
    MExcludeWidget *other = action.contains(QLatin1String("the other")) ? openEditor() : nullptr;
    MFileSystemModel *model = editor->folderTreeModel();
    // Loads "a/x" before anything is measured, because a row that is not loaded has no state to
    // compare and can report no change.
    QVERIFY(model->expandTo(at("a")).isValid());
    QTreeView *view = tree(editor);

    // For "space a, cancel" the list keeps "space a", and last becomes "cancel".
    QStringList steps = action.split(QStringLiteral(", "));
    const QString last = steps.takeLast();
    const auto run = [&](const QString &step) {
        MExcludeWidget *target = step.endsWith(QLatin1String(" in the other")) ? other : editor;
        // "space a in the other" becomes "space a", and mid(6) skips the six characters of "space
        // " and leaves "a".
        const QString what = QString(step).remove(QStringLiteral(" in the other"));
        if (what.startsWith(QLatin1String("space ")))
            toggle(target, what.mid(6));
        else if (what == QLatin1String("cancel"))
            click(target, "CancelButton");
        else if (what == QLatin1String("apply"))
            click(target, "applyButton");
        else
            QFAIL(qPrintable(QStringLiteral("unknown step ") + what));
    };
    for (const QString &step : qAsConst(steps))
        run(step);
    // A failed check inside toggle or the lambda only returns from there, so the failure has to be
    // picked up here.
    QVERIFY(!QTest::currentTestFailed());

    // The row the key press acts on is the view's current one before it.
    if (last.startsWith(QLatin1String("space ")))
        view->setCurrentIndex(viewIndex(editor, last.mid(6)));
    // Taken after the preparing steps, so that only what the last step changes counts as changed.
    const QHash<QString, QString> before = rowStates(model);
    int layouts = 0;
    connect(model, &QAbstractItemModel::layoutAboutToBeChanged, editor, [&layouts] { ++layouts; });
    QSet<QString> reported;
    bool viewIndexHeld = true;
    // A plain index on purpose: Qt would update a persistent one along with the model, and a
    // replaced mapping would go unnoticed.
    const QModelIndex current = view->currentIndex();
    connect(model,
            &QAbstractItemModel::dataChanged,
            editor,
            [&](const QModelIndex &topLeft, const QModelIndex &bottomRight) {
                // One signal can cover a range of rows under one parent, with both ends included.
                for (int row = topLeft.row(); row <= bottomRight.row(); ++row)
                    reported.insert(model->pathOf(topLeft.siblingAtRow(row)));
                // What the view does with its index after setData returns.
                viewIndexHeld = viewIndexHeld && view->currentIndex() == current
                                && (!current.isValid() || current.parent() == view->rootIndex());
            });
    run(last);
    QVERIFY(!QTest::currentTestFailed());
    const QHash<QString, QString> after = rowStates(model);

    QCOMPARE(layouts, 0);
    QVERIFY(viewIndexHeld);
    QStringList changed;
    // A path missing from before yields an empty string and so counts as changed, which means that
    // a row appearing during the step would have to be reported too.
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        if (before.value(it.key()) != it.value())
            changed << it.key();
    }
    // Without this an action that did nothing would pass, as the loop below would have no path to
    // check.
    QVERIFY(!changed.isEmpty());
    QVERIFY2(reported.contains(at(reportedRow)), qPrintable(reportedRow));
    for (const QString &path : qAsConst(changed))
        QVERIFY2(reported.contains(path), qPrintable(path + QStringLiteral(" changed unreported")));
    // No action touches "b", so this catches a model that simply reports all its rows on every
    // change.
    QVERIFY(!reported.contains(at("b")));
}

// A folder read for the first time announces its rows as inserted (checked
// by the tester against the counts), never as a layout change, which lets
// every proxy and view drop the indexes it holds: the view's current row
// and a held index stay where they were while the folders below load.
void TestExcludeWidget::loadingInsertsRows()
{
    MExcludeWidget *editor = openEditor();
    MFileSystemModel *model = editor->folderTreeModel();
    QTreeView *view = tree(editor);
    // A persistent index of the source model, while the view's current index below belongs to the
    // proxy, so both layers are checked.
    const QPersistentModelIndex held = model->indexForPath(at("b"));
    QVERIFY(held.isValid());
    view->setCurrentIndex(viewIndex(editor, QStringLiteral("b")));
    const QModelIndex current = view->currentIndex();
    QVERIFY(current.isValid());

    int layouts = 0;
    connect(model, &QAbstractItemModel::layoutAboutToBeChanged, editor, [&layouts] { ++layouts; });
    QHash<QString, int> inserted;
    connect(model,
            &QAbstractItemModel::rowsInserted,
            editor,
            [&](const QModelIndex &parent, int first, int last) {
                // Both ends are included: one new row comes with first and last equal and adds 1.
                // The counts are summed because a folder may announce its rows in several batches.
                inserted[model->pathOf(parent)] += last - first + 1;
            });
    QVERIFY(model->expandTo(at("a")).isValid());
    // "a/x" is empty, so opening it must not add to the rows counted for "a".
    QVERIFY(model->openPath(at("a/x")).isValid());

    QCOMPARE(layouts, 0);
    QCOMPARE(inserted.value(at("a")), 1); // x
    QCOMPARE(model->rowCount(model->indexForPath(at("a"))), 1);
    QCOMPARE(model->pathOf(held), at("b"));
    QCOMPARE(view->currentIndex(), current);
}

// Only the user's toggle of a row's own check box changes a pending set.
void TestExcludeWidget::setDataOnlyTogglesARow()
{
    MExcludeWidget *editor = openEditor();
    MFileSystemModel *model = editor->folderTreeModel();
    const QModelIndex a = model->indexForPath(at("a"));
    // The three refused calls each have one thing wrong: no row, the wrong role, and a column
    // without the check box.
    QVERIFY(!model->setData(QModelIndex(), Qt::Checked, Qt::CheckStateRole));
    QVERIFY(!model->setData(a, Qt::Checked, Qt::EditRole));
    QVERIFY(!model->setData(a.siblingAtColumn(1), Qt::Checked, Qt::CheckStateRole));
    QVERIFY(!model->hasPendingChanges());
    QVERIFY(bottomBar(editor)->isHidden());
    QCOMPARE(a.data(Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
    // The call goes to the source model without the view or a key, and the bar still appears, so
    // the editor follows the model's state and not the key press.
    QVERIFY(model->setData(a, Qt::Checked, Qt::CheckStateRole));
    QCOMPARE(a.data(Qt::CheckStateRole).toInt(), int(Qt::Checked));
    QVERIFY(!bottomBar(editor)->isHidden());
}

QTEST_MAIN(TestExcludeWidget)
#include "tst_excludewidget.moc"
