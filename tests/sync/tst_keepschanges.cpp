// Every live path that writes, moves or trashes a local file on the
// service's behalf, against the test service: a push download, the block
// index's retry, a restore listing, a push delete of the file and of its
// folder, the loss of the share holding it and a conflict over a blocked
// row. Each meets the file unchanged since its row, edited (another size;
// the same size at another time) or new without a row. Only the unchanged
// file is replaced or trashed; everywhere else the user's bytes stay (at
// the path, or in the lost share's folder set aside), the service's bytes
// go under the conflict name, the change goes to the service and the trash
// holds nothing of the user's.
#include "download/downloadmanager.h"
#include "foundation/filesystem.h"
#include "mftp/mnote/mnotification.h"
#include "mftp/stub.h"
#include "support/remotetree.h"
#include "support/testtoken.h"
#include "sync/core/filters/mpathblacklist.h"
#include "sync/core/transforms/transformindex.h"
#include "sync/events/filestates.h"
#include "sync/events/mconflictedfileevent.h"
#include "sync/events/mdeletepathevent.h"
#include "sync/events/mdownloadevent.h"
#include "sync/events/mlocaldeleteevent.h"
#include "sync/events/mrestoreevent.h"
#include "sync/events/muploadevent.h"
#include "sync/events/synceventfactory.h"
#include "syncfiles.h"
#include "uploadrun.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

using SyncTest::UploadRun;
using TestSupport::RemoteTree;

namespace {

const QString Root = QStringLiteral("/u/Mivra/Sync");
const RemoteTree::Actor Web{QStringLiteral("u"), QStringLiteral("web")};

const QByteArray Synced = "the notes as both sides had them";
const QByteArray Service = "the notes as the service has them now, longer";
const QByteArray OtherSizeBytes = "the user's notes, edited here";
const QByteArray SameSizeBytes = "THE NOTES AS BOTH SIDES HAD THEM";
constexpr qint64 SyncedTime = 1500000000;
constexpr qint64 ServiceTime = 1600000000;

enum class Path {
    PushDownload,
    BlockRetry,
    RestoreListing,
    DeleteFile,
    DeleteFolder,
    ShareLost,
    ConflictBlocked,
};

enum class Local {
    Unchanged,
    OtherSize,
    SameSizeOtherTime,
    NewWithoutRow,
};

bool removesWhenUnchanged(Path path)
{
    return path == Path::DeleteFile || path == Path::DeleteFolder || path == Path::ShareLost;
}

QString trashFolder()
{
    return qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Trash");
}

// The contents of every file in the trash.
QList<QByteArray> trashed()
{
    QList<QByteArray> found;
    QDirIterator it(trashFolder() + QStringLiteral("/files"),
                    QDir::Files | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        found << SyncTest::readAll(it.next());
    return found;
}

} // namespace

Q_DECLARE_METATYPE(Path)
Q_DECLARE_METATYPE(Local)

class TestKeepsChanges : public QObject
{
    Q_OBJECT

    UploadRun u;
    std::unique_ptr<Downloadmanager> m_downloads;

