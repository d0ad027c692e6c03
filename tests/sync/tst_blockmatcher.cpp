// The block matcher: what local and remote changes do to the block index,
// its rows (read with the sqlite3 program) and its retry clocks, and a
// database that refuses to delete rows.
#include "blockfixture.h"
#include "support/logcapture.h"
#include "support/sqliteprogram.h"
#include "sync/core/blocks/blockmatcher.h"

#include <QSignalSpy>
#include <QTest>

using MSync::Block;
using MSync::BlockIndex;

namespace {

// Blocks as the tables write them: "<type> <path>", "/S" standing for the
// sync folder, which is both the local and the remote root here, so that
// upload and download blocks can share paths.
using BlockList = QStringList;

// The blocks every case starts from.
const BlockList kLocalSeed{"3 /S/a/x.txt", "3 /S/ab/x.txt", "3 /S/a/S/a/x.txt", "6 /S/a/y.txt"};
// The remote counterpart of kLocalSeed. "/S/ab/y.txt" begins with the letters of "/S/a" without
// lying in that folder, so it must survive whatever is done to "/S/a"; "3 /S/a/x.txt" is an upload
// block, which a remote change must leave alone.
const BlockList kRemoteSeed{"6 /S/a/y.txt", "5 /S/a/b/z.txt", "10 /S/ab/y.txt", "3 /S/a/x.txt"};

} // namespace

// Table-driven: each row seeds the index, makes one change through the matcher and compares the
// index and the database rows with one expected list. The refused deletes are the exception, since
// there the two must differ.
class TestBlockMatcher : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void local_data();
    void local();
    void remote_data();
    void remote();
    void refusedDeletes_data();
    void refusedDeletes();

private:
    QString real(const QString &path) const;
    QString written(const QString &path) const;
    void seed(const BlockList &blocks);
    BlockList indexed() const;
    BlockList stored() const;
    // The log text of a block of the tables.
    QString text(const QString &block) const;
    static void addColumns();
    // One row of the local or remote table.
    void matchCase(bool remote);
    // Runs the case's first match and, on 1, its move.
    void run(bool remote, int kind, const QString &path, const QString &to, int expected);
    // One clash line ("Already L exists" or "Already R exists") naming the
    // dropped block, at its new path, and the one in place; or none.
    void checkClash(const TestSupport::LogCapture &log, const char *line, const BlockList &clash);

    SyncTest::BlockFixture m_fixture;
};

// Runs before every row of every table, so a row starts from an emptied sync folder and a newly
// opened fixture and owes nothing to the row before it.
void TestBlockMatcher::init()
{
    const QString root = QDir::homePath() + "/S";
    QVERIFY(QDir(root).removeRecursively());
    // Set before the fixture opens. With one folder as both roots, real() and written() can serve
    // upload and download blocks alike.
    m_fixture.remoteRoot = root;
    QVERIFY(m_fixture.open(root));
}

void TestBlockMatcher::cleanup()
{
    m_fixture.close();
}

// Turns a table path into a real one. With the root /home/u/S, "/S/a/S/a/x.txt" becomes
// "/home/u/S/a/home/u/S/a/x.txt". A path without "/S/", such as "/Elsewhere/a" or an empty one,
// comes back unchanged.
QString TestBlockMatcher::real(const QString &path) const
{
    // Every "/S/" stands for the sync folder: "/S/a/S/a/x.txt" holds the
    // real path of "/S/a" twice.
    QString out = path;
    out.replace("/S/", m_fixture.root + '/');
    // A bare "/S" has no closing slash, so the replacement above misses it.
    return out == "/S" ? m_fixture.root : out;
}

// The inverse of real(), applied to what the index and the rows hold, so that failures print in
// the notation of the tables. A path outside the sync folder stays as it is and shows up as a
// mismatch.
QString TestBlockMatcher::written(const QString &path) const
{
    QString out = path;
    return out.replace(m_fixture.root + '/', "/S/");
}

