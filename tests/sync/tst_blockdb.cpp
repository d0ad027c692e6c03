// The sync database's statements on blocked operations, interrupted
// uploads and shared folders, on their edge cases.
#include "support/logcapture.h"
#include "sync/core/blocks/block.h"
#include "sync/core/records/filestate.h"
#include "sync/core/store/msyncdatabase.h"
#include "sync/core/syncsetup.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QTest>

using MSync::Block;
using MSync::SharedFolder;

// Each test gets its own database file, made by init and dropped by cleanup, so no row passes from
// one test to the next. A test calls the database's methods and then checks three things where
// they matter: the returned bool, the raw rows read by rows(), and the lines logged meanwhile.
class TestBlockDb : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void blockRows();
    void blockWithoutRow_data();
    void blockWithoutRow();
    void unreadableTable();
    void clearUploadingFiles();
    void sharesKeepTheirMembers();
    void shareInsertOnAStoredId_data();
    void shareInsertOnAStoredId();
    void shareDeleteTriesThreeKeys_data();
    void shareDeleteTriesThreeKeys();
    void sharesWithEqualPathsGiveTheEarlier();
    void shareUpdateWithoutRow();

private:
    // Rows of one statement, columns joined with "|".
    QStringList rows(const QString &statement) const;
    // Mind the order: remote comes before local here, while the SharedFolder constructor takes the
    // local path first. The owner is fixed as "owner".
    SharedFolder share(const QString &id,
                       const QString &remote,
                       const QString &local = "/s/Shared",
                       const QStringList &members = {"a", "b"}) const
    {
        return SharedFolder(id, local, remote, "owner", members);
    }

    // Declared before m_db, so that destruction in reverse order closes the database before its
    // directory is removed.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<MDao::MSyncDatabase> m_db;
};

// The database file and the sync folder's path "S" both lie in the temporary directory. A failed
// check here makes Qt Test skip the test function, but cleanup still runs.
void TestBlockDb::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    const QString path = m_dir->filePath("dlsq.db");
    auto state = std::make_shared<MSync::syncdata>("/u/Mivra/Sync",
                                                   m_dir->filePath("S"),
                                                   "u",
                                                   m_dir->path(),
                                                   path);
    m_db = std::make_unique<MDao::MSyncDatabase>(path, state);
    QVERIFY(m_db->load());
}

void TestBlockDb::cleanup()
{
    // Null when init failed before it made the database.
    if (m_db)
        m_db->unload();
    // Released before the directory that holds its file.
    m_db.reset();
    m_dir.reset();
}

// Queries the tables directly over the database object's own connection, so a fault in its reading
// methods cannot hide one in its writing methods. A statement that fails comes back as a row with
// its text, which cannot be mistaken for an empty table.
QStringList TestBlockDb::rows(const QString &statement) const
{
    QSqlQuery query(QSqlDatabase::database(m_db->connectionName()));
    QStringList result;
    if (!query.exec(statement))
        return {"failed: " + statement};
    while (query.next()) {
        QStringList columns;
        // SQL NULL is spelled out, as it would otherwise look the same as an empty text. The
        // upload block without a snapshot in blockRows depends on this.
        for (int i = 0; i < query.record().count(); ++i)
            columns.append(query.value(i).isNull() ? "NULL" : query.value(i).toString());
        result.append(columns.join('|'));
    }
    return result;
}

void TestBlockDb::blockRows()
{
    TestSupport::LogCapture log;
    Block folder(MSync::BlockedDeleteFolder, "/s/A");
    folder.recordAttempt(1700000000);
    folder.setSnapshot("{\"kind\":\"folder\",\"names\":[\"x\"]}");
    QVERIFY(m_db->insertBlock(folder));
    QVERIFY(folder.id() > 0);
    Block upload(MSync::BlockedUploadFile, "/s/A");
    // The same path with another type is accepted: only type and path together have to be unique.
    QVERIFY(m_db->insertBlock(upload));
    QVERIFY(upload.id() > folder.id());

    // The same type and path again fails on the unique index, silently, and
    // the block keeps its id.
    Block again(MSync::BlockedDeleteFolder, "/s/A");
    QVERIFY(!m_db->insertBlock(again));
    // A block without a row has the id -1, and a failed insert must not change that.
    QCOMPARE(again.id(), qint64(-1));
    QCOMPARE(log.matching("MSDB").size(), 0);

    QCOMPARE(rows("SELECT mwc_type, mwc_path, mwc_attempts, mwc_lastattempt, mwc_odata FROM "
                  "mwt_blockingevents ORDER BY mwc_id"),
             QStringList(
                 {"BlockedDeleteFolder|/s/A|1|1700000000|{\"kind\":\"folder\",\"names\":[\"x\"]}",
                  "BlockedUploadFile|/s/A|0|0|NULL"}));

    // The row is found by its id, so the path itself can change: the row of "/s/A" becomes "/s/B"
    // under the same id. The second recorded attempt raises the count from 1 to 2 and replaces the
    // time.
    folder.setPath("/s/B");
    folder.recordAttempt(1700000060);
    QVERIFY(m_db->updateBlock(folder));
    QVERIFY(m_db->deleteBlock(upload));
    QList<Block> stored;
    QVERIFY(m_db->getAllBlocks(stored));
    QCOMPARE(stored.size(), 1);
    QCOMPARE(stored[0].id(), folder.id());
    QCOMPARE(stored[0].path(), QString("/s/B"));
    QCOMPARE(stored[0].attempts(), 2);
    QCOMPARE(stored[0].lastAttempt(), qint64(1700000060));
    QCOMPARE(stored[0].snapshot(), folder.snapshot());
    // A second delete finds no row.
    QVERIFY(!m_db->deleteBlock(upload));
}

