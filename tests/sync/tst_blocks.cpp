// Blocks as values: the type table, the state counters and their emptiness,
// what a block matches, how it describes itself and how it reads a row.
#include "sqlrow.h"
#include "sync/core/blocks/block.h"

#include <QTest>

using MSync::Block;
using MSync::BlockState;
using SyncTest::row;

// Checks blocks, their counters and the type table on plain values; each test builds its own
// objects, so none depends on another. In the table-driven cases Qt Test runs the _data slot first
// and then its namesake once per row, so column names and types there must agree with the QFETCH
// lines. Type numbers run through all four tables and tie together a type's name, counter,
// matching rule and text. Times are passed in as numbers, which keeps the expected ages exact
// without a clock.
class TestBlocks : public QObject
{
    Q_OBJECT

private slots:
    void typeNames_data();
    void typeNames();
    void stateCounters_data();
    void stateCounters();
    void matches_data();
    void matches();
    void descriptions_data();
    void descriptions();
    void fromRow();
    void copiesShareTheRecord();
    void metatypesTravelQueued();
};

// fromRow() shows that a row carries the type's name and not its number. A name changed in the
// table would therefore make rows holding the old one read as type 0.
void TestBlocks::typeNames_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("name");
    QTest::newRow("0") << 0 << "InvalidBat";
    QTest::newRow("1") << 1 << "BlockedDeleteFile";
    QTest::newRow("2") << 2 << "BlockedDeleteFolder";
    QTest::newRow("3") << 3 << "BlockedUploadFile";
    QTest::newRow("4") << 4 << "BlockedUploadCapacity";
    QTest::newRow("5") << 5 << "BlockedDownload404";
    QTest::newRow("6") << 6 << "BlockedDownload";
    QTest::newRow("7") << 7 << "BlockMissingDRoot";
    QTest::newRow("8") << 8 << "BlockWriteLock";
    QTest::newRow("9") << 9 << "BlockMissingURoot";
    QTest::newRow("10") << 10 << "BlockNoSpaceOnDevice";
}

void TestBlocks::typeNames()
{
    QFETCH(int, type);
    QFETCH(QString, name);
    QCOMPARE(MSync::blockTypeName(type), name);
    // For row 0 the result is the same as for a name that is not in the table, because 0 doubles
    // as the answer for unknown names.
    QCOMPARE(MSync::blockTypeFromName(name), type);
    // Names match exactly: another letter case is no type.
    QCOMPARE(MSync::blockTypeFromName(name.toLower()), 0);
    // The application's texts use the same numbers.
    if (type == 6)
        QCOMPARE(int(blockitem::DownloadUnavailable), type);
}

void TestBlocks::stateCounters_data()
{
    QTest::addColumn<QList<int>>("types");
    QTest::addColumn<QList<int>>("counters"); // in the state's field order
    QTest::addColumn<bool>("empty");
    using L = QList<int>;
    QTest::newRow("nothing") << L{} << L{0, 0, 0, 0, 0, 0, 0, 0} << true;
    // Write locks are counted but do not end emptiness: three of them put 3 in the fifth counter
    // and isEmpty() still returns true.
    QTest::newRow("three write locks") << L{8, 8, 8} << L{0, 0, 0, 0, 3, 0, 0, 0} << true;
    QTest::newRow("one capacity") << L{8, 4} << L{0, 0, 0, 1, 1, 0, 0, 0} << false;
    // Types 5 and 10 both land in failedDownloads, 7 and 9 both in missingRoots, hence the two 2s
    // at the end. Type 0 adds nothing, so eleven types give a sum of ten.
    QTest::newRow("every type") << L{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10} << L{1, 1, 1, 1, 1, 1, 2, 2}
                                << false;
    QTest::newRow("404 and no space share") << L{5, 10} << L{0, 0, 0, 0, 0, 0, 2, 0} << false;
    QTest::newRow("unknown types count nowhere")
        << L{0, 11, -1} << L{0, 0, 0, 0, 0, 0, 0, 0} << true;
}

void TestBlocks::stateCounters()
{
    QFETCH(QList<int>, types);
    QFETCH(QList<int>, counters);
    QFETCH(bool, empty);
    BlockState state;
    for (int type : types)
        MSync::countBlock(state, type);
    // QCOMPARE sees only positions, so this order must stay that of the rows. Folders come first
    // although their type is 2 and that of files is 1.
    const QList<int> got{state.deleteFolders,
                         state.deleteFiles,
                         state.uploads,
                         state.capacity,
                         state.writeLocks,
                         state.downloads,
                         state.failedDownloads,
                         state.missingRoots};
    QCOMPARE(got, counters);
    QCOMPARE(state.isEmpty(), empty);
}

