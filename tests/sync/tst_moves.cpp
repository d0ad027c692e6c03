// The move events: local moves sent to the service (with the upload as
// fallback), remote moves carried out on disk with the folder mover, and the
// shares, rows and folder rows that follow them.
#include "mftp/stub.h"
#include "moverun.h"
#include "support/pushfeed.h"
#include "support/testpaths.h"
#include "support/treesnapshot.h"
#include "sync/core/blocks/block.h"
#include "sync/core/filters/mignorelist.h"
#include "sync/events/foldermover.h"
#include "sync/events/mlocalmoveevent.h"
#include "sync/events/mmoveevent.h"
#include "syncfiles.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QMap>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <sys/stat.h>
#include <unistd.h>

using MSync::MLocalMoveEvent;
using MSync::MMoveEvent;
using SyncTest::MoveRun;
using TestSupport::Fault;

namespace {

enum class Remote {
    File,
    OldGoneNewPresent,
    NeitherPresent,
    FolderSameParent,
    FolderAcrossParents,
    UploadBlockBelow,
    DotDot,
    DecomposedUploadedAfter,
    DecomposedChangedSince,
};

// The push notification of a move on the service, between two paths of the
// sync area.
MNote::MNotification moveNote(const QString &from, const QString &to)
{
    return MNote::MNotification(4,
                                QStringLiteral("u"),
                                QStringLiteral("agent"),
                                MoveRun::remote(from),
                                MoveRun::remote(to));
}

bool rename(const QString &from, const QString &to)
{
    QDir().mkpath(QFileInfo(to).absolutePath());
    return QFile::rename(from, to);
}

} // namespace

Q_DECLARE_METATYPE(Remote)

class MoveEventsTest : public QObject
{
    Q_OBJECT

    MoveRun u;
    qint64 m_now = QDateTime::currentMSecsSinceEpoch();

    QString rowPath(const QString &relative) const { return u.row(u.local(relative)).localPath(); }

private slots:
    void initTestCase()
    {
        QVERIFY(u.startEngine());
        Mftp::start_worker();
        MSync::BlockIndex::setClock([this] { return m_now; });
    }
    void cleanupTestCase() { Mftp::stop_worker(); }
    void init() { QVERIFY(u.open()); }
    void cleanup() { u.close(); }

    void localFileMove_data()
    {
        QTest::addColumn<QString>("to");
        QTest::newRow("within its folder") << "b.txt";
        QTest::newRow("into another folder") << "d/b.txt";
    }
    void localFileMove()
    {
        QFETCH(QString, to);
        QVERIFY(u.syncedFolder("d"));
        QVERIFY(u.synced("a.txt", "alpha"));
        QVERIFY(rename(u.local("a.txt"), u.local(to)));
        auto *event = u.runEvent(new MLocalMoveEvent(u.local("a.txt"), u.local(to), false));
        QVERIFY(event);
        QVERIFY(event->succeeded());
        QCOMPARE(u.posts(), QStringList{"/mfs/u/Mivra/Sync/a.txt mv=/u/Mivra/Sync/" + to});
        QCOMPARE(rowPath(to), u.local(to));
        QCOMPARE(u.row(u.local(to)).remotePath(), MoveRun::remote(to));
        // The row is filed under the folder it moved into.
        QCOMPARE(u.row(u.local(to)).folderId(),
                 u.run->context->folderCache->parentFolderId(u.local(to)));
        QCOMPARE(u.stateOf(u.local(to)), QStringLiteral("UpdatedFileState"));
        QVERIFY(!u.row(u.local("a.txt")).isValid());
        QVERIFY(u.tree().hasFile(MoveRun::remote(to)));
    }

    // The service answers with another path than the one asked for.
    void localReplyNamesAnotherPath()
    {
        QVERIFY(u.synced("r.txt", "alpha"));
        QVERIFY(rename(u.local("r.txt"), u.local("s.txt")));
        u.service.fixture.service.setHandler("POST",
                                             "/mfs/u/Mivra/Sync/r.txt",
                                             [](const TestSupport::RecordedRequest &) {
                                                 return TestSupport::Reply::ok(
                                                     "<file name=\"x.txt\"><path>/u/Mivra/Sync"
                                                     "</path><abspath>/u/Mivra/Sync/x.txt"
                                                     "</abspath></file>");
                                             });
        auto *event = u.runEvent(new MLocalMoveEvent(u.local("r.txt"), u.local("s.txt"), false));
        QVERIFY(event);
        QVERIFY(!event->succeeded());
        const QString text = QStringLiteral("completed_move %1 %2 The returned file-path "
                                            "/u/Mivra/Sync/x.txt is not the expected path "
                                            "/u/Mivra/Sync/s.txt")
                                 .arg(u.local("r.txt"), u.local("s.txt"));
        QVERIFY2(u.log->count(text) == 1, qPrintable(u.log->lines().join('\n')));
        const MSync::MSyncFile row = u.row(u.local("r.txt"));
        QCOMPARE(row.localPath(), u.local("r.txt"));
        QCOMPARE(row.remotePath(), MoveRun::remote("r.txt"));
        QVERIFY(!u.row(u.local("s.txt")).isValid());
    }