// Adds the blocks in list order through the index's own add(), so that index and rows are filled
// the way they are in use. The text up to the first space is the type number; the rest, further
// spaces included, is the path.
void TestBlockMatcher::seed(const BlockList &blocks)
{
    for (const QString &text : blocks) {
        const int type = text.section(' ', 0, 0).toInt();
        const QString path = real(text.section(' ', 1));
        std::shared_ptr<SyncManagerMessage::SyncFile> file;
        // The other types get no record; matchCase() passes over blocks without one when it checks
        // that records follow their blocks.
        if (type == MSync::BlockedDownload || type == MSync::BlockedDownload404) {
            // What a failed download leaves: the record of the file.
            file = std::make_shared<SyncManagerMessage::SyncFile>();
            file->remotepath = path;
            file->localpath = path;
        }
        BlockIndex::add(Block(type, path, file));
    }
}

// The sort makes the comparison independent of the order the index keeps. It sorts as text, so "10
// /S/ab/y.txt" comes before "3 /S/a/x.txt"; an expected list has to be sorted the same way.
BlockList TestBlockMatcher::indexed() const
{
    BlockList list;
    for (const Block &block : m_fixture.index()->blocks())
        list.append(QString("%1 %2").arg(block.type()).arg(written(block.path())));
    list.sort();
    return list;
}

// Reads the rows from another process, so it sees what has reached the database file and not what
// the index remembers. Each output line is "type|path".
BlockList TestBlockMatcher::stored() const
{
    const QString out = TestSupport::sqlite3(m_fixture.databasePath,
                                             "SELECT mwc_type, mwc_path FROM mwt_blockingevents;");
    BlockList list;
    for (const QString &row : out.split('\n', Qt::SkipEmptyParts)) {
        // The type column holds a name, which is mapped back to the number the tables use. Taking
        // the path from the first '|' onwards keeps any further '|' in it.
        const int type = MSync::blockTypeFromName(row.section('|', 0, 0));
        list.append(QString("%1 %2").arg(type).arg(written(row.section('|', 1))));
    }
    list.sort();
    return list;
}

QString TestBlockMatcher::text(const QString &block) const
{
    return Block(block.section(' ', 0, 0).toInt(), real(block.section(' ', 1))).toString();
}

// A failing comparison in here returns from this helper alone; the calling test runs on, though it
// is already marked as failed.
void TestBlockMatcher::checkClash(const TestSupport::LogCapture &log,
                                  const char *line,
                                  const BlockList &clash)
{
    const QString prefix = QString("WARN BlockMatcher - %1 ").arg(line);
    // An empty list expects 0 lines and a pair expects 2 / 2 = 1, so an unexpected clash fails as
    // surely as a missing one.
    QCOMPARE(log.count(prefix), clash.size() / 2);
    if (!clash.isEmpty())
        QCOMPARE(log.count(prefix + text(clash[0]) + " >> " + text(clash[1])), 1);
}

// Follows the matcher's two-step use: the first call tells whether blocks are concerned, and the
// answer 1 asks for a second call with the new path, which must answer 2. After 0 or 2 there is no
// second step and the new path goes unused.
void TestBlockMatcher::run(bool remote,
                           int kind,
                           const QString &path,
                           const QString &to,
                           int expected)
{
    const int first = remote ? BlockMatcher::matchRemote(kind, real(path))
                             : BlockMatcher::matchDeleteLocal(kind, real(path));
    QCOMPARE(first, expected);
    if (first == 1) {
        const int second = remote ? BlockMatcher::matchMoveRemote(kind, real(path), real(to))
                                  : BlockMatcher::matchMoveLocal(kind, real(path), real(to));
        QCOMPARE(second, 2);
    }
}

// Shared by both tables, because matchCase() fetches these columns whichever side it runs. A new
// row must stream its values in exactly this order and with these types.
void TestBlockMatcher::addColumns()
{
    // The blocks added to the seed, the change (kind, path, new path), the
    // first match's answer, the blocks then in the index and in the rows,
    // and the two blocks of a clash line.
    QTest::addColumn<BlockList>("extra");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("to");
    QTest::addColumn<int>("result");
    QTest::addColumn<BlockList>("after");
    QTest::addColumn<BlockList>("clash");
}

