// The shared-folder manager: its registry with the database rows and
// dotfiles, its queries, the trust it gives a dotfile, the delays of deletes
// and events, and the clearing of a dotfile that will not go.
#include "support/logcapture.h"
#include "support/privileges.h"
#include "support/sqliteprogram.h"
#include "sync/eventrun.h"
#include "sync/events/sharedfoldermanager.h"
#include "sync/syncfiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>

using MSync::SharedFolder;
using MSync::SharedFolderManager;

namespace {

// What registry() does to a manager that already holds the shares s1 at Team and s3 at Other. Each
// row of registry_data() picks one.
enum class Step {
    SecondOnSamePath,
    UpdateOwnerOnly,
    UpdateNewMember,
    SetOwnShares,
    SetWithOneGone,
    SetWithConflict,
    RemoveLocalUnknown,
    RemoveUnknown,
    MoveByPath,
    MoveByDotfile,
    MoveWithoutDotfile,
};

// CPU time of the whole process, all threads included, as user plus system time in milliseconds. A
// time of 1 s and 250,000 µs counts as 1250. Only differences between two calls are of use.
qint64 cpuMs()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval &t) {
        return qint64(t.tv_sec) * 1000 + t.tv_usec / 1000;
    };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

} // namespace

// Lets Step travel through QVariant as a test data column. The macro has to stand at global scope,
// after the enum is defined.
Q_DECLARE_METATYPE(Step)

class TestSharedFolders : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void addShare();
    void registry_data();
    void registry();
    void queries_data();
    void queries();
    void untrustedDotfile_data();
    void untrustedDotfile();
    void dotfileNotAFile_data();
    void dotfileNotAFile();
    void reloadKeepsKnownShares();
    void listenerEndsTheRun();
    void deletedShareWaits();
    void outerParentDeleteReplacesInner();
    void delayedEventsTogether();
    void childMoveBlocksUpload_data();
    void childMoveBlocksUpload();
    void undeletableDotfileAbandoned();

private:
    // Builds the value only: nothing is registered or written to disk. The name is used for both
    // sides, so "X/P/A" gives a nested folder locally and remotely.
    SharedFolder share(const QString &id,
                       const QString &name,
                       const QStringList &members = {"a", "b"},
                       const QString &owner = "u") const
    {
        return SharedFolder(id,
                            m_run->local("/" + name),
                            SyncTest::EventRun::remoteRoot() + "/" + name,
                            owner,
                            members);
    }
    // The rows of mwt_shares as sqlite3 prints them, the root cut short.
    QString rows() const
    {
        // Reads the database file itself and not the manager's registry, so a change held only in
        // memory would show as a difference. Sorting by share id fixes the order that the expected
        // texts with several rows rely on.
        return TestSupport::sqlite3(m_run->context->data->databasepath,
                                    "SELECT mwc_shareid, mwc_localpath, mwc_remotepath, "
                                    "mwc_owner, mwc_members FROM mwt_shares ORDER BY mwc_shareid")
            .replace(m_run->root(), "<root>");
    }
    // A missing or empty dotfile gives a default share, whose members and path then fail the
    // caller's comparison.
    SharedFolder dotfile(const QString &folder) const
    {
        const QByteArray bytes = SyncTest::readAll(folder + "/.mivracloud");
        return bytes.isEmpty() ? SharedFolder() : SharedFolder::fromBytes(bytes);
    }
    // The last argument is true for a folder; the file event in delayedEventsTogether() passes
    // false.
    std::shared_ptr<Event> deleted(const QString &path) const
    {
        return make_event(Event::Deleted, path, true);
    }

    // Owns the context the manager is built on, so it has to outlive the manager. Members are
    // destroyed in reverse order, so declaring it first keeps that true even without cleanup().
    std::unique_ptr<SyncTest::EventRun> m_run;
    std::unique_ptr<SharedFolderManager> m_manager;
};

void TestSharedFolders::init()
{
    m_run = std::make_unique<SyncTest::EventRun>();
    QVERIFY(m_run->isValid());
    m_manager = std::make_unique<SharedFolderManager>(m_run->context);
}

void TestSharedFolders::cleanup()
{
    // The manager goes before the run whose context it was given. When listenerEndsTheRun() has
    // already dropped it, this reset does nothing.
    m_manager.reset();
    m_run.reset();
}

