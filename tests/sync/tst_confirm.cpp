// The full confirmation against the test service on a temporary sync
// folder: the share list and the streamed listing (whole, in pieces, short,
// cut, failed), the entries it refuses, the pictures of the database and
// the disk, the follow-ups of a plan run in their order with their counts,
// the abort at every stage, and the quiet end with nothing to do.
#include "confirmrun.h"
#include "mftp/stub.h"
#include "runevent.h"
#include "servicefixture.h"
#include "support/logcapture.h"
#include "support/privileges.h"
#include "support/remotetree.h"
#include "sync/core/filters/namerules.h"
#include "sync/core/records/filestate.h"
#include "sync/core/store/msyncdatabase.h"
#include "sync/core/transforms/transformindex.h"
#include "sync/events/mconfirmstateevent.h"
#include "sync/events/mdeletepathevent.h"
#include "sync/events/mdownloadevent.h"
#include "sync/events/mlocalfolderadded.h"
#include "sync/events/mlocalmoveevent.h"
#include "sync/events/muploadevent.h"
#include "syncfiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>

using MSync::ConfirmFollowUps;
using MSync::MConfirmStateEvent;
using SyncTest::Behaviour;
using SyncTest::FollowUp;
using SyncTest::named;
using TestSupport::BodyBreak;
using TestSupport::Fault;
using TestSupport::LogCapture;
using TestSupport::RemoteTree;

namespace {

// Every remote path in these tests is built from Root, and ListingPath is "/mfs" followed by Root.
// ListingPath and SharesPath serve twice: setFault hangs a scripted reply on them and requestsTo
// counts the requests made to them, so both must stay exactly as the event asks for them.
const QString Root = QStringLiteral("/u/Mivra/Sync");
const QString ListingPath = QStringLiteral("/mfs/u/Mivra/Sync");
const QString SharesPath = QStringLiteral("/rest/webrest/u/action/listFolderShares");

// The size drives the other values, so files of different size also differ in checksum and time:
// size 4 gives modified 1600000004. The checksum is taken over the decimal text of the size, not
// over any content, so it can't be compared with the bytes of a file on disk.
RemoteTree::File remoteFile(int size)
{
    RemoteTree::File file;
    file.md5 = QCryptographicHash::hash(QByteArray::number(size), QCryptographicHash::Md5).toHex();
    file.size = size;
    file.created = 1500000000;
    file.modified = 1600000000 + size;
    return file;
}

// A streamed listing as the service writes it, with the given totals.
QByteArray listingXml(const QByteArray &entries, int files, int folders)
{
    // The totals are separate arguments, not counted from the entries, so a test can announce more
    // than it sends: nine entries with files = 10 make a well-formed but short listing.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<liststream>\n" + entries + "<stats><files>"
           + QByteArray::number(files) + "</files><folders>" + QByteArray::number(folders)
           + "</folders></stats>\n</liststream>\n";
}

// Folder and name go into the XML without escaping, so a caller must pass text free of markup
// characters. Size, checksum and times are the same for each entry; only the path tells two of
// them apart.
QByteArray fileEntry(const QByteArray &folder, const QByteArray &name)
{
    return "<file><path>" + folder + "</path><filename>" + name
           + "</filename><cr>1</cr><size>4</size><md5>0123456789abcdef0123456789abcdef</md5>"
             "<created>2020-01-01T00:00:00Z</created><modified>2020-01-01T00:00:00Z</modified>"
             "</file>\n";
}

// The output of a program, or a marker that it failed.
QByteArray output(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    // The exit code is checked as well because a program that ran and reported an error has
    // finished too, and its partial output would otherwise pass for a result.
    if (!process.waitForFinished(30000) || process.exitCode() != 0)
        return "failed: " + program.toUtf8();
    return process.readAllStandardOutput();
}

} // namespace

// One test service lives for the whole run, while the sync folder, the record of plans and the
// list of started follow-ups are made anew for each test. A test builds an event with
// confirmation(), usually runs it with runToEnd(), reads what the planner recorded in m_seen and
// then deletes the event itself.
class ConfirmTest : public QObject
{
    Q_OBJECT

    ServiceFixture m_service;
    // Holds the temporary sync folder, its context and the manager that records the events it is
    // sent. It is built on the service's address, so the service must be running before it is
    // made.
    std::unique_ptr<SyncTest::ConfirmRun> m_run;
    // Shared with the planner, which belongs to the event. The shared ownership keeps the record
    // readable after the event is deleted, as abort() needs when it reads the number of plans at
    // its end.
    std::shared_ptr<SyncTest::PlanSeen> m_seen;
    // Names of the scripted follow-ups in the order they started. Each Behaviour made by
    // behaviour() carries a pointer to this list, so it is cleared in place between tests.
    QStringList m_started;

    QString local(const QString &relative) const { return m_run->run.local(relative); }
    std::shared_ptr<MSync::msynccontext> context() const { return m_run->run.context; }
    RemoteTree &tree() { return m_service.service.tree(); }

    // A confirmation with a test planner that fills the plan as told.
    MConfirmStateEvent *confirmation(SyncTest::TestPlanner::Fill fill = {},
                                     const MUuid &uuid = QUuid::createUuid())
    {
        // The event gets this object as its parent, so one left behind by a failed check or a skip
        // still has an owner. The planner is set before the event is handed out, hence before it
        // can start; all planners of one test write to the same m_seen.
        auto *event = new MConfirmStateEvent(uuid, this);
        event->setPlanner(std::make_unique<SyncTest::TestPlanner>(m_seen, std::move(fill)));
        return event;
    }
    // Starts it and waits for its one completion.
    bool runToEnd(MConfirmStateEvent *event) { return SyncTest::runEvent(*event); }

