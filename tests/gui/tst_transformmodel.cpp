// The synchronisation errors' model: the four queries of every kind of row,
// a block replacing the row of its path, the counts of blocks by action,
// rows known by kind and id (a fix and a block may share an id), unknown
// removals, the feed from the transform index's thread, and the sync front
// object's mirror of the block index.
#include "gui/models/transformmodel.h"
#include "gui/models/transformmodelitem.h"
#include "support/logcapture.h"
#include "support/modeltester.h"
#include "sync/core/blocks/blockindex.h"
#include "sync/core/sync.h"
#include "sync/core/transforms/transformindex.h"

#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <memory>

using Item = transformmodeliteminterface;

namespace {

// The id is not passed in: the transform has its own, so the tests read it with id() and never
// assume a number. The second path differs from the first by its trailing underscore.
transforms::transform_ptr fix(int kind, const QString &path, bool folder = false)
{
    auto tr = std::make_shared<transforms::transform>(kind, path, path + QStringLiteral("_"));
    tr->setIsDir(folder);
    return tr;
}

// The helper takes the id before the action, but the constructor takes the action first. Both are
// int, so the compiler would not notice a swap.
transforms::blockerror_ptr block(int blockId,
                                 int action,
                                 const QString &path,
                                 const QString &message = QString())
{
    return std::make_shared<transforms::blockerror>(action, blockId, path, 1700000000, message);
}

// The number in the text shows which action the model handed to the function.
QString shortText(int action)
{
    return QStringLiteral("short %1").arg(action);
}

// The link is there because a block's detail text has to come through with its markup unchanged.
QString longText(int action)
{
    return QStringLiteral("long %1 <a href=\"https://support\">contact support</a>").arg(action);
}

// The paths of the rows, in order, each with its kind: "f:/p" or "b:/p".
QStringList rows(const transformmodel &model)
{
    QStringList shown;
    for (int row = 0; row < model.rowCount(); ++row) {
        // The cast holds only as long as the model stores a pointer of exactly this type in its
        // indexes, since internalPointer() returns a plain void pointer.
        const auto *item = static_cast<const Item *>(model.index(row, 0).internalPointer());
        shown << (item->itemType() == Item::FixItem ? QStringLiteral("f:") : QStringLiteral("b:"))
                     + model.index(row, 1).data().toString();
    }
    return shown;
}

} // namespace

class TestTransformModel : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void queries_data();
    void queries();
    void modelColumns();
    void blockReplacesRowOfItsPath();
    void blockCounts();
    void keyedByKindAndId();
    void secondAddOfAFixReplacesIt();
    void unknownRemovals();
    void feedFromTheIndexThread();
    void frontObjectMirrorsBlocks();

private:
    // Made anew by init() and deleted by cleanup(), so no rows, counts or connections pass from
    // one case to the next.
    std::unique_ptr<transformmodel> m_model;
};

void TestTransformModel::init()
{
    m_model = std::make_unique<transformmodel>();
    // The name turns up inside the detail texts of fixes, "compatible with Mivra", which queries()
    // compares word for word.
    m_model->setProductName(QStringLiteral("Mivra"));
    // The texts for blocks come from these two functions, called with the action; a fix gets its
    // texts from the model's side.
    m_model->setBlockTexts(shortText, longText);
    // Attached while the model is still empty, so it is in place for the first row that a case
    // adds.
    TestSupport::attachModelTester(m_model.get());
}

void TestTransformModel::cleanup()
{
    m_model.reset();
}

