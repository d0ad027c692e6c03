// The planning operations of the full confirmation, one difference at a
// time, over a sync folder in a temporary folder: how each merges with what
// is planned already (covers, replaces, supersedes), and the database and
// disk corrections some of them make.
#include "support/logcapture.h"
#include "sync/confirmfixture.h"
#include "sync/events/confirmstateplanner.h"
#include "sync/events/mdownloadevent.h"
#include "sync/events/sharedfoldermanager.h"
#include "sync/plannedwork.h"

#include <QTest>

using namespace TestSupport;
using SyncTest::EventRun;

namespace {

// Each value picks one row of plan_data() and one branch of the switch in plan(). Three pairs
// share a branch and differ there only in what is listed, recorded or called first. The switch has
// no default, so a new value needs a row, a branch and its expected work.
enum class Case {
    MoveCoversDelete,
    ParentMoveFirst,
    ChildMoveFirst,
    TopmostLocalDelete,
    SupersededLocalDelete,
    ChangedFileRemoteChanged,
    ChangedFileRemoteUnchanged,
    ConflictInAnotherCase,
    EditBesideAnotherRemoteChange,
    RemoteFileOnNewFolder,
    RemoteFileOnNewFolderWithFiles,
    RemoteFileBeforeNewFolderWithFiles,
    StaleMovingRow,
    RootNeverDeleted,
    ReduceLocalDeletes,
    FolderDeletedGivenNewFiles,
    DotfileNamingItself,
    DotfileNamingOldPath,
};

} // namespace

// QTest keeps column values in a QVariant, so addColumn and QFETCH need Case as a metatype. The
// macro has to stand at global scope, after the enum and outside the unnamed namespace.
Q_DECLARE_METATYPE(Case)

class TestPlanning : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls init() before and cleanup() after each data row, so every case starts with its
    // own sync folder and an empty plan.
    void init();
    void cleanup();

    void plan_data();
    void plan();

private:
    QString local(const QString &relative) const { return m_run->local(relative); }
    // The parts are simply put together, so relative paths are written with a leading slash, as in
    // "/f.txt".
    QString remote(const QString &relative) const { return EventRun::remoteRoot() + relative; }
    // mkpath() makes the missing parents too and succeeds when the folder is there already.
    bool mkdir(const QString &relative) const { return QDir().mkpath(local(relative)); }

    std::unique_ptr<EventRun> m_run;
    // Filled only by the cases that run the whole plan(). The others call one planner operation
    // and leave it empty.
    MSync::ConfirmPictures m_pictures;
    // Holds events by raw pointer, those the planner makes as well as those a case puts in itself
    // with new. releasePlan() in cleanup() is where they go.
    MSync::ConfirmFollowUps m_plan;
    // One planner serves all rows. It carries on from row to row, so begin() has to point it at
    // the new run each time.
    MSync::ConfirmStatePlanner m_planner;
};

void TestPlanning::init()
{
    m_run = std::make_unique<EventRun>();
    QVERIFY(m_run->isValid());
    // The member outlives the row, so the states and folders a whole-plan case filled in would
    // otherwise reach the next row.
    m_pictures = MSync::ConfirmPictures();
    // The cases that call a single operation rely on this call for their context and plan. The
    // cases that call plan() hand over the pictures, a context and the plan again.
    m_planner.begin(m_pictures, {m_run->context, QUuid::createUuid()}, m_plan);
}

void TestPlanning::cleanup()
{
    // This stands here and not at the end of plan() because a failed QVERIFY returns from the test
    // at once, and the events must be released then too. It comes before the reset because it is
    // the run's plan that is released.
    SyncTest::releasePlan(m_plan);
    m_run.reset();
}

