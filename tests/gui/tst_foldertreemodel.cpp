// The local folder tree of the exclusions editor under the model tester, on a
// small fixture tree: check states, colours and tool tips; toggling into the
// pending sets; committing and cancelling; lazy loading.
#include "gui/models/mfilesystemitem.h"
#include "gui/models/mfilesystemmodel.h"
#include "gui/models/mountpointmodel.h"
#include "support/modeltester.h"

#include <QColor>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// The data columns, QFETCH and value<Qt::CheckState>() all carry the check state inside a
// QVariant, which needs this declaration.
Q_DECLARE_METATYPE(Qt::CheckState)

class TestFolderTreeModel : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this once before the first test, and init() and cleanup() around every data
    // row. The fixture on disk is therefore shared by all tests, while the models are rebuilt for
    // each row.
    void initTestCase();
    void init();
    void cleanup();

    void states_data();
    void states();
    void relation_data();
    void relation();
    void toggleTwice();
    void refusals_data();
    void refusals();
    void commitAndCancel();
    void emptyCommit();
    void appliedExcludesComeBack();
    void lazyLoading();
    void namesAsWritten();
    void unreachablePaths_data();
    void unreachablePaths();

private:
    // The fixture path of a name relative to it ("" for the fixture).
    QString at(const QString &relative) const
    {
        // The name must not start with a slash, as one is put in here: "a/x" becomes the fixture
        // path followed by "/a/x".
        return relative.isEmpty() ? m_dir.path() : m_dir.path() + QLatin1Char('/') + relative;
    }
    // A fresh model whose backup folders exclude the given patterns (paths
    // relative to the fixture when they hold no "*"), opened at the fixture.
    void makeModel(const QStringList &excludes);
    QModelIndex open(const QString &relative) { return m_model->openPath(at(relative)); }

    // Shared by all tests, so a test that adds folders removes them again. lazyLoading() counts on
    // exactly four entries at the top.
    QTemporaryDir m_dir;
    // Declared before m_model, which is given a plain pointer to it. Members are destroyed in
    // reverse order, so the tree model goes first here too.
    std::unique_ptr<MountpointModel> m_folders;
    std::unique_ptr<MFileSystemModel> m_model;
};

