// The delete events against the test service and a sync folder in a
// temporary folder: a local delete sends one "dl" or "dlDir" and forgets the
// item only when the service confirms; a remote delete moves the item to
// the trash and forgets it, leaves alone what the database does not know at
// exactly that path, never touches the sync root or anything outside the
// sync folder, and turns a failure on disk into a delete block.
#include "foundation/filesystem.h"
#include "mftp/mnote/mnotification.h"
#include "mftp/stub.h"
#include "servicefixture.h"
#include "support/logcapture.h"
#include "support/privileges.h"
#include "support/testpaths.h"
#include "sync/core/blocks/blockindex.h"
#include "sync/core/filters/mpathblacklist.h"
#include "sync/core/records/filestate.h"
#include "sync/eventrun.h"
#include "sync/events/checkedtrash.h"
#include "sync/events/localversioncheck.h"
#include "sync/events/mdeletepathevent.h"
#include "sync/events/mlocaldeleteevent.h"
#include "sync/events/sharedfoldermanager.h"
#include "sync/postlines.h"
#include "sync/runevent.h"
#include "sync/syncfiles.h"
#include "sync/timeduuid.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace TestSupport;
using SyncTest::EventRun;

namespace {

QString trashed(const QString &name)
{
    return qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Trash/files/") + name;
}

QByteArray md5(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex();
}

// What lives below the folder, as the remote tree's liveEntries tells it:
// each file with its MD5, each folder with an empty one.
QMap<QString, QByteArray> localEntries(const QString &root)
{
    QMap<QString, QByteArray> entries;
    QDirIterator it(root,
                    QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = path.mid(root.size() + 1);
        entries.insert(relative,
                       it.fileInfo().isDir() ? QByteArray() : md5(SyncTest::readAll(path)));
    }
    return entries;
}

enum class Remote {
    File,
    FolderWithSharedChild,
    SyncRoot,
    AlreadyGone,
    NotToBeLookedAt,
    OtherCase,
    Unremovable,
    DotDot,
    UploadedAgain,
    FolderUploadedInto,
    EchoedAfter,
    EchoedBefore,
    FolderEchoedAfter,
    FolderHoldingNonText,
    FolderOfNamesOutsideAscii,
};

// What differs in a large folder deleted at the service.
enum class Spoil {
    Nothing,
    OtherSize,
    SameSizeOtherTime,
    WithoutRowBelow,
    NonTextBelow,
    LinkAmong,
    UploadAwaitedBelow,
    UploadAwaitedButGone,
    UploadAwaitedBeside,
};

// What the user does while the service's delete is applied: between the
// check of the entry and its move to the trash, and right after the move.
enum class Race {
    EditorSavesOverFile,
    FileWrittenInPlace,
    EditorSavesAndSavesAgain,
    FileLandsInFolder,
    FolderLandsInFolder,
    FileInFolderEdited,
    FolderReplaced,
};

// True when some file in the trash holds the bytes.
bool trashHolds(const QByteArray &bytes)
{
    QDirIterator it(trashed(QString()), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        if (SyncTest::readAll(it.next()) == bytes)
            return true;
    }
    return false;
}

// Replaces the file as an editor saves: new bytes in a file beside it,
// renamed over it.
bool saveOver(const QString &path, const QByteArray &bytes)
{
    const QString temporary = path + QStringLiteral(".saving");
    return SyncTest::writeFile(temporary, bytes)
           && ::rename(QFile::encodeName(temporary).constData(),
                       QFile::encodeName(path).constData())
                  == 0;
}

} // namespace

Q_DECLARE_METATYPE(Remote)
Q_DECLARE_METATYPE(Spoil)
Q_DECLARE_METATYPE(Race)

class TestDeletes : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void localDeleteOfFile();
    void localDeleteNotConfirmed();
    void localDeleteOfFolder();
    void localDeleteOfRecreatedFile();
    void localDeleteSentAnyway_data();
    void localDeleteSentAnyway();
    void localDeleteOfUnknownPath();

    void remoteDelete_data();
    void remoteDelete();
    void remoteDeleteOfLargeFolder_data();
    void remoteDeleteOfLargeFolder();
    void remoteDeleteOverNamesNeverSent_data();
    void remoteDeleteOverNamesNeverSent();
    void checkedFolderIsTheOneTrashed();
    void remoteDeleteRacingTheUser_data();
    void remoteDeleteRacingTheUser();
    void remoteDeleteFromNotification();
    void holdsPath_data();
    void holdsPath();
    void realTreeStaysEqual();
    void killDuringRemoteDelete();

private:
    // A file on disk (when content is given) with its row in the database.
    bool syncedFile(const QString &relative, const QByteArray &content = "x");
    QString remote(const QString &relative) const { return EventRun::remoteRoot() + relative; }

    ServiceFixture m_fixture;
    std::unique_ptr<EventRun> m_run;
};

void TestDeletes::initTestCase()
{
    QVERIFY(m_fixture.start());
    Mftp::start_worker();
}

void TestDeletes::init()
{
    m_fixture.reset();
    m_fixture.service.tree().clear();
    QDir(qEnvironmentVariable("XDG_DATA_HOME") + "/Trash").removeRecursively();
    m_run = std::make_unique<EventRun>();
    QVERIFY(m_run->isValid());
    m_run->context->blackList = std::make_shared<MSync::MPathBlackList>();
    m_run->context->sharedFolders = std::make_shared<MSync::SharedFolderManager>(m_run->context);
    QVERIFY(MSync::BlockIndex::init(m_run->context));
}

void TestDeletes::cleanup()
{
    MSync::CheckedTrash::setStepSeam({});
    MSync::BlockIndex::clear();
    MSync::BlockIndex::destroyInstance();
    m_run.reset();
}

void TestDeletes::cleanupTestCase()
{
    Mftp::stop_worker();
}

bool TestDeletes::syncedFile(const QString &relative, const QByteArray &content)
{
    const QString path = m_run->local(relative);
    if (!content.isNull() && !SyncTest::writeFile(path, content))
        return false;
    // A synced file's row records the file's size and time.
    const QFileInfo info(path);
    MSync::MSyncFile row{info};
    if (info.exists()) {
        row.setLocalSize(info.size());
        row.setModified(info.lastModified().toSecsSinceEpoch());
        row.setState(MSync::UpdatedFileState);
    }
    row.setRemotePath(remote(relative));
    row.setFolderId(m_run->context->folderCache->ensureParentFolderId(path));
    return m_run->context->database->insertFile(row);
}