    int requestsTo(const QString &path) const
    {
        int count = 0;
        for (const TestSupport::RecordedRequest &request : m_service.service.requests())
            count += request.path == path.toUtf8() ? 1 : 0;
        return count;
    }
    // The database's rows and the sync folder's entries, hashed.
    QByteArray stateHash() const
    {
        // The dump is made by a separate program that reads the database file, so it shows what
        // has been written there and not what the event's own connection holds in memory.
        QByteArray state = output(QStringLiteral("sqlite3"),
                                  {context()->data->databasepath, QStringLiteral(".dump")});
        // Path, size and modification time of each entry go into the hash, the time with its
        // fraction of a second. An added, removed, resized or touched entry therefore changes it,
        // and so does a file made and removed again, through the time of its folder.
        state +=
            output(QStringLiteral("find"),
                   {m_run->run.root(), QStringLiteral("-printf"), QStringLiteral("%p %s %T@\n")});
        return QCryptographicHash::hash(state, QCryptographicHash::Sha1);
    }
    // A row of a file whose upload was interrupted.
    void addUploadingRow(const QString &relative)
    {
        // The file must exist before the row is built from its QFileInfo. The relative path starts
        // with a slash because it is appended directly to Root: "/up.txt" becomes
        // "/u/Mivra/Sync/up.txt". A failed QVERIFY leaves only this helper; the calling test goes
        // on, already marked as failed.
        QVERIFY(SyncTest::writeFile(local(relative), "up"));
        MSync::MSyncFile row{QFileInfo(local(relative))};
        row.setRemotePath(Root + relative);
        row.setState(MSync::UploadingFileState);
        QVERIFY(context()->database->insertFile(row));
    }
    int uploadingRows() const
    {
        // Looks at all rows of the database, whatever their state, because the database picture
        // given to the planner holds only finished ones. Tests use it to tell a confirmation that
        // cleared interrupted uploads (0) from one that kept them (1).
        int count = 0;
        for (const MSync::MSyncFile &file : context()->database->getAllFiles())
            count += file.state() == MSync::UploadingFileState ? 1 : 0;
        return count;
    }
    // The folder's permission bits until the guard goes, then the owner's
    // read, write and search.
    static auto withPermissions(const QString &folder, QFileDevice::Permissions bits)
    {
        // The caller must keep the returned guard in a named variable, otherwise the bits are
        // restored at once. The guard copies the folder's path and sets fixed owner bits rather
        // than the earlier ones, enough for the temporary folder to be emptied and removed even
        // when a test leaves early.
        QFile::setPermissions(folder, bits);
        return qScopeGuard([folder] {
            QFile::setPermissions(folder,
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                      | QFileDevice::ExeOwner);
        });
    }
    // Runs it with permission bits binding this process as well (root's
    // overrides dropped meanwhile); *applies false when they cannot.
    bool runUnderPermissions(MConfirmStateEvent *event, bool *applies)
    {
        // The privileges stay dropped until this function returns, so the whole run of the event
        // is covered. When the bits can't bind the process, the event isn't started and the result
        // is false as well; a caller must therefore look at *applies first, to skip the test
        // instead of failing it.
        PermissionBitsApply caps;
        *applies = caps.applies();
        return *applies && runToEnd(event);
    }
    // With completes = false the follow-up starts and then stays the running one until the test
    // calls complete() on it, which gives a test time to act in the middle of a plan.
    Behaviour behaviour(bool ok = true, bool completes = true)
    {
        return Behaviour{ok, completes, &m_started};
    }
    SyncTest::Script script(const QString &name, int type, bool validate = true)
    {
        // Each call makes a script with its own probe. With validate = false the follow-up refuses
        // to run when its turn comes, and it must be freed all the same.
        SyncTest::Script script = named(name);
        script.type = type;
        script.validate = validate;
        return script;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_service.start());
        Mftp::start_worker();
    }
    void init()
    {
        // The reset comes first so that the recorded requests are those of this test alone;
        // nothingToDo() relies on it when it expects exactly 2. The mountpoint is added after the
        // tree is cleared, since clearing would take it away again.
        m_service.reset();
        tree().clear();
        tree().addMountpoint(Root);
        m_run = std::make_unique<SyncTest::ConfirmRun>(m_service.base());
        QVERIFY(m_run->run.isValid());
        // A new record instead of a cleared one: a planner left over from an earlier test would
        // keep writing to its own copy and could not disturb the counts of this one.
        m_seen = std::make_shared<SyncTest::PlanSeen>();
        m_started.clear();
    }
    void cleanup()
    {
        // QtTest calls this after a failed test too, when a reply may still be held back. Such
        // replies are let go before the run is torn down, so nothing is left waiting on the
        // service.
        m_service.service.releaseStalls();
        m_run.reset();
    }
    void cleanupTestCase() { Mftp::stop_worker(); }

    void listing_data();
    void listing();
    void listedEntries();
    void pictures();
    void walkTransform();
    void unseenFolderKeepsItsRows();
    void unreadableDatabase();
    void running_data();
    void running();
    void strayCompletion();
    void abort_data();
    void abort();
    void nothingToDo();
    void recordedValuesKept_data();
    void recordedValuesKept();
};

// How the share list and the listing arrive, and what the event makes of
// them. A failed one changes neither the database nor the disk.
void ConfirmTest::listing_data()
{
    // The first column picks the way the replies are disturbed in listing(). The last is a part of
    // a log line that must appear exactly once: "UP TO DATE as per : " is followed in the log by a
    // time that the row leaves out.
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("succeeds");
    QTest::addColumn<QString>("line");

    QTest::newRow("whole, in chunks") << "chunks" << true << "UP TO DATE as per : ";
    // The first pair in the line is files received against files announced, the second the same
    // for folders. The nine files share one folder, so folders agree at 1 and the listing is
    // refused for its files alone: 9 is not 10.
    QTest::newRow("9 files of 10 announced")
        << "short" << false << "Invalid result from mode=liststream [9] != (10) || [1] != (1)";
    QTest::newRow("cut XML reply") << "cut" << false << "Failed to get file listing";
    QTest::newRow("error on the first chunk") << "error" << false << "Error for mode=liststream";
    QTest::newRow("share list 500")
        << "shares" << false << "Unable to get list of shares from server. 2s til fail";
}