void TestSharedFolders::addShare()
{
    QSignalSpy updated(m_manager.get(), &SharedFolderManager::SharesUpdated);
    const SharedFolder team = share("s1", "Team");
    QVERIFY(m_manager->addShare(team));

    // The members column starts with the separator, so two members are stored as ";a;b".
    QCOMPARE(rows(), QString("s1|<root>/Team|/u/Mivra/Sync/Team|u|;a;b"));
    // The test made no such folder itself: adding the share has to create it.
    QVERIFY(QFileInfo(m_run->local("/Team")).isDir());
    const QByteArray bytes = SyncTest::readAll(m_run->local("/Team/.mivracloud"));
    QCOMPARE(bytes, team.toBytes());
    const SharedFolder read = SharedFolder::fromBytes(bytes);
    QVERIFY(read.isValid());
    QCOMPARE(read.shareId(), QString("s1"));
    QCOMPARE(read.localPath(), team.localPath());
    QCOMPARE(read.remotePath(), team.remotePath());
    QCOMPARE(read.members(), QStringList({"a", "b"}));
    // The dotfile is hidden by its name and readable by the user alone.
    QCOMPARE(QFile::permissions(m_run->local("/Team/.mivracloud"))
                 & (QFile::ReadGroup | QFile::ReadOther),
             QFile::Permissions());

    QCOMPARE(updated.count(), 1);
    // The signal carries the whole set of known shares, not just the one that changed.
    const auto announced = updated.at(0).at(0).value<MSync::SharedFolderSet>();
    QCOMPARE(announced.size(), 1);
    // The same query takes the local and the remote path, so both lookups must have been filled by
    // the add.
    QVERIFY(m_manager->isSharedFolder(team.localPath()));
    QVERIFY(m_manager->isSharedFolder(team.remotePath()));
    QCOMPARE(m_manager->sharedFolder(team.remotePath()).shareId(), QString("s1"));
}

void TestSharedFolders::registry_data()
{
    QTest::addColumn<Step>("step");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<QString>("rowsAfter");
    // How often SharesUpdated is sent by the step alone, without the two adds that prepare it.
    QTest::addColumn<int>("announced");
    // An empty text means that the log is not looked at, not that it must be empty.
    QTest::addColumn<QString>("logged");
    // The folder whose dotfile is looked at, and the members it should
    // record ("-" when it should be gone).
    QTest::addColumn<QString>("dotfileFolder");
    QTest::addColumn<QString>("dotfileMembers");

    const QString both = "s1|<root>/Team|/u/Mivra/Sync/Team|u|;a;b\n"
                         "s3|<root>/Other|/u/Mivra/Sync/Other|u|;a;b";
    QTest::newRow("second share on the same local path")
        << Step::SecondOnSamePath << false << both << 0 << "ERROR SFM - Unable to add share... "
        << "/Team"
        << "a;b";
    // Answered with true although nothing is stored or announced: the row keeps the owner u. An
    // owner that differs does not count as a change.
    QTest::newRow("update with the owner changed only")
        << Step::UpdateOwnerOnly << true << both << 0 << ""
        << "/Team"
        << "a;b";
    // A changed member list reaches all three places: the row, the dotfile and one announcement.
    QTest::newRow("update with a new member") << Step::UpdateNewMember << true
                                              << "s1|<root>/Team|/u/Mivra/Sync/Team|u|;a;b;c\n"
                                                 "s3|<root>/Other|/u/Mivra/Sync/Other|u|;a;b"
                                              << 1 << ""
                                              << "/Team"
                                              << "a;b;c";
    // Setting the same shares again changes no row but is still announced once, unlike an update
    // without a change.
    QTest::newRow("set the registry's own shares") << Step::SetOwnShares << true << both << 1 << ""
                                                   << "/Other"
                                                   << "a;b";
    // A share missing from the new set is cleared completely, its dotfile with it, so "-" is
    // expected there.
    QTest::newRow("set with one share gone")
        << Step::SetWithOneGone << true << "s1|<root>/Team|/u/Mivra/Sync/Team|u|;a;b" << 1
        << "TRACE SFM - Clearing shared folder <root>/Other"
        << "/Other"
        << "-";
    // The share in conflict is logged and skipped. The two others stay as they are and the set is
    // announced all the same.
    QTest::newRow("set with a share on another share's path")
        << Step::SetWithConflict << true << both << 1
        << "ERROR SFM - Unable to add new share <root>/Team - /u/Mivra/Sync/Team2"
        << "/Team"
        << "a;b";
    QTest::newRow("remove a local share that is not there")
        << Step::RemoveLocalUnknown << false << both << 0
        << "ERROR SFM - No such share for remove share <root>/Nothing"
        << "/Team"
        << "a;b";
    QTest::newRow("remove a share that is not there")
        << Step::RemoveUnknown << false << both << 0
        << "ERROR SFM - No such remote share for remove share /u/Mivra/Sync/Nothing"
        << "/Team"
        << "a;b";
    const QString moved = "s1|<root>/Moved|/u/Mivra/Sync/Moved|u|;a;b\n"
                          "s3|<root>/Other|/u/Mivra/Sync/Other|u|;a;b";
    QTest::newRow("move by path") << Step::MoveByPath << true << moved << 1 << ""
                                  << "/Moved"
                                  << "a;b";
    // Same outcome as the move by path, but the old path is not passed in: it has to come from the
    // dotfile that moved along with the folder.
    QTest::newRow("move by dotfile")
        << Step::MoveByDotfile << true << moved << 1
        << "TRACE SFM - Started moving folder <root>/Team to <root>/Moved"
        << "/Moved"
        << "a;b";
    QTest::newRow("move of a folder without a dotfile")
        << Step::MoveWithoutDotfile << false << both << 0
        << "ERROR SFM - Cannot move folder that doesn't have a dotfile"
        << "/Team"
        << "a;b";
}

