// Where the Browse tree keeps its nodes: the set of a node's child keys
// (open addressing over the children themselves, against a plain set), the
// blocks the nodes live in, and a folder of many rows made and deleted.
#include "download/browse/childkeys.h"
#include "download/browse/mwfile.h"
#include "download/browse/nodeblocks.h"
#include "download/browse/treeitem.h"

#include <QRandomGenerator>
#include <QSet>
#include <QTest>

#include <algorithm>
#include <iterator>
#include <memory>
#include <vector>

namespace {

struct Child
{
    QString key;
};

struct KeyOf
{
    QString operator()(const Child *child) const { return child->key; }
};

using Keys = ChildKeys<Child, KeyOf>;

} // namespace

class TestBrowseNodes : public QObject
{
    Q_OBJECT

private slots:
    void keysFollowAPlainSet_data();
    void keysFollowAPlainSet();
    void renamedChildIsTakenOut();
    void blocksHandOutAndTakeBack();
    void manyRowsComeAndGo();
};

void TestBrowseNodes::keysFollowAPlainSet_data()
{
    QTest::addColumn<int>("distinct");
    QTest::addColumn<int>("steps");
    // Few keys make long runs of slots and many removals inside them.
    QTest::newRow("few keys, dense") << 12 << 4000;
    QTest::newRow("many keys, growing") << 3000 << 20000;
}

void TestBrowseNodes::keysFollowAPlainSet()
{
    QFETCH(int, distinct);
    QFETCH(int, steps);
    std::vector<std::unique_ptr<Child>> children;
    for (int i = 0; i < distinct; ++i)
        children.push_back(std::make_unique<Child>(Child{QStringLiteral("file-%1").arg(i)}));
    Keys keys{KeyOf()};
    QSet<QString> expected;
    QRandomGenerator random(122);
    for (int step = 0; step < steps; ++step) {
        const Child *child = children[random.bounded(distinct)].get();
        if (random.bounded(3) == 0) {
            keys.remove(child, child->key);
            expected.remove(child->key);
        } else {
            QCOMPARE(keys.insert(child, child->key), !expected.contains(child->key));
            expected.insert(child->key);
        }
        QCOMPARE(keys.size(), expected.size());
        if (step % 97 == 0) {
            for (const auto &each : children)
                QVERIFY2(keys.contains(each->key) == expected.contains(each->key),
                         qPrintable(each->key));
        }
    }
    for (const auto &each : children)
        QCOMPARE(keys.contains(each->key), expected.contains(each->key));
    keys.clear();
    QCOMPARE(keys.size(), 0);
    QVERIFY(!keys.contains(children.front()->key));
}

void TestBrowseNodes::renamedChildIsTakenOut()
{
    // A special root is renamed when the language changes: taken out under
    // its new name, nothing of it stays, and its old name is free again.
    Child archive{QStringLiteral("Archive")};
    Child trash{QStringLiteral("Trash")};
    Keys keys{KeyOf()};
    QVERIFY(keys.insert(&archive, archive.key));
    QVERIFY(keys.insert(&trash, trash.key));
    archive.key = QStringLiteral("Archiv");
    QVERIFY(keys.contains(QStringLiteral("Trash")));
    keys.remove(&archive, archive.key);
    QCOMPARE(keys.size(), 1);
    QVERIFY(keys.contains(QStringLiteral("Trash")));
    Child again{QStringLiteral("Archive")};
    QVERIFY(keys.insert(&again, again.key));
    QCOMPARE(keys.size(), 2);
}

void TestBrowseNodes::blocksHandOutAndTakeBack()
{
    // Nodes over several blocks, every other one freed and made again into
    // the freed slots, then all freed: no slot is handed out twice, each
    // keeps what was written to it (under the address sanitizer a freed
    // slot that is touched stops the test), and the blocks are given back
    // but for one.
    struct Node
    {
        quint64 words[17];
    };
    NodeBlocks blocks(sizeof(Node));
    const int count = int(blocks.nodesPerBlock()) * 3 + 5;
    std::vector<Node *> nodes;
    const auto make = [&](int i) {
        auto *node = static_cast<Node *>(blocks.allocate());
        std::fill(std::begin(node->words), std::end(node->words), quint64(i));
        return node;
    };
    blocks.expect(count);
    for (int i = 0; i < count; ++i)
        nodes.push_back(make(i));
    blocks.expect(0);
    QCOMPARE(blocks.blockCount(), 4);
    for (int i = 0; i < count; i += 2)
        blocks.release(nodes[size_t(i)]);
    QCOMPARE(blocks.blockCount(), 4);
    for (int i = 0; i < count; i += 2)
        nodes[size_t(i)] = make(i);
    QCOMPARE(blocks.blockCount(), 4);
    QSet<const Node *> seen;
    for (int i = 0; i < count; ++i) {
        const Node *node = nodes[size_t(i)];
        QVERIFY(!seen.contains(node));
        seen.insert(node);
        QVERIFY(reinterpret_cast<quintptr>(node) % 16 == 0);
        for (quint64 word : node->words)
            QCOMPARE(word, quint64(i));
    }
    for (Node *node : nodes)
        blocks.release(node);
    QCOMPARE(blocks.blockCount(), 1);
    // The block kept serves again.
    blocks.release(make(1));
    QCOMPARE(blocks.blockCount(), 1);
}

void TestBrowseNodes::manyRowsComeAndGo()
{
    // A folder of many rows, every other one taken out and deleted, made
    // again, then all deleted with the folder: every row keeps its own
    // values and its key.
    const int rows = 40000;
    for (int round = 0; round < 2; ++round) {
        auto folder = std::make_unique<treeItem>(QStringLiteral("Documents"), nullptr);
        const auto fileRow = [](int i, treeItem *parent) {
            MWFile file;
            file.name = QStringLiteral("report-%1.doc").arg(i);
            file.currentRevision.number = i + 1;
            file.currentRevision.md5 = QString::number(i);
            file.currentRevision.state = QStringLiteral("COMPLETED");
            return new treeItem(&file, parent);
        };
        folder->reserveChildren(rows);
        treeItem::expectNodes(rows);
        for (int i = 0; i < rows; ++i)
            QVERIFY(folder->appendFile(fileRow(i, folder.get())));
        treeItem::expectNodes(0);
        for (int i = rows - 2; i >= 0; i -= 2)
            delete folder->takeChild(i);
        QCOMPARE(folder->childCount(), rows / 2);
        for (int i = 0; i < rows; i += 2)
            QVERIFY(folder->appendFile(fileRow(i, folder.get())));
        QCOMPARE(folder->childCount(), rows);
        QSet<const treeItem *> seen;
        for (int row = 0; row < folder->childCount(); ++row) {
            const treeItem *child = folder->child(row);
            QVERIFY(!seen.contains(child));
            seen.insert(child);
            const int i = row < rows / 2 ? 2 * row + 1 : 2 * (row - rows / 2);
            QCOMPARE(child->name(), QStringLiteral("report-%1.doc").arg(i));
            QCOMPARE(child->md5(), QString::number(i));
            QCOMPARE(child->parentItem(), folder.get());
            QVERIFY(folder->hasChildKey(child->name()));
        }
        QVERIFY(!folder->appendFile(fileRow(7, folder.get())));
    }
}

QTEST_GUILESS_MAIN(TestBrowseNodes)
#include "tst_browsenodes.moc"