// Seeds, lets the clock run, makes the change, then checks index, rows and log. What follows
// differs by side: a local move must restart the upload clock, a remote change must take the
// download records along.
void TestBlockMatcher::matchCase(bool remote)
{
    QFETCH(BlockList, extra);
    QFETCH(int, kind);
    QFETCH(QString, path);
    QFETCH(QString, to);
    QFETCH(int, result);
    QFETCH(BlockList, after);
    QFETCH(BlockList, clash);
    // Lets the tables list the blocks in any order; indexed() and stored() sort theirs too.
    after.sort();

    seed((remote ? kRemoteSeed : kLocalSeed) + extra);
    // Time for a retry: a move restarts the retry clock of its kind.
    m_fixture.now += BlockIndex::RetryNowMinMs + 1;
    TestSupport::LogCapture log;
    run(remote, kind, path, to, result);
    QCOMPARE(indexed(), after);
    // The same list as for the index: a change that reached memory but not the database would come
    // back at the next start.
    QCOMPARE(stored(), after);
    checkClash(log, remote ? "Already R exists" : "Already L exists", clash);
    if (!remote) {
        // Without a move there is neither a "Modifying" line nor a restarted clock to check.
        if (result != 1)
            return;
        QCOMPARE(log.count(QString("TRACE BlockMatcher - Modifying local block %1 >> %2")
                               .arg(real(path), real(to))),
                 1);
        // The clock was moved past RetryNowMinMs before the match, so this call would send the
        // uploads had the move not restarted the wait.
        BlockIndex::retryUploadsNow();
        QCOMPARE(m_fixture.factory->uploads, QList<QStringList>());
        return;
    }
    // A download's record follows its block: the retry fetches the file
    // where it is now, into the place that matches.
    for (const Block &block : m_fixture.index()->blocks()) {
        if (!block.file())
            continue;
        QCOMPARE(block.file()->remotepath, block.path());
        QCOMPARE(block.file()->localpath, block.path());
    }
    // A move out of the sync folder drops its blocks instead of renaming them, so the restart is
    // not checked for it.
    if (result == 1 && !to.startsWith("/Elsewhere")) {
        // The download clock restarted: no batch on this tick.
        m_fixture.index()->tick();
        QCOMPARE(m_fixture.factory->downloads, QList<QStringList>());
    }
}

// Kinds as used here: 0 delete, 1 save, 2 folder move, 3 file move, 4 folder change. The answer 0
// belongs to the save of a path that has an upload block itself, 1 to a move that concerns blocks,
// and 2 to the rest.
void TestBlockMatcher::local_data()
{
    addColumns();
    const BlockList seed = kLocalSeed;
    QTest::newRow("folder change (4)") << BlockList() << 4 << "/S/a"
                                       << "" << 2 << seed << BlockList();
    QTest::newRow("save of a blocked upload (1)") << BlockList() << 1 << "/S/a/x.txt"
                                                  << "" << 0 << seed << BlockList();
    QTest::newRow("save of a file without block (1)") << BlockList() << 1 << "/S/a/z.txt"
                                                      << "" << 2 << seed << BlockList();
    // "/S/a/y.txt" has a block, but a download's, so the save is answered as if there were none.
    QTest::newRow("save where only a download is blocked (1)") << BlockList() << 1 << "/S/a/y.txt"
                                                               << "" << 2 << seed << BlockList();
    // The added block sits on the folder's own path and must go with those below it. "/S/ab/x.txt"
    // stays, as a comparison of bare prefixes would not let it, and so does the download block
    // inside the folder.
    QTest::newRow("delete of a folder (0)")
        << BlockList{"3 /S/a"} << 0 << "/S/a"
        << "" << 2 << BlockList{"3 /S/ab/x.txt", "6 /S/a/y.txt"} << BlockList();
    QTest::newRow("delete of a capacity block (0)") << BlockList{"4 /S/c.bin"} << 0 << "/S/c.bin"
                                                    << "" << 2 << seed << BlockList();
    // Only the leading "/S/a" is exchanged: "/S/a/S/a/x.txt" becomes "/S/b/S/a/x.txt", its second
    // "/S/a" untouched.
    QTest::newRow("folder move (2)")
        << BlockList() << 2 << "/S/a"
        << "/S/b" << 1
        << BlockList{"3 /S/ab/x.txt", "3 /S/b/S/a/x.txt", "3 /S/b/x.txt", "6 /S/a/y.txt"}
        << BlockList();
    QTest::newRow("move of a folder without blocks (2)") << BlockList() << 2 << "/S/c"
                                                         << "/S/d" << 2 << seed << BlockList();
    QTest::newRow("file move (3)")
        << BlockList() << 3 << "/S/a/x.txt"
        << "/S/a/z.txt" << 1
        << BlockList{"3 /S/a/S/a/x.txt", "3 /S/a/z.txt", "3 /S/ab/x.txt", "6 /S/a/y.txt"}
        << BlockList();
    // Two upload blocks meet on one path and one remains. Both print alike in the clash line,
    // since the moved block is named at its new path.
    QTest::newRow("file move onto a blocked upload (3)")
        << BlockList() << 3 << "/S/a/x.txt"
        << "/S/ab/x.txt" << 1 << BlockList{"3 /S/a/S/a/x.txt", "3 /S/ab/x.txt", "6 /S/a/y.txt"}
        << BlockList{"3 /S/ab/x.txt", "3 /S/ab/x.txt"};
    // The block already in place wins with its type 4. The clash concerns that path alone; the
    // folder's other block still moves.
    QTest::newRow("folder move onto a capacity block (2)")
        << BlockList{"4 /S/b/x.txt"} << 2 << "/S/a"
        << "/S/b" << 1
        << BlockList{"3 /S/ab/x.txt", "3 /S/b/S/a/x.txt", "4 /S/b/x.txt", "6 /S/a/y.txt"}
        << BlockList{"3 /S/b/x.txt", "4 /S/b/x.txt"};
}