void TestSharedFolders::registry()
{
    QFETCH(Step, step);
    QFETCH(bool, answer);
    QFETCH(QString, rowsAfter);
    QFETCH(int, announced);
    QFETCH(QString, logged);
    QFETCH(QString, dotfileFolder);
    QFETCH(QString, dotfileMembers);

    const SharedFolder team = share("s1", "Team");
    const SharedFolder other = share("s3", "Other");
    QVERIFY(m_manager->addShare(team));
    QVERIFY(m_manager->addShare(other));
    // Log and spy start after the two adds, so the preparation does not count towards the expected
    // numbers.
    TestSupport::LogCapture log;
    QSignalSpy updated(m_manager.get(), &SharedFolderManager::SharesUpdated);

    bool result = false;
    switch (step) {
    case Step::SecondOnSamePath:
        // Id and remote path are new and only the local path is taken, so that alone must cause
        // the refusal.
        result = m_manager->addShare(SharedFolder("s2",
                                                  team.localPath(),
                                                  SyncTest::EventRun::remoteRoot() + "/Team2",
                                                  "u",
                                                  {"x"}));
        break;
    case Step::UpdateOwnerOnly:
        result = m_manager->updateShare(share("s1", "Team", {"a", "b"}, "someone else"));
        break;
    case Step::UpdateNewMember:
        result = m_manager->updateShare(share("s1", "Team", {"a", "b", "c"}));
        break;
    case Step::SetOwnShares:
        // No answer is taken from setShares(), so for the three set steps the result is filled in
        // by hand, here with true and below from what the registry says afterwards.
        m_manager->setShares({team, other});
        result = true;
        break;
    case Step::SetWithOneGone:
        m_manager->setShares({team});
        // Both lookups must have lost the share. One left behind would still answer for its local
        // or its remote path.
        result = !m_manager->isSharedFolder(other.localPath())
                 && !m_manager->isSharedFolder(other.remotePath());
        break;
    case Step::SetWithConflict:
        m_manager->setShares({team,
                              other,
                              SharedFolder("s2",
                                           team.localPath(),
                                           SyncTest::EventRun::remoteRoot() + "/Team2",
                                           "u",
                                           {"x"})});
        // The local path must still lead to the first share, not to the one that was refused.
        result = m_manager->sharedFolder(team.localPath()).shareId() == "s1";
        break;
    case Step::RemoveLocalUnknown:
        result = m_manager->removeShareAt(m_run->local("/Nothing"));
        break;
    case Step::RemoveUnknown:
        result = m_manager->removeShare(SyncTest::EventRun::remoteRoot() + "/Nothing");
        break;
    case Step::MoveByPath:
        // The folder is renamed on disk first, as the manager is told of a move that has already
        // happened.
        QVERIFY(QDir().rename(team.localPath(), m_run->local("/Moved")));
        result = m_manager->moveSharedFolder(team.localPath(), m_run->local("/Moved"));
        break;
    case Step::MoveByDotfile: {
        QVERIFY(QDir().rename(team.localPath(), m_run->local("/Moved")));
        QString old;
        // The dotfile in Moved still records Team at this point. That recorded path is handed back
        // through old, and the share is then filed under the new folder.
        result = m_manager->moveDotfile(m_run->local("/Moved"), old);
        QCOMPARE(old, team.localPath());
        break;
    }
    case Step::MoveWithoutDotfile: {
        QVERIFY(QDir().mkpath(m_run->local("/Plain")));
        QString old;
        result = m_manager->moveDotfile(m_run->local("/Plain"), old);
        // A refused move leaves the out parameter untouched, so a caller does not get a path to
        // act on.
        QVERIFY(old.isEmpty());
        break;
    }
    }

    QCOMPARE(result, answer);
    QCOMPARE(rows(), rowsAfter);
    QCOMPARE(updated.count(), announced);
    if (!logged.isEmpty())
        QCOMPARE(log.count(logged.replace("<root>", m_run->root())), 1);
    const SharedFolder written = dotfile(m_run->local(dotfileFolder));
    if (dotfileMembers == "-") {
        QVERIFY(!QFile::exists(m_run->local(dotfileFolder + "/.mivracloud")));
    } else {
        QCOMPARE(written.members().join(';'), dotfileMembers);
        // The dotfile records where the share is now.
        QCOMPARE(written.localPath(), m_run->local(dotfileFolder));
    }
    // The registry and the rows agree after every step.
    const MSync::SharedFolderSet known = m_manager->shares();
    // Rows are separated by newlines, so one newline means two shares. This holds as no row of the
    // table expects an empty database, for which the sum would wrongly give 1.
    QCOMPARE(known.size(), rowsAfter.count('\n') + 1);
}