// Type 2 covers its path and what lies below it, while type 1 covers its path alone. Both compare
// letter case exactly.
void TestBlocks::matches_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("blockPath");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("matches");
    QTest::newRow("folder itself") << 2 << "/s/A"
                                   << "/s/A" << true;
    QTest::newRow("inside folder") << 2 << "/s/A"
                                   << "/s/A/b/c.txt" << true;
    // As text, "/s/AB" starts with "/s/A", but the next character is no slash. A bare prefix test
    // would block this sibling too.
    QTest::newRow("name sharing a prefix") << 2 << "/s/A"
                                           << "/s/AB" << false;
    QTest::newRow("folder, other case") << 2 << "/s/A"
                                        << "/s/a/b.txt" << false;
    QTest::newRow("file, other case") << 1 << "/s/A"
                                      << "/s/a" << false;
    QTest::newRow("file itself") << 1 << "/s/A"
                                 << "/s/A" << true;
    QTest::newRow("file, inside") << 1 << "/s/A"
                                  << "/s/A/x" << false;
    QTest::newRow("upload") << 3 << "/s/a.txt"
                            << "/s/a.txt" << true;
    QTest::newRow("capacity") << 4 << "/s/a.txt"
                              << "/s/a.txt" << true;
    QTest::newRow("download 404") << 5 << "/u/a.txt"
                                  << "/u/a.txt" << true;
    QTest::newRow("download") << 6 << "/u/a.txt"
                              << "/u/a.txt" << true;
    // The rows from here on ask for the block's very own path and still expect no match: types 7,
    // 8 and 10 do not hold back a path through matches().
    QTest::newRow("missing root") << 7 << "/s/a.txt"
                                  << "/s/a.txt" << false;
    QTest::newRow("write lock") << 8 << "/s/a.txt"
                                << "/s/a.txt" << false;
    QTest::newRow("no space") << 10 << "/u/a.txt"
                              << "/u/a.txt" << false;
}

void TestBlocks::matches()
{
    QFETCH(int, type);
    QFETCH(QString, blockPath);
    QFETCH(QString, path);
    QFETCH(bool, matches);
    QCOMPARE(Block(type, blockPath).matches(path), matches);
}

// Types 1 and 2 choose their text by the count: 0 gives "Not attempted yet", more gives the count
// and the seconds since the last attempt. The other described types give the count, worded by the
// ongoing flag.
void TestBlocks::descriptions_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("attempts");
    QTest::addColumn<bool>("ongoing");
    QTest::addColumn<QString>("text");
    QTest::newRow("file, new") << 1 << 0 << false << "Delete file /s/a - Not attempted yet";
    QTest::newRow("file, tried") << 1 << 2 << false
                                 << "Delete file /s/a - Attempts:2 LastAttempt:30";
    QTest::newRow("folder, new") << 2 << 0 << false << "Delete folder /s/a - Not attempted yet";
    QTest::newRow("folder, tried")
        << 2 << 1 << false << "Delete folder /s/a - Attempts:1 LastAttempt:30";
    QTest::newRow("upload, new") << 3 << 0 << false << "Upload file /s/a - Attempted 0 times";
    QTest::newRow("upload, ongoing") << 3 << 1 << true << "Upload file /s/a - Attempt 1 ongoing";
    QTest::newRow("capacity") << 4 << 0 << false
                              << "Capacity missing file /s/a - Attempted 0 times";
    // The flag alone selects the ongoing wording. No attempt is recorded for this row, so the text
    // speaks of attempt 0.
    QTest::newRow("404") << 5 << 0 << true << "Download 404 file /s/a - Attempt 0 ongoing";
    QTest::newRow("download") << 6 << 3 << false << "Download file /s/a - Attempted 3 times";
    QTest::newRow("d root") << 7 << 0 << false
                            << "Download root missing file /s/a - Attempted 0 times";
    // Type 8 has no text of its own and gets the same answer as 11, which is no type. The path
    // does not appear in it.
    QTest::newRow("write lock") << 8 << 0 << false << "NO BLOCK?";
    QTest::newRow("u root") << 9 << 0 << false
                            << "Upload root missing file /s/a - Attempted 0 times";
    QTest::newRow("no space") << 10 << 0 << false << "Download space fail /s/a - Attempted 0 times";
    QTest::newRow("11") << 11 << 0 << false << "NO BLOCK?";
}