void TestBlockDb::blockWithoutRow_data()
{
    QTest::addColumn<bool>("update");
    QTest::newRow("update") << true;
    QTest::newRow("delete") << false;
}

// The unstored block equals the stored one in type and path but has the id -1. Updating or
// deleting it must therefore fail, which shows that rows are matched by id and not by path.
void TestBlockDb::blockWithoutRow()
{
    QFETCH(bool, update);
    Block stored(MSync::BlockWriteLock, "/s/a");
    QVERIFY(m_db->insertBlock(stored));
    TestSupport::LogCapture log;
    const Block unstored(MSync::BlockWriteLock, "/s/a");
    QVERIFY(!(update ? m_db->updateBlock(unstored) : m_db->deleteBlock(unstored)));
    QCOMPARE(log.count(update ? "ERROR MSDB - No block updated -1 /s/a"
                              : "ERROR MSDB - No block removed -1 /s/a"),
             1);
    // The stored twin is left as it was, neither removed nor changed.
    QCOMPARE(rows("SELECT mwc_path, mwc_attempts FROM mwt_blockingevents"), QStringList{"/s/a|0"});
}

// With the table dropped, the read fails. The list handed in already holds one block, and that
// block must still be there: a failed read leaves the caller's list alone instead of emptying it.
void TestBlockDb::unreadableTable()
{
    QSqlQuery drop(QSqlDatabase::database(m_db->connectionName()));
    QVERIFY(drop.exec("DROP TABLE mwt_blockingevents"));
    TestSupport::LogCapture log;
    QList<Block> stored{Block(1, "/s/kept")};
    QVERIFY(!m_db->getAllBlocks(stored));
    QCOMPARE(stored.size(), 1);
    QCOMPARE(log.count("ERROR MSDB - Unable to get from mwt_blockingevents"), 1);
}

void TestBlockDb::clearUploadingFiles()
{
    // Starts at -1, so that the 0 below proves the count was written even with nothing to clear.
    int count = -1;
    QVERIFY(m_db->clearUploadingFiles(&count));
    QCOMPARE(count, 0);
    const auto add = [this](const QString &name, int state) {
        SyncManagerMessage::SyncFile request;
        request.localpath = m_dir->filePath("S/" + name);
        request.remotepath = "/u/Mivra/Sync/" + name;
        MSync::MSyncFile file(request);
        file.setState(state);
        return m_db->insertFile(file);
    };
    QVERIFY(add("a", MSync::UploadingFileState));
    QVERIFY(add("b", MSync::UploadingFileState));
    QVERIFY(add("c", MSync::UpdatedFileState));
    QVERIFY(m_db->clearUploadingFiles(&count));
    // Of the three files a and b are uploading and c is up to date, so two rows go and c stays.
    QCOMPARE(count, 2);
    QCOMPARE(rows("SELECT mwc_remotepath FROM mwt_files"), QStringList{"/u/Mivra/Sync/c"});
    // The count may be left out.
    QVERIFY(m_db->clearUploadingFiles());
}

// Members are stored in one column with a ";" before each name: "a" and "b" become ";a;b". Reading
// has to give back exactly the two names, without an empty one for the leading separator.
void TestBlockDb::sharesKeepTheirMembers()
{
    QVERIFY(m_db->insertShare(share("7", "/u/Mivra/Sync/Shared")));
    QCOMPARE(rows("SELECT mwc_shareid, mwc_localpath, mwc_remotepath, mwc_owner, mwc_members FROM "
                  "mwt_shares"),
             QStringList{"7|/s/Shared|/u/Mivra/Sync/Shared|owner|;a;b"});
    const MSync::SharedFolderSet shares = m_db->getAllShares();
    QCOMPARE(shares.size(), 1);
    QCOMPARE(shares.begin()->members(), QStringList({"a", "b"}));
    QCOMPARE(shares.begin()->shareId(), QString("7"));
}

void TestBlockDb::shareInsertOnAStoredId_data()
{
    QTest::addColumn<QString>("remote");
    QTest::addColumn<bool>("inserted");
    QTest::addColumn<QString>("stored");
    QTest::newRow("letter case only") << "/u/Mivra/Sync/SHARED" << true << "/u/Mivra/Sync/SHARED";
    QTest::newRow("equal path") << "/u/Mivra/Sync/Shared" << false << "/u/Mivra/Sync/Shared";
    QTest::newRow("another path") << "/u/Mivra/Sync/Other" << false << "/u/Mivra/Sync/Shared";
}