void TestSharedFolders::queries_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("argument");
    // The answer as one text: flag or path first, then a space and the rest. A lone space is
    // shareContaining() with both parts empty, so nothing was found.
    QTest::addColumn<QString>("answer");

    const QString remote = SyncTest::EventRun::remoteRoot();
    QTest::newRow("shareContaining the share") << "shareContaining" << remote + "/Team"
                                               << "<root>/Team Team";
    QTest::newRow("shareContaining below it") << "shareContaining" << remote + "/Team/a/b.txt"
                                              << "<root>/Team Team";
    // Team2 starts with the text "Team" but is a folder of its own, so a plain prefix comparison
    // would give the wrong answer.
    QTest::newRow("shareContaining a sibling") << "shareContaining" << remote + "/Team2"
                                               << " ";
    // The search climbs from the file through a to Team and returns the folder holding the
    // dotfile, not the dotfile's own path.
    QTest::newRow("findDotfile two levels below") << "findDotfile"
                                                  << "<root>/Team/a/b.txt"
                                                  << "true <root>/Team";
    QTest::newRow("findDotfile outside any share") << "findDotfile"
                                                   << "<root>/Team2/a.txt"
                                                   << "false ";
    // Deep/Inner is listed although its folder is gone from disk, so the answer comes from the
    // registry.
    QTest::newRow("sharesUnder the root") << "sharesUnder"
                                          << "<root>"
                                          << "true <root>/Deep/Inner <root>/Team";
    // Under means strictly below: the share asked about does not count itself.
    QTest::newRow("sharesUnder a share itself") << "sharesUnder"
                                                << "<root>/Team"
                                                << "false ";
    QTest::newRow("matchesDeletedShare inside a present share") << "matchesDeletedShare"
                                                                << "<root>/Team/a"
                                                                << "false";
    // True needs both: a registered share above the path, and that share's folder missing on disk.
    // The rows around it each lack one of the two.
    QTest::newRow("matchesDeletedShare inside a share gone from disk") << "matchesDeletedShare"
                                                                       << "<root>/Deep/Inner/a"
                                                                       << "true";
    QTest::newRow("matchesDeletedShare outside shares") << "matchesDeletedShare"
                                                        << "<root>/Team2/a"
                                                        << "false";
}

void TestSharedFolders::queries()
{
    QFETCH(QString, query);
    QFETCH(QString, argument);
    QFETCH(QString, answer);

    QVERIFY(m_manager->addShare(share("s1", "Team")));
    QVERIFY(m_manager->addShare(share("s2", "Deep/Inner")));
    QVERIFY(QDir().mkpath(m_run->local("/Team/a")));
    QVERIFY(SyncTest::writeFile(m_run->local("/Team/a/b.txt"), "x"));
    QVERIFY(QDir().mkpath(m_run->local("/Team2")));
    // Removed behind the manager's back, so the registry still holds s2 while its folder no longer
    // exists.
    QVERIFY(QDir(m_run->local("/Deep/Inner")).removeRecursively());

    // Remote arguments contain no "<root>" and pass through unchanged.
    const QString path = QString(argument).replace("<root>", m_run->root());
    QString got;
    if (query == "shareContaining") {
        const auto found = m_manager->shareContaining(path);
        got = found.first + " " + found.second;
    } else if (query == "findDotfile") {
        QString folder;
        got = QString(m_manager->findDotfile(path, folder) ? "true " : "false ") + folder;
    } else if (query == "sharesUnder") {
        QStringList paths;
        const bool any = m_manager->sharesUnder(path, paths);
        // Sorted because the expected text has a fixed order and the order of the returned paths
        // is not part of the check.
        paths.sort();
        got = QString(any ? "true " : "false ") + paths.join(' ');
    } else {
        got = m_manager->matchesDeletedShare(path) ? "true" : "false";
    }
    QCOMPARE(got, QString(answer).replace("<root>", m_run->root()));
}