void TestDeletes::localDeleteOfFile()
{
    m_fixture.service.tree().addFile(remote("/f.txt"), RemoteTree::File{});
    QVERIFY(syncedFile("/f.txt"));
    QVERIFY(QFile::remove(m_run->local("/f.txt")));

    MSync::MLocalDeleteEvent event(m_run->local("/f.txt"));
    QCOMPARE(event.text(), "LDEL : " + m_run->local("/f.txt"));
    QVERIFY(SyncTest::runEvent(event));
    QVERIFY(event.succeeded());
    QCOMPARE(SyncTest::postLines(m_fixture.service),
             QStringList{"/mfs/u/Mivra/Sync/f.txt dl=true"});
    QVERIFY(!m_run->context->database->getFileByLocalPath(m_run->local("/f.txt")).isValid());
    // The service's echo of the delete is swallowed once.
    QVERIFY(m_run->context->ignoreList->checkShouldIgnoreAndRelease(remote("/f.txt"),
                                                                    MUuid(),
                                                                    MSync::BusyRemoteDelete));
    QCOMPARE(m_run->context->ignoreList->size(), 0);
}

void TestDeletes::localDeleteNotConfirmed()
{
    QVERIFY(syncedFile("/f.txt"));
    QVERIFY(QFile::remove(m_run->local("/f.txt")));
    m_fixture.service.setFault("/mfs/u/Mivra/Sync/f.txt",
                               Fault::status(200, "<file name=\"f.txt\"/>"));
    LogCapture log;

    MSync::MLocalDeleteEvent event(m_run->local("/f.txt"));
    QVERIFY(SyncTest::runEvent(event));
    QVERIFY(!event.succeeded());
    QCOMPARE(SyncTest::postLines(m_fixture.service).size(), 1);
    QVERIFY(m_run->context->database->getFileByLocalPath(m_run->local("/f.txt")).isValid());
    QCOMPARE(log.count("File was not deleted"), 1);
}

void TestDeletes::localDeleteOfFolder()
{
    m_fixture.service.tree().addFolder(remote("/d"));
    m_fixture.service.tree().addFile(remote("/d/in.txt"), RemoteTree::File{});
    QVERIFY(m_run->context->folderCache->ensureFolder(m_run->local("/d")) > 0);
    QVERIFY(syncedFile("/d/in.txt"));
    QVERIFY(QDir(m_run->local("/d")).removeRecursively());

    MSync::MLocalDeleteEvent event(m_run->local("/d"));
    QVERIFY(SyncTest::runEvent(event));
    QVERIFY(event.succeeded());
    QCOMPARE(SyncTest::postLines(m_fixture.service), QStringList{"/mfs/u/Mivra/Sync/d dlDir=true"});
    QVERIFY(!m_run->context->folderCache->hasFolder(m_run->local("/d")));
    bool deleted = false;
    QVERIFY(m_fixture.service.tree().hasFolder(remote("/d"), &deleted));
    QVERIFY(deleted);

    // A folder record in the reply must carry the mark.
    QVERIFY(m_run->context->folderCache->ensureFolder(m_run->local("/e")) > 0);
    QVERIFY(QDir(m_run->local("/e")).removeRecursively());
    m_fixture.service.setFault("/mfs/u/Mivra/Sync/e", Fault::status(200, "<folder name=\"e\"/>"));
    LogCapture log;
    MSync::MLocalDeleteEvent unconfirmed(m_run->local("/e"));
    QVERIFY(SyncTest::runEvent(unconfirmed));
    QVERIFY(!unconfirmed.succeeded());
    QVERIFY(m_run->context->folderCache->hasFolder(m_run->local("/e")));
    QCOMPARE(log.count("Folder was not deleted"), 1);
}

void TestDeletes::localDeleteOfRecreatedFile()
{
    QVERIFY(syncedFile("/f.txt"));
    MSync::MLocalDeleteEvent event(m_run->local("/f.txt"));
    QVERIFY(!event.mayStart());

    // Recreated between the queue's question and the run: asked again.
    QVERIFY(QFile::remove(m_run->local("/f.txt")));
    QVERIFY(event.mayStart());
    QSignalSpy completed(&event, &MSync::MAbstractEvent::eventCompleted);
    QVERIFY(event.start());
    QVERIFY(SyncTest::writeFile(m_run->local("/f.txt"), "again"));
    QVERIFY(completed.wait(20000));
    QVERIFY(!event.succeeded());
    QTest::qWait(200);
    QVERIFY(SyncTest::postLines(m_fixture.service).isEmpty());
    QVERIFY(m_run->context->database->getFileByLocalPath(m_run->local("/f.txt")).isValid());
}

void TestDeletes::localDeleteSentAnyway_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("link");
    QTest::newRow("black-listed") << "/x.tmp" << false;
    QTest::newRow("link") << "/l.txt" << true;
}

void TestDeletes::localDeleteSentAnyway()
{
    QFETCH(QString, name);
    QFETCH(bool, link);
    m_fixture.service.tree().addFile(remote(name), RemoteTree::File{});
    QVERIFY(syncedFile(name));
    if (link) {
        QVERIFY(QFile::remove(m_run->local(name)));
        QVERIFY(QFile::link(m_run->local("/gone"), m_run->local(name)));
    }
    MSync::MLocalDeleteEvent event(m_run->local(name));
    QVERIFY(SyncTest::runEvent(event));
    QVERIFY(event.succeeded());
    QCOMPARE(SyncTest::postLines(m_fixture.service),
             QStringList{"/mfs" + remote(name) + " dl=true"});
}

void TestDeletes::localDeleteOfUnknownPath()
{
    LogCapture log;
    MSync::MLocalDeleteEvent event(m_run->local("/nobody.txt"));
    QVERIFY(SyncTest::runEvent(event));
    QVERIFY(!event.succeeded());
    QVERIFY(SyncTest::postLines(m_fixture.service).isEmpty());
    QCOMPARE(log.count("DEBUG MLDEL - Never synced, nothing to delete: "
                       + m_run->local("/nobody.txt")),
             1);
    QCOMPARE(m_run->context->ignoreList->size(), 0);
}