// Builds the tree on disk: the folders a, b and appdata and the file notes.txt at the top, with
// a/x, appdata/sub and b/thumbs.db one level down.
void TestFolderTreeModel::initTestCase()
{
    MExcluder::registerMetaTypes();
    QVERIFY(m_dir.isValid());
    const QDir root(m_dir.path());
    for (const char *folder : {"a/x", "b", "appdata/sub"})
        QVERIFY(root.mkpath(QString::fromLatin1(folder)));
    // These come after the folders because QFile::open() does not create a missing parent, and
    // b/thumbs.db needs b.
    for (const char *file : {"notes.txt", "b/thumbs.db"}) {
        QFile f(root.filePath(QString::fromLatin1(file)));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
}

// Gives every row a model without excludes. A test that needs some calls makeModel() again, which
// replaces this one.
void TestFolderTreeModel::init()
{
    makeModel({});
}

// The tree model goes first, since it was built on a plain pointer to the backup folder model.
void TestFolderTreeModel::cleanup()
{
    m_model.reset();
    m_folders.reset();
}

// Rebuilds both models from nothing, so no pending change or loaded folder survives from an
// earlier call. A QVERIFY that fails in here leaves this function only; a calling test carries on
// with the failure recorded.
void TestFolderTreeModel::makeModel(const QStringList &excludes)
{
    m_model.reset();
    m_folders = std::make_unique<MountpointModel>();
    MExcluder::MExcludes map;
    for (const QString &exclude : excludes)
        map.insert(7, exclude.contains(QLatin1Char('*')) ? exclude : at(exclude));
    m_folders->excludeList(map, Error());
    m_model = std::make_unique<MFileSystemModel>(m_dir.path(), m_folders.get());
    // Attached before anything is opened, so that the tester also watches the rows being inserted
    // by openPath().
    TestSupport::attachModelTester(m_model.get());
    m_model->setAppDataPath(at(QStringLiteral("appdata")));
    QVERIFY(m_model->openPath(m_dir.path()).isValid());
}

// "excludes" are in force from the start, "toggled" are clicked afterwards, and "path" is the row
// then looked at. It often differs from the toggled one, to show how a state spreads up and down
// the tree.
void TestFolderTreeModel::states_data()
{
    QTest::addColumn<QStringList>("excludes");
    QTest::addColumn<QStringList>("toggled");
    QTest::addColumn<QString>("path");
    QTest::addColumn<Qt::CheckState>("state");
    QTest::addColumn<bool>("gray");
    QTest::addColumn<QString>("toolTip");

    const QStringList none;
    const QString a = QStringLiteral("a");
    const QString ax = QStringLiteral("a/x");
    QTest::newRow("unexcluded") << none << none << a << Qt::Unchecked << false << QString();
    QTest::newRow("pending addition") << none << QStringList{a} << a << Qt::Checked << false
                                      << "Exclude added. To confirm press 'Apply'";
    QTest::newRow("below a pending addition")
        << none << QStringList{a} << ax << Qt::Checked << false
        << "Parent exclude added. To confirm press 'Apply'";
    // The folder above takes a partial state, while the one below in the previous row is fully
    // checked: toggling a/x leaves a partially checked, toggling a leaves a/x checked.
    QTest::newRow("above a pending addition")
        << none << QStringList{ax} << a << Qt::PartiallyChecked << false
        << "A subfolder or file is excluded";
    QTest::newRow("committed exclude")
        << QStringList{a} << none << a << Qt::Checked << false << "Excluded by you";
    QTest::newRow("below a committed exclude")
        << QStringList{a} << none << ax << Qt::Checked << false << "A folder above is excluded";
    QTest::newRow("above a committed exclude")
        << QStringList{ax} << none << a << Qt::PartiallyChecked << false
        << "A subfolder or file is excluded";
    // The same path is in both lists, so the click takes back a committed exclude. The row shows
    // unchecked at once, before anything is applied.
    QTest::newRow("pending removal") << QStringList{a} << QStringList{a} << a << Qt::Unchecked
                                     << false << "Exclude removed. To confirm press 'Apply'";
    QTest::newRow("above a pending removal")
        << QStringList{ax} << QStringList{ax} << a << Qt::Unchecked << false
        << "Parent exclude removed. To confirm press 'Apply'";
    QTest::newRow("application data") << none << none << "appdata" << Qt::Checked << true
                                      << "The client application data folder. Cannot be unexcluded";
    QTest::newRow("inside application data")
        << none << none << "appdata/sub" << Qt::Checked << true
        << "The client application data folder. Cannot be unexcluded";
    // This rule comes from the exclude list and its row stays black, whereas the built-in name in
    // the next row is gray with the same tool tip.
    QTest::newRow("permanent rule")
        << QStringList{"*/notes.txt"} << none << "notes.txt" << Qt::Checked << false
        << "Permanently excluded. Cannot be changed";
    QTest::newRow("built-in name") << none << none << "b/thumbs.db" << Qt::Checked << true
                                   << "Permanently excluded. Cannot be changed";
}

void TestFolderTreeModel::states()
{
    QFETCH(QStringList, excludes);
    QFETCH(QStringList, toggled);
    QFETCH(QString, path);
    QFETCH(Qt::CheckState, state);
    QFETCH(bool, gray);
    QFETCH(QString, toolTip);

    makeModel(excludes);
    // Folders are loaded on demand, so a/x, b/thumbs.db and appdata/sub have no index until their
    // parents have been opened.
    open(QStringLiteral("a"));
    open(QStringLiteral("b"));
    open(QStringLiteral("appdata"));
    // setData() flips the row whatever value it is given. In the "pending removal" row a is
    // already checked, is sent Qt::Checked again and ends up unchecked.
    for (const QString &p : qAsConst(toggled))
        QVERIFY(m_model->setData(m_model->indexForPath(at(p)), Qt::Checked, Qt::CheckStateRole));

    const QModelIndex index = m_model->indexForPath(at(path));
    QVERIFY(index.isValid());
    QCOMPARE(index.data(Qt::CheckStateRole).value<Qt::CheckState>(), state);
    QCOMPARE(index.data(Qt::ForegroundRole).value<QColor>(),
             gray ? QColor(Qt::gray) : QColor(Qt::black));
    QCOMPARE(index.data(Qt::ToolTipRole).toString(), toolTip);
    // The tool tip is the row's, whatever the column.
    QCOMPARE(index.siblingAtColumn(2).data(Qt::ToolTipRole).toString(), toolTip);
}

// The excludes are "/d/a" and "/e", and the expected relation is that of the path to the nearest
// of them. The enum values are cast to int to fit the column type.
void TestFolderTreeModel::relation_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("relation");
    QTest::newRow("the exclude") << "/d/a" << int(MFileSystemModel::IsExclude);
    QTest::newRow("below") << "/d/a/x" << int(MFileSystemModel::BelowCommitted);
    QTest::newRow("above") << "/d" << int(MFileSystemModel::AboveCommitted);
    // "/d/ab" begins with the text "/d/a", but the next character is "b" and not a slash, so a
    // plain prefix comparison would get this one wrong.
    QTest::newRow("longer name, no boundary") << "/d/ab" << int(MFileSystemModel::Unrelated);
    QTest::newRow("other case") << "/D/a" << int(MFileSystemModel::Unrelated);
    // relation() inserts "/e" first, yet it sorts after "/d/a". A lookup that relies on sorted
    // paths has to sort them itself and still find the second one.
    QTest::newRow("later of two, sorted") << "/e/z" << int(MFileSystemModel::BelowCommitted);
}