    RemoteTree &tree() { return u.service.fixture.service.tree(); }
    bool serviceHas(const QString &relative, const QByteArray &bytes)
    {
        RemoteTree::File file;
        return tree().hasFile(Root + QLatin1Char('/') + relative, &file) && !file.deleted
               && file.md5 == UploadRun::md5(bytes).toUtf8();
    }
    // The file's row as a sync left it, in the given state.
    bool seedRow(const QString &relative, int state)
    {
        SyncManagerMessage::SyncFile file;
        file.remotepath = Root + QLatin1Char('/') + relative;
        file.localpath = u.local(relative);
        file.md5 = UploadRun::md5(Synced);
        file.size = Synced.size();
        file.modified = SyncedTime;
        file.created = SyncedTime;
        file.revision = 1;
        MSync::MSyncFile row(file);
        row.setFolderId(u.run->context->folderCache->ensureParentFolderId(file.localpath));
        row.setState(state);
        return u.run->context->database->insertFile(row);
    }
    // The service's current version of the file as a listing hands it over.
    MSync::RemoteFileState listed(const QString &relative)
    {
        RemoteTree::File stored;
        tree().hasFile(Root + QLatin1Char('/') + relative, &stored);
        MSync::RemoteFileState state;
        state.remotePath = Root + QLatin1Char('/') + relative;
        state.localPath = u.local(relative);
        state.size = Service.size();
        state.checksum = UploadRun::md5(Service);
        state.modified = ServiceTime;
        state.created = ServiceTime - 100;
        state.revision = stored.revision;
        return state;
    }
    MSync::MAbstractEvent *eventFor(Path path, const QString &relative)
    {
        const QString remote = Root + QLatin1Char('/') + relative;
        const QString folder = remote.section(QLatin1Char('/'), 0, -2);
        switch (path) {
        case Path::PushDownload: {
            MNote::MNotification note(3, remote);
            const MSync::RemoteFileState state = listed(relative);
            note.setMd5(state.checksum);
            note.setSize(state.size);
            note.setModified(state.modified);
            note.setCreated(state.created);
            note.setRevision(int(state.revision));
            return new MSync::MDownloadEvent(note);
        }
        case Path::BlockRetry: {
            auto *retry = new MSync::MDownloadEvent(true);
            retry->addFile(listed(relative).toSyncFile());
            return retry;
        }
        case Path::RestoreListing:
            return new MSync::MRestoreEvent(folder, QUuid::createUuid());
        case Path::DeleteFile:
            return new MSync::MDeletePathEvent(remote, MUuid());
        case Path::DeleteFolder:
            return new MSync::MDeletePathEvent(folder, MUuid());
        case Path::ShareLost:
            return qobject_cast<MSync::MAbstractEvent *>(
                MSync::SyncEventFactory().makeShareLossOf(folder, MUuid()));
        case Path::ConflictBlocked: {
            auto *conflict = new MSync::MConflictedFileEvent(remote);
            conflict->setRemoteFile(listed(relative));
            return conflict;
        }
        }
        return nullptr;
    }

private slots:
    void initTestCase()
    {
        TestSupport::setUserName(QStringLiteral("u"));
        QVERIFY(u.startEngine());
        Mftp::start_worker();
    }
    void init()
    {
        QDir(trashFolder()).removeRecursively();
        QVERIFY(u.open());
        u.run->context->blackList = std::make_shared<MSync::MPathBlackList>();
        tree().clear();
        tree().setAccount(QStringLiteral("u"), {});
        m_downloads = std::make_unique<Downloadmanager>(2,
                                                        0,
                                                        u.run->root() + QStringLiteral("/.."),
                                                        Downloadmanager::Credentials());
        connect(u.manager.get(),
                &MSync::MSyncManager::download_please,
                m_downloads.get(),
                &Downloadmanager::download_please);
        connect(m_downloads.get(),
                &Downloadmanager::download_completed,
                u.manager.get(),
                &MSync::MSyncManager::download_completed);
        m_downloads->start();
    }
    void cleanup()
    {
        u.close();
        m_downloads.reset();
    }
    void cleanupTestCase() { Mftp::stop_worker(); }