void TestSharedFolders::untrustedDotfile_data()
{
    QTest::addColumn<QString>("recordedPath");
    QTest::addColumn<QString>("recordedId");

    QTest::newRow("a path outside the sync folder") << "/etc"
                                                    << "s1";
    // As text this begins with the sync folder, yet it resolves to a place outside it, so
    // comparing the start of the path is not enough.
    QTest::newRow("the sync folder's parent by dots") << "<root>/../x"
                                                      << "s1";
    // The path belongs to a registered share, but to s3, while the dotfile claims to be s1. Path
    // and id each exist and still do not belong together.
    QTest::newRow("another share's folder") << "<root>/Other"
                                            << "s1";
}

void TestSharedFolders::untrustedDotfile()
{
    QFETCH(QString, recordedPath);
    QFETCH(QString, recordedId);

    QVERIFY(m_manager->addShare(share("s1", "Team")));
    QVERIFY(m_manager->addShare(share("s3", "Other")));
    // Taken after both adds, so that the comparison below covers every column of both rows.
    const QString before = rows();
    // Someone in the share put a dotfile of their own into a new folder.
    const QString folder = m_run->local("/Dropped");
    QVERIFY(QDir().mkpath(folder));
    // Carries the id and remote path of a real share, so the recorded local path is what gives it
    // away.
    const SharedFolder forged(recordedId,
                              recordedPath.replace("<root>", m_run->root()),
                              SyncTest::EventRun::remoteRoot() + "/Team",
                              "u",
                              {"a"});
    QVERIFY(SyncTest::writeFile(folder + "/.mivracloud", forged.toBytes()));

    TestSupport::LogCapture log;
    QSignalSpy updated(m_manager.get(), &SharedFolderManager::SharesUpdated);
    // Refused with false and an empty path, so the recorded path does not reach the caller.
    QCOMPARE(m_manager->dotfileLocalPath(folder), qMakePair(false, QString()));
    QString old;
    // A move accepted here would take a registered share away from its own folder and file it
    // under Dropped.
    QVERIFY(!m_manager->moveDotfile(folder, old));
    QVERIFY(old.isEmpty());

    QCOMPARE(rows(), before);
    QCOMPARE(updated.count(), 0);
    QCOMPARE(m_manager->sharedFolder(m_run->local("/Team")).shareId(), QString("s1"));
    QCOMPARE(m_manager->sharedFolder(m_run->local("/Other")).shareId(), QString("s3"));
    QVERIFY(!m_manager->isSharedFolder(folder));
    // One warning for each of the two calls above, dotfileLocalPath() and moveDotfile().
    QCOMPARE(log.count("WARN SFM - Ignoring the dotfile in " + folder), 2);

    // The share's own dotfile is trusted.
    QCOMPARE(m_manager->dotfileLocalPath(m_run->local("/Team")),
             qMakePair(true, m_run->local("/Team")));
}

void TestSharedFolders::dotfileNotAFile_data()
{
    QTest::addColumn<bool>("pipe");

    QTest::newRow("a pipe") << true;
    QTest::newRow("a link to a share's dotfile") << false;
}

void TestSharedFolders::dotfileNotAFile()
{
    QFETCH(bool, pipe);

    QVERIFY(m_manager->addShare(share("s1", "Team")));
    const QString folder = m_run->local("/Dropped");
    QVERIFY(QDir().mkpath(folder));
    const QString path = folder + "/.mivracloud";
    // Opening a pipe for reading normally blocks until someone opens it for writing, which nobody
    // does here. The link leads to a valid dotfile of s1, so following it would give a believable
    // answer instead of a failure.
    if (pipe)
        QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
    else
        QVERIFY(QFile::link(m_run->local("/Team/.mivracloud"), path));

    TestSupport::LogCapture log;
    // Answered at once: no wait for a writer of the pipe, no following the link.
    QCOMPARE(m_manager->dotfileLocalPath(folder), qMakePair(false, QString()));
    QCOMPARE(log.count("ERROR SFM - Could not open dotfile for 'blockedByMove' check " + folder),
             1);
    QString old;
    QVERIFY(!m_manager->moveDotfile(folder, old));
    QCOMPARE(log.count("ERROR SFM - Unable to open dotfile for 'move'"), 1);
    // readDotfile() reports the failure through an invalid share, as it has no flag to return.
    QVERIFY(!m_manager->readDotfile(folder).isValid());
    QCOMPARE(m_manager->sharedFolder(m_run->local("/Team")).shareId(), QString("s1"));
}