void TestTransformModel::queries_data()
{
    QTest::addColumn<int>("kind"); // a transform kind; 0 for a block
    QTest::addColumn<bool>("folder");
    QTest::addColumn<QString>("message"); // a block's own text
    QTest::addColumn<QString>("brief");   // query 234234
    QTest::addColumn<QString>("detail");  // query 999

    // The detail of a fix depends only on file or folder, not on its kind, so two texts serve all
    // eight fix rows; the brief text depends on both.
    const QString fileText = QStringLiteral(
        "An attempt to rename the file to a name compatible with Mivra failed. The file might be "
        "open in a different program. Try closing that/those program(s).");
    const QString folderText = QStringLiteral(
        "An attempt to rename the folder to a name compatible with Mivra failed. The folder "
        "might be open in a different program. Try closing that/those program(s).");
    QTest::newRow("1 file") << 1 << false << QString() << "Filename contains trailing whitespace"
                            << fileText;
    QTest::newRow("1 folder") << 1 << true << QString() << "Foldername contains trailing whitespace"
                              << folderText;
    QTest::newRow("2 file") << 2 << false << QString() << "Unsupported ascii characters in filename"
                            << fileText;
    QTest::newRow("2 folder") << 2 << true << QString()
                              << "Unsupported ascii characters in foldername" << folderText;
    QTest::newRow("3 file") << 3 << false << QString() << "Unsupported encoding in filename"
                            << fileText;
    QTest::newRow("3 folder") << 3 << true << QString() << "Unsupported encoding in foldername"
                              << folderText;
    QTest::newRow("4 file") << 4 << false << QString() << "Invalid character in filename"
                            << fileText;
    QTest::newRow("4 folder") << 4 << true << QString() << "Invalid character in foldername"
                              << folderText;
    // A block's own message takes the place of the brief text only; the detail still comes from
    // the text function for action 4.
    QTest::newRow("block, own message") << 0 << false << "Held by another program"
                                        << "Held by another program" << longText(4);
    // With no message of its own the block falls back to the brief text for its action.
    QTest::newRow("block, no message") << 0 << false << QString() << shortText(4) << longText(4);
}

void TestTransformModel::queries()
{
    QFETCH(int, kind);
    QFETCH(bool, folder);
    QFETCH(QString, message);
    QFETCH(QString, brief);
    QFETCH(QString, detail);

    // The trailing space is part of the name and has to come back from the path query untrimmed.
    const QString path = QStringLiteral("/home/u/Sync/name ");
    int id = 0;
    int type = Item::BlockItem;
    // Kind 0 stands for a block in this table. A fix brings its own id, while a block is given one
    // here.
    if (kind) {
        const transforms::transform_ptr tr = fix(kind, path, folder);
        m_model->added(tr);
        id = tr->id();
        type = Item::FixItem;
    } else {
        id = 41;
        m_model->added_block(block(id, 4, path, message));
    }
    const Item *item = m_model->itemForId(type, id);
    QVERIFY(item);
    QCOMPARE(item->itemType(), type);
    QCOMPARE(item->id(), id);
    QCOMPARE(item->data(Item::PathQuery, Qt::DisplayRole).toString(), path);
    QCOMPARE(item->data(Item::ShortQuery, Qt::DisplayRole).toString(), brief);
    QCOMPARE(item->data(Item::LongQuery, Qt::DisplayRole).toString(), detail);
    QCOMPARE(item->data(Item::IdQuery, Qt::DisplayRole).toInt(), id);
    for (int query : {1, 234234, 999, 9999}) {
        QCOMPARE(item->data(query, Qt::TextAlignmentRole).toInt(),
                 int(Qt::AlignLeft | Qt::AlignVCenter));
        QVERIFY(!item->data(query, Qt::ToolTipRole).isValid());
    }
    // 0 and 2, the neighbours of query 1, are not queries: the answer is an invalid variant and
    // not an empty text.
    QVERIFY(!item->data(0, Qt::DisplayRole).isValid());
    QVERIFY(!item->data(2, Qt::DisplayRole).isValid());
    // The same id asked for under the other kind finds nothing, so the lookup goes by both.
    QVERIFY(!m_model->itemForId(kind ? Item::BlockItem : Item::FixItem, id));
}