void TestBlocks::descriptions()
{
    QFETCH(int, type);
    QFETCH(int, attempts);
    QFETCH(bool, ongoing);
    QFETCH(QString, text);
    Block block(type, "/s/a");
    // Before the first attempt there is no age to give; -1 keeps that apart from an attempt made
    // in this very second, whose age is 0.
    QCOMPARE(block.secondsSinceLastAttempt(2000), qint64(-1));
    // Each attempt is recorded at second 1970, so the count grows while the age stays 2000 - 1970
    // = 30.
    for (int i = 0; i < attempts; ++i)
        block.recordAttempt(1970);
    block.setOngoing(ongoing);
    QCOMPARE(block.toString(2000), text);
    if (attempts > 0)
        QCOMPARE(block.secondsSinceLastAttempt(2000), qint64(30));
    // A path with placeholders of its own stays as it is.
    Block odd(type, "/s/%2%1");
    for (int i = 0; i < attempts; ++i)
        odd.recordAttempt(1970);
    odd.setOngoing(ongoing);
    // replace() edits in place, so it works on a copy of the fetched text. Chained single-argument
    // QString::arg() calls would fail here: once the path is inserted, its own %2 and %1 would
    // take up later values.
    QCOMPARE(odd.toString(2000), QString(text).replace("/s/a", "/s/%2%1"));
}

void TestBlocks::fromRow()
{
    // The type comes in as a name and goes out as 8. The null mwc_odata yields an empty snapshot.
    const Block stored = Block::fromRecord(row({{"mwc_id", qint64(12)},
                                                {"mwc_type", "BlockWriteLock"},
                                                {"mwc_path", "/s/a.txt"},
                                                {"mwc_attempts", 4},
                                                {"mwc_lastattempt", qint64(1700000000)},
                                                {"mwc_odata", QVariant()}}));
    QVERIFY(stored.isValid());
    QCOMPARE(stored.id(), qint64(12));
    QCOMPARE(stored.type(), 8);
    QCOMPARE(stored.path(), QString("/s/a.txt"));
    QCOMPARE(stored.attempts(), 4);
    QCOMPARE(stored.lastAttempt(), qint64(1700000000));
    QVERIFY(!stored.isOngoing());
    QVERIFY(!stored.file());
    QVERIFY(stored.snapshot().isEmpty());

    // A name in another letter case is no type: not valid, type 0.
    const Block unknown = Block::fromRecord(row({{"mwc_type", "blockeddownload"}}));
    QVERIFY(!unknown.isValid());
    QCOMPARE(unknown.type(), 0);
    // The row has no mwc_id, and a missing id reads as -1.
    QCOMPARE(unknown.id(), qint64(-1));
    // A copy counts as valid and keeps everything else.
    const Block copy = unknown;
    // Once a block has been copied, isValid() no longer tells whether its type was known; type 0
    // is the sign that remains.
    QVERIFY(copy.isValid());
    QCOMPARE(copy.type(), 0);
}

void TestBlocks::copiesShareTheRecord()
{
    auto file = std::make_shared<SyncManagerMessage::SyncFile>();
    file->revision = 3;
    Block block(6, "/u/a.txt", file);
    const Block copy = block;
    QCOMPARE(copy.file().get(), file.get());
    QVERIFY(copy == block);
    // Paths that differ only in letter case make different blocks, as do different types on one
    // path. Both temporaries also lack the file record.
    QVERIFY(!(Block(6, "/u/A.txt") == block));
    QVERIFY(!(Block(5, "/u/a.txt") == block));
    block.setFile(nullptr);
    // After the copy the record had three owners: file, block and copy. Clearing block's pointer
    // leaves two, so setFile() on one block does not reach its copies.
    QCOMPARE(file.use_count(), 2); // the test's and the copy's
}

void TestBlocks::metatypesTravelQueued()
{
    MSync::registerBlockMetaTypes();
    // The lookup goes by name, as a queued connection does for its arguments. It comes before
    // fromValue(), which can register a declared type by itself and would hide a missing
    // registration.
    QVERIFY(QMetaType::type("MSync::Block") != QMetaType::UnknownType);
    QVERIFY(QMetaType::type("std::shared_ptr<MSync::BlockState>") != QMetaType::UnknownType);
    const QVariant value = QVariant::fromValue(Block(3, "/s/a"));
    QCOMPARE(value.value<Block>().path(), QString("/s/a"));
}

QTEST_GUILESS_MAIN(TestBlocks)

#include "tst_blocks.moc"