void TestBlockMatcher::local()
{
    matchCase(false);
}

// Kinds as used here: 0 folder delete, 4 file download, 5 folder move, 6 file move. The upload
// block "3 /S/a/x.txt" is expected back in each row, whatever happens to its path.
void TestBlockMatcher::remote_data()
{
    addColumns();
    const BlockList seed = kRemoteSeed;
    QTest::newRow("folder delete (0)")
        << BlockList{"6 /S/a"} << 0 << "/S/a"
        << "" << 2 << BlockList{"10 /S/ab/y.txt", "3 /S/a/x.txt"} << BlockList();
    // A download that found no folder waits under its local path.
    QTest::newRow("folder delete, downloads waiting for their folder (0)")
        << BlockList{"7 /S/a/c.txt", "7 /S/ab/c.txt"} << 0 << "/S/a"
        << "" << 2 << BlockList{"10 /S/ab/y.txt", "3 /S/a/x.txt", "7 /S/ab/c.txt"} << BlockList();
    QTest::newRow("file download (4)")
        << BlockList() << 4 << "/S/a/y.txt"
        << "" << 2 << BlockList{"10 /S/ab/y.txt", "3 /S/a/x.txt", "5 /S/a/b/z.txt"} << BlockList();
    // A download concerns the exact path, so the blocks below "/S/a" stay.
    QTest::newRow("download of a folder's path (4)") << BlockList() << 4 << "/S/a"
                                                     << "" << 2 << seed << BlockList();
    QTest::newRow("folder move (5)")
        << BlockList() << 5 << "/S/a"
        << "/S/c/d" << 1
        << BlockList{"10 /S/ab/y.txt", "3 /S/a/x.txt", "5 /S/c/d/b/z.txt", "6 /S/c/d/y.txt"}
        << BlockList();
    QTest::newRow("folder move, first name repeated (5)")
        << BlockList{"6 /S/a/S/a/w.txt"} << 5 << "/S/a"
        << "/S/b" << 1
        << BlockList{"10 /S/ab/y.txt",
                     "3 /S/a/x.txt",
                     "5 /S/b/b/z.txt",
                     "6 /S/b/S/a/w.txt",
                     "6 /S/b/y.txt"}
        << BlockList();
    // A folder move looks for blocks below the path; the one on "/S/a/y.txt" itself does not
    // count, and the answer is 2 instead of 1.
    QTest::newRow("move of a folder without downloads below (5)")
        << BlockList() << 5 << "/S/a/y.txt"
        << "/S/q" << 2 << seed << BlockList();
    QTest::newRow("file move (6)")
        << BlockList() << 6 << "/S/a/y.txt"
        << "/S/a/w.txt" << 1
        << BlockList{"10 /S/ab/y.txt", "3 /S/a/x.txt", "5 /S/a/b/z.txt", "6 /S/a/w.txt"}
        << BlockList();
    // The type 10 block in place stays and the moved type 6 block is dropped, whichever of the two
    // is newer.
    QTest::newRow("file move onto a blocked download (6)")
        << BlockList() << 6 << "/S/a/y.txt"
        << "/S/ab/y.txt" << 1 << BlockList{"10 /S/ab/y.txt", "3 /S/a/x.txt", "5 /S/a/b/z.txt"}
        << BlockList{"6 /S/ab/y.txt", "10 /S/ab/y.txt"};
    // The first answer is still 1, but the new path lies outside the sync folder, so the move
    // removes the blocks, and without a clash line.
    QTest::newRow("folder move out of the sync folder (5)")
        << BlockList() << 5 << "/S/a"
        << "/Elsewhere/a" << 1 << BlockList{"10 /S/ab/y.txt", "3 /S/a/x.txt"} << BlockList();
    QTest::newRow("move of a file without block (6)") << BlockList() << 6 << "/S/a/x.txt"
                                                      << "/S/a/v.txt" << 2 << seed << BlockList();
    // The path has a download block and a new path is given, so an answer of 2 with the seed
    // unchanged shows that the kind itself is ignored.
    for (const int kind : {1, 2, 7})
        QTest::addRow("other change (%d)", kind) << BlockList() << kind << "/S/a/y.txt"
                                                 << "/S/a/w.txt" << 2 << seed << BlockList();
}