// Works on path text alone: none of these paths is opened, and the model is const, so the answer
// cannot depend on loaded rows.
void TestFolderTreeModel::relation()
{
    QFETCH(QString, path);
    QFETCH(int, relation);
    MountpointModel folders;
    MExcluder::MExcludes map;
    map.insert(1, QStringLiteral("/e"));
    map.insert(2, QStringLiteral("/d/a"));
    folders.excludeList(map, Error());
    const MFileSystemModel model(QStringLiteral("/"), &folders);
    QCOMPARE(model.excludeRelation(path), relation);
}

// A second toggle must undo the first rather than record a removal beside the addition. Both
// clicks announce a change, so the signal count is 2 although the pending sets end up empty.
void TestFolderTreeModel::toggleTwice()
{
    open(QStringLiteral("a"));
    const QModelIndex a = m_model->indexForPath(at(QStringLiteral("a")));
    QSignalSpy changed(m_model.get(), &MFileSystemModel::modelchanged);
    QVERIFY(m_model->setData(a, Qt::Checked, Qt::CheckStateRole));
    QCOMPARE(a.data(Qt::CheckStateRole).value<Qt::CheckState>(), Qt::Checked);
    QVERIFY(m_model->hasPendingChanges());
    QVERIFY(m_model->setData(a, Qt::Unchecked, Qt::CheckStateRole));
    QCOMPARE(a.data(Qt::CheckStateRole).value<Qt::CheckState>(), Qt::Unchecked);
    QCOMPARE(changed.count(), 2);
    QVERIFY(!m_model->hasPendingChanges());
}

// "excludes" reach the model through the backup folder list, "applied" through excludesAdded() on
// a living model. Both must block a toggle further down in the same way.
void TestFolderTreeModel::refusals_data()
{
    QTest::addColumn<QStringList>("excludes");
    QTest::addColumn<QStringList>("applied");
    QTest::addColumn<QString>("path");
    const QStringList none;
    QTest::newRow("application data") << none << none << "appdata";
    QTest::newRow("inside application data") << none << none << "appdata/sub";
    QTest::newRow("below a committed exclude") << QStringList{"a"} << none << "a/x";
    QTest::newRow("below an applied exclude (kind 2)") << none << QStringList{"a"} << "a/x";
    QTest::newRow("built-in name (kind 4)") << none << none << "b/thumbs.db";
}

void TestFolderTreeModel::refusals()
{
    QFETCH(QStringList, excludes);
    QFETCH(QStringList, applied);
    QFETCH(QString, path);
    makeModel(excludes);
    for (const char *folder : {"a", "b", "appdata"})
        open(QString::fromLatin1(folder));
    QStringList appliedPaths;
    for (const QString &p : qAsConst(applied))
        appliedPaths << at(p);
    // Called before the spy exists, so that no signal from here is counted as an effect of the
    // refused toggle. With an empty list it must change nothing.
    m_model->excludesAdded(-1, appliedPaths, true);

    const QModelIndex index = m_model->indexForPath(at(path));
    QVERIFY(index.isValid());
    const QVariant before = index.data(Qt::CheckStateRole);
    QSignalSpy changed(m_model.get(), &MFileSystemModel::modelchanged);
    // Every row tried here shows as checked, so Qt::Unchecked asks for a real change and the
    // refusal is not just a matter of an equal value.
    QVERIFY(!m_model->setData(index, Qt::Unchecked, Qt::CheckStateRole));
    QCOMPARE(changed.count(), 0);
    QVERIFY(!m_model->hasPendingChanges());
    QCOMPARE(index.data(Qt::CheckStateRole), before);
}