void TestSharedFolders::reloadKeepsKnownShares()
{
    QVERIFY(m_manager->addShare(share("s1", "Team")));
    QVERIFY(m_manager->addShare(share("s2", "Other")));
    // A second manager on the same context: its shares can come only from the database rows that
    // the first one wrote.
    SharedFolderManager next(m_run->context);
    TestSupport::LogCapture log;
    next.reloadShares();
    // The sets must be equal in full, not just in size, so paths, owner and members have to
    // survive the trip through the database.
    QCOMPARE(next.shares(), m_manager->shares());
    QCOMPARE(next.sharedFolder(m_run->local("/Other")).shareId(), QString("s2"));
    // A reload at a later subscription changes nothing and is no error.
    next.reloadShares();
    QCOMPARE(next.shares().size(), 2);
    QCOMPARE(log.count("ERROR"), 0);
    // Two shares loaded by two reloads make four lines, so the second reload really went through
    // the rows again.
    QCOMPARE(log.count("TRACE SFM - Loaded existing share "), 4);
}

void TestSharedFolders::listenerEndsTheRun()
{
    const SharedFolder team = share("s1", "Team");
    const SharedFolder other = share("s2", "Other");
    QVERIFY(m_manager->addShare(team));
    QVERIFY(m_manager->addShare(other));
    // The folders go first, as a delete event is filed for something that has already left the
    // disk.
    QVERIFY(QDir(team.localPath()).removeRecursively());
    QVERIFY(QDir(other.localPath()).removeRecursively());
    // Both due on the same tick; the first one handed back ends the run.
    m_manager->sharedFolderDeleted(deleted(team.localPath()));
    m_manager->sharedFolderDeleted(deleted(other.localPath()));
    int delivered = 0;
    // The listener destroys the manager while that manager is still sending the signal. After
    // handing over an event the manager must therefore touch none of its members and send nothing
    // more.
    connect(m_manager.get(),
            &SharedFolderManager::DelayedEvent,
            this,
            [this, &delivered](std::shared_ptr<Event>) {
                ++delivered;
                m_manager.reset();
            });
    // Keeps the event loop running, without which no timer fires, until the listener has dropped
    // the manager.
    QTRY_VERIFY_WITH_TIMEOUT(!m_manager, 20000);
    // The second share was due as well, so a run that went on after the first event would count 2
    // or crash.
    QCOMPARE(delivered, 1);
}

void TestSharedFolders::deletedShareWaits()
{
    const SharedFolder team = share("s1", "Team");
    QVERIFY(m_manager->addShare(team));
    QVERIFY(QDir(team.localPath()).removeRecursively());
    QSignalSpy delivered(m_manager.get(), &SharedFolderManager::DelayedEvent);

    QElapsedTimer waited;
    // Started before the event is filed, so the measured time includes the whole wait and cannot
    // come out too short.
    waited.start();
    m_manager->sharedFolderDeleted(deleted(team.localPath()));
    // While the delete is pending, other events have to be held back and uploads below the share
    // are blocked, as the folder may turn up again elsewhere as a move.
    QVERIFY(m_manager->shouldDelayEvents());
    QVERIFY(m_manager->moveBlocksUpload(team.localPath() + "/a"));
    // Runs the event loop until the signal arrives and gives false after 20 s, so a delete that is
    // never delivered fails here.
    QVERIFY(delivered.wait(20000));
    QVERIFY2(waited.elapsed() >= SharedFolderManager::DeleteWaitMs,
             qPrintable(QString::number(waited.elapsed())));
    // An upper bound well above the wait itself, so a slow machine passes but a delete waiting for
    // several rounds does not.
    QVERIFY(waited.elapsed() < 10000);

    QCOMPARE(delivered.count(), 1);
    const auto event = delivered.at(0).at(0).value<std::shared_ptr<Event>>();
    QCOMPARE(event->path, team.localPath());
    QCOMPARE(event->type, int(Event::Deleted));
    // Delivering the event also ends the share: registry, row and the delay of other events are
    // all gone by then.
    QVERIFY(!m_manager->isSharedFolder(team.localPath()));
    QCOMPARE(rows(), QString());
    QVERIFY(!m_manager->shouldDelayEvents());
}