// The expected texts are in code point order ("/Y/z" before "/x" before "/y/z"), since plan()
// compares them as one joined text. The last column is a part of a log line that has to appear; an
// empty one means that the log is not looked at.
void TestPlanning::plan_data()
{
    QTest::addColumn<Case>("planCase");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QString>("line");

    QTest::newRow("a move covers a delete below its old path")
        << Case::MoveCoversDelete << QStringList{"lmove /A > /B"} << "Move covers delete ";
    // This row and the next end in the same plan from opposite orders, so the log line is what
    // shows which way the planner went: the second move ignored, or the first one replaced.
    QTest::newRow("/a to /b, then /a/c to /b/c: covered")
        << Case::ParentMoveFirst << QStringList{"lmove /a > /b"} << "Ignoring ";
    QTest::newRow("/a/c to /b/c, then /a to /b: replaced")
        << Case::ChildMoveFirst << QStringList{"lmove /a > /b"} << "Replacing Local Move ";
    QTest::newRow("the topmost missing path is deleted")
        << Case::TopmostLocalDelete << QStringList{"ldel /a/b"} << "Path deleted locally ";
    QTest::newRow("a delete of a parent supersedes one below")
        << Case::SupersededLocalDelete << QStringList{"ldel /a/b"} << " supercedes ";
    // The local side is prepared exactly as for the upload row below. Only the remote listing
    // differs, and it alone decides between conflict and upload.
    QTest::newRow("a changed file listed as changed remotely is a conflict")
        << Case::ChangedFileRemoteChanged << QStringList{"conflict /f.txt"} << QString();
    // The service takes /F.txt and /f.txt for one name: the conflict
    // planned for one holds the other's delete and its second conflict.
    QTest::newRow("a conflict holds its name in another letter case")
        << Case::ConflictInAnotherCase << QStringList{"conflict /F.txt"} << "Duplicate conflict";
    QTest::newRow("a changed file with the remote side unchanged is uploaded")
        << Case::ChangedFileRemoteUnchanged << QStringList{"upload /f.txt"}
        << "Created uploadevent ";
    // The whole plan: a file edited here while the service still holds its
    // recorded version is uploaded, however many other files changed there.
    QTest::newRow("an edit beside another file new at the service")
        << Case::EditBesideAnotherRemoteChange << QStringList{"download /g.txt", "upload /f.txt"}
        << "Created uploadevent ";
    QTest::newRow("a remote file where a new local folder is")
        << Case::RemoteFileOnNewFolder << QStringList{"download /n", "ladd /n(Conflicted)"}
        << "due to conflict with remote file ";
    // The folder's files and subfolders were taken in before it was renamed
    // aside (the whole plan), or are found after (the download planned
    // first): either way they go to the service under the new name.
    const QStringList followed{"download /n",
                               "ladd /n(Conflicted)",
                               "ladd /n(Conflicted)/s",
                               "upload /n(Conflicted)/in.txt",
                               "upload /n(Conflicted)/s/b.txt"};
    QTest::newRow("a remote file where a new local folder with files is")
        << Case::RemoteFileOnNewFolderWithFiles << followed << "Planned work below ";
    QTest::newRow("a new local folder with files where a remote file is planned")
        << Case::RemoteFileBeforeNewFolderWithFiles << followed
        << "due to conflict with remote file ";
    QTest::newRow("a stale moving row is reset and uploaded")
        << Case::StaleMovingRow << QStringList{"upload /m.txt"} << QString();
    // An empty list joins to an empty text, so this row passes only if nothing at all is planned.
    QTest::newRow("the remote root is never deleted")
        << Case::RootNeverDeleted << QStringList{} << QString();
    QTest::newRow("reduction keeps the topmost local deletes")
        << Case::ReduceLocalDeletes << QStringList{"ldel /Y/z", "ldel /x", "ldel /y/z"}
        << "Reduced LDEL from 5 to 3";
    // Deleted here while another device put files in it: the new files come
    // down into the folders made again; only what this side had goes, a
    // folder below that receives nothing (/d/t, /d/t/u) as one delete of the
    // topmost (it stayed at the service and on the other devices before).
    QTest::newRow("a folder deleted here that holds another device's new file")
        << Case::FolderDeletedGivenNewFiles
        << QStringList{"download /d/new.txt",
                       "download /d/s/new.txt",
                       "ldel /d/a.txt",
                       "ldel /d/s/b.txt",
                       "ldel /d/t",
                       "radd /d",
                       "radd /d/s"}
        << "Folder deleted here holds new files from elsewhere, kept: ";
    // A new folder holding a share's dotfile is that share, moved or not.
    QTest::newRow("a new folder whose dotfile names itself")
        << Case::DotfileNamingItself << QStringList{} << QString();
    QTest::newRow("a new folder whose dotfile names its old path")
        << Case::DotfileNamingOldPath << QStringList{"lmove /old > /s"}
        << "detected shared folder move: ";
}