    void livePaths_data();
    void livePaths();
    void localDeleteOfAFileChangedElsewhere_data();
    void localDeleteOfAFileChangedElsewhere();
    void newFileOfANameTheServiceHolds_data();
    void newFileOfANameTheServiceHolds();
};

void TestKeepsChanges::livePaths_data()
{
    QTest::addColumn<Path>("path");
    QTest::addColumn<Local>("local");
    const QList<QPair<const char *, Path>> paths{
        {"push download", Path::PushDownload},
        {"block retry", Path::BlockRetry},
        {"restore listing", Path::RestoreListing},
        {"push delete of the file", Path::DeleteFile},
        {"push delete of its folder", Path::DeleteFolder},
        {"share lost", Path::ShareLost},
        {"conflict with a blocked row", Path::ConflictBlocked},
    };
    const QList<QPair<const char *, Local>> locals{
        {"unchanged", Local::Unchanged},
        {"edited, other size", Local::OtherSize},
        {"edited, same size, other time", Local::SameSizeOtherTime},
        {"new without a row", Local::NewWithoutRow},
    };
    for (const auto &path : paths) {
        for (const auto &local : locals)
            QTest::addRow("%s, %s", path.first, local.first) << path.second << local.second;
    }
}

void TestKeepsChanges::livePaths()
{
    QFETCH(Path, path);
    QFETCH(Local, local);
    const QString relative = QStringLiteral("d/notes.txt");
    const QString file = u.local(relative);
    const QString folder = u.local(QStringLiteral("d"));
    QVERIFY(u.run->context->folderCache->ensureFolderId(folder) > 0);
    QVERIFY(tree().storeContent(Root + QStringLiteral("/d/notes.txt"), Service, ServiceTime, Web));

    // The file as the last sync left it, then the user's change.
    QVERIFY(!u.write(relative, local == Local::NewWithoutRow ? OtherSizeBytes : Synced).isEmpty());
    if (local != Local::NewWithoutRow) {
        QVERIFY(set_path_mtime(file, SyncedTime));
        const bool blocked = path == Path::BlockRetry || path == Path::ConflictBlocked;
        QVERIFY(seedRow(relative, blocked ? MSync::BlockedFileState : MSync::UpdatedFileState));
    }
    QByteArray users;
    if (local == Local::OtherSize) {
        users = OtherSizeBytes;
        QVERIFY(SyncTest::writeFile(file, users));
    } else if (local == Local::SameSizeOtherTime) {
        users = SameSizeBytes;
        QVERIFY(SyncTest::writeFile(file, users));
        QVERIFY(set_path_mtime(file, SyncedTime + 60));
    } else if (local == Local::NewWithoutRow) {
        users = OtherSizeBytes;
    }

    QSignalSpy uploads(u.manager.get(), &MSync::MSyncManager::upload_please);
    MSync::MAbstractEvent *event = eventFor(path, relative);
    QVERIFY(event);
    u.queue->addEvent(event);
    QVERIFY(u.waitFinished(event, 60000));
    QStringList asked;
    for (const QList<QVariant> &arguments : qAsConst(uploads))
        asked << arguments.at(0).toString();

    const QString conflict = u.local(QStringLiteral("d/notes(Conflicted).txt"));
    if (local == Local::Unchanged) {
        // Only here the service's change reaches the file.
        if (removesWhenUnchanged(path)) {
            QVERIFY(!QFileInfo::exists(file));
            QVERIFY(trashed().contains(Synced));
        } else {
            QCOMPARE(SyncTest::readAll(file), Service);
        }
        QVERIFY(!QFileInfo::exists(conflict));
        QCOMPARE(asked, QStringList());
        QVERIFY(!serviceHas(QStringLiteral("d/notes(Conflicted).txt"), Service));
        return;
    }
    // The user's bytes stay: at the path, or in the lost share's folder set
    // aside as the user's own.
    const QString kept = path == Path::ShareLost
                             ? u.local(QStringLiteral("d (no longer shared)/notes.txt"))
                             : file;
    QCOMPARE(SyncTest::readAll(kept), users);
    QVERIFY2(!trashed().contains(users), "the user's bytes are in the trash");
    switch (path) {
    case Path::PushDownload:
    case Path::BlockRetry:
    case Path::RestoreListing:
        // The service's bytes beside them, both to be uploaded.
        QCOMPARE(SyncTest::readAll(conflict), Service);
        QVERIFY2(asked.contains(file), qPrintable(asked.join(QLatin1Char(','))));
        break;
    case Path::DeleteFile:
    case Path::DeleteFolder:
    case Path::ShareLost:
        QVERIFY(!QFileInfo::exists(conflict));
        QVERIFY2(asked.contains(kept), qPrintable(asked.join(QLatin1Char(','))));
        break;
    case Path::ConflictBlocked:
        // The service keeps its version under the conflict name; the user's
        // goes over the path.
        QVERIFY(serviceHas(QStringLiteral("d/notes(Conflicted).txt"), Service));
        QVERIFY(serviceHas(relative, users));
        break;
    }
}

// The user deletes a file here that another device has changed since this
// computer last had it: the newer version wins over the delete and comes
// back, whether its notification is still on its way, waits before the
// delete or comes after it. Only the version this computer had is deleted
// at the service.
void TestKeepsChanges::localDeleteOfAFileChangedElsewhere_data()
{
    QTest::addColumn<bool>("changedElsewhere");
    QTest::addColumn<QString>("notice"); // "", "before" or "after" the delete

    QTest::newRow("unchanged at the service") << false << "";
    QTest::newRow("changed since, its notice not here yet") << true << "";
    QTest::newRow("changed since, its notice queued before the delete") << true << "before";
    QTest::newRow("changed since, its notice after the delete") << true << "after";
}

void TestKeepsChanges::localDeleteOfAFileChangedElsewhere()
{
    QFETCH(bool, changedElsewhere);
    QFETCH(QString, notice);
    const QString relative = QStringLiteral("d/notes.txt");
    const QString file = u.local(relative);
    QVERIFY(u.run->context->folderCache->ensureFolderId(u.local(QStringLiteral("d"))) > 0);
    QVERIFY(tree().storeContent(Root + QLatin1Char('/') + relative, Synced, SyncedTime, Web));
    if (changedElsewhere)
        QVERIFY(tree().storeContent(Root + QLatin1Char('/') + relative, Service, ServiceTime, Web));
    QVERIFY(!u.write(relative, Synced).isEmpty());
    QVERIFY(set_path_mtime(file, SyncedTime));
    QVERIFY(seedRow(relative, MSync::UpdatedFileState));
    QVERIFY(QFile::remove(file));

    QList<MSync::MAbstractEvent *> events{new MSync::MLocalDeleteEvent(file)};
    if (notice == QLatin1String("before"))
        events.prepend(eventFor(Path::PushDownload, relative));
    else if (notice == QLatin1String("after"))
        events.append(eventFor(Path::PushDownload, relative));
    for (MSync::MAbstractEvent *event : qAsConst(events))
        u.queue->addEvent(event);
    QVERIFY(u.waitFinished(events.last(), 60000));

    RemoteTree::File stored;
    QVERIFY(tree().hasFile(Root + QLatin1Char('/') + relative, &stored));
    const MSync::MSyncFile row = u.row(file);
    if (!changedElsewhere) {
        QVERIFY(stored.deleted);
        QVERIFY(!QFileInfo::exists(file));
        QVERIFY(!row.isValid());
        return;
    }
    QVERIFY2(!stored.deleted, "the newer version was deleted at the service");
    QCOMPARE(stored.md5, UploadRun::md5(Service).toUtf8());
    QCOMPARE(SyncTest::readAll(file), Service);
    QVERIFY(row.isValid());
    QCOMPARE(row.checksum(), UploadRun::md5(Service));
    QVERIFY(!QFileInfo::exists(u.local(QStringLiteral("d/notes(Conflicted).txt"))));
}

// A new file here whose name the service already holds: the service tells
// names apart without letter case, so another device's "Case.txt" that has
// not arrived here yet would take this computer's own "case.txt" as its
// next version. That file stays here, the user's, told once as a pair the
// service cannot hold side by side; the other device's file is untouched.
// A file of the very name is uploaded as its new version as ever.
void TestKeepsChanges::newFileOfANameTheServiceHolds_data()
{
    QTest::addColumn<QString>("atService");
    QTest::addColumn<QString>("name"); // the new file's here
    QTest::addColumn<bool>("uploaded");

    const QString ete = QStringLiteral("\u00e9t\u00e9.txt");
    QTest::newRow("another letter case") << "Case.txt" << "case.txt" << false;
    QTest::newRow("another letter case, a name not ASCII")
        << QStringLiteral("\u00c9T\u00c9.txt") << ete << false;
    QTest::newRow("the same name") << "case.txt" << "case.txt" << true;
    QTest::newRow("the same name in decomposed form")
        << ete.normalized(QString::NormalizationForm_D) << ete << true;
}

void TestKeepsChanges::newFileOfANameTheServiceHolds()
{
    QFETCH(QString, atService);
    QFETCH(QString, name);
    QFETCH(bool, uploaded);
    const QByteArray theirs = "the other device's file";
    const QByteArray mine = "this computer's own";
    const QString remote = Root + QLatin1Char('/') + atService;
    QVERIFY(tree().storeContent(remote, theirs, ServiceTime, Web));
    const QString path = u.write(name, mine);
    QVERIFY(!path.isEmpty());
    const int reportsBefore = transforms::index::instance()->reported();

    for (int offer = 0; offer < 2; ++offer) {
        auto *event = new MSync::MUploadEvent(path, false);
        u.queue->addEvent(event);
        QVERIFY(u.waitFinished(event, 60000));
    }

    RemoteTree::File stored;
    QVERIFY(tree().hasFile(remote, &stored));
    QCOMPARE(SyncTest::readAll(path), mine);
    if (uploaded) {
        QCOMPARE(stored.md5, UploadRun::md5(mine).toUtf8());
        QCOMPARE(u.stateOf(path), QStringLiteral("UpdatedFileState"));
        QCOMPARE(transforms::index::instance()->reported(), reportsBefore);
        return;
    }
    QCOMPARE(stored.md5, UploadRun::md5(theirs).toUtf8());
    QCOMPARE(stored.revision, 1);
    QVERIFY(!u.row(path).isValid());
    QCOMPARE(transforms::index::instance()->reported(), reportsBefore + 1);
}

QTEST_GUILESS_MAIN(TestKeepsChanges)
#include "tst_keepschanges.moc"