    void localDestinationExists_data()
    {
        QTest::addColumn<bool>("oldOnDisk");
        QTest::addColumn<bool>("newOnDisk");
        QTest::addColumn<int>("newState");
        QTest::addColumn<QString>("flags");

        QTest::newRow("old still there")
            << true << true << int(MSync::UploadingFileState) << "[e] [e]";
        QTest::newRow("new not on disk")
            << false << false << int(MSync::UploadingFileState) << "[n] [n]";
        QTest::newRow("new synced") << false << true << int(MSync::UpdatedFileState) << "[n] [e]";
        // The target's row is not a finished file: the old row goes and the
        // target is uploaded.
        QTest::newRow("new unfinished") << false << true << int(MSync::UploadingFileState) << "";
    }
    void localDestinationExists()
    {
        QFETCH(bool, oldOnDisk);
        QFETCH(bool, newOnDisk);
        QFETCH(int, newState);
        QFETCH(QString, flags);

        QVERIFY(u.synced("a.txt", "alpha"));
        QVERIFY(u.synced("b.txt", "beta", newState));
        if (!oldOnDisk)
            QVERIFY(QFile::remove(u.local("a.txt")));
        if (!newOnDisk)
            QVERIFY(QFile::remove(u.local("b.txt")));
        auto *event = u.runEvent(new MLocalMoveEvent(u.local("a.txt"), u.local("b.txt"), false));
        QVERIFY(event);
        QVERIFY(u.posts().isEmpty());
        if (flags.isEmpty()) {
            QVERIFY(event->succeeded());
            QVERIFY(!u.row(u.local("a.txt")).isValid());
            QCOMPARE(u.stateOf(u.local("b.txt")), QStringLiteral("UpdatedFileState"));
            QCOMPARE(u.service.store.stored(MoveRun::stored("b.txt")), QByteArray("beta"));
            return;
        }
        QVERIFY(!event->succeeded());
        const QString line = QStringLiteral("dest exists for move %1 >> %2 %3")
                                 .arg(u.local("a.txt"), u.local("b.txt"), flags);
        QVERIFY2(u.log->count(line) == 1, qPrintable(u.log->lines().join('\n')));
        QCOMPARE(rowPath("a.txt"), u.local("a.txt"));
        // Each path may hold the other's bytes under the size and time its
        // row records (two names exchanged, one moved over the other): what
        // lies there goes to the service by its bytes.
        QCOMPARE(u.allocations("a.txt"), oldOnDisk ? 1 : 0);
        QCOMPARE(u.allocations("b.txt"), newOnDisk ? 1 : 0);
    }

    // An editor's save moved the file to its "~" backup, wrote it anew and
    // deleted the backup before the move was sent: the service's file stays
    // where it is and takes the new bytes; nothing is moved there.
    void localMoveOvertaken()
    {
        QVERIFY(u.synced("a.txt", "alpha"));
        QVERIFY(rename(u.local("a.txt"), u.local("a.txt~")));
        QVERIFY(!u.write("a.txt", "the newer bytes").isEmpty());
        QVERIFY(QFile::remove(u.local("a.txt~")));
        auto *event = u.runEvent(new MLocalMoveEvent(u.local("a.txt"), u.local("a.txt~"), false));
        QVERIFY(event);
        QVERIFY(event->succeeded());
        QVERIFY2(u.posts().isEmpty(), qPrintable(u.posts().join('\n')));
        QCOMPARE(u.allocations("a.txt"), 1);
        QCOMPARE(u.service.store.stored(MoveRun::stored("a.txt")), QByteArray("the newer bytes"));
        QCOMPARE(u.stateOf(u.local("a.txt")), QStringLiteral("UpdatedFileState"));
        QVERIFY(!u.row(u.local("a.txt~")).isValid());
    }

    // A source the database does not know becomes an upload of the target.
    void localWithoutRowUploads()
    {
        QVERIFY(!u.write("b.txt", "fresh").isEmpty());
        auto *event = u.runEvent(new MLocalMoveEvent(u.local("a.txt"), u.local("b.txt"), false));
        QVERIFY(event);
        QVERIFY(event->succeeded());
        QVERIFY(u.posts().isEmpty());
        QCOMPARE(u.allocations("b.txt"), 1);
        QCOMPARE(u.stateOf(u.local("b.txt")), QStringLiteral("UpdatedFileState"));
        QCOMPARE(event->notices().size(), 1);
        QCOMPARE(event->notices().at(0).kind, 0);
    }

    void localCaseOnlyRename()
    {
        QVERIFY(u.synced("a.txt", "alpha"));
        QVERIFY(u.write("A.txt", "other").size() > 0);
        QVERIFY(u.addRow("A.txt"));
        QVERIFY(QFile::remove(u.local("A.txt")));
        QVERIFY(rename(u.local("a.txt"), u.local("A.txt")));
        auto *event = u.runEvent(new MLocalMoveEvent(u.local("a.txt"), u.local("A.txt"), false));
        QVERIFY(event);
        QCOMPARE(u.posts(), QStringList{"/mfs/u/Mivra/Sync/a.txt mv=/u/Mivra/Sync/A.txt"});
    }