void ConfirmTest::listing()
{
    QFETCH(QString, how);
    QFETCH(bool, succeeds);
    QFETCH(QString, line);

    // Makes f1.txt to f40.txt, each with a size of its own; with top.txt below that is 41 files,
    // the number the picture must hold at the end. The rows with a canned reply to the listing
    // never get to see them.
    for (int i = 1; i <= 40; ++i)
        tree().addFile(Root + QStringLiteral("/a/b/f%1.txt").arg(i), remoteFile(i));
    tree().addFile(Root + QStringLiteral("/top.txt"), remoteFile(100));
    tree().addFolder(Root + QStringLiteral("/a/b"));
    tree().addFolder(Root + QStringLiteral("/empty"));
    // Shares reach the database and the disk before the listing is asked for.
    if (succeeds)
        tree().addShare(QStringLiteral("s-1"),
                        {Root + QStringLiteral("/a"), QStringLiteral("u"), {}});
    // This file is on disk and not in the listing. A failed run must leave it untouched, and a
    // successful one must show it in the disk picture without any counterpart at the service.
    QVERIFY(SyncTest::writeFile(local(QStringLiteral("/kept.txt")), "kept"));
    // The listing of 41 files is longer than 700 bytes, so the reply comes in more than one piece
    // and the parser has to carry its state from one to the next.
    if (how == QLatin1String("chunks")) {
        tree().setListStreamBreak({BodyBreak::Kind::Split, 700});
    } else if (how == QLatin1String("short")) {
        QByteArray entries;
        for (int i = 0; i < 9; ++i)
            entries += fileEntry("/u/Mivra/Sync", "f" + QByteArray::number(i));
        m_service.service.setFault(ListingPath, Fault::trickle(listingXml(entries, 10, 1), 200, 1));
    } else if (how == QLatin1String("cut")) {
        tree().setListStreamBreak({BodyBreak::Kind::Cut, 900});
    } else if (how == QLatin1String("error")) {
        m_service.service.setFault(ListingPath, Fault::status(500, "<error>x</error>"));
    } else {
        m_service.service.setFault(SharesPath, Fault::status(500, "<error>x</error>"));
    }
    // Taken after all preparation and directly before the run, so that a difference afterwards can
    // only come from the event.
    const QByteArray before = stateHash();

    LogCapture log;
    QPointer<MConfirmStateEvent> event = confirmation();
    QVERIFY(runToEnd(event));
    QCOMPARE(event->succeeded(), succeeds);
    QVERIFY2(log.count(line) == 1, qPrintable(log.lines().join('\n')));
    QCOMPARE(requestsTo(SharesPath), 1);
    // A failed share list ends the confirmation before the listing is asked for, hence 0 requests
    // there. In the other rows the count of 1 also shows that a bad listing isn't fetched a second
    // time within the same event.
    QCOMPARE(requestsTo(ListingPath), how == QLatin1String("shares") ? 0 : 1);
    QCOMPARE(m_seen->plans, succeeds ? 1 : 0);
    if (!succeeds) {
        QCOMPARE(stateHash(), before);
        QCOMPARE(log.count(QStringLiteral("UP TO DATE")), 0);
        // A later completion of the same listing changes nothing.
        event->fileListingCompleted(true);
        // The late call reports success, yet it must neither start a plan nor turn the failure
        // around: the first completion has settled the outcome.
        QCOMPARE(log.count(QStringLiteral("Duplicate return")), 1);
        QCOMPARE(m_seen->plans, 0);
        delete event;
        return;
    }
    const MSync::ConfirmPictures &seen = m_seen->pictures;
    QCOMPARE(seen.remote.states.size(), 41);
    QVERIFY(seen.remote.folders.contains(Root));
    QVERIFY(seen.remote.folders.contains(Root + QStringLiteral("/a/b")));
    QVERIFY(seen.remote.folders.contains(Root + QStringLiteral("/empty")));
    // Each local path is the remote one with Root exchanged for the sync folder. mid(Root.size())
    // keeps the leading slash, so "/u/Mivra/Sync/top.txt" becomes the folder's path followed by
    // "/top.txt".
    for (const MSync::RemoteFileState &listed : seen.remote.states) {
        const QString remotePath = listed.remotePath;
        QVERIFY(remotePath.startsWith(Root + QLatin1Char('/')));
        QCOMPARE(listed.localPath.toString(), m_run->run.root() + remotePath.mid(Root.size()));
    }
    QVERIFY(seen.disk.localStates.contains(MSync::LocalFileState(
        4,
        QFileInfo(local(QStringLiteral("/kept.txt"))).lastModified().toSecsSinceEpoch(),
        local(QStringLiteral("/kept.txt")))));
    // The share list reached the shared-folder manager.
    QVERIFY(context()->sharedFolders->isSharedFolder(local(QStringLiteral("/a"))));
    delete event;
}

// Entries a member of a share could plant are dropped with a WARN; levels
// above the sync area are ignored.
void ConfirmTest::listedEntries()
{
    const QByteArray sync = "/u/Mivra/Sync";
    // Six file entries, of which only kept.txt may survive. The totals sent with them, 6 files and
    // 4 folders, include the refused entries: the check of the totals covers what was received, so
    // dropping an entry must not make the listing look short.
    const QByteArray entries = "<path>/u/Mivra</path>\n<path>/u/Mivra/Sync/a</path>\n"
                               + fileEntry(sync + "/a", "kept.txt") + fileEntry(sync + "/a", ".")
                               + fileEntry(sync + "/a/..", "x") + fileEntry(sync, ".mivracloud")
                               + fileEntry(sync + "/a", "x.mivraclouddownload")
                               + fileEntry(sync, ".mivracloudsyncstate");
    // Folders: /u/Mivra, /u/Mivra/Sync/a, /u/Mivra/Sync/a/.. and the root.
    m_service.service.setFault(ListingPath, Fault::status(200, listingXml(entries, 6, 4)));

    LogCapture log;
    MConfirmStateEvent *event = confirmation();
    QVERIFY(runToEnd(event));
    QVERIFY(event->succeeded());
    const MSync::RemotePicture &remote = m_seen->pictures.remote;
    QCOMPARE(remote.states.size(), 1);
    QCOMPARE(remote.states.cbegin()->remotePath, QStringLiteral("/u/Mivra/Sync/a/kept.txt"));
    QCOMPARE(remote.folders,
             (QSet<QString>{QStringLiteral("/u/Mivra/Sync"), QStringLiteral("/u/Mivra/Sync/a")}));
    QCOMPARE(log.count(QStringLiteral("Ignoring sub 4 path /u/Mivra")), 1);
    // Five refused files and the folder "/u/Mivra/Sync/a/.." give six lines. "/u/Mivra" isn't
    // among them, as a level above the sync area is ignored with a line of its own.
    QCOMPARE(log.count(QStringLiteral("Dropping listed")), 6);
    // The colon belongs to the searched text: without it the line for ".mivracloudsyncstate" would
    // match too, since that name begins with ".mivracloud".
    QCOMPARE(log.count(QStringLiteral("Dropping listed /u/Mivra/Sync/.mivracloud: a refused name")),
             1);
    delete event;
}