void TestTransformModel::modelColumns()
{
    m_model->added_block(block(3, 1, QStringLiteral("/s/a")));
    QCOMPARE(m_model->columnCount(), 2);
    const QModelIndex button = m_model->index(0, 0);
    const QModelIndex path = m_model->index(0, 1);
    // The first column has no text of its own, although its header reads "Description".
    QVERIFY(!button.data().isValid());
    QCOMPARE(path.data().toString(), QStringLiteral("/s/a"));
    QVERIFY(!path.data(Qt::EditRole).isValid());
    QVERIFY(!path.data(Qt::CheckStateRole).isValid());
    // Item views open an editor only on cells with the editable flag, so the first column needs
    // it, while the path stays read-only.
    QCOMPARE(m_model->flags(button), Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsEnabled);
    QCOMPARE(m_model->flags(path), Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    QCOMPARE(m_model->flags(QModelIndex()), Qt::NoItemFlags);
    QCOMPARE(m_model->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Description"));
    QCOMPARE(m_model->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Path"));
    QVERIFY(!m_model->headerData(0, Qt::Vertical).isValid());
    // refresh() has to announce itself by a single layoutChanged.
    int layouts = 0;
    connect(m_model.get(), &QAbstractItemModel::layoutChanged, this, [&layouts] { ++layouts; });
    m_model->refresh();
    QCOMPARE(layouts, 1);
    QList<int> visited;
    // The second argument limits the walk to one column: with a single row there is one visit, to
    // column 1.
    m_model->forEachIndex([&visited](const QModelIndex &index) { visited << index.column(); }, 1);
    QCOMPARE(visited, QList<int>{1});
}

// A block takes the place of the first row of its path, whatever its kind;
// the fix stays in the transform index, only its row goes.
void TestTransformModel::blockReplacesRowOfItsPath()
{
    // Created before the calls that log, because it can only be asked about lines written during
    // its life.
    TestSupport::LogCapture log;
    auto index = std::make_shared<transforms::index>();
    m_model->attach(index);
    const transforms::transform_ptr first = fix(4, QStringLiteral("/s/a:b"));
    const transforms::transform_ptr second = fix(1, QStringLiteral("/s/c "));
    index->add(first);
    index->add(second);
    // The rows come through the index's signals, so the count is waited for and not read at once.
    QTRY_COMPARE(m_model->rowCount(), 2);
    m_model->added_block(block(500, 3, QStringLiteral("/s/x")));
    // Started after the set-up, so the one removal it counts is the fix's row making way for the
    // block.
    QSignalSpy gone(m_model.get(), &transformmodel::removed_id);
    m_model->added_block(block(501, 3, QStringLiteral("/s/a:b")));
    // The old row is taken out and the block goes to the end, so the fix that stood first is
    // followed by a block in last place. Code that remembers row numbers across such an add would
    // point at other rows.
    QCOMPARE(rows(*m_model), QStringList({"f:/s/c ", "b:/s/x", "b:/s/a:b"}));
    // The trace names the new block's id first and then the id of the row it displaced.
    QCOMPARE(log.count(QStringLiteral("TRACE TRM - Duplicate block add:[501 != %1] /s/a:b")
                           .arg(first->id())),
             1);
    QCOMPARE(gone.size(), 1);
    QCOMPARE(gone.at(0).at(0).toInt(), int(Item::FixItem));
    QCOMPARE(gone.at(0).at(1).toInt(), first->id());
    QCOMPARE(index->filed().size(), 2);
    QVERIFY(!m_model->itemForId(Item::FixItem, first->id()));
    // A block again at a block's path replaces that one.
    m_model->added_block(block(502, 6, QStringLiteral("/s/x")));
    QCOMPARE(rows(*m_model), QStringList({"f:/s/c ", "b:/s/a:b", "b:/s/x"}));
    QVERIFY(!m_model->itemForId(Item::BlockItem, 500));
    QVERIFY(m_model->itemForId(Item::BlockItem, 502));
    // Paths are compared as they are: letter case counts.
    m_model->added_block(block(503, 6, QStringLiteral("/s/X")));
    // "/s/X" joins the three rows already there and displaces nothing, hence four.
    QCOMPARE(m_model->rowCount(), 4);
}

void TestTransformModel::blockCounts()
{
    int id = 0;
    // Each block gets a path of its own from the running id; with a shared path it would replace
    // the one before and the counts would not add up.
    const auto add = [this, &id](int action) {
        ++id;
        m_model->added_block(block(id, action, QStringLiteral("/s/%1").arg(id)));
    };
    for (int action : {1, 2, 6, 9, 0, 11})
        add(action);
    m_model->added(fix(1, QStringLiteral("/s/fix ")));
    transformmodel::BlockCounts counts = m_model->blockCounts();
    // Actions 1, 2, 6 and 9 land in one counter each. Actions 0 and 11 are counted nowhere, not
    // even under other, and the fix is not counted either.
    QCOMPARE(QList<int>({counts.deleteFiles,
                         counts.deleteFolders,
                         counts.downloads,
                         counts.uploads,
                         counts.other}),
             QList<int>({1, 1, 1, 1, 0}));
    // Every action lands in its counter; removals and replacements count down.
    for (int action : {3, 4, 5, 7, 8, 10})
        add(action);
    // The six further actions split evenly: three more downloads and three more uploads make 1 + 3
    // = 4 of each.
    counts = m_model->blockCounts();
    QCOMPARE(QList<int>({counts.downloads, counts.uploads}), QList<int>({4, 4}));
    // Block 3 was added with action 6, a download, so downloads go from 4 to 3.
    m_model->removed_block(3);
    // The path "/s/2" belongs to block 2 with action 2. Its replacement has action 1, so folder
    // deletions fall from 1 to 0 and file deletions rise from 1 to 2.
    m_model->added_block(block(100, 1, QStringLiteral("/s/2")));
    counts = m_model->blockCounts();
    QCOMPARE(QList<int>({counts.deleteFiles, counts.deleteFolders, counts.downloads}),
             QList<int>({2, 0, 3}));
}

// Transform ids and block ids are counted apart: fix 7 and block 7 are two
// rows, and each removal takes only its own.
void TestTransformModel::keyedByKindAndId()
{
    transforms::transform_ptr seven;
    // Ids cannot be chosen, so fixes are made until one has at least 7; if earlier cases have used
    // up the low numbers, the first one will do. The block then takes whatever id came out.
    while (!seven || seven->id() < 7)
        seven = fix(2, QStringLiteral("/s/fix"));
    const int id = seven->id();
    m_model->added(seven);
    m_model->added_block(block(id, 1, QStringLiteral("/s/block")));
    QCOMPARE(m_model->rowCount(), 2);
    QCOMPARE(m_model->itemForId(Item::FixItem, id)->itemType(), int(Item::FixItem));
    QCOMPARE(m_model->itemForId(Item::BlockItem, id)->itemType(), int(Item::BlockItem));
    QSignalSpy gone(m_model.get(), &transformmodel::removed_id);
    m_model->removed_block(id);
    QCOMPARE(rows(*m_model), QStringList{"f:/s/fix"});
    QCOMPARE(gone.size(), 1);
    QCOMPARE(gone.at(0), QList<QVariant>({int(Item::BlockItem), id}));
    // The block is gone already: a second removal must not fall on the fix that has the same id.
    m_model->removed_block(id);
    QCOMPARE(m_model->rowCount(), 1);
    m_model->removed(seven);
    QCOMPARE(m_model->rowCount(), 0);
    // The fix's removal is the second entry because the repeated block removal emitted nothing.
    QCOMPARE(gone.at(1), QList<QVariant>({int(Item::FixItem), id}));
}

// A second report of a listed fix takes its row's place: no orphan row
// that its removal would leave behind.
void TestTransformModel::secondAddOfAFixReplacesIt()
{
    const transforms::transform_ptr tr = fix(1, QStringLiteral("/s/a "));
    m_model->added(tr);
    m_model->added_block(block(9, 1, QStringLiteral("/s/b")));
    m_model->added(tr);
    // The fix added again keeps its place before the block, unlike a block that replaces a row,
    // which goes to the end.
    QCOMPARE(rows(*m_model), QStringList({"f:/s/a ", "b:/s/b"}));
    m_model->removed(tr);
    QCOMPARE(rows(*m_model), QStringList{"b:/s/b"});
    // Its path left the index with it.
    m_model->added_block(block(10, 1, QStringLiteral("/s/a ")));
    QCOMPARE(m_model->rowCount(), 2);
}

void TestTransformModel::unknownRemovals()
{
    TestSupport::LogCapture log;
    m_model->added_block(block(1, 1, QStringLiteral("/s/a")));
    QSignalSpy gone(m_model.get(), &transformmodel::removed_id);
    // The view's signal is watched as well as the model's own, so a row taken out without a
    // removed_id would be noticed too.
    QSignalSpy removals(m_model.get(), &QAbstractItemModel::rowsRemoved);
    // Made but never added, so its id is real yet unknown to the model.
    const transforms::transform_ptr stranger = fix(1, QStringLiteral("/s/b "));
    m_model->removed(stranger);
    m_model->removed_block(77);
    QCOMPARE(log.count(QStringLiteral("WARN TRM - Non existant transform : %1 removed")
                           .arg(stranger->id())),
             1);
    QCOMPARE(log.count(QStringLiteral("WARN TRM - Non existant block transform : 77 removed")), 1);
    QCOMPARE(gone.size(), 0);
    QCOMPARE(removals.size(), 0);
    QCOMPARE(m_model->rowCount(), 1);
}

// The transform index emits on its own thread; the rows arrive queued.
void TestTransformModel::feedFromTheIndexThread()
{
    QThread thread;
    thread.start();
    auto index = std::make_shared<transforms::index>();
    // Moved before its signals are used: with Qt's automatic connections the thread that emits,
    // compared with the receiver's, decides whether delivery is queued.
    index->moveToThread(&thread);
    m_model->attach(index);
    QCOMPARE(m_model->transformIndex(), index);
    QList<transforms::transform_ptr> fixes;
    for (int i = 0; i < 20; ++i)
        fixes << fix(1 + i % 4, QStringLiteral("/s/f%1 ").arg(i));
    // The function runs on the index's thread while this one blocks, which keeps the captured
    // locals valid and untouched. It emits the signals directly and files nothing in the index.
    QMetaObject::invokeMethod(
        index.get(),
        [&] {
            for (const transforms::transform_ptr &tr : qAsConst(fixes))
                emit index->added(tr);
            for (int i = 0; i < 20; i += 2)
                emit index->removed(fixes.at(i));
        },
        Qt::BlockingQueuedConnection);
    // The queued calls are handled only once this thread runs its event loop, which the waiting
    // macro does. 20 added less the 10 with even numbers leaves 10.
    QTRY_COMPARE(m_model->rowCount(), 10);
    // The odd numbers remain in the order they were added: row 0 is f1, row 1 is f3, row 9 is f19.
    for (int i = 0; i < 10; ++i)
        QCOMPARE(m_model->index(i, 1).data().toString(), QStringLiteral("/s/f%1 ").arg(2 * i + 1));
    // A QThread must not be destroyed while it runs. The index, declared after the thread, is
    // deleted before it, and by then the thread has ended.
    thread.quit();
    thread.wait();
}

// The sync front object tells the model each block of the block index
// once, with its type when it is 1 to 10 (else 0), and a removal only of a
// block it told.
void TestTransformModel::frontObjectMirrorsBlocks()
{
    MSync::Sync sync(QStringLiteral("https://127.0.0.1:1/fs"),
                     QStringLiteral("https://127.0.0.1:1/fs"),
                     QStringLiteral("127.0.0.1"));
    sync.attachIndexes(m_model.get());
    QCOMPARE(sync.attachedModel(), static_cast<QObject *>(m_model.get()));
    // attachIndexes() also joins the model to the process-wide transform index, so no separate
    // attach() is made here.
    QCOMPARE(m_model->transformIndex(), transforms::index::instance());

    MSync::BlockIndex *blocks = MSync::BlockIndex::instance();
    MSync::Block upload(MSync::BlockedUploadCapacity, QStringLiteral("/home/u/Sync/big.iso"));
    upload.setId(21);
    upload.recordAttempt(1700000123);
    // Type 12 lies outside 1 to 10, so this block has to arrive in the model with action 0.
    MSync::Block strange(12, QStringLiteral("/home/u/Sync/odd"));
    strange.setId(22);
    // The index's signals reach the front object queued (it lives on the
    // sync thread); emitting here delivers them on this thread.
    emit blocks->added(upload);
    emit blocks->added(upload);
    emit blocks->added(strange);
    QTRY_COMPARE(m_model->rowCount(), 2);
    // The wait above ends at the first match, so another round of events gives a late row the
    // chance to show before the count is read again.
    QCoreApplication::processEvents();
    QCOMPARE(m_model->rowCount(), 2);
    // The cast is right because the item was looked up as a block; a fix's row is not a blockitem.
    const auto *capacity = static_cast<const blockitem *>(m_model->itemForId(Item::BlockItem, 21));
    QVERIFY(capacity);
    QCOMPARE(capacity->action, 4);
    // The time of the recorded attempt travels along as the item's value.
    QCOMPARE(capacity->value, qint64(1700000123));
    QCOMPARE(capacity->path, QStringLiteral("/home/u/Sync/big.iso"));
    QCOMPARE(m_model->blockCounts().uploads, 1);
    const auto *odd = static_cast<const blockitem *>(m_model->itemForId(Item::BlockItem, 22));
    QVERIFY(odd);
    QCOMPARE(odd->action, 0);

    // Announced before the removal that causes it; QtTest fails the case if the warning does not
    // come.
    QTest::ignoreMessage(QtWarningMsg, "remove of invalid block id: 99");
    MSync::Block unknown(MSync::BlockedDeleteFile, QStringLiteral("/home/u/Sync/none"));
    unknown.setId(99);
    // Sent ahead of the known block's removal, so when the count reaches 1 the unknown one has
    // been dealt with as well.
    emit blocks->removed(unknown);
    emit blocks->removed(upload);
    QTRY_COMPARE(m_model->rowCount(), 1);
    // Told again after its removal, it is a new report.
    emit blocks->added(upload);
    QTRY_COMPARE(m_model->rowCount(), 2);
}

QTEST_MAIN(TestTransformModel)
#include "tst_transformmodel.moc"