    // Renamed onto the other letter case of another synced file: the
    // service takes the two names for one, and a move there would replace
    // that file. The renamed file stays here only; its old name goes.
    void localMoveOntoCaseTwin()
    {
        QVERIFY(u.synced("a.txt", "alpha"));
        QVERIFY(u.synced("b.txt", "beta"));
        QVERIFY(rename(u.local("a.txt"), u.local("B.TXT")));
        auto *event = u.runEvent(new MLocalMoveEvent(u.local("a.txt"), u.local("B.TXT"), false));
        QVERIFY(event);
        QVERIFY(!event->succeeded());
        QVERIFY2(u.posts().isEmpty(), qPrintable(u.posts().join('\n')));
        QVERIFY(u.tree().hasFile(MoveRun::remote("a.txt")));
        QVERIFY(u.tree().hasFile(MoveRun::remote("b.txt")));
        // The old name's row waits for the next confirmation of the tree.
        QCOMPARE(rowPath("a.txt"), u.local("a.txt"));
        QVERIFY(!u.row(u.local("B.TXT")).isValid());
        QCOMPARE(u.log->count(QStringLiteral("Not moved at the service: %1 >> %2")
                                  .arg(u.local("a.txt"), u.local("B.TXT"))),
                 1);
    }

    void localFolderRename()
    {
        QVERIFY(u.syncedFolder("d/sub"));
        QVERIFY(u.synced("d/x.txt", "x"));
        QVERIFY(u.synced("d/sub/y.txt", "y"));
        QVERIFY(rename(u.local("d"), u.local("e")));
        auto *event = u.runEvent(new MLocalMoveEvent(u.local("d"), u.local("e"), true));
        QVERIFY(event);
        QVERIFY(event->succeeded());
        QCOMPARE(u.posts(), QStringList{"/mfs/u/Mivra/Sync/d mvDir=/u/Mivra/Sync/e"});
        const auto &cache = *u.run->context->folderCache;
        QVERIFY(!cache.hasFolder(u.local("d")));
        QVERIFY(cache.hasFolder(u.local("e")));
        QCOMPARE(cache.folderByPath(u.local("e/sub")).remotePath(), MoveRun::remote("e/sub"));
        QCOMPARE(rowPath("e/sub/y.txt"), u.local("e/sub/y.txt"));
        QCOMPARE(u.row(u.local("e/x.txt")).remotePath(), MoveRun::remote("e/x.txt"));
        QCOMPARE(event->notices().size(), 1);
        QCOMPARE(event->notices().at(0).kind, 5);
        QVERIFY(u.tree().hasFile(MoveRun::remote("e/sub/y.txt")));
    }