// The disk picture: hidden files walked, links and black-listed names left
// out, every folder with its parents; the database picture: the rows in
// UpdatedFileState and the cached folders.
void ConfirmTest::pictures()
{
    QVERIFY(QDir().mkpath(local(QStringLiteral("/d/e"))));
    QVERIFY(SyncTest::writeFile(local(QStringLiteral("/d/e/.hidden")), "hidden"));
    QVERIFY(SyncTest::writeFile(local(QStringLiteral("/d/x.tmp")), "tmp"));
    QVERIFY(SyncTest::writeFile(local(QStringLiteral("/d/plain.txt")), "plain"));
    QVERIFY(QFile::link(local(QStringLiteral("/d/plain.txt")), local(QStringLiteral("/d/link"))));
    QVERIFY(QFile::link(local(QStringLiteral("/d/e")), local(QStringLiteral("/folderlink"))));
    // The row is built from the real file and then given the modification time 1234, which the
    // file on disk doesn't have. The entry found later in the database picture can thus only come
    // from the row.
    MSync::MSyncFile row{QFileInfo(local(QStringLiteral("/d/plain.txt")))};
    row.setRemotePath(Root + QStringLiteral("/d/plain.txt"));
    row.setLocalSize(5);
    row.setRemoteSize(5);
    row.setModified(1234);
    row.setState(MSync::UpdatedFileState);
    QVERIFY(context()->database->insertFile(row));
    // This file is seen from two sides: being on disk, it belongs in the disk picture, while its
    // row, not being in UpdatedFileState, must stay out of the database picture.
    addUploadingRow(QStringLiteral("/uploading.txt"));

    MConfirmStateEvent *event = confirmation();
    QVERIFY(runToEnd(event));
    QVERIFY(event->succeeded());
    const MSync::DiskPicture &disk = m_seen->pictures.disk;
    QStringList paths;
    // Cuts the sync folder's path off, since that folder is a temporary one, and sorts below
    // because the picture has no fixed order.
    for (const MSync::LocalFileState &state : disk.localStates)
        paths << state.path.toString().mid(m_run->run.root().size());
    paths.sort();
    // x.tmp and the link to plain.txt are missing here by intent. So is "/folderlink/.hidden",
    // which would turn up if the walk followed the link to the folder "/d/e".
    QCOMPARE(paths, (QStringList{"/d/e/.hidden", "/d/plain.txt", "/uploading.txt"}));
    QCOMPARE(disk.folders,
             (QSet<QString>{m_run->run.root(),
                            local(QStringLiteral("/d")),
                            local(QStringLiteral("/d/e"))}));
    const MSync::DatabasePicture &db = m_seen->pictures.database;
    QCOMPARE(db.localStates.size(), 1);
    QVERIFY(db.localStates.contains(
        MSync::LocalFileState(5, 1234, local(QStringLiteral("/d/plain.txt")))));
    QCOMPARE(db.remoteStates.size(), 1);
    QVERIFY(db.folders.contains(m_run->run.root()));
    QVERIFY(db.remoteFolders.contains(Root));
    // A confirmation that succeeded clears the rows of interrupted uploads.
    QCOMPARE(uploadingRows(), 0);
    delete event;
}