void TestDeletes::remoteDelete_data()
{
    QTest::addColumn<Remote>("kind");
    QTest::newRow("file") << Remote::File;
    QTest::newRow("folder holding a shared child") << Remote::FolderWithSharedChild;
    QTest::newRow("sync root") << Remote::SyncRoot;
    QTest::newRow("already gone") << Remote::AlreadyGone;
    // A folder above it that cannot be gone through (here a link to itself;
    // for the user, one without permission): the file may well be there.
    QTest::newRow("not to be looked at") << Remote::NotToBeLookedAt;
    QTest::newRow("known only in other letter case") << Remote::OtherCase;
    QTest::newRow("cannot be removed") << Remote::Unremovable;
    QTest::newRow("dot-dot sections") << Remote::DotDot;
    // The engine's upload whose echo has not come was stored after the
    // delete: the service holds that file again.
    QTest::newRow("file uploaded again since") << Remote::UploadedAgain;
    QTest::newRow("folder uploaded into since") << Remote::FolderUploadedInto;
    // The same when the delete waited in the queue while that upload ended:
    // its echo came, newer than the delete. One older than the delete was
    // stored before it, and goes.
    QTest::newRow("file echoed after the delete") << Remote::EchoedAfter;
    QTest::newRow("file echoed before the delete") << Remote::EchoedBefore;
    QTest::newRow("folder echoed into after the delete") << Remote::FolderEchoedAfter;
    // A name that is not UTF-8 is never on the service: the user's own.
    QTest::newRow("folder holding a name that is not UTF-8") << Remote::FolderHoldingNonText;
    // The check matches a folder's rows with its listing by the names'
    // bytes: text outside ASCII, in the folder's name and in its files',
    // still matches.
    QTest::newRow("folder of names outside ASCII") << Remote::FolderOfNamesOutsideAscii;
}