void TestSharedFolders::outerParentDeleteReplacesInner()
{
    QVERIFY(m_manager->addShare(share("s1", "X/P/A")));
    QVERIFY(m_manager->addShare(share("s2", "X/P/B")));
    const QString inner = m_run->local("/X/P");
    const QString outer = m_run->local("/X");
    QVERIFY(QDir(outer).removeRecursively());
    TestSupport::LogCapture log;
    QSignalSpy delivered(m_manager.get(), &SharedFolderManager::DelayedEvent);
    // Both deletes name the same two shares, so the outer one fully takes over what the inner one
    // was filed for.
    const QStringList shares = {m_run->local("/X/P/A"), m_run->local("/X/P/B")};

    QElapsedTimer wall;
    wall.start();
    const qint64 cpuBefore = cpuMs();
    m_manager->parentOfSharesDeleted(deleted(inner), shares);
    // Half a second between the two filings sets their deadlines apart: the inner one would be due
    // at about 2000 ms, the outer one at about 2500.
    QVERIFY(QTest::qWaitFor([&wall] { return wall.elapsed() >= 500; }, 5000));
    m_manager->parentOfSharesDeleted(deleted(outer), shares);
    QCOMPARE(log.count(QString("TRACE SFM - Clearing delete of %1 based on %2").arg(inner, outer)),
             1);
    QString parent;
    // Asked about a path below a pending parent delete, it answers true and names that parent.
    // After the replacement this must be the outer folder.
    QVERIFY(m_manager->queueParentDelete(m_run->local("/X/P/A/f"), parent));
    QCOMPARE(parent, outer);

    QVERIFY(delivered.wait(20000));
    // Taken right after delivery, so it covers just the waiting. The check below allows less than
    // a quarter of the elapsed time, for 2500 ms under 625 ms of CPU.
    const qint64 cpu = cpuMs() - cpuBefore;
    const qint64 elapsed = wall.elapsed();
    // The outer entry's own two seconds, counted from its filing.
    QVERIFY(elapsed >= 2500);
    // Waiting costs next to nothing: no timer turning on every loop pass.
    QVERIFY2(cpu * 4 < elapsed, qPrintable(QString("cpu %1 ms in %2 ms").arg(cpu).arg(elapsed)));
    // Had the inner entry stayed, it would have fired first.
    QCOMPARE(delivered.count(), 1);
    QCOMPARE(delivered.at(0).at(0).value<std::shared_ptr<Event>>()->path, outer);
    // The entry that was replaced must not leave a timer behind: a second timeout would be logged
    // even if it delivered nothing.
    QCOMPARE(log.count("Timeout mParentDeleteTimer"), 1);
    QVERIFY(m_manager->shares().isEmpty());
    QCOMPARE(rows(), QString());
    // With the delete delivered nothing is pending any more, so the same path that was held a
    // moment ago is turned away.
    QVERIFY(!m_manager->queueParentDelete(m_run->local("/X/P/A/f"), parent));
}

void TestSharedFolders::delayedEventsTogether()
{
    QSignalSpy delivered(m_manager.get(), &SharedFolderManager::DelayedEvent);
    const auto added = make_event(Event::Added, m_run->local("/Team/new.txt"), false);
    const auto folder = make_event(Event::Deleted, m_run->local("/Team/sub"), true);

    QElapsedTimer sinceFirst;
    sinceFirst.start();
    m_manager->queueDelayedEvent(added);
    // Lets half a second of the first event's wait go by. The check below then shows that filing
    // the second event starts the wait anew for both.
    QVERIFY(QTest::qWaitFor([&sinceFirst] { return sinceFirst.elapsed() >= 500; }, 5000));
    QCOMPARE(delivered.count(), 0);
    QElapsedTimer sinceLast;
    sinceLast.start();
    m_manager->queueDelayedEvent(folder);
    QVERIFY(delivered.wait(20000));
    // Measured from the second event, and the first delivery is what ended the wait. Had the first
    // event kept its own deadline, it would have come about 500 ms too early. The 10 ms allow for
    // a timer firing slightly ahead.
    QVERIFY2(sinceLast.elapsed() >= SharedFolderManager::DelayedEventsMs - 10,
             qPrintable(QString::number(sinceLast.elapsed())));
    QVERIFY(sinceLast.elapsed() < 10000);
    // wait() returns at the first signal, so the second event may still be on its way.
    QTRY_COMPARE_WITH_TIMEOUT(delivered.count(), 2, 5000);
    // Compares the pointers, so the very objects that were queued must come back, and in the order
    // they were queued.
    QCOMPARE(delivered.at(0).at(0).value<std::shared_ptr<Event>>(), added);
    QCOMPARE(delivered.at(1).at(0).value<std::shared_ptr<Event>>(), folder);
}