// A name the walk cannot repair is left out of the picture; once the
// transform index repairs it, the manager is asked to look at the new path.
void ConfirmTest::walkTransform()
{
    // The file is made while the folder can still be written. Afterwards the folder keeps read and
    // search only: the walk can list "x:y" but can't rename it, which is the failure the test
    // needs.
    const QString folder = local(QStringLiteral("/ro"));
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(SyncTest::writeFile(folder + QStringLiteral("/x:y"), "locked"));
    const auto writable = withPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    transforms::set_root(m_run->run.root());
    // "x:y" needs a repair under Windows' name rules only.
    MSync::set_name_rules(MSync::NameRules::Windows);
    struct LinuxRulesAfter
    {
        // The name rules are global to the process. Restoring them in a destructor covers the
        // early returns of a failed check and of QSKIP as well; otherwise the tests after this one
        // would run under Windows' rules.
        ~LinuxRulesAfter() { MSync::set_name_rules(MSync::NameRules::Posix); }
    } linuxRulesAfter;
    LogCapture log;
    MConfirmStateEvent *event = confirmation();
    bool applies = false;
    // The result is kept and not checked at once, because false may also mean that the event never
    // ran. Only after the skip below does it say something about the confirmation.
    const bool ran = runUnderPermissions(event, &applies);
    if (!applies)
        QSKIP("permission bits do not stop this process");
    QVERIFY(ran);
    QVERIFY(event->succeeded());
    QCOMPARE(log.count(QStringLiteral("tr.count 1")), 1);
    QCOMPARE(log.count(QStringLiteral("Unable to perform walk-transform : ")), 1);
    // Checks for anything below the folder, so neither the old name "x:y" nor a repaired name that
    // doesn't exist on disk yet may show up in the picture.
    for (const MSync::LocalFileState &state : m_seen->pictures.disk.localStates)
        QVERIFY2(!state.path.toString().startsWith(folder + QLatin1Char('/')),
                 qPrintable(state.path.toString()));
    delete event;

    // The folder is made writable by hand because the retry below has to rename in it, long before
    // the guard ends. The guard later sets the same bits again, which changes nothing.
    QFile::setPermissions(folder,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // With no event recorded up to here, the one awaited below must stem from the retry. It is
    // polled for, as it need not have arrived when retry() returns.
    QVERIFY(m_run->manager.events.isEmpty());
    transforms::index::instance()->retry(nullptr);
    QTRY_COMPARE_WITH_TIMEOUT(m_run->manager.events.size(), 1, 10000);
    const Event &attention = *m_run->manager.events.first();
    QCOMPARE(attention.type, int(Event::NeedsAttention));
    // The colon, not allowed in a Windows name, has become an underscore, and the event names the
    // path after the repair, not the one the walk met.
    QCOMPARE(attention.path, folder + QStringLiteral("/x_y"));
    QVERIFY(!attention.isDir);
    QCOMPARE(log.count(QStringLiteral("AfterFunc called for ") + folder + QStringLiteral("/x_y")),
             1);
}

// A folder the walk cannot list is not an empty folder: what the database
// records below it stays in the disk picture, so nothing there reads as
// deleted.
void ConfirmTest::unseenFolderKeepsItsRows()
{
    const QString folder = local(QStringLiteral("/locked"));
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(SyncTest::writeFile(folder + QStringLiteral("/f.txt"), "four"));
    MSync::MSyncFile row{QFileInfo(folder + QStringLiteral("/f.txt"))};
    row.setRemotePath(Root + QStringLiteral("/locked/f.txt"));
    row.setLocalSize(4);
    // 99 differs from the file's real modification time. The entry with size 4 and time 99 that is
    // expected in the disk picture can therefore only have been taken from this row, not read from
    // disk.
    row.setModified(99);
    row.setState(MSync::UpdatedFileState);
    QVERIFY(context()->database->insertFile(row));
    // No bits at all, so the folder can be neither listed nor entered. It comes after the file and
    // its row, which need access to the folder.
    const auto open = withPermissions(folder, QFileDevice::Permissions());
    LogCapture log;
    MConfirmStateEvent *event = confirmation();
    bool applies = false;
    const bool ran = runUnderPermissions(event, &applies);
    if (!applies)
        QSKIP("permission bits do not stop this process");
    QVERIFY(ran);
    QVERIFY(event->succeeded());
    QCOMPARE(log.count(QStringLiteral("Not seen by the walk, kept as recorded: ") + folder), 1);
    QVERIFY(m_seen->pictures.disk.localStates.contains(
        MSync::LocalFileState(4, 99, folder + QStringLiteral("/f.txt"))));
    QVERIFY(m_seen->pictures.disk.folders.contains(folder));
    delete event;
}

// A database that cannot be read is no empty database: nothing is compared.
void ConfirmTest::unreadableDatabase()
{
    // The rename goes through the database's own connection, found by its name. It leaves the file
    // a valid, open database in which queries for mwt_files fail, so the test meets a failed read
    // and not a missing or empty database.
    QSqlQuery drop(QSqlDatabase::database(context()->database->connectionName()));
    QVERIFY(drop.exec(QStringLiteral("ALTER TABLE mwt_files RENAME TO mwt_files_gone")));
    LogCapture log;
    MConfirmStateEvent *event = confirmation();
    QVERIFY(runToEnd(event));
    QVERIFY(!event->succeeded());
    QCOMPARE(m_seen->plans, 0);
    QCOMPARE(log.count(QStringLiteral("Unable to load the local state. Not comparing")), 1);
    // The disk isn't even walked: the database is read first, and its failure ends the
    // confirmation there.
    QCOMPARE(log.count(QStringLiteral("Loading fs")), 0);
    delete event;
}

// The plan's follow-ups run one at a time in the fixed order; the counts
// decide the lines and the outcome.
void ConfirmTest::running_data()
{
    // A plan is a list of names parted by spaces, given in another order than the expected one
    // where the order is the point. "order" holds the names that start, and "lines" holds log
    // texts that must each appear exactly once.
    QTest::addColumn<QString>("plan");
    QTest::addColumn<QStringList>("order");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<bool>("succeeds");

    // Names: kind, then "!" for a failure or "?" for a refused validate.
    QTest::newRow("every kind, in order")
        << "ladd download upload rdel1 rdel2 lmove"
        << QStringList{"lmove", "rdel1", "rdel2", "upload", "download", "ladd"}
        << QStringList{"Starting to process 6 events",
                       "Starting 1 / 6 - lmove",
                       "Starting 6 / 6 - ladd",
                       "Completed confirm event 6 / 6"}
        << true;
    // A folder moved into folders made for it: those are made at the
    // service first, parents first; it cannot land in a folder not there.
    QTest::newRow("the folders a move lands in first")
        << "upload lmovein ladd/i ladd" << QStringList{"ladd", "ladd/i", "lmovein", "upload"}
        << QStringList{"Starting 1 / 4 - ladd", "Completed confirm event 4 / 4"} << true;
    // Three follow-ups are planned, and the refused one leaves the total instead of counting as an
    // error. So upload is announced as 2 / 2 and the confirmation still succeeds.
    QTest::newRow("a refused validate lowers the total")
        << "lmove rdel1? upload" << QStringList{"lmove", "upload"}
        << QStringList{"Starting 2 / 2 - upload", "Completed confirm event 2 / 2"} << true;
    // A failure doesn't stop the plan: rdel1 runs after it. Only successes are counted, so the end
    // reads 1 / 2, and that one error is enough for the confirmation to fail.
    QTest::newRow("the first of two fails")
        << "lmove! rdel1" << QStringList{"lmove", "rdel1"}
        << QStringList{"Completed 0 / 2 ( 1 errors )", "Completed confirm event 1 / 2"} << false;
    // An upload is the exception among failures: it still counts as done, giving 2 / 2, and the
    // confirmation succeeds because its files are tried again apart from this plan.
    QTest::newRow("a failed upload batch is retried later")
        << "upload! download" << QStringList{"upload", "download"}
        << QStringList{"Upload failed 0 / 0 files. Retrying them shortly",
                       "Completed confirm event 2 / 2"}
        << true;
}

void ConfirmTest::running()
{
    QFETCH(QString, plan);
    QFETCH(QStringList, order);
    QFETCH(QStringList, lines);
    QFETCH(bool, succeeds);

    QList<std::shared_ptr<SyncTest::Probe>> probes;
    // Runs when the event asks its planner for the plan, within runToEnd() below. That is why it
    // may capture the local variables by reference.
    const auto fill = [&](ConfirmFollowUps &f) {
        for (QString name : plan.split(QLatin1Char(' '))) {
            // The mark at the end is read first and then cut off: "rdel1?" gives ok = true,
            // validate = false and the name "rdel1". The loop takes each name by value so that it
            // can be shortened.
            const bool ok = !name.endsWith(QLatin1Char('!'));
            const bool validate = !name.endsWith(QLatin1Char('?'));
            if (!ok || !validate)
                name.chop(1);
            const Behaviour how = behaviour(ok);
            SyncTest::Script s;
            if (name.startsWith(QLatin1String("lmove"))) {
                // "lmovein" lands below the folders the adds make.
                s = script(name, MSync::MoveEventType, validate);
                const QString target = name == QLatin1String("lmovein") ? QStringLiteral("/new/i/m")
                                                                        : QStringLiteral("/n");
                f.localMoves.append(
                    new FollowUp<MSync::MLocalMoveEvent>(s,
                                                         how,
                                                         local(QStringLiteral("/m")),
                                                         local(target),
                                                         false));
            } else if (name.startsWith(QLatin1String("rdel"))) {
                s = script(name, MSync::DeletePathEventType, validate);
                const QString path = Root + QLatin1Char('/') + name;
                // Remote deletes and local adds are tables keyed by path, so each name must yield
                // a path of its own; two equal ones would leave one follow-up out of the plan.
                // Local moves are a plain list and keep the order in which they are added.
                f.remoteDeletes
                    .insert(path, new FollowUp<MSync::MDeletePathEvent>(s, how, path, MUuid()));
            } else if (name == QLatin1String("upload")) {
                s = script(name, MSync::UploadEventType, validate);
                f.uploadEvent = new FollowUp<MSync::MUploadEvent>(s, how, false);
            } else if (name == QLatin1String("download")) {
                s = script(name, MSync::DownloadEventType, validate);
                f.downloadEvent = new FollowUp<MSync::MDownloadEvent>(s, how);
            } else {
                // "ladd" makes /new, "ladd/i" /new/i.
                s = script(name, MSync::LocalFolderAddedEventType, validate);
                // mid(4) drops "ladd" and keeps what follows: "ladd" gives "/new" and "ladd/i"
                // gives "/new/i". The target of lmovein, "/new/i/m", lies below both, which ties
                // that move to these two adds.
                const QString path = local(QStringLiteral("/new") + name.mid(4));
                f.localAdds.insert(path, new FollowUp<MSync::MLocalFolderAdded>(s, how, path));
            }
            // The probe is shared, so it outlives the follow-up and can still tell, after the
            // event is gone, how often that follow-up was destroyed.
            probes.append(s.probe);
        }
    };
    LogCapture log;
    MConfirmStateEvent *event = confirmation(fill);
    QVERIFY(runToEnd(event));
    // Within one table the table's order holds: the two remote deletes
    // may come either way round.
    const auto kinds = [](QStringList names) {
        // Takes one digit off the end, so rdel1 and rdel2 both become "rdel" and compare equal in
        // either order. A name numbered 10 or higher would keep a digit.
        names.replaceInStrings(QRegularExpression(QStringLiteral("\\d$")), QString());
        return names;
    };
    QCOMPARE(kinds(m_started), kinds(order));
    for (const QString &line : lines)
        QVERIFY2(log.count(line) == 1, qPrintable(line + "\n" + log.lines().join('\n')));
    QCOMPARE(event->succeeded(), succeeds);
    // The total is the number of follow-ups that started: a refused one has been taken off, a
    // failed one has not.
    QCOMPARE(event->total(), qint64(order.size()));
    QCOMPARE(log.count(QStringLiteral("UP TO DATE")), 0);
    delete event;
    // Every follow-up it made is freed, run or not.
    for (const auto &probe : probes)
        QTRY_COMPARE(probe->destroyed.loadRelaxed(), 1);
}

// A completion from a follow-up that is not the running one is reported
// through the error hub and changes nothing.
void ConfirmTest::strayCompletion()
{
    // Both pointers are filled when the planner runs, so they may be used only once the wait for
    // "lmove" below has passed. The event's plan owns the follow-ups.
    FollowUp<MSync::MLocalMoveEvent> *first = nullptr;
    FollowUp<MSync::MDeletePathEvent> *waiting = nullptr;
    MConfirmStateEvent *event = confirmation([&](ConfirmFollowUps &f) {
        // The move doesn't complete on its own. It stays the running one while the waiting delete
        // claims to be done, which is the situation under test.
        first = new FollowUp<MSync::MLocalMoveEvent>(script(QStringLiteral("lmove"),
                                                            MSync::MoveEventType),
                                                     behaviour(true, false),
                                                     local(QStringLiteral("/m")),
                                                     local(QStringLiteral("/n")),
                                                     false);
        f.localMoves.append(first);
        waiting = new FollowUp<MSync::MDeletePathEvent>(script(QStringLiteral("rdel"),
                                                               MSync::DeletePathEventType),
                                                        behaviour(),
                                                        Root + QStringLiteral("/r"),
                                                        MUuid());
        f.remoteDeletes.insert(Root + QStringLiteral("/r"), waiting);
    });
    LogCapture log;
    QSignalSpy completed(event, &MSync::MAbstractEvent::eventCompleted);
    QVERIFY(event->start());
    QTRY_COMPARE_WITH_TIMEOUT(m_started, QStringList{"lmove"}, 20000);
    QCOMPARE(event->text(), QStringLiteral("Conf @ lmove"));
    // Connected while it runs, as the confirmation connects the one it runs.
    connect(waiting, &MSync::MAbstractEvent::eventCompleted, event, [event, waiting] {
        event->internalEventCompleted(waiting);
    });
    emit waiting->eventCompleted();
    QCOMPARE(log.count(QStringLiteral("sync.unhandled.return.withcurrent")), 1);
    // The report names the follow-up that was running when the stray completion came, "lmove", and
    // not the one that sent it.
    QVERIFY2(log.count(QStringLiteral("\"additional\": \"lmove\"")) == 1,
             qPrintable(log.lines().join('\n')));
    first->complete(true);
    QVERIFY(completed.wait(20000));
    // The delete still gets its regular turn after the move, and just once: the stray signal
    // neither took it out of the plan nor marked it as done.
    QCOMPARE(m_started, (QStringList{"lmove", "rdel"}));
    QVERIFY(event->succeeded());
    delete event;
}

// The stop at every stage ends the confirmation within seconds, never as a
// success, with the rows of interrupted uploads kept.
void ConfirmTest::abort_data()
{
    // When abortEvent() answers true, everything has stopped and no completion will follow. When
    // it answers false, a follow-up is still at work and the event completes once that one ends.
    QTest::addColumn<QString>("stage");
    QTest::addColumn<bool>("stopsAtOnce"); // abortEvent's answer
    QTest::addColumn<int>("freed");        // follow-ups freed by the abort itself

    QTest::newRow("before the share list arrives") << "shares" << true << 0;
    QTest::newRow("while the listing streams") << "listing" << true << 0;
    QTest::newRow("while a remote delete runs") << "delete" << false << 0;
    // This upload agrees to stop, so it is freed by the abort itself and counts as 1. The delete
    // of the row above can't be stopped halfway and stays until it is done, hence 0 there.
    QTest::newRow("while an upload runs") << "upload" << true << 1;
    // The running delete stays, while the three folder adds that haven't started are freed at
    // once.
    QTest::newRow("with three follow-ups waiting") << "waiting" << false << 3;
}

void ConfirmTest::abort()
{
    QFETCH(QString, stage);
    QFETCH(bool, stopsAtOnce);
    QFETCH(int, freed);

    addUploadingRow(QStringLiteral("/up.txt"));
    // So many files make the listing far longer than the 2000 bytes after which it stalls in the
    // "listing" stage; the abort then really falls in the middle of the stream.
    for (int i = 0; i < 3000; ++i)
        tree().addFile(Root + QStringLiteral("/f/%1.txt").arg(i), remoteFile(i));
    QList<std::shared_ptr<SyncTest::Probe>> probes;
    // Stays null in the stages "shares", "listing" and "upload". It is used only where
    // abortEvent() answers false, which are the two stages that set it.
    FollowUp<MSync::MDeletePathEvent> *running = nullptr;
    SyncTest::TestPlanner::Fill fill;
    if (stage == QLatin1String("shares")) {
        m_service.service.setFault(SharesPath, Fault::stallAfterHeaders());
    } else if (stage == QLatin1String("listing")) {
        tree().setListStreamBreak({BodyBreak::Kind::Stall, 2000});
    } else {
        fill = [&](ConfirmFollowUps &f) {
            SyncTest::Script first = script(QStringLiteral("first"), MSync::DeletePathEventType);
            if (stage == QLatin1String("upload")) {
                first = script(QStringLiteral("first"), MSync::UploadEventType);
                first.abortAnswer = true;
                f.uploadEvent =
                    new FollowUp<MSync::MUploadEvent>(first, behaviour(true, false), false);
            } else {
                running = new FollowUp<MSync::MDeletePathEvent>(first,
                                                                behaviour(true, false),
                                                                Root + QStringLiteral("/r0"),
                                                                MUuid());
                f.remoteDeletes.insert(Root + QStringLiteral("/r0"), running);
            }
            probes.append(first.probe);
            if (stage != QLatin1String("waiting"))
                return;
            // The adds come after the remote delete in the fixed order, so all three are still
            // waiting when the abort arrives. They would complete at once if they were started.
            for (int i = 1; i <= 3; ++i) {
                SyncTest::Script next =
                    script(QStringLiteral("next%1").arg(i), MSync::LocalFolderAddedEventType);
                const QString path = local(QStringLiteral("/n%1").arg(i));
                f.localAdds.insert(path,
                                   new FollowUp<MSync::MLocalFolderAdded>(next, behaviour(), path));
                probes.append(next.probe);
            }
        };
    }

    LogCapture log;
    QPointer<MConfirmStateEvent> event = confirmation(fill);
    QSignalSpy completed(event.data(), &MSync::MAbstractEvent::eventCompleted);
    QVERIFY(event->start());
    // The abort must not come too early: a held reply at the service, or a started follow-up,
    // proves that the stage named by the row has been reached.
    if (stage == QLatin1String("shares") || stage == QLatin1String("listing"))
        QTRY_COMPARE_WITH_TIMEOUT(m_service.service.activeStalls(), 1, 20000);
    else
        QTRY_COMPARE_WITH_TIMEOUT(m_started.size(), 1, 20000);

    QElapsedTimer stop;
    stop.start();
    QCOMPARE(event->abortEvent(), stopsAtOnce);
    QVERIFY(!event->succeeded());
    const auto freedCount = [&probes] {
        int count = 0;
        for (const auto &probe : probes)
            count += probe->destroyed.loadRelaxed();
        return count;
    };
    // Polled because a follow-up may be freed later through the event loop. The total covers the
    // abort's own work only, as the event itself still exists here.
    QTRY_COMPARE(freedCount(), freed);
    if (stopsAtOnce) {
        // Stopped for good: the queue deletes it, and nothing may call into
        // it afterwards (the stalled reply is let go, the delayed finish of
        // a cancelled reply must not come).
        delete event;
        m_service.service.releaseStalls();
        // Keeps the event loop turning after the event is gone, so that a late call into it would
        // come while the test is still watching.
        QTest::qWait(1500);
    } else {
        QVERIFY(completed.isEmpty());
        // The follow-up ends with success after the abort. That outcome is logged, but it must not
        // turn the stopped confirmation into a successful one.
        running->complete(true);
        // Accepts both ways for the completion to arrive: during complete(), when waiting for
        // another signal would run out, or later through the event loop.
        QVERIFY(!completed.isEmpty() || completed.wait(10000));
        QCOMPARE(completed.count(), 1);
        QCOMPARE(log.count(QStringLiteral("(ABORT) ok")), 1);
        QVERIFY(!event->succeeded());
        delete event;
    }
    // The time includes the wait of 1500 ms in the branch that stops at once, so about 3500 ms are
    // left there for the abort itself.
    QVERIFY2(stop.elapsed() < 5000, qPrintable(QString::number(stop.elapsed())));
    QCOMPARE(m_seen->plans,
             stage == QLatin1String("shares") || stage == QLatin1String("listing") ? 0 : 1);
    // Only a confirmation that succeeded may clear such rows; after an abort the interrupted
    // upload must stay on record.
    QCOMPARE(uploadingRows(), 1);
    QCOMPARE(log.count(QStringLiteral("UP TO DATE")), 0);
    for (const auto &probe : probes)
        QTRY_COMPARE(probe->destroyed.loadRelaxed(), 1);
}

// Nothing differs: the quiet end, a success, no transfer.
void ConfirmTest::nothingToDo()
{
    // The uuid carries the current time, because the log line at the end shows the time read from
    // it. A random uuid would give no usable time to compare.
    const MUuid uuid = SyncTest::timeUuid(QDateTime::currentMSecsSinceEpoch());
    LogCapture log;
    MConfirmStateEvent *event = confirmation({}, uuid);
    QVERIFY(runToEnd(event));
    QVERIFY(event->succeeded());
    QCOMPARE(m_seen->plans, 1);
    // An empty plan goes straight to the quiet end, without the planner being asked to reduce it.
    QCOMPARE(m_seen->reductions, 0);
    const QString when = uuid_timestamp(uuid).toString(QStringLiteral("dddd - hh:mm:ss:zzz"));
    QCOMPARE(log.count(QStringLiteral("UP TO DATE as per : ") + when), 1);
    // Two requests in all: one for the share list and one for the listing.
    QCOMPARE(m_service.service.requestCount(), 2);
    delete event;
}

// A picture equal to another is held once; one that differs in any value
// keeps its own: a row whose listed file has another revision keeps the
// row's, a file changed on disk its size on disk.
void ConfirmTest::recordedValuesKept_data()
{
    // The database row is the same in each case, with revision 1 and size 4. The columns change
    // one neighbour at a time: the listed revision to 2, or the content to "fives", which is 5
    // bytes long.
    QTest::addColumn<int>("listedRevision");
    QTest::addColumn<QByteArray>("onDisk");
    QTest::newRow("as recorded") << 1 << QByteArray("four");
    QTest::newRow("another revision listed") << 2 << QByteArray("four");
    QTest::newRow("changed on disk") << 1 << QByteArray("fives");
}

void ConfirmTest::recordedValuesKept()
{
    QFETCH(int, listedRevision);
    QFETCH(QByteArray, onDisk);
    RemoteTree::File listed = remoteFile(4);
    listed.revision = listedRevision;
    tree().addFile(Root + QStringLiteral("/a.txt"), listed);
    const QString path = local(QStringLiteral("/a.txt"));
    QVERIFY(SyncTest::writeFile(path, onDisk));
    QFile file(path);
    // ReadWrite leaves the content in place, where WriteOnly would empty the file and spoil the
    // size on disk. The file has to be open for its time to be set.
    QVERIFY(file.open(QIODevice::ReadWrite));
    // The disk gets the listed time, 1600000004, so in the first case service, row and disk agree
    // in size and time. In the others only the value named by the case differs.
    QVERIFY(file.setFileTime(QDateTime::fromSecsSinceEpoch(listed.modified),
                             QFileDevice::FileModificationTime));
    file.close();
    MSync::MSyncFile row{QFileInfo(path)};
    row.setRemotePath(Root + QStringLiteral("/a.txt"));
    row.setLocalSize(4);
    row.setRemoteSize(4);
    // Checksum and times are copied from the listed file to make the row its equal. Whether the
    // two may share one held value then depends on the revision alone.
    row.setChecksum(QString::fromLatin1(listed.md5));
    row.setCreated(listed.created);
    row.setModified(listed.modified);
    row.setRevision(1);
    row.setState(MSync::UpdatedFileState);
    QVERIFY(context()->database->insertFile(row));

    MConfirmStateEvent *event = confirmation();
    QVERIFY(runToEnd(event));
    QVERIFY(event->succeeded());
    const MSync::ConfirmPictures &seen = m_seen->pictures;
    QCOMPARE(seen.remote.states.size(), 1);
    QCOMPARE(seen.remote.states.cbegin()->revision, listedRevision);
    QCOMPARE(seen.database.remoteStates.size(), 1);
    // Must stay 1 even when the listing says 2: had the row taken over the listed file's values,
    // the new revision would look as if it were already recorded.
    QCOMPARE(seen.database.remoteStates.cbegin()->revision, 1);
    QCOMPARE(seen.database.remoteStates.cbegin()->localPath.toString(), path);
    QCOMPARE(seen.database.localStates.size(), 1);
    // The same from the side of the disk: the row keeps its 4 bytes while the file there may have
    // 5, and that difference is what shows the file as changed.
    QCOMPARE(seen.database.localStates.cbegin()->size, 4);
    QCOMPARE(seen.disk.localStates.size(), 1);
    const MSync::LocalFileState &disk = *seen.disk.localStates.cbegin();
    QCOMPARE(disk.size, qint64(onDisk.size()));
    QCOMPARE(disk.modified, listed.modified);
    QCOMPARE(disk.path.toString(), path);
    delete event;
}

QTEST_GUILESS_MAIN(ConfirmTest)
#include "tst_confirm.moc"