// Each branch prepares disk, database or plan, calls the planner, and leaves the comparison with
// the expected work to the end. A QVERIFY that fails inside a branch returns at once, so that
// comparison is then not reached.
void TestPlanning::plan()
{
    QFETCH(Case, planCase);
    QFETCH(QStringList, expected);
    QFETCH(QString, line);

    // Made before the planner is called, so that the lines of this row's operations are caught for
    // the check at the end.
    LogCapture log;
    switch (planCase) {
    case Case::MoveCoversDelete:
        QVERIFY(mkdir("/B"));
        // The last argument is true for the folders and false for the files in these calls.
        // /A/x.txt lies below the old path /A, so the move already accounts for it and no delete
        // is added.
        m_planner.localPathMoved(local("/A"), local("/B"), true);
        m_planner.localPathDeleted(local("/A/x.txt"), false);
        break;
    case Case::ParentMoveFirst:
        QVERIFY(mkdir("/b/c"));
        m_planner.localPathMoved(local("/a"), local("/b"), true);
        m_planner.localPathMoved(local("/a/c"), local("/b/c"), true);
        break;
    case Case::ChildMoveFirst:
        QVERIFY(mkdir("/b/c"));
        m_planner.localPathMoved(local("/a/c"), local("/b/c"), true);
        m_planner.localPathMoved(local("/a"), local("/b"), true);
        break;
    case Case::TopmostLocalDelete:
        // /a/b is gone with both of its files.
        QVERIFY(mkdir("/a"));
        // Only /a exists. Going up from /a/b/c.txt, the highest missing path is /a/b, and that is
        // what gets deleted. The second file leads to the same /a/b, so the plan still holds one
        // delete.
        m_planner.localPathDeleted(local("/a/b/c.txt"), false);
        m_planner.localPathDeleted(local("/a/b/d.txt"), false);
        break;
    case Case::SupersededLocalDelete:
        // /a/b/c.txt went first, then the whole of /a/b.
        QVERIFY(mkdir("/a/b"));
        // /a/b still exists at this point, so the highest missing path is the file itself and its
        // own delete is planned.
        m_planner.localPathDeleted(local("/a/b/c.txt"), false);
        // The folder has to go between the two calls. Removed earlier, both would lead straight to
        // /a/b and there would be nothing to supersede.
        QVERIFY(QDir(local("/a/b")).removeRecursively());
        // d.txt never existed; it only leads the planner to /a/b, now the highest missing path.
        // That delete takes the place of the one for /a/b/c.txt.
        m_planner.localPathDeleted(local("/a/b/d.txt"), false);
        break;
    case Case::ChangedFileRemoteChanged:
    case Case::ChangedFileRemoteUnchanged: {
        QVERIFY(SyncTest::putFile(*m_run, "/f.txt", "old"));
        QVERIFY(SyncTest::recordFile(*m_run, "/f.txt"));
        // Written after the row was recorded, so disk and row disagree. The text grows from 3 to
        // 14 bytes, which shows the change by size even if both writes fall in the same second.
        QVERIFY(SyncTest::putFile(*m_run, "/f.txt", "new and longer"));
        // The remote paths that count as changed at the service. Left empty, the edit is this
        // side's alone and becomes an upload.
        QSet<QString> listed;
        if (planCase == Case::ChangedFileRemoteChanged)
            listed.insert(remote("/f.txt"));
        m_planner.localFileChanged(listed, local("/f.txt"));
        break;
    }
    case Case::ConflictInAnotherCase: {
        // The two names have to be two files on disk, so this case needs a file system that tells
        // letter case apart.
        QVERIFY(SyncTest::putFile(*m_run, "/F.txt", "old"));
        QVERIFY(SyncTest::recordFile(*m_run, "/F.txt"));
        QVERIFY(SyncTest::putFile(*m_run, "/F.txt", "new and longer"));
        QVERIFY(SyncTest::putFile(*m_run, "/f.txt", "old"));
        QVERIFY(SyncTest::recordFile(*m_run, "/f.txt"));
        QVERIFY(SyncTest::putFile(*m_run, "/f.txt", "new and longer"));
        const QSet<QString> listed{remote("/F.txt"), remote("/f.txt")};
        // The order decides the expected text: /F.txt comes first and gives the conflict its name,
        // then /f.txt is met as a duplicate of it.
        m_planner.localFileChanged(listed, local("/F.txt"));
        m_planner.localFileChanged(listed, local("/f.txt"));
        // The file really has to be gone before its delete is reported, because the planner looks
        // at the disk to find what is missing. The conflict for /F.txt then holds this delete, so
        // no "ldel /f.txt" may appear.
        QVERIFY(QFile::remove(local("/f.txt")));
        m_planner.localPathDeleted(local("/f.txt"), false);
        break;
    }
    case Case::EditBesideAnotherRemoteChange: {
        QVERIFY(SyncTest::putFile(*m_run, "/f.txt", "old"));
        QVERIFY(SyncTest::recordFile(*m_run, "/f.txt"));
        // Read before the file is edited, so it holds the recorded version. The database and
        // remote pictures are both built from it and therefore agree on /f.txt.
        const MSync::MSyncFile row = m_run->context->database->getFileByLocalPath(local("/f.txt"));
        QVERIFY(row.isValid());
        QVERIFY(SyncTest::putFile(*m_run, "/f.txt", "new and longer"));
        // Taken after the second write, so the disk picture gets the new size and time. The time
        // is given in whole seconds.
        const QFileInfo edited(local("/f.txt"));
        m_pictures.disk.localStates = {
            MSync::LocalFileState(edited.size(),
                                  edited.lastModified().toSecsSinceEpoch(),
                                  local("/f.txt"))};
        m_pictures.database.localStates = {MSync::LocalFileState::fromRow(row)};
        m_pictures.database.remoteStates = {MSync::RemoteFileState::fromRow(row)};
        SyncManagerMessage::SyncFile added;
        added.remotepath = remote("/g.txt");
        added.localpath = local("/g.txt");
        added.size = 3;
        added.md5 = "acbd18db4cc2f85cedef654fccc4a4d8";
        // The service holds /f.txt exactly as recorded, plus /g.txt. The one remote difference is
        // thus /g.txt, which must become a download without turning the edit of /f.txt into a
        // conflict.
        m_pictures.remote.states = {MSync::RemoteFileState::fromRow(row),
                                    MSync::RemoteFileState::fromRemote(added)};
        // The folder sets are the same on both sides, so no folder work can mix with the two
        // files.
        m_pictures.disk.folders = m_pictures.database.folders = {m_run->root()};
        m_pictures.remote.folders = m_pictures.database.remoteFolders = {EventRun::remoteRoot()};
        m_planner.plan(m_pictures, {m_run->context, QUuid::createUuid()}, m_plan);
        break;
    }
    case Case::RemoteFileOnNewFolder: {
        QVERIFY(mkdir("/n"));
        QVERIFY(SyncTest::recordFolder(*m_run, "/n"));
        MSync::MIgnoreList &marks = *m_run->context->ignoreList;
        // Set before the rename that leaves the mark, and kept short so that the wait for its
        // expiry further down ends quickly.
        marks.setExpiryInterval(50);
        // Plans the folder under its old name first. The remote file that follows must then change
        // that planned work to "/n(Conflicted)" as well as rename the folder on disk.
        m_planner.localFolderAdded(local("/n"));
        SyncManagerMessage::SyncFile listed;
        listed.remotepath = remote("/n");
        listed.localpath = local("/n");
        listed.size = 3;
        listed.md5 = "acbd18db4cc2f85cedef654fccc4a4d8";
        m_planner.remoteFileChanged(MSync::RemoteFileState::fromRemote(listed));
        // The rename is done on disk while planning, not left to the plan's events: /n has to be
        // free for the file that will be downloaded there.
        QVERIFY(QFileInfo(local("/n(Conflicted)")).isDir());
        QVERIFY(!QFileInfo::exists(local("/n")));
        // The rename aside is the engine's: its report is awaited, for the
        // expiry interval only (a mark left for good would take a later
        // move of the user's between the two names for the engine's).
        QVERIFY(marks.awaitsMoveEcho(local("/n"), local("/n(Conflicted)")));
        // QTRY_VERIFY keeps asking while events are processed, up to its time limit, so the mark
        // has time to run out. The check before it needs the mark to be still there.
        QTRY_VERIFY(!marks.awaitsMoveEcho(local("/n"), local("/n(Conflicted)")));
        break;
    }
    case Case::RemoteFileOnNewFolderWithFiles:
    case Case::RemoteFileBeforeNewFolderWithFiles: {
        for (const char *path : {"/n/in.txt", "/n/s/b.txt"})
            QVERIFY(SyncTest::putFile(*m_run, path, "new here"));
        SyncManagerMessage::SyncFile listed;
        listed.remotepath = remote("/n");
        listed.localpath = local("/n");
        listed.size = 3;
        listed.md5 = "acbd18db4cc2f85cedef654fccc4a4d8";
        const MSync::RemoteFileState file = MSync::RemoteFileState::fromRemote(listed);
        // The whole plan finds the folder, its files and the remote file together. The other
        // branch fixes the order by hand, with the remote file first.
        if (planCase == Case::RemoteFileOnNewFolderWithFiles) {
            m_pictures.disk.folders = {m_run->root(), local("/n"), local("/n/s")};
            // The database knows only the root, which makes /n and /n/s new folders and their
            // files new files.
            m_pictures.database.folders = {m_run->root()};
            for (const char *path : {"/n/in.txt", "/n/s/b.txt"}) {
                const QFileInfo info(local(path));
                m_pictures.disk.localStates.insert(
                    MSync::LocalFileState(info.size(),
                                          info.lastModified().toSecsSinceEpoch(),
                                          local(path)));
            }
            // The service lists /n as a file while the disk has a folder of that name. This is the
            // clash to be resolved.
            m_pictures.remote.states = {file};
            m_pictures.remote.folders =
                m_pictures.database.remoteFolders = {EventRun::remoteRoot()};
            m_planner.plan(m_pictures, {m_run->context, QUuid::createUuid()}, m_plan);
        } else {
            // The confirmation gives every new folder a row first.
            for (const char *path : {"/n", "/n/s"})
                QVERIFY(SyncTest::recordFolder(*m_run, path));
            // The download of /n is planned before the folders and files are reported. The calls
            // after it still use the old names, and the planner has to turn /n/s/b.txt into
            // /n(Conflicted)/s/b.txt by itself.
            m_planner.remoteFileChanged(file);
            for (const char *path : {"/n", "/n/s"})
                m_planner.localFolderAdded(local(path));
            for (const char *path : {"/n/in.txt", "/n/s/b.txt"})
                m_planner.queueUpload(local(path));
        }
        // The deepest file is checked because it shows that the whole tree went along, not just
        // the top folder.
        QVERIFY(QFileInfo(local("/n(Conflicted)/s/b.txt")).isFile());
        // No row is left at the old paths: nothing there is taken for deleted.
        for (const char *path : {"/n/in.txt", "/n/s/b.txt"})
            QVERIFY(!m_run->context->database->getFileByLocalPath(local(path)).isValid());
        // The folder rows must be gone from the old names as well as the file rows.
        for (const char *path : {"/n", "/n/s"})
            QVERIFY(!m_run->context->folderCache->hasFolder(local(path)));
        break;
    }
    case Case::StaleMovingRow: {
        QVERIFY(SyncTest::putFile(*m_run, "/m.txt", "moving"));
        MSync::MSyncFile row = SyncTest::rowOf(*m_run, "/m.txt");
        // Puts the row in the moving state with /m2.txt as its new path. That file is never made,
        // so the row describes a move that did not happen.
        row.beginMove(QFileInfo(local("/m2.txt")));
        QVERIFY(m_run->context->database->insertFile(row));
        // Nothing is listed as changed remotely, so the file can only come out as an upload, not
        // as a conflict.
        m_planner.localFileChanged({}, local("/m.txt"));
        const MSync::MSyncFile after =
            m_run->context->database->getFileByLocalPath(local("/m.txt"));
        // The row is read again from the database because the planner corrects it there; the local
        // copy above still says moving. Both the state and the left-over new path have to be put
        // right.
        QCOMPARE(after.state(), int(MSync::UploadingFileState));
        QVERIFY(after.newPath().isEmpty());
        break;
    }
    case Case::RootNeverDeleted:
        // Reported like any other deleted folder, yet neither a delete nor other work may come of
        // it.
        m_planner.remotePathDeleted(EventRun::remoteRoot(), true);
        break;
    case Case::ReduceLocalDeletes: {
        // Letter case makes two different folders here.
        for (const char *path : {"/x/a", "/x", "/x/b/c", "/y/z", "/Y/z"})
            m_plan.localDeletes.insert(local(path), new MSync::MLocalDeleteEvent(local(path)));
        // /x takes in /x/a and /x/b/c, which leaves /x, /y/z and /Y/z: 5 become 3. Had letter case
        // been ignored, one of the last two would be lost as well.
        m_planner.reduceLocalDeletes(m_plan);
        break;
    }
    case Case::FolderDeletedGivenNewFiles: {
        for (const char *path :
             {"/d/a.txt", "/d/s/b.txt", "/d/t/c.txt", "/d/t/u/c.txt", "/e/c.txt"}) {
            // Files are put on disk and recorded first, so that after the folders are removed the
            // rows still tell what this side had.
            QVERIFY(SyncTest::putFile(*m_run, path, "synced"));
            QVERIFY(SyncTest::recordFile(*m_run, path));
        }
        QVERIFY(QDir(local("/d")).removeRecursively());
        QVERIFY(QDir(local("/e")).removeRecursively());
        for (const char *path : {"/d", "/e"})
            m_plan.localDeletes.insert(local(path), new MSync::MLocalDeleteEvent(local(path)));
        // The plan takes over this object, so it is not deleted here. The downloads have to be in
        // it before the reduction, which looks there for new files below a deleted folder.
        m_plan.downloadEvent = new MSync::MDownloadEvent();
        for (const char *path : {"/d/new.txt", "/d/s/new.txt"}) {
            SyncManagerMessage::SyncFile listed;
            listed.remotepath = remote(path);
            listed.localpath = local(path);
            listed.size = 3;
            listed.md5 = "acbd18db4cc2f85cedef654fccc4a4d8";
            QVERIFY(m_plan.downloadEvent->addFile(listed));
        }
        // The delete of /d is split. /d and /d/s receive files and are made again, /d/a.txt and
        // /d/s/b.txt go one by one, and /d/t goes whole, taking /d/t/u with it. Nothing new is
        // below /e, so its delete stays as it is.
        m_planner.reduceLocalDeletes(m_plan);
        // The folder without new files goes whole.
        QVERIFY(m_plan.localDeletes.contains(local("/e")));
        // Taken out once checked, so that the expected list only speaks of /d. take() hands the
        // pointer over, and releasePlan() will no longer see it, so it is deleted here.
        delete m_plan.localDeletes.take(local("/e"));
        break;
    }
    case Case::DotfileNamingItself:
    case Case::DotfileNamingOldPath: {
        const QString recorded = planCase == Case::DotfileNamingItself ? "/s" : "/old";
        // The arguments are share id, local path, remote path, owner and members. Both paths use
        // the recorded name, which for the second case is /old and not the folder the dotfile lies
        // in.
        const MSync::SharedFolder share("s-1", local(recorded), remote(recorded), "u", {});
        auto shares = std::make_shared<MSync::SharedFolderManager>(m_run->context);
        // The shares have to be in the context before plan() runs, as the dotfile found in /s is
        // matched with a share already known.
        m_run->context->sharedFolders = shares;
        shares->setShares({share});
        QVERIFY(SyncTest::putFile(*m_run, "/s/.mivracloud", share.toBytes()));
        // Only the folder is new: both sides agree on everything else.
        m_pictures.disk.folders = {m_run->root(), local("/s")};
        m_pictures.database.folders = {m_run->root()};
        // The database still has /old while the disk does not. Together with the new /s and the
        // path in its dotfile, this makes one move instead of a delete and an added folder.
        if (planCase == Case::DotfileNamingOldPath)
            m_pictures.database.folders.insert(local("/old"));
        m_pictures.remote.folders = m_pictures.database.remoteFolders = {EventRun::remoteRoot()};
        m_planner.plan(m_pictures, {m_run->context, QUuid::createUuid()}, m_plan);
        break;
    }
    }
    // Compared as one text, so order and repeated entries count, and a failure shows the whole
    // plan instead of just the first difference.
    QCOMPARE(SyncTest::plannedWork(m_plan, *m_run, SyncTest::namedPaths(expected))
                 .join(QLatin1String(", ")),
             expected.join(QLatin1String(", ")));
    // One matching line is enough. If none is found, the message prints all the lines caught.
    if (!line.isEmpty())
        QVERIFY2(log.count(line) >= 1, qPrintable(log.lines().join('\n')));
}

// Gives the test an application object and an event loop without a GUI. The moc file is included
// after it because a Q_OBJECT class defined in a .cpp needs its generated code in the same unit.
QTEST_GUILESS_MAIN(TestPlanning)
#include "tst_planning.moc"
