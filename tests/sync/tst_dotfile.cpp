// The shared-folder manager's dotfile and its delayed queues: writing and
// rewriting the ".mivracloud" record (never in place: a failed write leaves
// the old one byte for byte), the folder made through the folder cache, the
// icon set once, the registry's update of a share with its database row,
// and the five timer slots with their waits.
#include "foundation/filesystem.h"
#include "foundation/platform/shellutil.h"
#include "support/logcapture.h"
#include "support/privileges.h"
#include "support/sqliteprogram.h"
#include "support/testpaths.h"
#include "sync/core/cache/msyncfoldercache.h"
#include "sync/core/filters/mpathblacklist.h"
#include "sync/eventrun.h"
#include "sync/events/sharedfoldermanager.h"
#include "sync/syncfiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using MSync::SharedFolder;
using MSync::SharedFolderManager;

namespace {

// Each value drives one row of dotfile_data() and one case of the switch in dotfile().
// MissingFolder and CacheRefuses differ from the rest in that the folder of "Team" is not made
// beforehand.
enum class Dotfile {
    NewShare,
    SameRecord,
    OtherShareId,
    FewerMembers,
    MissingFolder,
    CacheRefuses,
    FullDisk,
    RewriteWithoutDotfile,
};

// Unknown skips the addShare() before the update, Equal sends the very record that was added, and
// Changed sends the same id with the members cut to "c".
enum class Update { Unknown, Equal, Changed };

enum class Slot {
    DelayedDelete,
    ParentDeleteKept,
    SubShareDropped,
    HeldEvents,
    ClearRetried,
};

// Tells whether a file was left untouched between two looks. Replacing it by a rename brings
// another inode, and writing into it moves the modification time, so equality rules out both ways
// of rewriting.
struct FileStamp
{
    ino_t inode = 0;
    qint64 modifiedNs = 0;
    bool operator==(const FileStamp &other) const
    {
        return inode == other.inode && modifiedNs == other.modifiedNs;
    }
};

// Joins seconds and nanoseconds into one number: 2 s and 5 ns become 2000000005. The cast comes
// before the multiplication so that the product is worked out in 64 bits.
FileStamp stampOf(const QString &path)
{
    struct stat info;
    // A failed stat gives the zero stamp, and two zero stamps compare equal. A caller therefore
    // has to check that the inode is not 0 before it trusts an equality.
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return FileStamp();
    return FileStamp{info.st_ino, qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

// cmp exits with 0 only for identical files. A difference, an unreadable file or a cmp that cannot
// be started all give another value, so trouble counts as "not the same" and fails the caller's
// check.
bool sameBytes(const QString &a, const QString &b)
{
    return QProcess::execute(QStringLiteral("cmp"), {QStringLiteral("-s"), a, b}) == 0;
}

// Writes into the file until the file system is full.
void fill(const QString &path)
{
    QFile filler(path);
    if (!filler.open(QIODevice::WriteOnly))
        return;
    const QByteArray block(4096, 'x');
    // QFile buffers what it is given, so a write alone can succeed on a full disk. The flush after
    // each block hands it to the file system, and the first short write or failed flush ends the
    // loop. Use it only on a small mount, since it takes up all the space it finds.
    while (filler.write(block) == block.size() && filler.flush()) {
    }
}

} // namespace

// The enums travel through the test table as metatypes. The declarations have to stand at global
// scope, outside the unnamed namespace, and before the first addColumn() or QFETCH that uses them.
Q_DECLARE_METATYPE(Dotfile)
Q_DECLARE_METATYPE(Update)
Q_DECLARE_METATYPE(Slot)

class TestDotfile : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls init() before each data row and cleanup() after it, so no row sees the shares,
    // files or timers of another.
    void init();
    void cleanup();
    void dotfile_data();
    void dotfile();
    void updateOrAddShare_data();
    void updateOrAddShare();
    void timerSlots_data();
    void timerSlots();
    void killedDuringRewrite();

private:
    // Uses one name for both sides: "New/Deep" becomes that path below the run's local root and
    // below the remote root. It reads m_run, so it works only once init() has built the run.
    SharedFolder share(const QString &id,
                       const QString &name,
                       const QStringList &members = {"a", "b"}) const
    {
        return SharedFolder(id,
                            m_run->local("/" + name),
                            SyncTest::EventRun::remoteRoot() + "/" + name,
                            "u",
                            members);
    }
    // Reads the table from the database file instead of asking the manager, so it shows what was
    // stored. Columns are joined by "|" and each member has a ";" before it, as in
    // "s1|<remote>/Team|;a;b". The sort order and the replaced remote root keep the text the same
    // from run to run.
    QString rows() const
    {
        return TestSupport::sqlite3(m_run->context->data->databasepath,
                                    "SELECT mwc_shareid, mwc_remotepath, mwc_members FROM "
                                    "mwt_shares ORDER BY mwc_shareid")
            .replace(SyncTest::EventRun::remoteRoot(), "<remote>");
    }
    QByteArray dotfileBytes(const SharedFolder &share) const
    {
        return SyncTest::readAll(share.localPath() + "/.mivracloud");
    }
    std::shared_ptr<Event> deleted(const QString &path) const
    {
        return make_event(Event::Deleted, path, true);
    }

    // Declared before the manager, which is built on this run's context: members are destroyed in
    // reverse order, so the manager goes first.
    std::unique_ptr<SyncTest::EventRun> m_run;
    std::unique_ptr<SharedFolderManager> m_manager;
};

void TestDotfile::init()
{
    m_run = std::make_unique<SyncTest::EventRun>();
    QVERIFY(m_run->isValid());
    m_manager = std::make_unique<SharedFolderManager>(m_run->context);
}

void TestDotfile::cleanup()
{
    // The manager goes before the run whose context it was given. Both resets are harmless on
    // null, which matters when init() stopped at its check and never built a manager.
    m_manager.reset();
    m_run.reset();
}

void TestDotfile::dotfile_data()
{
    QTest::addColumn<Dotfile>("kind");
    QTest::newRow("new share") << Dotfile::NewShare;
    QTest::newRow("same record") << Dotfile::SameRecord;
    QTest::newRow("another share id") << Dotfile::OtherShareId;
    QTest::newRow("fewer members") << Dotfile::FewerMembers;
    QTest::newRow("missing folder made through the cache") << Dotfile::MissingFolder;
    QTest::newRow("the cache refusing the folder") << Dotfile::CacheRefuses;
    QTest::newRow("full file system") << Dotfile::FullDisk;
    QTest::newRow("rewrite without a dotfile") << Dotfile::RewriteWithoutDotfile;
}

void TestDotfile::dotfile()
{
    QFETCH(Dotfile, kind);
    const SharedFolder team = share("s1", "Team");
    const QString dotfile = team.localPath() + "/.mivracloud";
    if (kind != Dotfile::MissingFolder && kind != Dotfile::CacheRefuses)
        QVERIFY(QDir().mkpath(team.localPath()));
    // Capturing starts before the first write, because the cases below compare exact numbers of
    // log lines over all their calls.
    TestSupport::LogCapture log;

    switch (kind) {
    case Dotfile::NewShare: {
        QVERIFY(m_manager->writeDotfile(team));
        const SharedFolder read = SharedFolder::fromBytes(dotfileBytes(team));
        QVERIFY(!(read != team));
        QCOMPARE(read.owner(), QString("u"));
        // Stricter than the comparison of the parsed records: stray bytes after the record would
        // show up here.
        QCOMPARE(dotfileBytes(team), team.toBytes());
        QVERIFY(is_hidden(dotfile));
        QCOMPARE(log.count("TRACE SFM - Added dotfile " + team.localPath()), 1);
        QCOMPARE(log.count("TRACE SFM - Set shared folder: " + team.localPath()), 1);
        QVERIFY(shellutil::has_no_folder_icon(team.localPath(), QString()));
        // Nothing but the dotfile: the temporary file went with the rename.
        QCOMPARE(QDir(team.localPath())
                     .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{".mivracloud"});
        break;
    }
    case Dotfile::SameRecord: {
        QVERIFY(m_manager->writeDotfile(team));
        const FileStamp before = stampOf(dotfile);
        // Without this check the comparison below would also hold for a dotfile that does not
        // exist, since both stamps would be zero.
        QVERIFY(before.inode != 0);
        QVERIFY(m_manager->writeDotfile(team));
        QVERIFY(stampOf(dotfile) == before);
        QCOMPARE(log.count("Updating dotfile for"), 0);
        // Counted over both writes: the first sets the icon, the second finds it in place and logs
        // the other message. The spelling in that message is matched as it is logged.
        QCOMPARE(log.count("TRACE SFM - Set shared folder: "), 1);
        QCOMPARE(log.count("TRACE SFM - Shared folder icon is alreay set: " + team.localPath()), 1);
        break;
    }
    case Dotfile::OtherShareId:
        // Leaves a valid record of another share in the same folder. Only the second write finds
        // something to replace, hence a single "Updating" line.
        QVERIFY(m_manager->writeDotfile(share("s9", "Team", {"x"})));
        QVERIFY(m_manager->writeDotfile(team));
        QCOMPARE(SharedFolder::fromBytes(dotfileBytes(team)).shareId(), QString("s1"));
        QCOMPARE(dotfileBytes(team), team.toBytes());
        QCOMPARE(log.count("DEBUG SFM - Updating dotfile for " + team.localPath()), 1);
        break;
    case Dotfile::FewerMembers: {
        // The long record has to come first: a short one written over it without cutting the file
        // would keep the tail of the old members.
        const SharedFolder many = share("s1", "Team", {"alice", "bob", "carol", "dave"});
        QVERIFY(m_manager->writeDotfile(many));
        const SharedFolder fewer = share("s1", "Team", {"alice"});
        QVERIFY(m_manager->writeDotfile(fewer));
        // Exactly the shorter record: no bytes of the longer one behind it.
        QCOMPARE(dotfileBytes(fewer), fewer.toBytes());
        QCOMPARE(SharedFolder::fromBytes(dotfileBytes(fewer)).members(), QStringList{"alice"});
        // The same shrinking through rewriteDotfile(). The file is made long again first, or the
        // short rewrite would have nothing to cut.
        QVERIFY(m_manager->rewriteDotfile(many));
        QCOMPARE(dotfileBytes(many), many.toBytes());
        QVERIFY(m_manager->rewriteDotfile(fewer));
        QCOMPARE(dotfileBytes(fewer), fewer.toBytes());
        break;
    }
    case Dotfile::MissingFolder: {
        // Neither "New" nor "New/Deep" exists yet, so two levels have to be made. The hasFolder()
        // check then shows that the cache knows the folder, which a plain mkpath would not bring
        // about.
        const SharedFolder deep = share("s2", "New/Deep");
        QVERIFY(m_manager->writeDotfile(deep));
        QVERIFY(QFileInfo(deep.localPath()).isDir());
        QVERIFY(m_run->context->folderCache->hasFolder(deep.localPath()));
        QCOMPARE(dotfileBytes(deep), deep.toBytes());
        break;
    }
    case Dotfile::CacheRefuses: {
        // A regular file at "Blocker" makes the folder "Blocker/Team" impossible to create. The
        // write has to fail with one error and must not clear the blocking file out of its way.
        QVERIFY(SyncTest::writeFile(m_run->local("/Blocker"), "a file where a folder goes"));
        const SharedFolder refused = share("s3", "Blocker/Team");
        QVERIFY(!m_manager->writeDotfile(refused));
        QCOMPARE(log.count("ERROR SFM - Shared folder does not exist and we were unable to add it "
                           "to cache"),
                 1);
        QCOMPARE(SyncTest::readAll(m_run->local("/Blocker")),
                 QByteArray("a file where a folder goes"));
        break;
    }
    case Dotfile::FullDisk: {
        // The mount goes onto the share's own folder, so only writes in there run out of space.
        // This is why the folder was created above.
        SmallTmpfs tmpfs(team.localPath(), 64);
        if (!tmpfs.isMounted())
            QSKIP("no tmpfs can be mounted here");
        QVERIFY(m_manager->writeDotfile(team));
        // The reference copy lies outside the small mount, which is about to be filled.
        const QString saved = m_run->local("/saved");
        QVERIFY(QFile::copy(dotfile, saved));
        fill(team.localPath() + "/filler");
        // The names alone come to 70 + 720 + 8100 + 10000 = 18890 characters, against two for "a"
        // and "b", so the new record cannot fit into space the old one already holds.
        QStringList members;
        for (int i = 0; i < 2000; ++i)
            members.append(QString("member%1").arg(i));
        const SharedFolder bigger = share("s1", "Team", members);
        QVERIFY(!m_manager->writeDotfile(bigger));
        QVERIFY(sameBytes(saved, dotfile));
        QCOMPARE(log.count("ERROR SFM - Unable to save dotfile to " + team.localPath()), 1);
        // The second way of writing has to fail as harmlessly as the first. Each logs a message of
        // its own, so each is counted once.
        QVERIFY(!m_manager->rewriteDotfile(bigger));
        QVERIFY(sameBytes(saved, dotfile));
        QCOMPARE(log.count("ERROR SFM - unable to write dotfile to " + team.localPath()), 1);
        // A failed write must also remove its temporary file: only the old dotfile and the filler
        // may be left.
        QCOMPARE(QDir(team.localPath())
                     .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 (QStringList{".mivracloud", "filler"}));
        break;
    }
    case Dotfile::RewriteWithoutDotfile:
        // The folder exists but holds no dotfile. rewriteDotfile() only replaces an existing
        // record, so it has to refuse and create nothing, unlike writeDotfile().
        QVERIFY(!m_manager->rewriteDotfile(team));
        QVERIFY(!QFileInfo::exists(dotfile));
        QCOMPARE(log.count("ERROR SFM - No such file for updateSharedFolderFileState"), 1);
        break;
    }
}

void TestDotfile::updateOrAddShare_data()
{
    QTest::addColumn<Update>("kind");
    QTest::addColumn<QString>("rowsAfter");
    QTest::addColumn<QStringList>("membersAfter");
    // The empty text expects an empty table: an unknown share enters the registry without a row,
    // whereas the update of a known share leaves one.
    QTest::newRow("unknown share") << Update::Unknown << QString() << QStringList{"a", "b"};
    QTest::newRow("equal share") << Update::Equal << QString("s1|<remote>/Team|;a;b")
                                 << QStringList{"a", "b"};
    QTest::newRow("changed share")
        << Update::Changed << QString("s1|<remote>/Team|;c") << QStringList{"c"};
}

void TestDotfile::updateOrAddShare()
{
    QFETCH(Update, kind);
    QFETCH(QString, rowsAfter);
    QFETCH(QStringList, membersAfter);
    const SharedFolder team = share("s1", "Team");
    // Done before the log capture starts, so that messages from this preparation do not enter the
    // counts below.
    if (kind != Update::Unknown)
        QVERIFY(m_manager->addShare(team));
    TestSupport::LogCapture log;

    const SharedFolder update = kind == Update::Changed ? share("s1", "Team", {"c"}) : team;
    QVERIFY(m_manager->updateOrAddShare(update));
    QCOMPARE(log.count("TRACE SFM - No folder for update " + team.remotePath()
                       + ". Adding it instead"),
             kind == Update::Unknown ? 1 : 0);
    QVERIFY(m_manager->isSharedFolder(team.localPath()));
    QCOMPARE(m_manager->sharedFolder(team.remotePath()).members(), membersAfter);
    QCOMPARE(rows(), rowsAfter);
}

void TestDotfile::timerSlots_data()
{
    QTest::addColumn<Slot>("slot");
    QTest::newRow("delayed delete after its wait") << Slot::DelayedDelete;
    QTest::newRow("young parent delete kept") << Slot::ParentDeleteKept;
    QTest::newRow("sub-share entry dropped") << Slot::SubShareDropped;
    QTest::newRow("held events once each") << Slot::HeldEvents;
    QTest::newRow("dotfile clear retried while the clock allows") << Slot::ClearRetried;
}

void TestDotfile::timerSlots()
{
    QFETCH(Slot, slot);
    const SharedFolder team = share("s1", "Team");
    QVERIFY(m_manager->addShare(team));
    QSignalSpy delivered(m_manager.get(), &SharedFolderManager::DelayedEvent);
    TestSupport::LogCapture log;
    // Started before anything is queued, so the elapsed time covers the whole wait of the entry.
    // The 20000 ms limits below only stop a hang; the lower bound is DeleteWaitMs.
    QElapsedTimer waited;
    waited.start();

    switch (slot) {
    case Slot::DelayedDelete:
        QVERIFY(QDir(team.localPath()).removeRecursively());
        // The slot is first called by hand while the entry is young and must do nothing. After
        // that the manager's own timer has to deliver it, which needs the event loop that
        // delivered.wait() runs.
        m_manager->sharedFolderDeleted(deleted(team.localPath()));
        // Before its wait the slot leaves it.
        m_manager->timeout_delayed_deletes();
        QCOMPARE(delivered.count(), 0);
        QVERIFY(m_manager->isSharedFolder(team.localPath()));
        QVERIFY(delivered.wait(20000));
        QVERIFY(waited.elapsed() > SharedFolderManager::DeleteWaitMs);
        QCOMPARE(log.count("TRACE SFM - Emitting delayed event : "), 1);
        // By the time the event has been delivered, the share has to be out of the registry too.
        QVERIFY(!m_manager->isSharedFolder(team.localPath()));
        QCOMPARE(rows(), QString());
        break;
    case Slot::ParentDeleteKept: {
        const QString parent = m_run->local("/Team");
        // The event is for the run's root, while the list names the share folder below it that
        // goes with it.
        m_manager->parentOfSharesDeleted(deleted(m_run->root()), {parent});
        m_manager->timeout_delayed_parent_deletes();
        QCOMPARE(delivered.count(), 0);
        QString queued;
        // As long as the parent's delete is pending, a path below the listed folder is accepted.
        // The same call at the end returns false, because delivery has removed the entry.
        QVERIFY(m_manager->queueParentDelete(parent + "/f", queued));
        QVERIFY(delivered.wait(20000));
        QVERIFY(waited.elapsed() > SharedFolderManager::DeleteWaitMs);
        // The delivered event carries the path of the deleted parent, not that of the share.
        QCOMPARE(delivered.at(0).at(0).value<std::shared_ptr<Event>>()->path, m_run->root());
        QCOMPARE(log.count("TRACE SFM - Timeout mParentDeleteTimer " + m_run->root()), 1);
        QVERIFY(!m_manager->isSharedFolder(team.localPath()));
        QVERIFY(!m_manager->queueParentDelete(parent + "/f", queued));
        break;
    }
    case Slot::SubShareDropped:
        // This entry ends without a signal, so the log is polled instead of a spy being waited on.
        // The share itself has to stay registered and nothing may be delivered.
        m_manager->childOfShareDeleted(team.localPath() + "/sub");
        m_manager->timeout_delayed_subshare_deletes();
        QCOMPARE(log.count("Timeout mPendingSubShareDeleteTimer"), 0);
        QTRY_COMPARE_WITH_TIMEOUT(log.count("TRACE SFM - Timeout mPendingSubShareDeleteTimer "
                                            + team.localPath() + "/sub"),
                                  1,
                                  20000);
        QVERIFY(waited.elapsed() > SharedFolderManager::DeleteWaitMs);
        QCOMPARE(delivered.count(), 0);
        QVERIFY(m_manager->isSharedFolder(team.localPath()));
        break;
    case Slot::HeldEvents: {
        const QList<std::shared_ptr<Event>> held =
            {make_event(Event::Added, team.localPath() + "/a.txt", false),
             make_event(Event::Updated, team.localPath() + "/b.txt", false),
             deleted(team.localPath() + "/c")};
        for (const auto &event : held)
            m_manager->queueDelayedEvent(event);
        // Unlike the delete slots, this one has no minimum wait: a single direct call delivers
        // everything that is held. The loop compares pointers, so the same event objects must
        // arrive in the order they were queued.
        m_manager->timeout_delayed_events();
        QCOMPARE(delivered.count(), 3);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(delivered.at(i).at(0).value<std::shared_ptr<Event>>(), held.at(i));
        QCOMPARE(log.count("TRACE SFM - timeout_delayed_events "), 3);
        // A second call finds the queue empty; an event left in it would be delivered twice.
        m_manager->timeout_delayed_events();
        QCOMPARE(delivered.count(), 3);
        break;
    }
    case Slot::ClearRetried: {
        const QByteArray folder = QFile::encodeName(team.localPath());
        // Without write permission on the folder, nothing in it can be removed, so each attempt to
        // clear it fails.
        QVERIFY(::chmod(folder.constData(), 0555) == 0);
        {
            // Root passes over permission bits, which would let the clear succeed. The guard's
            // scope ends before the permissions are put back.
            PermissionBitsApply bits;
            QVERIFY(bits.applies());
            // Returns true although the first attempt failed, because the clear goes on as a
            // retry.
            QVERIFY(m_manager->clearShare(team));
            QCOMPARE(log.count("Unable to clear either dotfile or iconfile. Retrying"), 1);
            // A restart of the clock gives the failing clear another second.
            QVERIFY(QTest::qWaitFor([&waited] { return waited.elapsed() >= 800; }, 5000));
            QElapsedTimer sinceRestart;
            m_manager->restartClock();
            // Measures from the restart, so the check against ClearDotfileGiveUpMs shows that the
            // time limit began anew instead of running on from the first attempt.
            sinceRestart.start();
            QTRY_COMPARE_WITH_TIMEOUT(log.count("Abandoning attempt to clear folder after"),
                                      1,
                                      20000);
            QVERIFY(sinceRestart.elapsed() > SharedFolderManager::ClearDotfileGiveUpMs);
            // The number of retries is field 9, counted from 0: level, "SFM" and "-" are 0 to 2,
            // and "Abandoning" to "after" are 3 to 8. Rewording the message shifts the field, and
            // toInt() then gives 0.
            const QString abandoned =
                log.matching("Abandoning attempt to clear folder after").first();
            QVERIFY(abandoned.endsWith(" " + team.localPath()));
            // Retried on the ticks before the restart and after it.
            QVERIFY(abandoned.section(' ', 9, 9).toInt() >= 2);
            // One more error than retries, since the first attempt inside clearShare() fails as
            // well: 3 retries mean 4 errors.
            QCOMPARE(log.count("ERROR SFM - Unable to clear shared folder dotfile "
                               + team.localPath()),
                     abandoned.section(' ', 9, 9).toInt() + 1);
        }
        // Gives the folder its write permission back, so that its contents can be removed again.
        QVERIFY(::chmod(folder.constData(), 0755) == 0);
        break;
    }
    }
}

// The dotfile driver rewrites a dotfile in a loop, alternately with a long
// and a short record, and is killed (SIGKILL) while it does: the dotfile
// holds one of the two records exactly, anything else in the folder is a
// temporary file that sync skips, and the database opens.
void TestDotfile::killedDuringRewrite()
{
    QTemporaryDir folder(QDir::homePath() + "/kill-XXXXXX");
    QVERIFY(folder.isValid());
    QProcess driver;
    // Only the error channel is passed through to the test's output; standard output stays
    // readable here for counting the progress lines.
    driver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    driver.start(TestPaths::fromEnvironment("SYNC_DOTFILE_DRIVER"), {folder.path()});
    QVERIFY(driver.waitForStarted(10000));
    QByteArray output;
    // Each poll drains the pipe, so the output is gathered in a variable and counted as a whole.
    // Three rewrites ensure that both the long and the short record have been written before the
    // kill.
    QTRY_VERIFY_WITH_TIMEOUT((output += driver.readAllStandardOutput()).count("rewrote") >= 3,
                             60000);
    driver.kill();
    QVERIFY(driver.waitForFinished(10000));
    // A process ended by a signal is reported as a crash. A normal exit would mean that the driver
    // had left its loop before the kill.
    QCOMPARE(driver.exitStatus(), QProcess::CrashExit);

    // Opened on the folder the driver worked in, and only after the driver has ended, so that one
    // process at a time uses its database.
    SyncTest::EventRun run(folder.path());
    QVERIFY(run.isValid());
    const QString team = run.local("/Team");
    QStringList many;
    for (int i = 0; i < 500; ++i)
        many.append(QString("member%1").arg(i));
    const QString remote = SyncTest::EventRun::remoteRoot() + "/Team";
    // Both records have to match the driver's in id, paths, owner and members, because the file is
    // compared byte for byte below.
    const SharedFolder few("s1", team, remote, "u", {"a", "b"});
    const SharedFolder longer("s1", team, remote, "u", many);
    const QByteArray bytes = SyncTest::readAll(team + "/.mivracloud");
    // A missing, empty, cut or mixed dotfile equals neither record and fails here.
    QVERIFY(bytes == few.toBytes() || bytes == longer.toBytes());
    const MSync::MPathBlackList skipped;
    for (const QString &name :
         QDir(team).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
        // The kill leaves no chance to clean up, so a temporary file may remain, but only under
        // this prefix. It and the dotfile itself have to be on the list of names that sync skips.
        QVERIFY2(name == ".mivracloud" || name.startsWith(".~.mivracloud."), qPrintable(name));
        QVERIFY2(skipped.isBlacklisted(team + "/" + name), qPrintable(name));
    }
}

// Runs with a QCoreApplication, which needs no display but still supplies the event loop for the
// timers and signal waits.
QTEST_GUILESS_MAIN(TestDotfile)
#include "tst_dotfile.moc"