// Share 7 is stored, then inserted again with another local path and other members. A remote path
// that differs only in letter case replaces the stored row; an equal or a wholly different one is
// refused.
void TestBlockDb::shareInsertOnAStoredId()
{
    QFETCH(QString, remote);
    QFETCH(bool, inserted);
    QFETCH(QString, stored);
    QVERIFY(m_db->insertShare(share("7", "/u/Mivra/Sync/Shared")));
    TestSupport::LogCapture log;
    QCOMPARE(m_db->insertShare(share("7", remote, "/s/New", {"c"})), inserted);
    QCOMPARE(rows("SELECT mwc_remotepath FROM mwt_shares"), QStringList{stored});
    if (inserted) {
        // The local path and the members are taken over too, not just the remote path's spelling.
        QCOMPARE(rows("SELECT mwc_localpath, mwc_members FROM mwt_shares"),
                 QStringList{"/s/New|;c"});
        QCOMPARE(log.count("TRACE MSDB - Updated share due to case-mismatch in path : "), 1);
    } else {
        const QStringList errors = log.matching("ERROR MSDB - Error inserting share ");
        QCOMPARE(errors.size(), 1);
        // The refusal comes from the database's own constraint, and the logged line ends with the
        // remote path and id that were refused.
        QVERIFY(errors[0].contains("UNIQUE constraint failed"));
        QVERIFY(errors[0].endsWith(remote + " 7"));
    }
}

void TestBlockDb::shareDeleteTriesThreeKeys_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("local");
    QTest::addColumn<QString>("remote");
    QTest::addColumn<bool>("deleted");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("by id") << "7"
                           << "/x"
                           << "/y" << true << QStringList{"DEBUG MSDB - deleted share by id [7]"};
    QTest::newRow("by local path")
        << "8"
        << "/s/Shared"
        << "/y" << true
        << QStringList{"WARN MSDB - no share deleted by id '8'",
                       "DEBUG MSDB - deleted share by lpath [/s/Shared]"};
    QTest::newRow("by remote path")
        << "8"
        << "/x"
        << "/u/Mivra/Sync/Shared" << true
        << QStringList{"WARN MSDB - no share deleted by id '8'",
                       "WARN MSDB - no share deleted by lpath '/x'",
                       "DEBUG MSDB - deleted share by rpath [/u/Mivra/Sync/Shared]"};
    QTest::newRow("none") << "8"
                          << "/x"
                          << "/y" << false
                          << QStringList{"WARN MSDB - no share deleted by id '8'",
                                         "WARN MSDB - no share deleted by lpath '/x'",
                                         "WARN MSDB - no share deleted by rpath '/y'"};
}

// The keys are tried in turn, id, local path, remote path, until one removes a row. A miss logs a
// warning, so the remote path's hit is preceded by two warnings.
void TestBlockDb::shareDeleteTriesThreeKeys()
{
    QFETCH(QString, id);
    QFETCH(QString, local);
    QFETCH(QString, remote);
    QFETCH(bool, deleted);
    QFETCH(QStringList, lines);
    QVERIFY(m_db->insertShare(share("7", "/u/Mivra/Sync/Shared")));
    TestSupport::LogCapture log;
    QCOMPARE(m_db->deleteShare(share(id, remote, local)), deleted);
    // Compared as a whole list, so an additional line, a missing one or another order fails too.
    QCOMPARE(log.matching(" MSDB - "), lines);
    QCOMPARE(rows("SELECT count(*) FROM mwt_shares"), QStringList{deleted ? "0" : "1"});
}

// Shares 7 and 8 have different ids, so both rows are stored, but their paths are equal and the
// set takes them for one share. Three rows thus give two shares, and the one kept is 7, inserted
// first.
void TestBlockDb::sharesWithEqualPathsGiveTheEarlier()
{
    QVERIFY(m_db->insertShare(share("7", "/u/Mivra/Sync/Shared", "/s/Shared", {"first"})));
    QVERIFY(m_db->insertShare(share("8", "/u/Mivra/Sync/Shared", "/s/Shared", {"second"})));
    QVERIFY(m_db->insertShare(share("9", "/u/Mivra/Sync/Other", "/s/Other")));
    const MSync::SharedFolderSet shares = m_db->getAllShares();
    QCOMPARE(shares.size(), 2);
    for (const SharedFolder &got : shares) {
        // Looked up by path, so the test depends on no order within the set.
        if (got.localPath() == "/s/Shared")
            QCOMPARE(got.shareId(), QString("7"));
    }
}

// An update that matches no row counts as a failure and is logged with the number of rows it
// affected.
void TestBlockDb::shareUpdateWithoutRow()
{
    TestSupport::LogCapture log;
    QVERIFY(!m_db->updateShare(share("7", "/u/Mivra/Sync/Shared")));
    QCOMPARE(log.count("ERROR MSDB - Not 1 row affected for updateShare but '0'"), 1);
}

// The SQL drivers need an application object; a QCoreApplication is enough, so no display is
// required.
QTEST_GUILESS_MAIN(TestBlockDb)

#include "tst_blockdb.moc"