// Leaves one change of each kind pending, an addition of a/x and a removal of b, then follows them
// through commit and cancel.
void TestFolderTreeModel::commitAndCancel()
{
    makeModel({QStringLiteral("b")});
    open(QStringLiteral("a"));
    QVERIFY(m_model->setData(m_model->indexForPath(at("a/x")), Qt::Checked, Qt::CheckStateRole));
    // b is already excluded, so this click marks it for removal despite the value Qt::Checked.
    QVERIFY(m_model->setData(m_model->indexForPath(at("b")), Qt::Checked, Qt::CheckStateRole));

    QSignalSpy updated(m_model.get(), &MFileSystemModel::updatedExcludes);
    QSignalSpy changed(m_model.get(), &MFileSystemModel::modelchanged);
    m_model->commitExcludes();
    QCOMPARE(updated.count(), 1);
    const auto added = updated.at(0).at(0).value<MExcluder::MExcludes>();
    const auto removed = updated.at(0).at(1).value<MExcluder::MExcludes>();
    // Committed changes are sent under the key -1, even for b, which was listed under folder 7.
    // The sizes adding up to 2 shows that nothing was sent under another key as well.
    QCOMPARE(added.values(-1), QList<QString>{at("a/x")});
    QCOMPARE(removed.values(-1), QList<QString>{at("b")});
    QCOMPARE(added.size() + removed.size(), 2);
    // Pending until the backup folder model reports them done.
    QVERIFY(m_model->hasPendingChanges());

    // Cancelling drops the pending sets even after a commit. It sends no second updatedExcludes,
    // and neither commit nor cancel emits modelchanged.
    m_model->cancelExcludes();
    QVERIFY(!m_model->hasPendingChanges());
    QCOMPARE(changed.count(), 0);
    QCOMPARE(updated.count(), 1);
}

// The signal is sent even when nothing is pending, with two empty maps, so a receiver waiting for
// the outcome of a commit gets one in every case.
void TestFolderTreeModel::emptyCommit()
{
    QSignalSpy updated(m_model.get(), &MFileSystemModel::updatedExcludes);
    m_model->commitExcludes();
    QCOMPARE(updated.count(), 1);
    QVERIFY(updated.at(0).at(0).value<MExcluder::MExcludes>().isEmpty());
    QVERIFY(updated.at(0).at(1).value<MExcluder::MExcludes>().isEmpty());
}

// Plays the answer to a commit by calling excludesAdded() and excludesRemoved() directly. These
// take the paths out of the pending sets and make the new state the committed one.
void TestFolderTreeModel::appliedExcludesComeBack()
{
    makeModel({QStringLiteral("b")});
    open(QStringLiteral("a"));
    const QModelIndex a = m_model->indexForPath(at("a"));
    const QModelIndex b = m_model->indexForPath(at("b"));
    QVERIFY(m_model->setData(a, Qt::Checked, Qt::CheckStateRole));
    QVERIFY(m_model->setData(b, Qt::Checked, Qt::CheckStateRole));
    m_model->commitExcludes();

    // Created after the two toggles, so that the repaints they cause are not mistaken for those of
    // the answer.
    QSignalSpy repainted(m_model.get(), &MFileSystemModel::dataChanged);
    m_model->excludesAdded(-1, {at("a")}, true);
    m_model->excludesRemoved(-1, {at("b")});
    // Each row is reported, with the folders above it whose states follow it.
    QList<QModelIndex> reported;
    // The first argument of dataChanged is the top left index. Only that one is collected, so a
    // row counts as reported when a range starts at it.
    for (const QList<QVariant> &report : qAsConst(repainted))
        reported << report.at(0).value<QModelIndex>();
    QVERIFY(reported.contains(a));
    QVERIFY(reported.contains(b));
    QVERIFY(reported.contains(m_model->indexForPath(m_dir.path())));
    QVERIFY(!m_model->hasPendingChanges());
    QCOMPARE(a.data(Qt::ToolTipRole).toString(), QStringLiteral("Excluded by you"));
    QCOMPARE(a.data(Qt::CheckStateRole).value<Qt::CheckState>(), Qt::Checked);
    QCOMPARE(b.data(Qt::CheckStateRole).value<Qt::CheckState>(), Qt::Unchecked);
}