    void localMoveKeepsShare()
    {
        QVERIFY(u.syncedFolder("p/s"));
        auto &shares = *u.run->context->sharedFolders;
        const MSync::SharedFolder share(QStringLiteral("id-1"),
                                        u.local("p/s"),
                                        MoveRun::remote("p/s"),
                                        QStringLiteral("u"),
                                        {QStringLiteral("a")});
        QVERIFY(shares.addShare(share));
        QVERIFY(QFile::exists(u.local("p/s/.mivracloud")));
        QVERIFY(rename(u.local("p"), u.local("q")));
        auto *event = u.runEvent(new MLocalMoveEvent(u.local("p"), u.local("q"), true));
        QVERIFY(event);
        QVERIFY(event->succeeded());
        QVERIFY(shares.isSharedFolder(u.local("q/s")));
        QVERIFY(!shares.isSharedFolder(u.local("p/s")));
        const MSync::SharedFolder moved =
            MSync::SharedFolder::fromBytes(SyncTest::readAll(u.local("q/s/.mivracloud")));
        QCOMPARE(moved.localPath(), u.local("q/s"));
        const MSync::SharedFolderSet rows = u.run->context->database->getAllShares();
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.begin()->localPath(), u.local("q/s"));
    }

    void remoteMove_data()
    {
        QTest::addColumn<Remote>("kind");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<bool>("succeeded");
        QTest::addColumn<QString>("logLine");

        QTest::newRow("file") << Remote::File << "a.txt"
                              << "d/b.txt" << true << "Completed rename of file";
        QTest::newRow("file within its folder") << Remote::File << "a.txt"
                                                << "b.txt" << true << "Completed rename of file";
        QTest::newRow("old gone, new present") << Remote::OldGoneNewPresent << "a.txt"
                                               << "b.txt" << false << "";
        QTest::newRow("neither present")
            << Remote::NeitherPresent << "a.txt"
            << "b.txt" << false << "Neither old or new path exists for startMoving";
        QTest::newRow("folder within its parent") << Remote::FolderSameParent << "d"
                                                  << "e" << true << "Rename success ";
        // One rename into the other parent, as within one.
        QTest::newRow("folder across parents") << Remote::FolderAcrossParents << "d"
                                               << "p/e" << true << "Rename success ";
        // The move is carried out, and the block that retries the upload
        // follows it.
        QTest::newRow("upload block below") << Remote::UploadBlockBelow << "d"
                                            << "e" << true << "Rename success ";
        QTest::newRow("dot-dot") << Remote::DotDot << "d"
                                 << "d/../e" << false
                                 << "is outside the sync folder. Not touching it";
        // A file of the folder whose upload the service stored after the
        // move, at the old path (made anew there for it), follows the move:
        // it goes up at the new path (its name in decomposed form on disk as
        // the service's is composed), and the old folder goes at the service
        // again.
        QTest::newRow("uploaded after the move, decomposed name")
            << Remote::DecomposedUploadedAfter << "d"
            << "e" << true << "Taken away at the service, the upload there followed the move: ";
        // The same with another version stored at the new path since the
        // move: the upload stays at the old path, as the service holds it,
        // and goes back there under the name the disk gave it.
        QTest::newRow("uploaded after the move, changed at the new path since")
            << Remote::DecomposedChangedSince << "d"
            << "e" << true << "Uploaded after its folder's move, kept at ";
    }
    void remoteMove()
    {
        QFETCH(Remote, kind);
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(bool, succeeded);
        QFETCH(QString, logLine);

        const bool late =
            kind == Remote::DecomposedUploadedAfter || kind == Remote::DecomposedChangedSince;
        const bool folder = kind == Remote::FolderSameParent || kind == Remote::FolderAcrossParents
                            || kind == Remote::UploadBlockBelow || kind == Remote::DotDot || late;
        if (folder) {
            QVERIFY(u.syncedFolder("d/sub"));
            QVERIFY(u.synced("d/x.txt", "x"));
            QVERIFY(u.synced("d/sub/y.txt", "y"));
            QVERIFY(u.syncedFolder("p"));
        } else if (kind != Remote::NeitherPresent) {
            QVERIFY(u.synced(from, "alpha"));
        }
        if (kind == Remote::OldGoneNewPresent)
            QVERIFY(rename(u.local(from), u.local(to)));
        if (kind == Remote::UploadBlockBelow)
            MSync::BlockIndex::add(MSync::Block(MSync::BlockedUploadFile, u.local("d/x.txt")));

        MNote::MNotification note = moveNote(from, to);
        const QString decomposed = QStringLiteral("d/cafe\u0301.txt");
        const QString composed = QStringLiteral("caf\u00e9.txt");
        if (late) {
            QVERIFY(u.synced(decomposed, "late"));
            const qint64 now = QDateTime::currentSecsSinceEpoch();
            if (kind == Remote::DecomposedUploadedAfter) {
                // At the service another device moved the folder first,
                // with the version before; the upload then made the file
                // anew at the old path.
                QVERIFY(u.tree().movePath(MoveRun::remote(from), MoveRun::remote(to), {}).status
                        == 200);
                TestSupport::RemoteTree::File moved;
                moved.md5 = MoveRun::md5("before").toLatin1();
                moved.size = 6;
                moved.modified = now - 3600;
                u.tree().addFile(MoveRun::remote(to + '/' + composed), moved);
                u.tree().addFolder(MoveRun::remote(from));
                TestSupport::RemoteTree::File stored;
                stored.md5 = MoveRun::md5("late").toLatin1();
                stored.size = 4;
                stored.modified = now;
                u.tree().addFile(MoveRun::remote(from + '/' + composed), stored);
            } else {
                // The service holds another version at the new path, stored
                // after the move.
                const QByteArray later = TestSupport::RemoteTree::serviceTime(now + 3600);
                const QByteArray changed =
                    "<file name=\"" + composed.toUtf8() + "\"><path>/u/Mivra/Sync/" + to.toUtf8()
                    + "</path><abspath>/u/Mivra/Sync/" + (to + '/' + composed).toUtf8()
                    + "</abspath><currentRevision><number>2</number><state>COMPLETED</state>"
                      "<modified>"
                    + later + "</modified><size>13</size><md5>"
                    + MoveRun::md5("changed since").toLatin1() + "</md5><updated>" + later
                    + "</updated></currentRevision></file>";
                u.service.fixture.service
                    .setFault("/mfs" + MoveRun::remote(to + '/' + composed),
                              Fault::status(200, changed).forMethod("GET").times(1));
            }
            // The move as the service tells it, with its uuid: the upload's
            // echo, still awaited, comes after it.
            TestSupport::RemoteTree::Change change;
            change.type = QStringLiteral("MOVE_DIR");
            change.from = MoveRun::remote(from);
            change.to = MoveRun::remote(to);
            change.user = QStringLiteral("u");
            change.actor = {QStringLiteral("u"), QStringLiteral("Laptop")};
            note = MNote::MNotification(
                TestSupport::PushFeed::eventText(change,
                                                 TestSupport::PushFeed::timeUuid(),
                                                 QDateTime::currentMSecsSinceEpoch())
                    .toUtf8());
            QVERIFY2(note.isValid(), qPrintable(note.invalidReason()));
            u.run->context->ignoreList->addBusyPath(MoveRun::remote(from + '/' + composed),
                                                    MSync::BusyRemoteUpload);
        }
        // The late upload's echo at the old path may come only once the files
        // have moved here (its row with them) and the upload at the new path
        // is done, while the old copy is still at the service: the old
        // folder's listing is held, and the echo comes then (its upload
        // ended, its bytes recorded). It is this computer's own, not another
        // device's bytes to fetch, which would make the old folder anew here.
        bool echoChecked = false;
        bool echoTaken = false;
        QTimer probe;
        if (kind == Remote::DecomposedUploadedAfter) {
            u.service.fixture.service.setFault("/mfs" + MoveRun::remote(from),
                                               Fault::delay(3000).forMethod("GET").times(1));
            probe.setInterval(20);
            connect(&probe, &QTimer::timeout, this, [&] {
                const QString oldCopy = MoveRun::remote(from + '/' + composed);
                if (echoChecked
                    || u.service.store.stored(MoveRun::stored(to + '/' + composed)) != "late")
                    return;
                echoChecked = true;
                MSync::MIgnoreList &list = *u.run->context->ignoreList;
                list.addUploadVersion(oldCopy, MoveRun::md5("late"));
                list.expireBusyPath(oldCopy, MSync::BusyRemoteUpload);
                echoTaken = list.checkUploadEcho(oldCopy,
                                                 MoveRun::md5("late"),
                                                 TestSupport::PushFeed::timeUuid(),
                                                 [](const QString &) { return false; });
            });
            probe.start();
        }
        auto *event = u.runEvent(new MMoveEvent(note));
        QVERIFY(event);
        QCOMPARE(event->succeeded(), succeeded);
        MSync::MIgnoreList &marks = *u.run->context->ignoreList;
        if (!logLine.isEmpty())
            QVERIFY2(u.log->count(logLine) == 1, qPrintable(u.log->lines().join('\n')));
        const QStringList posts = kind == Remote::DecomposedUploadedAfter
                                      ? QStringList{"/mfs/u/Mivra/Sync/d dlDir=true"}
                                      : QStringList();
        QCOMPARE(u.posts(), posts);

        switch (kind) {
        case Remote::File:
            QVERIFY(!QFile::exists(u.local(from)));
            QCOMPARE(SyncTest::readAll(u.local(to)), QByteArray("alpha"));
            QCOMPARE(rowPath(to), u.local(to));
            QCOMPARE(u.row(u.local(to)).remotePath(), MoveRun::remote(to));
            // The row is filed under the folder it moved into.
            QCOMPARE(u.row(u.local(to)).folderId(),
                     u.run->context->folderCache->parentFolderId(u.local(to)));
            QCOMPARE(event->notices().size(), 1);
            QCOMPARE(event->notices().at(0).kind, 4);
            QCOMPARE(event->notices().at(0).origin.toString(), note.origin().toString());
            // The watch's echo of the rename is the engine's own: one move,
            // within one folder or between two.
            QVERIFY(marks.checkShouldIgnoreAndReleaseRename(u.local(from), u.local(to), {}));
            break;
        case Remote::OldGoneNewPresent:
            QCOMPARE(rowPath(from), u.local(from));
            QVERIFY(QFile::exists(u.local(to)));
            QVERIFY(event->notices().isEmpty());
            break;
        case Remote::NeitherPresent:
            QVERIFY(!QFile::exists(u.local(to)));
            break;
        case Remote::FolderSameParent:
        case Remote::FolderAcrossParents:
            QVERIFY(!QFileInfo::exists(u.local(from)));
            QCOMPARE(SyncTest::readAll(u.local(to + "/sub/y.txt")), QByteArray("y"));
            QCOMPARE(rowPath(to + "/x.txt"), u.local(to + "/x.txt"));
            QCOMPARE(rowPath(to + "/sub/y.txt"), u.local(to + "/sub/y.txt"));
            QVERIFY(u.run->context->folderCache->hasFolder(u.local(to + "/sub")));
            QVERIFY(!u.run->context->folderCache->hasFolder(u.local(from)));
            QCOMPARE(event->notices().size(), 1);
            QCOMPARE(event->notices().at(0).kind, 5);
            // One rename, within its parent or into another; the watch
            // reports it as the one move marked.
            QCOMPARE(u.log->count("Attempting to rename"), 1);
            QVERIFY(u.run->context->ignoreList->checkShouldIgnoreAndReleaseRename(u.local(from),
                                                                                   u.local(to),
                                                                                   {}));
            break;
        case Remote::DecomposedUploadedAfter: {
            const QString movedHere = to + QStringLiteral("/cafe\u0301.txt");
            QCOMPARE(SyncTest::readAll(u.local(movedHere)), QByteArray("late"));
            QCOMPARE(rowPath(movedHere), u.local(movedHere));
            QVERIFY(!QFileInfo::exists(u.local(from)));
            QCOMPARE(u.service.store.stored(MoveRun::stored(to + '/' + composed)),
                     QByteArray("late"));
            QCOMPARE(u.row(u.local(movedHere)).checksum(), MoveRun::md5("late"));
            bool gone = false;
            QVERIFY(u.tree().hasFolder(MoveRun::remote(from), &gone));
            QVERIFY(gone);
            // The late upload's echo, come while the files had moved here and
            // the old copy was not yet taken away, was this computer's own.
            QVERIFY2(echoChecked, qPrintable(u.log->lines().join('\n')));
            QVERIFY(echoTaken);
            break;
        }
        case Remote::DecomposedChangedSince:
            QCOMPARE(SyncTest::readAll(u.local(decomposed)), QByteArray("late"));
            QCOMPARE(rowPath(decomposed), u.local(decomposed));
            QCOMPARE(SyncTest::readAll(u.local(to + "/x.txt")), QByteArray("x"));
            QVERIFY(!QFileInfo::exists(u.local(to + QStringLiteral("/cafe\u0301.txt"))));
            break;
        case Remote::UploadBlockBelow:
            QVERIFY(!QFileInfo::exists(u.local(from)));
            QCOMPARE(rowPath(to + "/x.txt"), u.local(to + "/x.txt"));
            QCOMPARE(MSync::BlockIndex::blockTypeOf(u.local(to + "/x.txt")),
                     int(MSync::BlockedUploadFile));
            QCOMPARE(MSync::BlockIndex::blockTypeOf(u.local(from + "/x.txt")), 0);
            break;
        case Remote::DotDot:
            QVERIFY(QFile::exists(u.local("d/sub/y.txt")));
            QVERIFY(!QFileInfo::exists(u.local("e")));
            QCOMPARE(rowPath("d/x.txt"), u.local("d/x.txt"));
            break;
        }
    }

    // The service moved a synced file onto a name where this computer holds a
    // file of its own that the service does not have from here: the second
    // of a letter-case pair, kept here only, whose first name the move takes,
    // or a new file not taken in yet. The user's file stays as it is and goes
    // to the service as the name's new version; the moved file is kept
    // beside it under a conflict name and uploaded too. Nothing is lost, and
    // no move is left to fail again at every confirmation.
    void remoteMoveOntoUsersFile_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("beside");

        QTest::newRow("onto the kept letter-case twin")
            << QStringLiteral("caf\u00e9 d\u00e9j\u00e0.bin")
            << QStringLiteral("CAF\u00c9 D\u00c9J\u00c0.BIN")
            << QStringLiteral("CAF\u00c9 D\u00c9J\u00c0(Conflicted).BIN");
        QTest::newRow("onto a new file not taken in, across folders") << "a.txt"
                                                                      << "d/b.txt"
                                                                      << "d/b(Conflicted).txt";
    }
    void remoteMoveOntoUsersFile()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QString, beside);

        QVERIFY(u.syncedFolder("d"));
        QVERIFY(u.synced(from, "moved"));
        QVERIFY(!u.write(to, "mine").isEmpty());
        QCOMPARE(u.tree().movePath(MoveRun::remote(from), MoveRun::remote(to), {}).status, 200);
        MNote::MNotification note = moveNote(from, to);
        auto *event = u.runEvent(new MMoveEvent(note));
        QVERIFY(event);
        QVERIFY(event->succeeded());
        QVERIFY(!QFileInfo::exists(u.local(from)));
        QCOMPARE(SyncTest::readAll(u.local(to)), QByteArray("mine"));
        QCOMPARE(SyncTest::readAll(u.local(beside)), QByteArray("moved"));
        QCOMPARE(u.service.store.stored(MoveRun::stored(to)), QByteArray("mine"));
        QCOMPARE(u.service.store.stored(MoveRun::stored(beside)), QByteArray("moved"));
        QVERIFY(!u.row(u.local(from)).isValid());
        for (const QString &name : {to, beside})
            QCOMPARE(u.stateOf(u.local(name)), QStringLiteral("UpdatedFileState"));
        // The rename aside is the engine's own: the watch's echo of it is no
        // move of the user's.
        QVERIFY(u.run->context->ignoreList->checkShouldIgnoreAndReleaseRename(u.local(from),
                                                                              u.local(beside),
                                                                              {}));
    }

    // A link the user keeps in the sync folder ("home", to a folder outside
    // it) is never synced, and a move on the service never goes through it:
    // a move whose old or new path runs through the link, or whose old
    // folder the database does not know, is refused and reported. The folder
    // outside stays as it was, nothing of it comes into the sync folder (so
    // nothing of it is uploaded), and what the move names here stays put.
    void remoteMoveThroughALink_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("why"); // what the refusal names, and why

        const QString link = QStringLiteral("home is a link");
        QTest::newRow("a file moved into the link") << "x.desktop"
                                                    << "home/autostart/x.desktop" << link;
        QTest::newRow("a folder moved into the link") << "d"
                                                      << "home/d" << link;
        QTest::newRow("a folder moved out of link/sub") << "home/sub"
                                                        << "loot" << link;
        QTest::newRow("a file moved out, with a row") << "home/f.txt"
                                                      << "f.txt" << link;
        QTest::newRow("a folder the database does not know") << "mine"
                                                             << "p/mine"
                                                             << "mine is not a synchronised folder";
    }
    void remoteMoveThroughALink()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QString, why);

        const QString outside = QFileInfo(u.run->root()).path() + QStringLiteral("/outside");
        QVERIFY(QDir().mkpath(outside + "/autostart"));
        QVERIFY(QDir().mkpath(outside + "/sub"));
        QVERIFY(SyncTest::writeFile(outside + "/f.txt", "a file of the user's home"));
        QVERIFY(SyncTest::writeFile(outside + "/sub/secret.txt", "the user's secret"));
        QVERIFY(QFile::link(outside, u.local("home")));
        QVERIFY(u.synced("x.desktop", "[Desktop Entry]"));
        QVERIFY(u.syncedFolder("d"));
        QVERIFY(u.synced("d/in.txt", "in d"));
        QVERIFY(u.syncedFolder("p"));
        QVERIFY(QDir().mkpath(u.local("mine")));
        QVERIFY(SyncTest::writeFile(u.local("mine/own.txt"), "not synced yet"));
        // A row that names a file through the link (left from before the
        // link took a folder's place), filed under the root's folder row.
        QVERIFY(u.addRow("home/f.txt", MSync::UpdatedFileState, 0));
        const QMap<QString, QString> before = TestSupport::treeSnapshot(outside);
        const QMap<QString, QString> inside = TestSupport::treeSnapshot(u.run->root());
        QSignalSpy uploads(u.manager.get(), &MSync::MSyncManager::upload_please);

        MNote::MNotification note = moveNote(from, to);
        auto *event = u.runEvent(new MMoveEvent(note));
        QVERIFY(event);
        QVERIFY(!event->succeeded());
        const QString refusal = QStringLiteral("Refused the move %1 >> %2: %3")
                                    .arg(u.local(from), u.local(to), u.local(why));
        QVERIFY2(u.log->count(refusal) == 1, qPrintable(u.log->lines().join('\n')));
        QCOMPARE(TestSupport::treeSnapshot(outside), before);
        QCOMPARE(TestSupport::treeSnapshot(u.run->root()), inside);
        QCOMPARE(QFile::symLinkTarget(u.local("home")), outside);
        QCOMPARE(uploads.count(), 0);
        QCOMPARE(u.allocations(QString()), 0);
        QVERIFY(u.posts().isEmpty());
        QVERIFY(event->notices().isEmpty());
    }

    // The mover moves every file it can: one whose name is taken at the new
    // path (by a file or a folder) stays, the rest moves, a local edit too.
    // The stuck file is a synced leftover: it goes to the trash (the service
    // holds it at the new path) and the old folder, left empty, with it; no
    // delete block is added.
    void partlyFailedFolderMove_data()
    {
        QTest::addColumn<bool>("folderInTheWay");
        QTest::newRow("file in the way") << false;
        QTest::newRow("folder in the way") << true;
    }
    void partlyFailedFolderMove()
    {
        QFETCH(bool, folderInTheWay);

        QVERIFY(u.syncedFolder("d"));
        QVERIFY(u.syncedFolder("p/e"));
        QVERIFY(u.synced("d/a-stuck.txt", "stuck"));
        QVERIFY(u.synced("d/b-edited.txt", "old"));
        QVERIFY(u.synced("d/c-synced.txt", "same"));
        QVERIFY(u.syncedFolder("d/sub"));
        QVERIFY(u.synced("d/sub/d-synced.txt", "same too"));
        QVERIFY(SyncTest::writeFile(u.local("d/b-edited.txt"), "edited since its upload"));
        if (folderInTheWay)
            QVERIFY(QDir().mkpath(u.local("p/e/a-stuck.txt")));
        else
            QVERIFY(SyncTest::writeFile(u.local("p/e/a-stuck.txt"), "in the way"));

        auto *event = u.runEvent(new MMoveEvent(MoveRun::remote("d"), MoveRun::remote("p/e")));
        QVERIFY(event);
        QVERIFY(!event->succeeded());
        QVERIFY2(u.log->count("Unable to move the entire folder ") == 1,
                 qPrintable(u.log->lines().join('\n')));
        QVERIFY(!QFile::exists(u.local("d/a-stuck.txt")));
        if (folderInTheWay)
            QVERIFY(QFileInfo(u.local("p/e/a-stuck.txt")).isDir());
        else
            QCOMPARE(SyncTest::readAll(u.local("p/e/a-stuck.txt")), QByteArray("in the way"));
        QCOMPARE(SyncTest::readAll(u.local("p/e/b-edited.txt")),
                 QByteArray("edited since its upload"));
        QCOMPARE(SyncTest::readAll(u.local("p/e/c-synced.txt")), QByteArray("same"));
        QCOMPARE(SyncTest::readAll(u.local("p/e/sub/d-synced.txt")), QByteArray("same too"));
        QVERIFY(!QFileInfo::exists(u.local("d")));
        QCOMPARE(MSync::BlockIndex::blockTypeOf(u.local("d")), 0);
    }

    // A local rename of a folder of 1,000 files and a remote move of another
    // across parents leave the service's tree equal to the local one, with
    // every row and folder row at its new path.
    void thousandFileFolders()
    {
        for (const char *top : {"big", "other"}) {
            for (int i = 0; i < 1000; ++i) {
                const QString name =
                    QStringLiteral("%1/f%2/file%3.txt").arg(top).arg(i % 10).arg(i);
                if (i < 10)
                    QVERIFY(u.syncedFolder(QStringLiteral("%1/f%2").arg(top).arg(i)));
                QVERIFY(u.synced(name, name.toUtf8()));
            }
        }
        QVERIFY(u.syncedFolder("x"));

        QVERIFY(rename(u.local("big"), u.local("renamed")));
        auto *local = u.runEvent(new MLocalMoveEvent(u.local("big"), u.local("renamed"), true));
        QVERIFY(local);
        QVERIFY(local->succeeded());

        QCOMPARE(u.tree().movePath(MoveRun::remote("other"), MoveRun::remote("x/moved"), {}).status,
                 200);
        auto *remote =
            u.runEvent(new MMoveEvent(MoveRun::remote("other"), MoveRun::remote("x/moved")));
        QVERIFY(remote);
        QVERIFY(remote->succeeded());

        QCOMPARE(localEntries(), u.tree().liveEntries(SyncTest::EventRun::remoteRoot()));
        const auto &context = *u.run->context;
        const QList<MSync::MSyncFile> rows = context.database->getAllFiles();
        QCOMPARE(rows.size(), 2000);
        for (const MSync::MSyncFile &row : rows) {
            QVERIFY2(QFile::exists(row.localPath()), qPrintable(row.localPath()));
            QCOMPARE(row.remotePath(), context.toRemotePath(row.localPath()));
        }
        for (const auto &folder : context.database->getAllFolders()) {
            QVERIFY2(QFileInfo(folder.localPath()).isDir(), qPrintable(folder.localPath()));
            QCOMPARE(folder.remotePath(), context.toRemotePath(folder.localPath()));
        }
    }

    // A driver killed with SIGKILL during a local folder rename (its request
    // held by the service) or during a remote move of 1,000 files across
    // parents: every file is whole at its old or its new path, and the
    // database opens.
    void killedDuringMove_data()
    {
        QTest::addColumn<bool>("local");
        QTest::newRow("local rename") << true;
        QTest::newRow("remote move across parents") << false;
    }
    void killedDuringMove()
    {
        QFETCH(bool, local);
        QTemporaryDir folder(QDir::homePath() + QStringLiteral("/kill-XXXXXX"));
        QVERIFY(folder.isValid());
        const QString root = folder.filePath(QStringLiteral("Sync"));
        QHash<QString, QByteArray> files;
        for (int i = 0; i < 1000; ++i)
            files.insert(QStringLiteral("f%1/file%2.bin").arg(i % 10).arg(i),
                         TransferFixture::pattern(512 + i * 7, char(i)));
        for (auto it = files.cbegin(); it != files.cend(); ++it) {
            const QString path = root + QStringLiteral("/a/src/") + it.key();
            QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
            QVERIFY(SyncTest::writeFile(path, it.value()));
        }
        QVERIFY(QDir().mkpath(root + QStringLiteral("/b")));
        const QString oldFolder = root + QStringLiteral("/a/src/");
        const QString newFolder = root + QStringLiteral("/b/dst/");

        QProcess driver;
        driver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QStringList args{local ? "local" : "remote", folder.path(), "a/src", "b/dst"};
        if (local) {
            u.tree().addFolder(MoveRun::remote("a/src"));
            u.service.fixture.service.setFault("/mfs/u/Mivra/Sync/a/src", Fault::delay(20000));
            args << u.service.fixture.base() << u.service.fixture.service.authorityFile()
                 << QStringLiteral("token-1");
        }
        driver.start(TestPaths::fromEnvironment("SYNC_MOVE_DRIVER"), args);
        QVERIFY(driver.waitForStarted(10000));
        if (local) {
            QTRY_VERIFY_WITH_TIMEOUT(!u.posts().isEmpty(), 20000);
        } else {
            // Polled without the event loop: the move takes well under a second.
            QElapsedTimer waited;
            waited.start();
            const QDir moved(newFolder + QStringLiteral("f0"));
            while (!moved.exists() || moved.isEmpty()) {
                QVERIFY(driver.state() == QProcess::Running);
                QVERIFY(waited.elapsed() < 60000);
                QThread::usleep(100);
            }
        }
        driver.kill(); // SIGKILL
        QVERIFY(driver.waitForFinished(10000));
        u.service.fixture.service.clearFault("/mfs/u/Mivra/Sync/a/src");

        int atNew = 0;
        for (auto it = files.cbegin(); it != files.cend(); ++it) {
            const QByteArray before = SyncTest::readAll(oldFolder + it.key());
            const QByteArray after = SyncTest::readAll(newFolder + it.key());
            QVERIFY2(before == it.value() || after == it.value(), qPrintable(it.key()));
            QVERIFY2(before.isEmpty() || after.isEmpty(), qPrintable(it.key()));
            atNew += after.isEmpty() ? 0 : 1;
        }
        QVERIFY(atNew > 0);
        qInfo("files at the new path when killed: %d of %d", atNew, int(files.size()));
        const auto database = SyncTest::driverDatabase(folder.path());
        QVERIFY(database);
        QVERIFY(database->getAllFolders().size() > 0);
    }

private:
    // The sync folder as the tree lists it: files with their MD5, folders
    // with an empty one.
    QMap<QString, QByteArray> localEntries() const
    {
        QMap<QString, QByteArray> entries;
        const QString root = u.run->root() + QLatin1Char('/');
        QDirIterator it(u.run->root(),
                        QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QString relative = path.mid(root.size());
            entries.insert(relative,
                           it.fileInfo().isDir()
                               ? QByteArray()
                               : MoveRun::md5(SyncTest::readAll(path)).toLatin1());
        }
        return entries;
    }
};

QTEST_GUILESS_MAIN(MoveEventsTest)
#include "tst_moves.moc"