void TestDeletes::remoteDelete()
{
    QFETCH(Remote, kind);
    const QString outside = QFileInfo(m_run->root()).path() + "/outside.txt";
    QVERIFY(SyncTest::writeFile(outside, "not synced"));
    LogCapture log;
    auto database = m_run->context->database;

    switch (kind) {
    case Remote::File: {
        QVERIFY(syncedFile("/f.txt", "file bytes"));
        MSync::MDeletePathEvent event(remote("/f.txt"), MUuid());
        QVERIFY(SyncTest::runEvent(event));
        QVERIFY(event.succeeded());
        QVERIFY(!QFileInfo::exists(m_run->local("/f.txt")));
        QCOMPARE(SyncTest::readAll(trashed("f.txt")), QByteArray("file bytes"));
        QVERIFY(!database->getFileByLocalPath(m_run->local("/f.txt")).isValid());
        QCOMPARE(log.count("Deleted file:[" + m_run->local("/f.txt") + "]"), 1);
        QCOMPARE(event.notices().size(), 1);
        QCOMPARE(event.notices().first().kind, 6);
        // The file-system event of the delete is swallowed once.
        QVERIFY(m_run->context->ignoreList->checkShouldIgnoreAndRelease(m_run->local("/f.txt"),
                                                                        MUuid(),
                                                                        MSync::BusyLocalRemove));
        QCOMPARE(event.notices().first().count, qint64(1));
        break;
    }
    case Remote::FolderWithSharedChild: {
        QVERIFY(m_run->context->folderCache->ensureFolder(m_run->local("/p/s")) > 0);
        QVERIFY(syncedFile("/p/s/in.txt"));
        const MSync::SharedFolder share("s-1",
                                        m_run->local("/p/s"),
                                        remote("/p/s"),
                                        "other",
                                        {"u"});
        QVERIFY(m_run->context->sharedFolders->addShare(share));
        QVERIFY(QFileInfo::exists(m_run->local("/p/s/.mivracloud")));
        MSync::MDeletePathEvent event(remote("/p"), MUuid());
        QVERIFY(SyncTest::runEvent(event));
        QVERIFY(event.succeeded());
        QVERIFY(!QFileInfo::exists(m_run->local("/p")));
        QVERIFY(QFileInfo::exists(trashed("p/s/in.txt")));
        QVERIFY(!m_run->context->sharedFolders->isSharedFolder(m_run->local("/p/s")));
        QVERIFY(m_run->context->sharedFolders->shares().isEmpty());
        QVERIFY(!QFileInfo::exists(m_run->local("/p/s/.mivracloud")));
        QVERIFY(!m_run->context->folderCache->hasFolder(m_run->local("/p")));
        QVERIFY(!m_run->context->folderCache->hasFolder(m_run->local("/p/s")));
        QVERIFY(!database->getFileByLocalPath(m_run->local("/p/s/in.txt")).isValid());
        QCOMPARE(event.notices().size(), 1);
        QCOMPARE(event.notices().first().kind, 7);
        break;
    }
    case Remote::SyncRoot: {
        QVERIFY(syncedFile("/kept.txt"));
        MSync::MDeletePathEvent event(EventRun::remoteRoot(), MUuid());
        QVERIFY(SyncTest::runEvent(event));
        QVERIFY(event.succeeded());
        QVERIFY(QFileInfo::exists(m_run->local("/kept.txt")));
        QCOMPARE(log.count("Invalid dp " + m_run->root()), 1);
        QVERIFY(event.notices().isEmpty());
        break;
    }
    case Remote::AlreadyGone: {
        QVERIFY(syncedFile("/g.txt"));
        QVERIFY(QFile::remove(m_run->local("/g.txt")));
        MSync::MDeletePathEvent event(remote("/g.txt"), MUuid());
        QVERIFY(SyncTest::runEvent(event));
        QVERIFY(event.succeeded());
        QVERIFY(!database->getFileByLocalPath(m_run->local("/g.txt")).isValid());
        QVERIFY(event.notices().isEmpty());
        break;
    }
    case Remote::NotToBeLookedAt: {
        QVERIFY(QDir().mkpath(m_run->local("/hid")));
        QVERIFY(syncedFile("/hid/h.txt", "behind the loop"));
        QVERIFY(QFile::rename(m_run->local("/hid"), m_run->local("/hid-real")));
        QVERIFY(::symlink("hid", QFile::encodeName(m_run->local("/hid")).constData()) == 0);
        MSync::MDeletePathEvent event(remote("/hid/h.txt"), MUuid());
        QVERIFY(SyncTest::runEvent(event));
        // Nothing is forgotten: the delete waits as a block.
        QVERIFY(database->getFileByLocalPath(m_run->local("/hid/h.txt")).isValid());
        QCOMPARE(log.count("Deleted file:[" + m_run->local("/hid/h.txt") + "]"), 0);
        QCOMPARE(MSync::BlockIndex::blockTypeOf(m_run->local("/hid/h.txt")), 1);
        QVERIFY(event.notices().isEmpty());
        QCOMPARE(SyncTest::readAll(m_run->local("/hid-real/h.txt")), QByteArray("behind the loop"));
        break;
    }
    case Remote::OtherCase: {
        QVERIFY(syncedFile("/A.txt", QByteArray()));
        QVERIFY(SyncTest::writeFile(m_run->local("/a.txt"), "mine"));
        // The file the database does not know at its path is the user's: it
        // stays (and goes to the service as new).
        MSync::MDeletePathEvent event(remote("/a.txt"), MUuid());
        QVERIFY(SyncTest::runEvent(event));
        QCOMPARE(SyncTest::readAll(m_run->local("/a.txt")), QByteArray("mine"));
        QCOMPARE(log.count("File with local changes kept " + m_run->local("/a.txt")), 1);
        QVERIFY(event.notices().isEmpty());
        break;
    }
    case Remote::Unremovable: {
        QVERIFY(QDir().mkpath(m_run->local("/ro")));
        QVERIFY(syncedFile("/ro/f.txt", "stays"));
        QVERIFY(::chmod(QFile::encodeName(m_run->local("/ro")).constData(), 0555) == 0);
        {
            PermissionBitsApply bits;
            if (!bits.applies()) {
                ::chmod(QFile::encodeName(m_run->local("/ro")).constData(), 0755);
                QSKIP("permission bits do not apply to this process");
            }
            MSync::MDeletePathEvent event(remote("/ro/f.txt"), MUuid());
            QVERIFY(SyncTest::runEvent(event));
            QVERIFY(event.succeeded());
            QVERIFY(event.notices().isEmpty());
        }
        ::chmod(QFile::encodeName(m_run->local("/ro")).constData(), 0755);
        QCOMPARE(SyncTest::readAll(m_run->local("/ro/f.txt")), QByteArray("stays"));
        QCOMPARE(MSync::BlockIndex::blockTypeOf(m_run->local("/ro/f.txt")), 1);
        break;
    }
    case Remote::UploadedAgain: {
        QVERIFY(syncedFile("/up.txt", "sent again"));
        m_run->context->ignoreList->addBusyPath(remote("/up.txt"), MSync::BusyRemoteUpload);
        MSync::MDeletePathEvent event(remote("/up.txt"), MUuid());
        QVERIFY(SyncTest::runEvent(event));
        QVERIFY(event.succeeded());
        QCOMPARE(SyncTest::readAll(m_run->local("/up.txt")), QByteArray("sent again"));
        QVERIFY(database->getFileByLocalPath(m_run->local("/up.txt")).isValid());
        QVERIFY(event.notices().isEmpty());
        break;
    }
    case Remote::FolderUploadedInto: {
        QVERIFY(QDir().mkpath(m_run->local("/w")));
        QVERIFY(syncedFile("/w/old.txt", "old"));
        QVERIFY(syncedFile("/w/up.txt", "sent again"));
        m_run->context->ignoreList->addBusyPath(remote("/w/up.txt"), MSync::BusyRemoteUpload);
        MSync::MDeletePathEvent event(remote("/w"), MUuid());
        QVERIFY(SyncTest::runEvent(event));
        QVERIFY(event.succeeded());
        // Only what the service held goes.
        QCOMPARE(SyncTest::readAll(m_run->local("/w/up.txt")), QByteArray("sent again"));
        QVERIFY(!QFileInfo::exists(m_run->local("/w/old.txt")));
        QVERIFY(event.notices().isEmpty());
        break;
    }
    case Remote::EchoedAfter:
    case Remote::EchoedBefore: {
        const bool after = kind == Remote::EchoedAfter;
        QVERIFY(syncedFile("/echo.txt", "echoed"));
        m_run->context->ignoreList->addBusyPath(remote("/echo.txt"), MSync::BusyRemoteUpload);
        QVERIFY(m_run->context->ignoreList->checkUploadEcho(remote("/echo.txt"),
                                                            QString(),
                                                            uuidAt(after ? 1700000006000
                                                                         : 1700000004000)));
        MSync::MDeletePathEvent event(remote("/echo.txt"), uuidAt(1700000005000));
        QVERIFY(SyncTest::runEvent(event));
        QVERIFY(event.succeeded());
        QCOMPARE(QFileInfo::exists(m_run->local("/echo.txt")), after);
        QCOMPARE(database->getFileByLocalPath(m_run->local("/echo.txt")).isValid(), after);
        QCOMPARE(event.notices().size(), after ? 0 : 1);
        break;
    }
    case Remote::FolderEchoedAfter: {
        QVERIFY(QDir().mkpath(m_run->local("/we/c")));
        QVERIFY(syncedFile("/we/old.txt", "old"));
        QVERIFY(syncedFile("/we/c/up.txt", "sent into the deleted folder"));
        m_run->context->ignoreList->addBusyPath(remote("/we/c/up.txt"), MSync::BusyRemoteUpload);
        QVERIFY(m_run->context->ignoreList->checkUploadEcho(remote("/we/c/up.txt"),
                                                            QString(),
                                                            uuidAt(1700000006000)));
        MSync::MDeletePathEvent event(remote("/we"), uuidAt(1700000005000));
        QVERIFY(SyncTest::runEvent(event));
        QVERIFY(event.succeeded());
        QCOMPARE(SyncTest::readAll(m_run->local("/we/c/up.txt")),
                 QByteArray("sent into the deleted folder"));
        QVERIFY(!QFileInfo::exists(m_run->local("/we/old.txt")));
        QVERIFY(event.notices().isEmpty());
        break;
    }
    case Remote::FolderHoldingNonText: {
        QVERIFY(QDir().mkpath(m_run->local("/b")));
        QVERIFY(syncedFile("/b/synced.txt", "synced"));
        const QByteArray bad = QFile::encodeName(m_run->local("/b")) + "/bad\xff.bin";
        const int fd = ::open(bad.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        QVERIFY(fd >= 0);
        QCOMPARE(::write(fd, "mine", 4), ssize_t(4));
        ::close(fd);
        MSync::MDeletePathEvent event(remote("/b"), MUuid());
        QVERIFY(SyncTest::runEvent(event));
        QVERIFY(event.succeeded());
        // What the service held goes; the user's file stays where it was.
        struct stat status = {};
        QVERIFY(::lstat(bad.constData(), &status) == 0);
        QCOMPARE(qint64(status.st_size), qint64(4));
        QVERIFY(!QFileInfo::exists(m_run->local("/b/synced.txt")));
        break;
    }
    case Remote::FolderOfNamesOutsideAscii: {
        const QStringList files = {QStringLiteral("/Ünï çødé/é.txt"),
                                   QStringLiteral("/Ünï çødé/naïve file.txt"),
                                   QStringLiteral("/Ünï çødé/日本/データ.txt"),
                                   QStringLiteral("/Ünï çødé/日本/ascii.txt")};
        for (const QString &file : files) {
            QVERIFY(QDir().mkpath(QFileInfo(m_run->local(file)).path()));
            QVERIFY(syncedFile(file, file.toUtf8()));
        }
        MSync::MDeletePathEvent event(remote(QStringLiteral("/Ünï çødé")), MUuid());
        QVERIFY(SyncTest::runEvent(event));
        QVERIFY(event.succeeded());
        QVERIFY(!QFileInfo::exists(m_run->local(QStringLiteral("/Ünï çødé"))));
        QCOMPARE(SyncTest::readAll(trashed(QStringLiteral("Ünï çødé/日本/データ.txt"))),
                 QStringLiteral("/Ünï çødé/日本/データ.txt").toUtf8());
        for (const QString &file : files)
            QVERIFY2(!database->getFileByLocalPath(m_run->local(file)).isValid(), qPrintable(file));
        QCOMPARE(event.notices().size(), 1);
        QCOMPARE(event.notices().first().kind, 7);
        break;
    }
    case Remote::DotDot: {
        MSync::MDeletePathEvent event(remote("/../outside.txt"), MUuid());
        QVERIFY(event.localPath().isEmpty());
        QVERIFY(SyncTest::runEvent(event));
        QVERIFY(!event.succeeded());
        MSync::MDeletePathEvent deeper(remote("/a/../../../outside.txt"), MUuid());
        QVERIFY(SyncTest::runEvent(deeper));
        QVERIFY(!deeper.succeeded());
        QVERIFY(QDir(m_run->root()).exists());
        break;
    }
    }
    QCOMPARE(SyncTest::readAll(outside), QByteArray("not synced"));
    QVERIFY(QDir(m_run->root()).exists());
}

// A folder of 1,100 synced files and a folder of 100 below it, enough for
// its files to be looked at in parts side by side: it goes to the trash
// whole, with its rows, only while every file is as recorded and nothing
// below awaits the echo of an upload; one file that differs anywhere keeps
// it (only what the service held goes).
void TestDeletes::remoteDeleteOfLargeFolder_data()
{
    QTest::addColumn<Spoil>("spoil");
    QTest::addColumn<bool>("goes");
    QTest::newRow("every file as recorded") << Spoil::Nothing << true;
    QTest::newRow("one file of another size") << Spoil::OtherSize << false;
    QTest::newRow("one file of the same size, another time") << Spoil::SameSizeOtherTime << false;
    QTest::newRow("a file below without a row") << Spoil::WithoutRowBelow << false;
    QTest::newRow("a name below that is not UTF-8") << Spoil::NonTextBelow << false;
    QTest::newRow("a link among the files") << Spoil::LinkAmong << false;
    QTest::newRow("an upload below awaiting its echo") << Spoil::UploadAwaitedBelow << false;
    // The mark outlives the file it was for: nothing of it is on disk.
    QTest::newRow("an upload awaited for a file gone since") << Spoil::UploadAwaitedButGone << true;
    QTest::newRow("an upload awaited in a folder of a longer name")
        << Spoil::UploadAwaitedBeside << true;
}

void TestDeletes::remoteDeleteOfLargeFolder()
{
    QFETCH(Spoil, spoil);
    QFETCH(bool, goes);
    QVERIFY(QDir().mkpath(m_run->local("/big/sub")));
    auto database = m_run->context->database;
    QVERIFY(database->beginTransaction());
    for (int i = 0; i < 1100; ++i)
        QVERIFY(syncedFile(QStringLiteral("/big/f%1.txt").arg(i, 4, 10, QLatin1Char('0')),
                           "synced " + QByteArray::number(i)));
    for (int i = 0; i < 100; ++i)
        QVERIFY(syncedFile(QStringLiteral("/big/sub/s%1.txt").arg(i),
                           "below " + QByteArray::number(i)));
    QVERIFY(database->endTransaction(true));

    // The entry that must stay where it is when the folder is kept.
    QString spoiled;
    QByteArray spoiledName; // its bytes, where no text names it
    QByteArray bytes;
    switch (spoil) {
    case Spoil::Nothing:
        break;
    case Spoil::OtherSize:
        spoiled = m_run->local("/big/f0733.txt");
        bytes = "edited here, longer";
        QVERIFY(SyncTest::writeFile(spoiled, bytes));
        break;
    case Spoil::SameSizeOtherTime: {
        spoiled = m_run->local("/big/f1099.txt");
        bytes = "SYNCED 1099";
        const qint64 modified = QFileInfo(spoiled).lastModified().toSecsSinceEpoch();
        QVERIFY(SyncTest::writeFile(spoiled, bytes));
        QVERIFY(set_path_mtime(spoiled, modified + 60));
        break;
    }
    case Spoil::WithoutRowBelow:
        spoiled = m_run->local("/big/sub/new.txt");
        bytes = "the user's own";
        QVERIFY(SyncTest::writeFile(spoiled, bytes));
        break;
    case Spoil::NonTextBelow: {
        const QByteArray bad = QFile::encodeName(m_run->local("/big/sub")) + "/bad\xff.bin";
        const int fd = ::open(bad.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        QVERIFY(fd >= 0);
        QCOMPARE(::write(fd, "mine", 4), ssize_t(4));
        ::close(fd);
        spoiled = QFile::decodeName(bad);
        spoiledName = bad;
        break;
    }
    case Spoil::LinkAmong:
        spoiled = m_run->local("/big/link");
        QVERIFY(QFile::link(QStringLiteral("f0001.txt"), spoiled));
        break;
    case Spoil::UploadAwaitedBelow:
        spoiled = m_run->local("/big/sub/s42.txt");
        bytes = "below 42";
        m_run->context->ignoreList->addBusyPath(remote("/big/sub/s42.txt"),
                                                MSync::BusyRemoteUpload);
        break;
    case Spoil::UploadAwaitedButGone:
        m_run->context->ignoreList->addBusyPath(remote("/big/sub/gone.txt"),
                                                MSync::BusyRemoteUpload);
        break;
    case Spoil::UploadAwaitedBeside:
        QVERIFY(QDir().mkpath(m_run->local("/bigger")));
        QVERIFY(SyncTest::writeFile(m_run->local("/bigger/up.txt"), "beside"));
        m_run->context->ignoreList->addBusyPath(remote("/bigger/up.txt"), MSync::BusyRemoteUpload);
        break;
    }

    MSync::MDeletePathEvent event(remote("/big"), MUuid());
    QVERIFY(SyncTest::runEvent(event));
    QVERIFY(event.succeeded());
    QCOMPARE(event.notices().size(), goes ? 1 : 0);
    QVERIFY(!m_run->context->folderCache->hasFolder(m_run->local("/big")));
    if (goes) {
        QVERIFY(!QFileInfo::exists(m_run->local("/big")));
        QCOMPARE(SyncTest::readAll(trashed("big/f0733.txt")), QByteArray("synced 733"));
        QCOMPARE(QDir(trashed("big")).entryList(QDir::Files).size(), 1100);
        QCOMPARE(QDir(trashed("big/sub")).entryList(QDir::Files).size(), 100);
        QVERIFY(!database->getFileByLocalPath(m_run->local("/big/f0733.txt")).isValid());
        QVERIFY(!database->getFileByLocalPath(m_run->local("/big/sub/s42.txt")).isValid());
        return;
    }
    // Kept: the entry that differs stays as it is, and nothing of the
    // user's is in the trash.
    struct stat status = {};
    if (spoiledName.isEmpty())
        spoiledName = QFile::encodeName(spoiled);
    QVERIFY2(::lstat(spoiledName.constData(), &status) == 0, qPrintable(spoiled));
    if (!bytes.isNull()) {
        QCOMPARE(SyncTest::readAll(spoiled), bytes);
        QDirIterator inTrash(trashed(QString()),
                             QDir::Files | QDir::Hidden,
                             QDirIterator::Subdirectories);
        while (inTrash.hasNext())
            QVERIFY2(SyncTest::readAll(inTrash.next()) != bytes,
                     "the user's bytes are in the trash");
    }
}

// A folder deleted at the service holding a file of the user's whose name
// the engine never sends: that file was never on the service, so the folder
// stays with it (only what the service held goes), as for any unsynced
// file. Only the engine's own files below it count for nothing.
void TestDeletes::remoteDeleteOverNamesNeverSent_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<bool>("goes");
    QTest::newRow("an editor's lock file") << QStringList{"~notes.txt"} << false;
    QTest::newRow("a temporary file") << QStringList{"x.tmp"} << false;
    QTest::newRow("a partial file") << QStringList{"y.part"} << false;
    QTest::newRow("the three, one folder below") << QStringList{"s/~notes.txt", "s/x.tmp", "s/y.part"}
                                                 << false;
    QTest::newRow("a database journal") << QStringList{"db-journal"} << false;
    QTest::newRow("the engine's download in progress")
        << QStringList{"f.txt.mivraclouddownload",
                       ".~0cc175b9c0f1b6a831c399e269772661.mivraclouddownload"}
        << true;
    QTest::newRow("a share's marker left behind")
        << QStringList{".mivracloud", ".~.mivracloud.Ab12Cd34"} << true;
}

void TestDeletes::remoteDeleteOverNamesNeverSent()
{
    QFETCH(QStringList, names);
    QFETCH(bool, goes);
    QVERIFY(QDir().mkpath(m_run->local("/d/s")));
    QVERIFY(m_run->context->folderCache->ensureFolder(m_run->local("/d/s")) > 0);
    QVERIFY(syncedFile("/d/synced.txt", "synced"));
    QVERIFY(syncedFile("/d/s/below.txt", "below"));
    for (const QString &name : names)
        QVERIFY(SyncTest::writeFile(m_run->local("/d/" + name), "of the user: " + name.toUtf8()));

    MSync::MDeletePathEvent event(remote("/d"), MUuid());
    QVERIFY(SyncTest::runEvent(event));
    QVERIFY(event.succeeded());
    QVERIFY(!m_run->context->folderCache->hasFolder(m_run->local("/d")));
    QVERIFY(!m_run->context->database->getFileByLocalPath(m_run->local("/d/synced.txt")).isValid());
    // What the service held goes in any case.
    QVERIFY(trashHolds("synced"));
    QVERIFY(!QFileInfo::exists(m_run->local("/d/synced.txt")));
    if (goes) {
        QVERIFY(!QFileInfo::exists(m_run->local("/d")));
        return;
    }
    for (const QString &name : names) {
        const QByteArray bytes = "of the user: " + name.toUtf8();
        QCOMPARE(SyncTest::readAll(m_run->local("/d/" + name)), bytes);
        QVERIFY2(!trashHolds(bytes), qPrintable(name));
    }
}

// Built from a push notification: its FROM path, and its change origin on
// the notice.
void TestDeletes::remoteDeleteFromNotification()
{
    QVERIFY(syncedFile("/n.txt"));
    const MNote::MNotification notification(2, "u", "Web agent", remote("/n.txt"), QString());
    MSync::MDeletePathEvent event(notification);
    QCOMPARE(event.remotePath(), remote("/n.txt"));
    QCOMPARE(event.text(), "RDELE : " + remote("/n.txt"));
    QVERIFY(SyncTest::runEvent(event));
    QVERIFY(event.succeeded());
    QCOMPARE(event.notices().size(), 1);
    QCOMPARE(event.notices().first().origin.agent(), QString("Web agent"));
}

void TestDeletes::holdsPath_data()
{
    QTest::addColumn<QString>("eventPath");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("holds");
    QTest::newRow("its own path") << "/u/x"
                                  << "/u/x" << false;
    QTest::newRow("below") << "/u/x"
                           << "/u/x/y" << true;
    QTest::newRow("deeper") << "/u/x"
                            << "/u/x/y/z" << true;
    QTest::newRow("sibling") << "/u/x"
                             << "/u/xy" << false;
    QTest::newRow("other letter case") << "/u/x"
                                       << "/u/X/y" << false;
    QTest::newRow("event path ending in /") << "/u/x/"
                                            << "/u/x/y" << true;
    QTest::newRow("event path ending in /, itself") << "/u/x/"
                                                    << "/u/x/" << false;
    QTest::newRow("shorter") << "/u/x"
                             << "/u" << false;
}

void TestDeletes::holdsPath()
{
    QFETCH(QString, eventPath);
    QFETCH(QString, path);
    QFETCH(bool, holds);
    const MSync::MDeletePathEvent event(eventPath, MUuid());
    QCOMPARE(event.holdsPath(path), holds);
}

// Two folders of 500 files each, known on both sides: the user deletes one
// locally, the service deletes the other. After both events the service's
// tree and the sync folder hold the same, and the files deleted on the
// service are whole in the trash.
void TestDeletes::realTreeStaysEqual()
{
    constexpr int Files = 500;
    RemoteTree &tree = m_fixture.service.tree();
    tree.addFile(remote("/keep.txt"), RemoteTree::File{md5("keep"), 4});
    QVERIFY(syncedFile("/keep.txt", "keep"));
    for (const QString folder : {"/local", "/remote"}) {
        tree.addFolder(remote(folder));
        QVERIFY(m_run->context->folderCache->ensureFolder(m_run->local(folder)) > 0);
        for (int i = 0; i < Files; ++i) {
            const QString name = QStringLiteral("%1/f%2.txt").arg(folder).arg(i);
            const QByteArray bytes = name.toUtf8();
            tree.addFile(remote(name), RemoteTree::File{md5(bytes), bytes.size()});
            QVERIFY(syncedFile(name, bytes));
        }
    }
    QCOMPARE(localEntries(m_run->root()), tree.liveEntries(EventRun::remoteRoot()));

    QVERIFY(QDir(m_run->local("/local")).removeRecursively());
    MSync::MLocalDeleteEvent local(m_run->local("/local"));
    QVERIFY(SyncTest::runEvent(local));
    QVERIFY(local.succeeded());

    QCOMPARE(tree.removePath(remote("/remote"), {"w", "Other"}).status, 200);
    MSync::MDeletePathEvent remoteDelete(remote("/remote"), MUuid());
    QVERIFY(SyncTest::runEvent(remoteDelete));
    QVERIFY(remoteDelete.succeeded());

    const QMap<QString, QByteArray> live = tree.liveEntries(EventRun::remoteRoot());
    QCOMPARE(live.keys(), QStringList{"keep.txt"});
    QCOMPARE(localEntries(m_run->root()), live);
    for (int i = 0; i < Files; ++i) {
        const QString name = QStringLiteral("/remote/f%1.txt").arg(i);
        QCOMPARE(SyncTest::readAll(trashed(name.mid(1))), name.toUtf8());
    }
    QVERIFY(m_run->context->database->getAllFiles().size() == 1);
    QVERIFY(!m_run->context->folderCache->hasFolder(m_run->local("/local")));
    QVERIFY(!m_run->context->folderCache->hasFolder(m_run->local("/remote")));
}

// A client killed with SIGKILL while it applies the service's delete of a
// folder of 1,000 files: each file is whole either in place or in the
// trash, never in both or neither, and the database opens again.
void TestDeletes::killDuringRemoteDelete()
{
    constexpr int Files = 1000;
    QTemporaryDir base(QDir::homePath() + "/kill-XXXXXX");
    QVERIFY(base.isValid());
    const auto driver = [&](const QStringList &args, QProcess &process) {
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(TestPaths::fromEnvironment("DELETE_DRIVER"),
                      QStringList{args.first(), base.path()} + args.mid(1));
        return process.waitForStarted(10000);
    };
    const quint32 seed = QRandomGenerator::global()->generate();
    qInfo("seed %u", seed);
    QRandomGenerator random(seed);

    int killed = 0;
    int trashedRounds = 0;
    for (int round = 0; round < 6; ++round) {
        const QString name = QStringLiteral("big%1").arg(round);
        {
            QProcess prepare;
            QVERIFY(driver({"prepare", name, QString::number(Files)}, prepare));
            QVERIFY(prepare.waitForFinished(120000));
            QCOMPARE(prepare.exitCode(), 0);
        }
        QProcess process;
        QVERIFY(driver({"delete", name, QString::number(Files)}, process));
        while (!process.canReadLine())
            QVERIFY(process.waitForReadyRead(60000));
        QCOMPARE(process.readLine().trimmed(), QByteArray("start"));
        // Kill at once or a few milliseconds into the delete.
        QThread::usleep(random.bounded(round * 6000 + 1));
        process.kill();
        QVERIFY(process.state() == QProcess::NotRunning || process.waitForFinished(10000));
        killed += process.exitStatus() == QProcess::CrashExit && !process.canReadLine();

        const QString local = base.path() + "/Sync/" + name;
        for (int i = 0; i < Files; ++i) {
            const QByteArray whole = QStringLiteral("file %1 of %2").arg(i).arg(name).toUtf8();
            const QString relative = QStringLiteral("%1/f%2").arg(name).arg(i);
            const bool inPlace = QFileInfo::exists(local + QStringLiteral("/f%1").arg(i));
            const bool inTrash = QFileInfo::exists(trashed(relative));
            QVERIFY2(inPlace != inTrash, qPrintable(relative));
            QCOMPARE(SyncTest::readAll(inPlace ? local + QStringLiteral("/f%1").arg(i)
                                               : trashed(relative)),
                     whole);
        }
        trashedRounds += QFileInfo::exists(trashed(name));
        MDao::MSyncDatabase database(base.path() + "/dlsq.db", m_run->context->data);
        QVERIFY(database.load());
        database.unload();
    }
    qInfo("%d of 6 runs killed before they ended, %d with the folder in the trash",
          killed,
          trashedRounds);
}

// The delete checks a folder, then moves it to the trash by its path: a
// folder put in its place meanwhile, or a link to the one checked, is not
// the folder checked.
void TestDeletes::checkedFolderIsTheOneTrashed()
{
    const QString folder = m_run->local("/checked");
    QVERIFY(QDir().mkpath(folder));
    MSync::LocalVersionCheck::FolderIdentity checked;
    QVERIFY(MSync::LocalVersionCheck(*m_run->context).folderAsRecorded(folder, &checked));
    QVERIFY(MSync::LocalVersionCheck::isSameFolder(folder, checked));
    QVERIFY(!MSync::LocalVersionCheck::isSameFolder(folder, {}));

    const QString away = m_run->local("/away");
    QVERIFY(QDir().rename(folder, away));
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(!MSync::LocalVersionCheck::isSameFolder(folder, checked));
    QVERIFY(QDir(folder).removeRecursively());
    QVERIFY(QFile::link(away, folder));
    QVERIFY(!MSync::LocalVersionCheck::isSameFolder(folder, checked));
    QVERIFY(MSync::LocalVersionCheck::isSameFolder(away, checked));
}

// The service deleted a synced file or folder; while the delete is applied
// the user puts new bytes at its name or into it. Those bytes were never on
// the service: they stay at their place (or beside a newer file of the same
// name), are not in the trash, and are kept to be sent as new; what the
// service held goes to the trash.
void TestDeletes::remoteDeleteRacingTheUser_data()
{
    QTest::addColumn<Race>("race");
    QTest::newRow("an editor saves over the file") << Race::EditorSavesOverFile;
    QTest::newRow("the file is written in place") << Race::FileWrittenInPlace;
    QTest::newRow("an editor saves, and saves again once it is gone")
        << Race::EditorSavesAndSavesAgain;
    QTest::newRow("a file lands in the folder") << Race::FileLandsInFolder;
    QTest::newRow("a folder lands in the folder") << Race::FolderLandsInFolder;
    QTest::newRow("a synced file of the folder is edited") << Race::FileInFolderEdited;
    QTest::newRow("another folder takes the folder's name") << Race::FolderReplaced;
}

void TestDeletes::remoteDeleteRacingTheUser()
{
    QFETCH(Race, race);
    const bool folder = race >= Race::FileLandsInFolder;
    QVERIFY(QDir().mkpath(m_run->local("/d/sub")));
    if (race == Race::FileWrittenInPlace) {
        // An older time than a write gives, whatever the clock's grain.
        QVERIFY(SyncTest::writeFile(m_run->local("/f.txt"), "synced file"));
        QVERIFY(set_path_mtime(m_run->local("/f.txt"), 1500000000));
        QVERIFY(syncedFile("/f.txt", QByteArray()));
    } else {
        QVERIFY(syncedFile("/f.txt", "synced file"));
    }
    QVERIFY(syncedFile("/d/in.txt", "synced in folder"));
    QVERIFY(syncedFile("/d/sub/deep.txt", "synced deep"));
    const QString target = m_run->local(folder ? "/d" : "/f.txt");
    // Where the user's bytes must be found afterwards.
    QString mine = folder ? m_run->local("/d/sub/new.txt") : target;
    QByteArray bytes = "the user's, never sent";

    const auto seam = [&](MSync::CheckedTrash::Step step, const QString &path) {
        if (path != target)
            return;
        const bool before = step == MSync::CheckedTrash::Step::BeforeMove;
        switch (race) {
        case Race::EditorSavesOverFile:
            if (before)
                QVERIFY(saveOver(target, bytes));
            break;
        case Race::FileWrittenInPlace:
            // Same size, so only the time and the check after the move tell.
            if (before)
                QVERIFY(SyncTest::writeFile(target, "SYNCED FILE"));
            break;
        case Race::EditorSavesAndSavesAgain:
            QVERIFY(saveOver(target, before ? bytes : QByteArray("saved again")));
            break;
        case Race::FileLandsInFolder:
            if (before)
                QVERIFY(SyncTest::writeFile(mine, bytes));
            break;
        case Race::FolderLandsInFolder:
            // A folder the check never saw: no rows of it were read then.
            if (before)
                QVERIFY(QDir().mkpath(m_run->local("/d/new")) && SyncTest::writeFile(mine, bytes));
            break;
        case Race::FileInFolderEdited:
            if (before)
                QVERIFY(SyncTest::writeFile(mine, bytes));
            break;
        case Race::FolderReplaced:
            if (before) {
                QVERIFY(QDir().rename(target, m_run->local("/away")));
                QVERIFY(QDir().mkpath(target));
                QVERIFY(SyncTest::writeFile(mine, bytes));
            }
            break;
        }
    };
    switch (race) {
    case Race::FileWrittenInPlace:
        bytes = "SYNCED FILE";
        break;
    case Race::EditorSavesAndSavesAgain:
        mine = m_run->local("/f(Conflicted).txt");
        break;
    case Race::FolderLandsInFolder:
        mine = m_run->local("/d/new/mine.txt");
        break;
    case Race::FileInFolderEdited:
        mine = m_run->local("/d/in.txt");
        break;
    case Race::FolderReplaced:
        mine = m_run->local("/d/mine.txt");
        break;
    default:
        break;
    }
    MSync::CheckedTrash::setStepSeam(seam);
    LogCapture log;

    MSync::MDeletePathEvent event(remote(folder ? "/d" : "/f.txt"), MUuid());
    QVERIFY(SyncTest::runEvent(event));
    QVERIFY(event.succeeded());
    QVERIFY2(!trashHolds(bytes), "the user's bytes are in the trash");
    QCOMPARE(SyncTest::readAll(mine), bytes);
    QVERIFY(event.notices().isEmpty());
    QCOMPARE(log.count("Local change kept, to be uploaded: " + mine), 1);
    auto database = m_run->context->database;
    switch (race) {
    case Race::EditorSavesAndSavesAgain:
        QCOMPARE(SyncTest::readAll(target), QByteArray("saved again"));
        Q_FALLTHROUGH();
    case Race::EditorSavesOverFile:
    case Race::FileWrittenInPlace:
        QVERIFY(!database->getFileByLocalPath(target).isValid());
        QVERIFY(!trashHolds("synced file"));
        break;
    case Race::FileLandsInFolder:
    case Race::FolderLandsInFolder:
    case Race::FileInFolderEdited:
        // What the service held went; the folders above the user's file
        // are made again.
        QVERIFY(trashHolds("synced deep"));
        QVERIFY(trashHolds(race != Race::FileInFolderEdited ? "synced in folder" : "synced deep"));
        QVERIFY(!QFileInfo::exists(
            m_run->local(race != Race::FileInFolderEdited ? "/d/in.txt" : "/d/sub/deep.txt")));
        QVERIFY(!m_run->context->folderCache->hasFolder(target));
        QVERIFY(!database->getFileByLocalPath(m_run->local("/d/sub/deep.txt")).isValid());
        break;
    case Race::FolderReplaced:
        // The folder checked was moved away by the user: not the service's
        // to touch.
        QCOMPARE(SyncTest::readAll(m_run->local("/away/in.txt")), QByteArray("synced in folder"));
        break;
    }
}

QTEST_GUILESS_MAIN(TestDeletes)
#include "tst_deletes.moc"