void TestFolderTreeModel::lazyLoading()
{
    const QModelIndex top = m_model->indexForPath(m_dir.path());
    QVERIFY(top.isValid());
    QCOMPARE(m_model->currentPath(), m_dir.path());
    // Folders first, each kind in the order read; nothing below them yet.
    QCOMPARE(m_model->rowCount(top), 4);
    // Rows 0 to 2 are a, b and appdata in whichever order the disk gave them, which is why their
    // names are not compared. Row 3 is the single file.
    for (int row = 0; row < 3; ++row)
        QVERIFY(m_model->isDir(m_model->index(row, 0, top)));
    QCOMPARE(m_model->index(3, 0, top).data().toString(), QStringLiteral("notes.txt"));
    const QModelIndex a = m_model->indexForPath(at("a"));
    QCOMPARE(m_model->rowCount(a), 0);

    // rowCount never reads the disk; opening again reads nothing twice.
    QVERIFY(QDir(m_dir.path()).mkdir(QStringLiteral("c")));
    QCOMPARE(m_model->rowCount(top), 4);
    QCOMPARE(m_model->openPath(m_dir.path()), top);
    QCOMPARE(m_model->rowCount(top), 4);
    QVERIFY(QDir(m_dir.path()).rmdir(QStringLiteral("c")));

    // expandTo loads a folder already in the tree; a path not in it is invalid.
    QCOMPARE(m_model->expandTo(at("a")), a);
    QCOMPARE(m_model->rowCount(a), 1);
    QCOMPARE(m_model->currentPath(), at("a"));
    // b exists but has no entry "none", so there is nothing to expand.
    QVERIFY(!m_model->expandTo(at("b/none")).isValid());

    QCOMPARE(m_model->pathOf(a), at("a"));
    // An invalid index stands for the invisible root: it has an empty path, is no folder, and
    // itemFor() answers the root item rather than null.
    QCOMPARE(m_model->pathOf(QModelIndex()), QString());
    QVERIFY(!m_model->isDir(m_model->indexForPath(at("notes.txt"))));
    QVERIFY(!m_model->isDir(QModelIndex()));
    QVERIFY(!m_model->indexForPath(QString()).isValid());
    QVERIFY(m_model->itemFor(QModelIndex())->isRoot());
    // The drive level is one item for "/".
    const QModelIndex drive = m_model->index(0, 0);
    QCOMPARE(m_model->rowCount(), 1);
    QCOMPARE(drive.data().toString(), QStringLiteral("/"));
    QCOMPARE(m_model->pathOf(drive), QStringLiteral("/"));
}

void TestFolderTreeModel::namesAsWritten()
{
    // A decomposed name is found as written and only so; case counts.
    const QString decomposed = QStringLiteral("a/cafe\u0301");
    QVERIFY(QDir(m_dir.path()).mkpath(decomposed));
    // The folder was made after init() had loaded the top level, but a itself has not been read
    // yet, so opening the path still finds it.
    const QModelIndex found = open(decomposed);
    QVERIFY(found.isValid());
    QCOMPARE(m_model->pathOf(found), at(decomposed));
    // "e" followed by U+0301 and the single character U+00E9 look the same on screen but are
    // different file names here, so the composed spelling must find nothing.
    QVERIFY(!m_model->indexForPath(at(QStringLiteral("a/caf\u00e9"))).isValid());
    QVERIFY(!open(QStringLiteral("A")).isValid());
    // A back slash is part of a name here, never a separator.
    QVERIFY(!open(QStringLiteral("a\\x")).isValid());
    QVERIFY(QDir(m_dir.path()).rmdir(decomposed));
}

void TestFolderTreeModel::unreachablePaths_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("missing network path") << "//nohost/share/x";
    QTest::newRow("missing local path") << at("none/deeper");
    // The fixture path already starts with a slash, so one more makes it start with two, the form
    // of a network path, although the folder is local.
    QTest::newRow("network form of a local path") << "/" + at("locked/inner");
}

void TestFolderTreeModel::unreachablePaths()
{
    QFETCH(QString, path);
    const QDir root(m_dir.path());
    QVERIFY(root.mkpath(QStringLiteral("locked/inner")));
    // With only the execute bits set, the folder can be passed through but not listed, so inner
    // cannot be found by reading its parent.
    QVERIFY(QFile::setPermissions(root.filePath(QStringLiteral("locked")),
                                  QFileDevice::ExeOwner | QFileDevice::ExeGroup
                                      | QFileDevice::ExeOther));
    const int topRows = m_model->rowCount();
    QElapsedTimer timer;
    timer.start();
    QVERIFY(!m_model->openPath(path).isValid());
    // It asks no network: a hang, not a slow machine, is what fails here.
    QVERIFY2(timer.elapsed() < 10000, qPrintable(QString::number(timer.elapsed())));
    // No stray levels were left behind.
    QCOMPARE(m_model->rowCount(), topRows);
    // Read and write must come back first, as removing inner needs write permission on locked.
    QVERIFY(QFile::setPermissions(root.filePath(QStringLiteral("locked")),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                      | QFileDevice::ExeOwner));
    // rmpath() removes inner, then the emptied locked, and stops at the fixture folder because
    // that still has entries.
    QVERIFY(root.rmpath(QStringLiteral("locked/inner")) || !root.exists("locked"));
}

QTEST_MAIN(TestFolderTreeModel)
#include "tst_foldertreemodel.moc"