void TestBlockMatcher::remote()
{
    matchCase(true);
}

// The last column is the start of the expected error line; it names the operation, so each path
// through the matcher is told apart in the log.
void TestBlockMatcher::refusedDeletes_data()
{
    QTest::addColumn<bool>("remote");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("gone");
    QTest::addColumn<QString>("line");
    QTest::newRow("local delete") << false << 0 << "/S/a"
                                  << "3 /S/a/x.txt"
                                  << "ERROR BlockMatcher - DeleteLocalPath Failed to remove block "
                                     "from database ";
    QTest::newRow("remote folder delete")
        << true << 0 << "/S/a"
        << "6 /S/a/y.txt"
        << "ERROR BlockMatcher - DeleteRemoteDir Failed to remove block from database ";
    QTest::newRow("remote file download")
        << true << 4 << "/S/a/y.txt"
        << "6 /S/a/y.txt"
        << "ERROR BlockMatcher - DownloadRemoteFile Failed to remove block from database ";
}

// Makes the database refuse the delete and checks that the matcher still answers 2, reports the
// removal and logs the failure once.
void TestBlockMatcher::refusedDeletes()
{
    QFETCH(bool, remote);
    QFETCH(int, kind);
    QFETCH(QString, path);
    QFETCH(QString, gone);
    QFETCH(QString, line);

    const BlockList seed{"3 /S/a/x.txt", "6 /S/a/y.txt"};
    // The local list hides the member function of the same name, hence the explicit this.
    this->seed(seed);
    // The abort fails the index's DELETE statement and leaves the row as it was. Empty output
    // means that the trigger was created without complaint.
    QCOMPARE(TestSupport::sqlite3(m_fixture.databasePath,
                                  "CREATE TRIGGER refuse BEFORE DELETE ON mwt_blockingevents "
                                  "BEGIN SELECT RAISE(ABORT, 'refused'); END;"),
             QString());
    // Attached after the seeding, so the one signal counted below is the match's.
    QSignalSpy removed(m_fixture.index(), &BlockIndex::removed);
    TestSupport::LogCapture log;
    run(remote, kind, path, QString(), 2);

    // The index forgets the block all the same; its row stays until the next
    // start reads the rows again.
    BlockList left = seed;
    left.removeOne(gone);
    left.sort();
    QCOMPARE(indexed(), left);
    QCOMPARE(stored(), seed);
    QCOMPARE(removed.count(), 1);
    QCOMPARE(log.count(line), 1);
    // Together with the count before it: there is one error line, and it names the block that
    // went.
    QCOMPARE(log.count(line + text(gone)), 1);
}

// Runs the tests on a QCoreApplication, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestBlockMatcher)
#include "tst_blockmatcher.moc"