void TestSharedFolders::childMoveBlocksUpload_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("blocks");

    // This file is not inside the share A that the delete was filed with: everything below the
    // deleted parent is blocked, not just its shares.
    QTest::newRow("a file below the deleted parent") << "/X/P/file" << true;
    QTest::newRow("deeper below") << "/X/P/A/B/file" << true;
    // The block covers what lies strictly below, so the parent's own path stays free.
    QTest::newRow("the deleted parent itself") << "/X/P" << false;
    QTest::newRow("a sibling starting with its name") << "/X/P2/file" << false;
    QTest::newRow("elsewhere") << "/Y/file" << false;
}

void TestSharedFolders::childMoveBlocksUpload()
{
    QFETCH(QString, path);
    QFETCH(bool, blocks);

    QVERIFY(!m_manager->childMoveBlocksUpload(m_run->local(path)));
    // Neither folder nor share exists here. The pending entry alone decides, which keeps disk and
    // registry out of the answer.
    m_manager->parentOfSharesDeleted(deleted(m_run->local("/X/P")), {m_run->local("/X/P/A")});
    QCOMPARE(m_manager->childMoveBlocksUpload(m_run->local(path)), blocks);
    // Dropping the pending delete must lift the block at once, without waiting for its timer.
    m_manager->clearDelayedDelete(m_run->local("/X/P"));
    QVERIFY(!m_manager->childMoveBlocksUpload(m_run->local(path)));
}

void TestSharedFolders::undeletableDotfileAbandoned()
{
    const SharedFolder team = share("s1", "Team");
    QVERIFY(m_manager->addShare(team));
    const QByteArray folder = QFile::encodeName(team.localPath());
    // Takes the write permission from the folder. Removing the dotfile needs that permission, so
    // every attempt fails while the folder itself stays readable.
    QVERIFY(::chmod(folder.constData(), 0555) == 0);
    {
        PermissionBitsApply bits;
        QVERIFY(bits.applies());
        TestSupport::LogCapture log;
        QElapsedTimer waited;
        waited.start();
        // Answers true although the dotfile is still there: removing the files goes on in the
        // background and does not hold up the clearing of the share.
        QVERIFY(m_manager->clearShare(team));
        QCOMPARE(log.count("WARN SFM - Unable to clear either dotfile or iconfile. Retrying "
                           + team.localPath()),
                 1);
        // The retries run on a timer, so the event loop has to turn until the manager gives up.
        QTRY_COMPARE_WITH_TIMEOUT(log.count("Abandoning attempt to clear folder after"), 1, 20000);
        QVERIFY(waited.elapsed() >= SharedFolderManager::ClearDotfileGiveUpMs);
        // The tenth word of this line is the number of retries. The first attempt, made inside
        // clearShare(), is not part of it, hence the 1 taken off below: three logged errors stand
        // for two retries.
        const QStringList abandoned = log.matching("Abandoning attempt to clear folder after");
        // Tried again every 500 ms until the second was up.
        QCOMPARE(log.count("ERROR SFM - Unable to clear shared folder dotfile " + team.localPath())
                     - 1,
                 abandoned.first().section(' ', 9, 9).toInt());
        // At least two retries must fit in before giving up, so a manager that stops after the
        // first does not pass.
        QVERIFY(abandoned.first().section(' ', 9, 9).toInt() >= 2);
        QVERIFY(abandoned.first().endsWith(team.localPath()));
    }
    // Gives the write permission back, or the run's folder could not be removed with its content
    // in cleanup().
    QVERIFY(::chmod(folder.constData(), 0755) == 0);
    // The share itself is gone from registry and database all the same.
    QVERIFY(!m_manager->isSharedFolder(team.localPath()));
    QCOMPARE(rows(), QString());
    QVERIFY(QFile::exists(team.localPath() + "/.mivracloud"));
}

// Starts a QCoreApplication, so no display is needed. Its event loop is what drives the manager's
// timers in the tests that wait.
QTEST_GUILESS_MAIN(TestSharedFolders)
#include "tst_sharedfolders.moc"
