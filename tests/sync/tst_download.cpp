#include "downloadrun.h"
#include "foundation/timeutils.h"
#include "killeddriver.h"
#include "mftp/mnote/mnotification.h"
#include "mftp/stub.h"
#include "servicedownloads.h"
#include "servicefixture.h"
#include "support/treesnapshot.h"
#include "sync/core/blocks/block.h"
#include "sync/core/cache/msyncfoldercache.h"
#include "sync/core/eventfactory.h"
#include "sync/core/store/msyncdatabase.h"
#include "sync/events/checkedtrash.h"
#include "sync/events/downloadplacement.h"
#include "sync/events/downloadplan.h"
#include "sync/events/synceventfactory.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

using MSync::MDownloadEvent;
using SyncTest::DownloadRun;
using TestSupport::Fault;

namespace {

const QString Suffix = QStringLiteral(".mivraclouddownload");
constexpr qint64 Spare = 10485760;

// The block index's clock held still and the retries it makes handed to
// `deliver`, for one scope; a block added waits for its file's retry.
class RetryScope
{
public:
    explicit RetryScope(MSync::SyncEventFactory::Deliver deliver)
    {
        MSync::BlockIndex::setClock([this] { return m_now; });
        MSync::EventFactory::install(std::make_shared<MSync::SyncEventFactory>(std::move(deliver)));
    }
    ~RetryScope()
    {
        MSync::EventFactory::install(nullptr);
        MSync::BlockIndex::setClock(&current_msecs_since_epoch);
    }
    RetryScope(const RetryScope &) = delete;
    RetryScope &operator=(const RetryScope &) = delete;

    // Adds a block of the type for the file, kept under the path the index
    // keeps such a block under; returns that path.
    static QString block(int type, const std::shared_ptr<SyncManagerMessage::SyncFile> &file)
    {
        const QString path = type == MSync::BlockMissingDRoot ? file->localpath : file->remotepath;
        MSync::BlockIndex::add(MSync::Block(type, path, file));
        return path;
    }
    // Past the longest wait of a block, then the index's tick.
    void passBlockWait()
    {
        m_now += MSync::BlockIndex::WaitMaxMs + 1;
        MSync::BlockIndex::instance()->tick();
    }

private:
    qint64 m_now = 1700000000000;
};

} // namespace

class DownloadEventTest : public QObject
{
    Q_OBJECT

    DownloadRun d;
    ServiceFixture m_service;
    std::unique_ptr<Downloadmanager> m_downloads;

    // The download manager against the test service, answering the run's
    // sync manager.
    void useService() { m_downloads = SyncTest::serviceDownloads(d); }
    // The path the service sees when the file is downloaded.
    static QString served(const QString &relative)
    {
        return QStringLiteral("/mfs") + DownloadRun::remote(relative);
    }
    // The file on the service and the notification of its upload.
    MNote::MNotification upload(const QString &relative, const QByteArray &bytes, bool store = true)
    {
        if (store && !m_service.service.putFile(QStringLiteral("u/Mivra/Sync/") + relative, bytes))
            qFatal("cannot store %s", qPrintable(relative));
        MNote::MNotification note(MNote::Upload, DownloadRun::remote(relative));
        note.setMd5(DownloadRun::md5(bytes));
        note.setSize(bytes.size());
        note.setModified(1600000000 + bytes.size());
        note.setCreated(1600000000);
        note.setRevision(2);
        return note;
    }
    // The download of "server" at `relative` stalls after its headers,
    // the user writes the file meanwhile, and the download goes on.
    MDownloadEvent *downloadOverAnEdit(const QString &relative, const QString &localpath)
    {
        m_service.service.setFault(served(relative), Fault::stallAfterHeaders("server"));
        auto *event = d.add(new MDownloadEvent(upload(relative, "server")));
        if (!QTest::qWaitFor([&] { return m_service.service.activeStalls() == 1; }, 30000)
            || !DownloadRun::writeFile(localpath, "the user's edit"))
            return nullptr;
        m_service.service.releaseStalls();
        return d.waitFinished(event) ? event : nullptr;
    }

    // The folder swapped for a link to a copy of it outside the sync folder
    // (its files with the same bytes and modification seconds); the folder
    // itself is kept beside as "<name>.real".
    static bool swapForLink(const QString &folder, const QString &outside)
    {
        if (!QDir().mkpath(outside))
            return false;
        const QFileInfoList files = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden);
        for (const QFileInfo &entry : files) {
            if (!DownloadRun::writeFile(outside + QLatin1Char('/') + entry.fileName(),
                                        DownloadRun::readFile(entry.filePath()),
                                        entry.lastModified().toSecsSinceEpoch()))
                return false;
        }
        return QFile::rename(folder, folder + QStringLiteral(".real"))
               && QFile::link(outside, folder);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_service.start());
        Mftp::start_worker();
    }
    void init()
    {
        m_service.reset();
        m_service.service.tree().clear();
        QVERIFY(d.open());
    }
    void cleanup()
    {
        d.close();
        m_downloads.reset();
        MDownloadEvent::setAnswerLimit(0);
        MSync::CheckedTrash::setStepSeam({});
        MSync::DownloadPlacement::setStepSeam({});
    }

    // The plan for one file: what its row, the disk and the service's
    // version make of it, before anything is done.
    void plan_data()
    {
        QTest::addColumn<int>("rowState"); // 0: no row
        QTest::addColumn<QString>("disk");
        QTest::addColumn<QString>("version"); // against the row: same, time, other; or empty
        QTest::addColumn<QString>("plan");

        const int none = 0;
        const int updated = MSync::UpdatedFileState;
        QTest::newRow("nothing there") << none << "absent" << "other" << "Fetch";
        QTest::newRow("the row's file gone") << updated << "absent" << "other" << "Fetch";
        QTest::newRow("a file without a row") << none << "changed" << "other" << "KeepLocalFile";
        QTest::newRow("empty, nothing there") << none << "absent" << "empty" << "MakeEmpty";
        QTest::newRow("empty, an empty file there") << none << "empty file" << "empty"
                                                    << "MakeEmpty";
        QTest::newRow("empty, a file without a row") << none << "changed" << "empty"
                                                     << "KeepLocalFile";
        QTest::newRow("synced, the same version") << updated << "as recorded" << "same"
                                                  << "AlreadyGood";
        QTest::newRow("synced, another time") << updated << "as recorded" << "time" << "TimeOnly";
        QTest::newRow("synced, other bytes") << updated << "as recorded" << "other" << "Replace";
        QTest::newRow("edited, other bytes") << updated << "changed" << "other"
                                             << "KeepLocalEdit";
        QTest::newRow("edited, the row's version") << updated << "changed" << "same"
                                                   << "KeepLocalEdit";
        QTest::newRow("a download that never finished")
            << int(MSync::DownloadingFileState) << "changed" << "other" << "Unfinished";
        QTest::newRow("a copy that never finished")
            << int(MSync::CopyingFileState) << "as recorded" << "same" << "Unfinished";
        QTest::newRow("blocked, the same version")
            << int(MSync::BlockedFileState) << "as recorded" << "same" << "TimeOnly";
        QTest::newRow("a folder not recorded") << none << "unknown folder" << "other"
                                               << "KeepFolder";
        QTest::newRow("a recorded folder changed") << updated << "recorded folder changed"
                                                   << "other" << "KeepFolder";
        QTest::newRow("a recorded folder as recorded")
            << none << "recorded folder as recorded" << "other" << "ClearFolder";
        QTest::newRow("a recorded folder gone") << none << "recorded folder gone" << "other"
                                                << "ClearFolder";
    }
    void plan()
    {
        QFETCH(int, rowState);
        QFETCH(QString, disk);
        QFETCH(QString, version);
        QFETCH(QString, plan);
        using File = MSync::LocalVersionCheck::File;
        MSync::DownloadFacts facts;
        facts.hasRow = rowState != 0;
        facts.rowState = rowState;
        facts.rowSameBytes = facts.hasRow && (version == "same" || version == "time");
        facts.rowSameTime = facts.hasRow && version == "same";
        facts.emptyVersion = version == "empty";
        facts.pathExists = disk != "absent" && disk != "recorded folder gone";
        facts.folderThere = disk.contains("folder") && disk != "recorded folder gone";
        facts.folderRecorded = disk.startsWith("recorded folder");
        facts.folderAsRecorded = disk == "recorded folder as recorded";
        facts.emptyFileThere = disk == "empty file";
        facts.againstRow = !facts.pathExists ? File::Absent
                           : disk == "as recorded" ? File::AsRecorded
                                                   : File::Changed;
        QCOMPARE(QString::fromLatin1(MSync::downloadPlanName(MSync::planDownload(facts))), plan);
    }

    // Files settled without asking the service.
    void transferFree_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("state");
        QTest::addColumn<int>("block");
        QTest::newRow("up to date") << "current"
                                    << "UpdatedFileState" << 0;
        QTest::newRow("time only") << "time"
                                   << "UpdatedFileState" << 0;
        // The service may give a checksum in capitals: the same bytes.
        QTest::newRow("time only, upper-case MD5") << "time upper"
                                                   << "UpdatedFileState" << 0;
        QTest::newRow("empty file") << "empty"
                                    << "UpdatedFileState" << 0;
        QTest::newRow("copy of a synced file") << "copy"
                                               << "UpdatedFileState" << 0;
        QTest::newRow("copy refused for space")
            << "nospace"
            << "BlockedFileState" << int(MSync::BlockNoSpaceOnDevice);
    }
    void transferFree()
    {
        QFETCH(QString, kind);
        QFETCH(QString, state);
        QFETCH(int, block);
        const QByteArray bytes = "the same bytes on both sides";
        SyncManagerMessage::SyncFile file = d.record(QStringLiteral("dir/f.txt"), bytes);
        if (kind == QLatin1String("current")) {
            QVERIFY(d.seed(file, bytes));
        } else if (kind.startsWith(QLatin1String("time"))) {
            QVERIFY(d.seed(file, bytes));
            file.modified += 3600;
            if (kind.endsWith(QLatin1String("upper")))
                file.md5 = file.md5.toUpper();
        } else if (kind == QLatin1String("empty")) {
            file = d.record(QStringLiteral("dir/f.txt"), QByteArray());
        } else {
            QVERIFY(d.seed(d.record(QStringLiteral("source.txt"), bytes), bytes));
            if (kind == QLatin1String("nospace"))
                MDownloadEvent::setFreeSpaceReader([](const QString &) { return qint64(4096); });
        }
        auto *event = d.add(new MDownloadEvent(file));
        QVERIFY(d.waitFinished(event));
        QVERIFY(d.requests.isEmpty());
        QVERIFY(event->succeeded());
        QCOMPARE(d.stateOf(file.localpath), state);
        QCOMPARE(int(DownloadRun::blockAt(file.remotepath).type()), block);
        if (block != 0) {
            QVERIFY(
                DownloadRun::blockAt(file.remotepath).errorText().contains("### No space left"));
            QVERIFY(!QFileInfo::exists(file.localpath));
            return;
        }
        QCOMPARE(DownloadRun::readFile(file.localpath),
                 kind == QLatin1String("empty") ? QByteArray() : bytes);
        QCOMPARE(QFileInfo(file.localpath).lastModified().toSecsSinceEpoch(), file.modified);
        QCOMPARE(d.row(file.localpath).modified(), file.modified);
        // The row keeps the checksum it had when only the time is new.
        QCOMPARE(d.row(file.localpath).checksum(),
                 kind.endsWith(QLatin1String("upper")) ? file.md5.toLower() : file.md5);
        QVERIFY(event->workingFiles().isEmpty());
    }

    // A file is requested only while free space exceeds what was requested
    // so far plus its size plus 10 MiB.
    void freeSpaceRule()
    {
        static constexpr qint64 free = 50 * 1024 * 1024;
        MDownloadEvent::setFreeSpaceReader([](const QString &) { return free; });
        const qint64 first = 1000;
        SyncManagerMessage::SyncFile a = d.record(QStringLiteral("a.bin"), "a");
        a.size = first;
        SyncManagerMessage::SyncFile tooBig = d.record(QStringLiteral("big.bin"), "b");
        tooBig.size = free - first - Spare;
        SyncManagerMessage::SyncFile fits = d.record(QStringLiteral("fits.bin"), "c");
        fits.size = free - first - Spare - 1;

        auto *event = new MDownloadEvent();
        QVERIFY(event->addFile(a));
        d.add(event);
        QVERIFY(d.waitRequests(1));
        // The later files see the bytes asked for the first.
        QVERIFY(event->addFile(tooBig));
        QTRY_VERIFY(DownloadRun::blockAt(tooBig.remotepath).isValid());
        QVERIFY(DownloadRun::blockAt(tooBig.remotepath).errorText().contains("### No space left"));
        QVERIFY(event->addFile(fits));
        QVERIFY(d.waitRequests(2));
        QCOMPARE(d.requests.at(1).localpath, fits.localpath + Suffix);
    }

    // Where the answer puts the file.
    void completion_data()
    {
        QTest::addColumn<bool>("suffixed");
        QTest::addColumn<bool>("oldPresent");
        QTest::addColumn<bool>("temporaryPresent");
        QTest::addColumn<QByteArray>("finalBytes");
        QTest::addColumn<bool>("temporaryLeft");
        QTest::newRow("suffix, old file present")
            << true << true << true << QByteArray("new") << false;
        QTest::newRow("suffix, no old file") << true << false << true << QByteArray("new") << false;
        QTest::newRow("plain path, only the temporary file")
            << false << false << true << QByteArray("new") << false;
        QTest::newRow("plain path, both files")
            << false << true << true << QByteArray("an older version") << true;
    }
    void completion()
    {
        QFETCH(bool, suffixed);
        QFETCH(bool, oldPresent);
        QFETCH(bool, temporaryPresent);
        QFETCH(QByteArray, finalBytes);
        QFETCH(bool, temporaryLeft);
        SyncManagerMessage::SyncFile file = d.record(QStringLiteral("x/doc.txt"), "new");
        ++file.revision;
        // The old version is of another size: the row describes the
        // service's new version afterwards, both of its sizes included.
        const QByteArray old = "an older version";
        if (oldPresent)
            QVERIFY(d.seed(d.record(QStringLiteral("x/doc.txt"), old), old));
        auto *event = d.add(new MDownloadEvent(file));
        QVERIFY(d.waitRequests(1));
        SyncManagerMessage::SyncFile request = d.requests.first();
        QCOMPARE(request.localpath, file.localpath + Suffix);
        if (temporaryPresent)
            QVERIFY(DownloadRun::writeFile(request.localpath, "new", file.modified));
        if (!suffixed)
            request.localpath = file.localpath;
        d.answer(request, QByteArray());
        QVERIFY(d.waitFinished(event));
        QVERIFY(event->succeeded());
        QCOMPARE(DownloadRun::readFile(file.localpath), finalBytes);
        QCOMPARE(QFileInfo::exists(file.localpath + Suffix), temporaryLeft);
        const MSync::MSyncFile row = d.row(file.localpath);
        QCOMPARE(MSync::fileStateName(row.state()), QStringLiteral("UpdatedFileState"));
        QCOMPARE(row.checksum(), file.md5);
        QCOMPARE(row.localSize(), file.size);
        QCOMPARE(row.remoteSize(), file.size);
        QCOMPARE(row.revision(), file.revision);
        QCOMPARE(row.modified(), file.modified);
        if (suffixed && oldPresent) {
            QCOMPARE(d.log->count("[1] Unable"), 0);
            QVERIFY(
                d.run->context->ignoreList->checkShouldIgnoreAndRelease(file.localpath,
                                                                        MUuid(),
                                                                        MSync::BusyLocalRemove));
            QVERIFY(d.run->context->ignoreList->checkShouldIgnoreAndRelease(file.localpath,
                                                                            MUuid(),
                                                                            MSync::BusyLocalWrite));
        }
    }

    // Answers that belong to no file of the batch change nothing.
    void nonsenseAnswers()
    {
        const SyncManagerMessage::SyncFile file = d.record(QStringLiteral("doc.txt"), "new");
        auto *event = d.add(new MDownloadEvent(file));
        QVERIFY(d.waitRequests(1));
        SyncManagerMessage::SyncFile stranger = d.record(QStringLiteral("other.txt"), "x");
        d.answer(stranger, QByteArray());
        QCOMPARE(d.log->count("sync.download.invalidreturn.file"), 1);
        QVERIFY(QDir().mkpath(file.localpath));
        d.answer(d.requests.first(), QByteArray());
        QCOMPARE(d.log->count("sync.download.invalidreturn.dir"), 1);
        QVERIFY(!d.isFinished(event));
        // A second answer for a settled file counts nothing.
        QVERIFY(QDir().rmdir(file.localpath));
        d.answer(d.requests.first(), "new");
        QVERIFY(d.waitFinished(event));
        d.answer(d.requests.first(), "again");
        QCOMPARE(d.log->count("sync.download.invalidreturn.file"), 2);
        QCOMPARE(DownloadRun::readFile(file.localpath), QByteArray("new"));
        QCOMPARE(event->text(),
                 QStringLiteral("Download - 1 / 1 files downloaded [3 Bytes / 3 Bytes]"));
    }

    // Failed downloads become blocks, or answers to the block index.
    void errors_data()
    {
        QTest::addColumn<int>("error");
        QTest::addColumn<bool>("retry");
        QTest::addColumn<int>("block");
        QTest::addColumn<bool>("onLocalPath");
        QTest::addColumn<bool>("succeeded");
        QTest::newRow("not found")
            << int(Error::DoesNotExist) << false << int(MSync::BlockedDownload404) << false << true;
        QTest::newRow("root gone") << int(Error::RootDisappearedDownloadError) << false
                                   << int(MSync::BlockMissingDRoot) << true << true;
        QTest::newRow("disk full") << int(Error::NoSpaceOnDevice) << false
                                   << int(MSync::BlockNoSpaceOnDevice) << false << true;
        QTest::newRow("server error")
            << int(Error::MfsError) << false << int(MSync::BlockedDownload) << false << true;
        QTest::newRow("temporary file gone")
            << int(Error::LocalVersionChangedWhileDownloading) << false << 0 << false << false;
        QTest::newRow("retry mode") << int(Error::DoesNotExist) << true << 0 << false << true;
    }
    void errors()
    {
        QFETCH(int, error);
        QFETCH(bool, retry);
        QFETCH(int, block);
        QFETCH(bool, onLocalPath);
        QFETCH(bool, succeeded);
        const SyncManagerMessage::SyncFile file = d.record(QStringLiteral("e/f.txt"), "bytes");
        auto *event = new MDownloadEvent(retry);
        QVERIFY(event->addFile(file));
        d.add(event);
        QVERIFY(d.waitRequests(1));
        d.answer(d.requests.first(),
                 "partial",
                 Error(Error::ErrorType(error), QStringLiteral("scripted failure")));
        QVERIFY(d.waitFinished(event));
        QCOMPARE(event->succeeded(), succeeded);
        QVERIFY(!QFileInfo::exists(file.localpath));
        const QString blockPath = onLocalPath ? file.localpath : file.remotepath;
        QCOMPARE(int(DownloadRun::blockAt(blockPath).type()), block);
        QCOMPARE(MSync::BlockIndex::instance()->blocks().size(), block == 0 ? 0 : 1);
        if (error == Error::LocalVersionChangedWhileDownloading) {
            QVERIFY(!QFileInfo::exists(file.localpath + Suffix));
            QCOMPARE(d.stateOf(file.localpath), QStringLiteral("DownloadingFileState"));
            return;
        }
        QCOMPARE(d.stateOf(file.localpath), QStringLiteral("BlockedFileState"));
        if (block != 0) {
            QVERIFY(DownloadRun::blockAt(blockPath).errorText().contains("scripted failure"));
            QVERIFY(DownloadRun::blockAt(blockPath).file());
        }
    }

    // The download's echo marks: none where nothing was written, and the
    // mark of a file written answers that very file only, never a save of
    // the user's after it.
    void echoMarks_data()
    {
        QTest::addColumn<bool>("fails");
        QTest::addColumn<bool>("userSaves");
        QTest::addColumn<bool>("swallowed");
        QTest::newRow("failed download") << true << false << false;
        QTest::newRow("the download's own echo") << false << false << true;
        QTest::newRow("the user's save after it") << false << true << false;
    }
    void echoMarks()
    {
        QFETCH(bool, fails);
        QFETCH(bool, userSaves);
        QFETCH(bool, swallowed);
        const SyncManagerMessage::SyncFile file = d.record(QStringLiteral("m/f.txt"), "served");
        auto *event = d.add(new MDownloadEvent(file));
        QVERIFY(d.waitRequests(1));
        if (fails)
            d.answer(d.requests.first(),
                     "partial",
                     Error(Error::MfsError, QStringLiteral("scripted failure")));
        else
            d.answer(d.requests.first(), "served");
        QVERIFY(d.waitFinished(event));
        QCOMPARE(QFileInfo::exists(file.localpath), !fails);
        if (userSaves)
            QVERIFY(DownloadRun::writeFile(file.localpath, "the user's own save"));
        QCOMPARE(d.run->context->ignoreList->checkShouldIgnoreAndRelease(file.localpath,
                                                                         MUuid(),
                                                                         MSync::BusyLocalWrite),
                 swallowed);
    }

    // A recorded folder, as recorded, where the service now has a file makes
    // way for it (to the trash), and the file is downloaded. A file the user
    // saves into the folder between its check and its move to the trash
    // stays where it was, and the folder with it: the service's file waits
    // for the next full confirmation, which keeps both.
    void folderTurnedFile_data()
    {
        QTest::addColumn<bool>("userSaves");
        QTest::newRow("as recorded") << false;
        QTest::newRow("the user saves into it meanwhile") << true;
    }
    void folderTurnedFile()
    {
        QFETCH(bool, userSaves);
        const QString folder = d.local(QStringLiteral("f.txt"));
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(d.run->context->folderCache->ensureFolder(folder) > 0);
        QVERIFY(d.seed(d.record(QStringLiteral("f.txt/in.txt"), "synced in folder"),
                       "synced in folder"));
        const QString mine = folder + QStringLiteral("/mine.txt");
        bool written = false;
        MSync::CheckedTrash::setStepSeam([&](MSync::CheckedTrash::Step step, const QString &path) {
            if (userSaves && step == MSync::CheckedTrash::Step::BeforeMove && path == folder
                && !written)
                written = DownloadRun::writeFile(mine, "the user's save");
        });
        const SyncManagerMessage::SyncFile file =
            d.record(QStringLiteral("f.txt"), "the service's file");
        auto *event = d.add(new MDownloadEvent(file));
        if (!userSaves) {
            QVERIFY(d.waitRequests(1));
            QVERIFY(!QFileInfo::exists(folder));
            d.answer(d.requests.first(), "the service's file");
            QVERIFY(d.waitFinished(event));
            QVERIFY(event->succeeded());
            QCOMPARE(DownloadRun::readFile(file.localpath), QByteArray("the service's file"));
            return;
        }
        QVERIFY(d.waitFinished(event));
        QVERIFY(written);
        QCOMPARE(DownloadRun::readFile(mine), QByteArray("the user's save"));
        QVERIFY(QFileInfo(folder).isDir());
        QVERIFY(d.requests.isEmpty());
    }

    // Someone who can write the sync folder swaps a folder on the way of a
    // download for a link to a copy of it outside the sync folder (same
    // names, bytes and times) once the part is written, or before a file
    // whose time alone is to change is settled. Whatever the plan for the
    // final name (the old version replaced, a local edit kept beside, the
    // same bytes adopted, only the time set), nothing outside the sync
    // folder changes: the download is refused and becomes a block.
    void linkOnTheWayOfTheFinalName_data()
    {
        QTest::addColumn<QString>("plan");
        QTest::newRow("replace over an old file") << "replace";
        QTest::newRow("keep a local edit") << "edit";
        QTest::newRow("time only") << "time";
        QTest::newRow("same bytes") << "same";
    }
    void linkOnTheWayOfTheFinalName()
    {
        QFETCH(QString, plan);
        const QString relative = QStringLiteral("w/notes.txt");
        const QString folder = d.local(QStringLiteral("w"));
        const QString outside = QFileInfo(d.run->root()).path() + QStringLiteral("/outside");
        const bool timeOnly = plan == QLatin1String("time");
        const SyncManagerMessage::SyncFile file = d.record(relative, "server");
        QVERIFY(d.seed(d.record(relative, timeOnly ? "server" : "old", 1400000000),
                       timeOnly ? "server" : "old"));
        QMap<QString, QString> before;
        if (timeOnly) {
            QVERIFY(swapForLink(folder, outside));
            before = TestSupport::treeSnapshot(outside);
        }
        auto *event = d.add(new MDownloadEvent(file));
        if (!timeOnly) {
            QVERIFY(d.waitRequests(1));
            if (plan == QLatin1String("edit"))
                QVERIFY(DownloadRun::writeFile(file.localpath, "the user's edit"));
            else if (plan == QLatin1String("same"))
                QVERIFY(DownloadRun::writeFile(file.localpath, "server"));
            QVERIFY(DownloadRun::writeFile(d.requests.first().localpath, "server"));
            QVERIFY(swapForLink(folder, outside));
            before = TestSupport::treeSnapshot(outside);
            d.answer(d.requests.first(), QByteArray());
        }
        QVERIFY(d.waitFinished(event));
        QCOMPARE(TestSupport::treeSnapshot(outside), before);
        QCOMPARE(QFile::symLinkTarget(folder), outside);
        QCOMPARE(d.stateOf(file.localpath), QStringLiteral("BlockedFileState"));
        const MSync::Block block = DownloadRun::blockAt(file.remotepath);
        QCOMPARE(int(block.type()), int(MSync::BlockedDownload));
        QVERIFY2(block.errorText().contains(
                     QStringLiteral("Refused %1 : a link or a file is in the way of its folder")
                         .arg(file.localpath)),
                 qPrintable(block.errorText()));
    }

    // An editor saves the file (open, truncate, write) as its new version is
    // put in place: between the check of the old version and its move to
    // the trash, or into the old version once it is in the trash (the
    // editor opened it before). The download takes the name, and the save
    // is kept beside it under the conflict name and asked to be uploaded,
    // never left in the trash.
    void saveAsTheDownloadLands_data()
    {
        QTest::addColumn<bool>("afterSetAside");
        QTest::newRow("saved between the check and the set-aside") << false;
        QTest::newRow("saved into the set-aside file") << true;
    }
    void saveAsTheDownloadLands()
    {
        QFETCH(bool, afterSetAside);
        const QString relative = QStringLiteral("w/notes.txt");
        const SyncManagerMessage::SyncFile file = d.record(relative, "server");
        QVERIFY(d.seed(d.record(relative, "old", 1400000000), "old"));
        const QByteArray save("the user's save, written as the download landed");
        QFile editor(file.localpath);
        using Step = MSync::DownloadPlacement::Step;
        MSync::DownloadPlacement::setStepSeam([&](Step step, const QString &path) {
            if (path != file.localpath)
                return;
            if (step == Step::BeforeSetAside)
                QVERIFY(editor.open(QIODevice::ReadWrite));
            if ((step == Step::BeforeSetAside) != afterSetAside) {
                QVERIFY(editor.resize(0));
                QCOMPARE(editor.write(save), qint64(save.size()));
                editor.close();
            }
        });
        QSignalSpy uploads(d.manager.get(), &MSync::MSyncManager::upload_please);
        auto *event = d.add(new MDownloadEvent(file));
        QVERIFY(d.waitRequests(1));
        d.answer(d.requests.first(), "server");
        QVERIFY(d.waitFinished(event));
        const QString kept = d.local(QStringLiteral("w/notes(Conflicted).txt"));
        QCOMPARE(DownloadRun::readFile(file.localpath), QByteArray("server"));
        QCOMPARE(DownloadRun::readFile(kept), save);
        QCOMPARE(d.stateOf(file.localpath), QStringLiteral("UpdatedFileState"));
        QVERIFY(!QFileInfo::exists(file.localpath + Suffix));
        QCOMPARE(uploads.count(), 1);
        QCOMPARE(uploads.first().first().toString(), kept);
        QCOMPARE(d.log->count(QStringLiteral("%1 was saved as its new version came: the save is "
                                             "kept as %2")
                                  .arg(file.localpath, kept)),
                 1);
        const QString trash =
            qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Trash/files");
        QVERIFY(!QFileInfo::exists(trash + QStringLiteral("/notes.txt")));
    }

    // A local file written while its download stalls stays as the user left
    // it; the service's bytes take the conflict name.
    void localEditDuringDownload_data()
    {
        QTest::addColumn<bool>("existed");
        QTest::newRow("rewritten") << true;
        QTest::newRow("created") << false;
    }
    void localEditDuringDownload()
    {
        QFETCH(bool, existed);
        useService();
        const QString relative = QStringLiteral("w/notes.txt");
        const SyncManagerMessage::SyncFile file = d.record(relative, "server");
        if (existed)
            QVERIFY(d.seed(d.record(relative, "old", 1400000000), "old"));
        MDownloadEvent *event = downloadOverAnEdit(relative, file.localpath);
        QVERIFY(event);
        QCOMPARE(DownloadRun::readFile(file.localpath), QByteArray("the user's edit"));
        QCOMPARE(DownloadRun::readFile(d.local(QStringLiteral("w/notes(Conflicted).txt"))),
                 QByteArray("server"));
        QVERIFY(!QFileInfo::exists(file.localpath + Suffix));
        QVERIFY(!DownloadRun::blockAt(file.remotepath).isValid());
        QVERIFY(!event->succeeded());
        // The row holds the service's version, and a local size no file
        // has: the user's file is a local edit to upload, not bytes to
        // download again.
        const MSync::MSyncFile row = d.row(file.localpath);
        QCOMPARE(MSync::fileStateName(row.state()), QStringLiteral("UpdatedFileState"));
        QCOMPARE(row.checksum(), file.md5);
        QCOMPARE(row.remoteSize(), file.size);
        QCOMPARE(row.localSize(), qint64(-1));
    }

    // The first conflict name is a synced file's whose removal here is not
    // sent yet: the service's bytes take the next free name, never the one
    // whose row would send them over that file at the service.
    void localEditBesideARecordedConflictName()
    {
        useService();
        const QString relative = QStringLiteral("w/notes.txt");
        const SyncManagerMessage::SyncFile file = d.record(relative, "server");
        QVERIFY(d.seed(d.record(relative, "old", 1400000000), "old"));
        const SyncManagerMessage::SyncFile other =
            d.record(QStringLiteral("w/notes(Conflicted).txt"), "another device's conflict");
        QVERIFY(d.seed(other, "another device's conflict"));
        QVERIFY(QFile::remove(other.localpath));
        MDownloadEvent *event = downloadOverAnEdit(relative, file.localpath);
        QVERIFY(event);
        QCOMPARE(DownloadRun::readFile(file.localpath), QByteArray("the user's edit"));
        QCOMPARE(DownloadRun::readFile(d.local(QStringLiteral("w/notes(Conflicted 1).txt"))),
                 QByteArray("server"));
        QVERIFY(!QFileInfo::exists(other.localpath));
    }

    // Another device's edit of a file that was synced here and is gone from
    // its path, its folder still there: the user moved or deleted it, and
    // the intake has not told the engine yet. Nothing is put back and the
    // row stays as it was (the move or the delete compares it with the
    // service's version). A download the engine asks for of such a file
    // (a delete's "changed since, downloaded again") brings it back.
    void syncedFileGoneHere_data()
    {
        QTest::addColumn<bool>("noticed");
        QTest::newRow("another device's edit") << true;
        QTest::newRow("asked for by the engine") << false;
    }
    void syncedFileGoneHere()
    {
        QFETCH(bool, noticed);
        useService();
        const QString relative = QStringLiteral("g/renamed away.txt");
        const SyncManagerMessage::SyncFile old = d.record(relative, "old", 1400000000);
        QVERIFY(d.seed(old, "old"));
        QVERIFY(QFile::remove(old.localpath));
        const MNote::MNotification note = upload(relative, "server");
        SyncManagerMessage::SyncFile asked = d.record(relative, "server");
        asked.id = qint32(d.row(old.localpath).id());
        auto *event = d.add(noticed ? new MDownloadEvent(note) : new MDownloadEvent(asked));
        QVERIFY(d.waitFinished(event));
        QVERIFY(event->succeeded());
        QVERIFY(!QFileInfo::exists(old.localpath + Suffix));
        if (noticed) {
            QVERIFY(!QFileInfo::exists(old.localpath));
            QCOMPARE(d.row(old.localpath).checksum(), old.md5);
            QCOMPARE(d.stateOf(old.localpath), QStringLiteral("UpdatedFileState"));
        } else {
            QCOMPARE(DownloadRun::readFile(old.localpath), QByteArray("server"));
            QCOMPARE(d.row(old.localpath).checksum(), DownloadRun::md5("server"));
        }
    }

    // A file found where a download or copy never finished: the row holds
    // the service's version, not what is on disk. The transfer's own bytes
    // (put in place, the row not yet written) settle the row; a file the
    // user made there stays as it is, its time included, and the service's
    // version takes the conflict name.
    void unfinishedRowWithAFileThere_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("usersFile");
        QTest::newRow("downloading, the user's file") << int(MSync::DownloadingFileState) << true;
        QTest::newRow("copying, the user's file") << int(MSync::CopyingFileState) << true;
        QTest::newRow("downloading, its own bytes") << int(MSync::DownloadingFileState) << false;
    }
    void unfinishedRowWithAFileThere()
    {
        QFETCH(int, state);
        QFETCH(bool, usersFile);
        const SyncManagerMessage::SyncFile file = d.record(QStringLiteral("u/notes.txt"), "server");
        MSync::MSyncFile unfinished(file);
        unfinished.setFolderId(d.run->context->folderCache->ensureParentFolderId(file.localpath));
        unfinished.setState(state);
        QVERIFY(d.run->context->database->insertFile(unfinished));
        const QByteArray onDisk = usersFile ? "the user's file" : "server";
        QVERIFY(DownloadRun::writeFile(file.localpath, onDisk, usersFile ? 0 : file.modified));
        const QDateTime written = QFileInfo(file.localpath).lastModified();

        auto *event = d.add(new MDownloadEvent(file));
        if (usersFile) {
            QVERIFY(d.waitRequests(1));
            d.answer(d.requests.first(), "server");
        }
        QVERIFY(d.waitFinished(event));
        QCOMPARE(d.requests.size(), usersFile ? 1 : 0);
        QCOMPARE(event->succeeded(), !usersFile);
        QCOMPARE(DownloadRun::readFile(file.localpath), onDisk);
        QCOMPARE(QFileInfo(file.localpath).lastModified(), written);
        const QString conflict = d.local(QStringLiteral("u/notes(Conflicted).txt"));
        QCOMPARE(QFileInfo::exists(conflict), usersFile);
        if (usersFile)
            QCOMPARE(DownloadRun::readFile(conflict), QByteArray("server"));
        // Either way the row is settled on the service's version; the user's
        // file is a local edit to upload, not bytes to download again.
        const MSync::MSyncFile row = d.row(file.localpath);
        QCOMPARE(MSync::fileStateName(row.state()), QStringLiteral("UpdatedFileState"));
        QCOMPARE(row.checksum(), file.md5);
        QCOMPARE(row.localSize(), usersFile ? qint64(-1) : file.size);
    }

    // A notification whose path leaves the sync area is refused.
    void pathOutsideTheSyncArea()
    {
        MNote::MNotification note(MNote::Upload, QStringLiteral("/u/Mivra/Sync/../../../evil"));
        auto *event = new MDownloadEvent(note);
        QCOMPARE(event->fileCount(), 0);
        QCOMPARE(d.log->count("No local form for download"), 1);
        d.add(event);
        QVERIFY(d.waitFinished(event));
        QVERIFY(d.requests.isEmpty());
        QVERIFY(!QFileInfo::exists(d.run->root() + QStringLiteral("/../../../evil")));
    }

    // A stop during a batch ends it at once; late answers touch nothing.
    void abortDuringBatch()
    {
        auto *event = new MDownloadEvent();
        for (int i = 0; i < 50; ++i)
            QVERIFY(event->addFile(d.record(QStringLiteral("b/%1.txt").arg(i), "x")));
        d.add(event);
        QVERIFY(d.waitRequests(10));
        QVERIFY(d.queue->abort());
        const QList<SyncManagerMessage::SyncFile> asked = d.requests;
        for (const auto &request : asked)
            d.answer(request, "x");
        QTest::qWait(0);
        for (const auto &request : asked) {
            const QString path = request.localpath.chopped(Suffix.size());
            QVERIFY2(!QFileInfo::exists(path), qPrintable(path));
        }
        QCOMPARE(MSync::BlockIndex::instance()->blocks().size(), 0);
    }

    // A request the download manager does not answer: asked for again once
    // the file was silent for the limit. A manager that lost it runs the
    // second request; one that still holds it refuses the duplicate with
    // AlreadyStarted, and the file waits on for its first answer; a file
    // whose second request is silent too fails as a block the block index
    // retries, the batch ends, and an answer after that changes nothing.
    void silentManager_data()
    {
        QTest::addColumn<QString>("manager");
        QTest::newRow("lost the request") << "lost";
        QTest::newRow("still holds it") << "holds";
        QTest::newRow("never answers") << "silent";
    }
    void silentManager()
    {
        QFETCH(QString, manager);
        const int limit = 300;
        MDownloadEvent::setAnswerLimit(limit);
        const QByteArray bytes = "the service's bytes";
        const SyncManagerMessage::SyncFile file = d.record(QStringLiteral("q/f.txt"), bytes);
        auto *event = d.add(new MDownloadEvent(file));
        auto *next = d.add(new MDownloadEvent(d.record(QStringLiteral("q/next.txt"), "next")));
        QVERIFY(d.waitRequests(1));
        const SyncManagerMessage::SyncFile first = d.requests.first();
        QVERIFY(!d.waitRequests(2, limit / 2));
        QVERIFY(d.waitRequests(2, 10 * limit));
        QCOMPARE(d.requests.at(1).localpath, first.localpath);
        QCOMPARE(d.requests.at(1).id, first.id);
        QCOMPARE(d.log->count(QStringLiteral("asked again")), 1);
        if (manager == QLatin1String("lost")) {
            d.answer(d.requests.at(1), bytes);
        } else if (manager == QLatin1String("holds")) {
            // Held for several limits, refused each time it is asked again.
            for (int asked = 2; asked <= 4; ++asked) {
                QVERIFY(d.waitRequests(asked, 10 * limit));
                d.answer(d.requests.at(asked - 1),
                         QByteArray(),
                         Error(Error::AlreadyStarted, QStringLiteral("Duplicate request ignored")));
            }
            QVERIFY(!d.isFinished(event));
            d.answer(first, bytes);
        }
        QVERIFY(d.waitFinished(event, 20 * limit));
        QVERIFY(d.waitRequests(d.requests.size() + 1, 10000));
        d.answer(d.requests.last(), "next");
        QVERIFY(d.waitFinished(next));
        QVERIFY(next->succeeded());
        if (manager != QLatin1String("silent")) {
            QVERIFY(event->succeeded());
            QCOMPARE(DownloadRun::readFile(file.localpath), bytes);
            QCOMPARE(d.stateOf(file.localpath), QStringLiteral("UpdatedFileState"));
            QCOMPARE(MSync::BlockIndex::instance()->blocks().size(), 0);
            return;
        }
        QCOMPARE(d.log->count(QStringLiteral("given up")), 1);
        QVERIFY(!QFileInfo::exists(file.localpath));
        QCOMPARE(d.stateOf(file.localpath), QStringLiteral("BlockedFileState"));
        const MSync::Block block = DownloadRun::blockAt(file.remotepath);
        QCOMPARE(int(block.type()), int(MSync::BlockedDownload));
        QVERIFY(block.errorText().contains(QStringLiteral("No answer from the download manager")));
        // The first answer, once the event is gone.
        d.finished.clear();
        d.answer(first, bytes);
        QTest::qWait(0);
        QVERIFY(!QFileInfo::exists(file.localpath));
        QCOMPARE(MSync::BlockIndex::instance()->blocks().size(), 1);
    }

    // The download manager refuses a second request for a file it is still
    // downloading: a slow download is asked for again and waits on, never
    // given up, and is fetched once.
    void slowDownloadAskedAgain()
    {
        useService();
        MDownloadEvent::setAnswerLimit(300);
        const QByteArray bytes = "slow to come";
        m_service.service.setFault(served(QStringLiteral("slow.txt")), Fault::delay(3000));
        auto *event = d.add(new MDownloadEvent(upload(QStringLiteral("slow.txt"), bytes)));
        QVERIFY(d.waitFinished(event, 60000));
        QVERIFY(event->succeeded());
        QVERIFY(d.log->count(QStringLiteral("asked again")) >= 2);
        QCOMPARE(d.log->count(QStringLiteral("given up")), 0);
        QCOMPARE(DownloadRun::readFile(d.local(QStringLiteral("slow.txt"))), bytes);
        QCOMPARE(d.stateOf(d.local(QStringLiteral("slow.txt"))),
                 QStringLiteral("UpdatedFileState"));
        QCOMPARE(MSync::BlockIndex::instance()->blocks().size(), 0);
        int fetched = 0;
        for (const TestSupport::RecordedRequest &request : m_service.service.requests())
            fetched += request.method == "GET" && request.path.endsWith("/slow.txt") ? 1 : 0;
        QCOMPARE(fetched, 1);
    }

    // A stop of the sync wins over asking again or giving up.
    void silentManagerStopped()
    {
        const int limit = 200;
        MDownloadEvent::setAnswerLimit(limit);
        auto *event = d.add(new MDownloadEvent(d.record(QStringLiteral("q/f.txt"), "bytes")));
        QVERIFY(d.waitRequests(1));
        QVERIFY(d.queue->abort());
        QTest::qWait(5 * limit);
        QCOMPARE(d.requests.size(), 1);
        QVERIFY(!d.isFinished(event));
        QCOMPARE(MSync::BlockIndex::instance()->blocks().size(), 0);
    }

    // A tree of nested files from push notifications, through the download
    // manager and the service.
    void serviceTree()
    {
        useService();
        QHash<QString, QByteArray> tree;
        for (int i = 0; i < 300; ++i)
            tree.insert(QStringLiteral("t/d%1/e%2/f%3.txt").arg(i % 7).arg(i % 5).arg(i),
                        QByteArray::number(i).repeated(1 + i % 13));
        auto *event = new MDownloadEvent();
        for (auto it = tree.cbegin(); it != tree.cend(); ++it)
            QVERIFY(event->addRemoteFile(upload(it.key(), it.value())));
        d.add(event);
        QVERIFY(d.waitFinished(event, 120000));
        QVERIFY(event->succeeded());
        for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
            const QString path = d.local(it.key());
            QCOMPARE(DownloadRun::readFile(path), it.value());
            QCOMPARE(QFileInfo(path).lastModified().toSecsSinceEpoch(),
                     1600000000 + it.value().size());
            QCOMPARE(d.stateOf(path), QStringLiteral("UpdatedFileState"));
        }
        QDirIterator files(d.run->root(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        int count = 0;
        while (files.hasNext()) {
            QVERIFY2(!files.next().endsWith(Suffix), qPrintable(files.filePath()));
            ++count;
        }
        QVERIFY(count >= tree.size());
    }

    // A name of 240 bytes leaves no room for the temporary suffix: the file
    // is written under a short hidden name, then settles under its own
    // name, nothing hidden is left, and the event queued behind it runs.
    void longNameSettles()
    {
        useService();
        const QString name = QString(236, QLatin1Char('n')) + QStringLiteral(".txt");
        QCOMPARE(name.toUtf8().size(), 240);
        auto *event = new MDownloadEvent(upload(name, "a long name"));
        auto *next = new MDownloadEvent(upload(QStringLiteral("after.txt"), "next"));
        d.add(event);
        d.add(next);
        QVERIFY(d.waitFinished(next, 60000));
        QVERIFY(d.waitFinished(event, 1000));
        QVERIFY(event->succeeded());
        QVERIFY(next->succeeded());
        QCOMPARE(DownloadRun::readFile(d.local(name)), QByteArray("a long name"));
        QCOMPARE(d.stateOf(d.local(name)), QStringLiteral("UpdatedFileState"));
        QCOMPARE(DownloadRun::readFile(d.local(QStringLiteral("after.txt"))), QByteArray("next"));
        const QStringList hidden =
            QDir(d.run->root()).entryList(QDir::Files | QDir::Hidden | QDir::System);
        QCOMPARE(hidden.filter(QRegularExpression(QStringLiteral("^\\.~|mivraclouddownload$"))),
                 QStringList());
    }

    // A link planted at the temporary name of a pushed download (by another
    // account that can write the folder), to a file outside the sync folder
    // that is shorter than the download, so that it looks like a part to
    // resume: the file outside keeps its bytes, the link stays as it is, and
    // the download goes around it and settles under its own name.
    void linkAtThePartName()
    {
        useService();
        QTemporaryDir elsewhere;
        const QString victim = elsewhere.path() + QStringLiteral("/victim.txt");
        const QByteArray own("the user's own file\n");
        QFile planted(victim);
        QVERIFY(planted.open(QIODevice::WriteOnly) && planted.write(own) == own.size());
        planted.close();
        const QString path = d.local(QStringLiteral("pushed.txt"));
        QVERIFY(::symlink(QFile::encodeName(victim).constData(),
                          QFile::encodeName(path + Suffix).constData())
                == 0);
        const QByteArray bytes = QByteArray("the service's bytes, ").repeated(100);
        auto *event = new MDownloadEvent(upload(QStringLiteral("pushed.txt"), bytes));
        d.add(event);
        QVERIFY(d.waitFinished(event, 60000));
        QVERIFY(event->succeeded());
        QCOMPARE(DownloadRun::readFile(victim), own);
        QCOMPARE(DownloadRun::readFile(path), bytes);
        QCOMPARE(d.stateOf(path), QStringLiteral("UpdatedFileState"));
        QCOMPARE(QFileInfo(path + Suffix).symLinkTarget(), victim);
    }

    // A file at the temporary name that this program may not write (another
    // account's, read-only to it; here one made immutable, which not even
    // root may open for writing): the download goes around it as around a
    // link, and the file stays as it is.
    void unwritableFileAtThePartName()
    {
        useService();
        const QString path = d.local(QStringLiteral("pushed.txt"));
        const QString planted = path + Suffix;
        QVERIFY(DownloadRun::writeFile(planted, "another account's file"));
        const auto setImmutable = [&planted](bool on) {
            const int fd = ::open(QFile::encodeName(planted).constData(), O_RDONLY | O_CLOEXEC);
            int flags = 0;
            bool done = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
            flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
            done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
            if (fd >= 0)
                ::close(fd);
            return done;
        };
        if (!setImmutable(true))
            QSKIP("this file system or account cannot make a file immutable");
        struct Unset
        {
            std::function<bool(bool)> set;
            ~Unset() { set(false); }
        } unset{setImmutable};
        const QByteArray bytes = QByteArray("the service's bytes, ").repeated(100);
        auto *event = new MDownloadEvent(upload(QStringLiteral("pushed.txt"), bytes));
        d.add(event);
        QVERIFY(d.waitFinished(event, 60000));
        QVERIFY(event->succeeded());
        QCOMPARE(DownloadRun::readFile(path), bytes);
        QCOMPARE(d.stateOf(path), QStringLiteral("UpdatedFileState"));
        QCOMPARE(DownloadRun::readFile(planted), QByteArray("another account's file"));
    }

    // The same link, and the user edits the file while its download (gone
    // around the link) stalls: the service's bytes take the conflict name
    // from where they were written, the link stays as it is, and the row
    // tells the edit to upload.
    void localEditBesideALinkAtThePartName()
    {
        useService();
        QTemporaryDir elsewhere;
        const QString victim = elsewhere.path() + QStringLiteral("/victim.txt");
        QVERIFY(DownloadRun::writeFile(victim, "the user's own file"));
        const QString relative = QStringLiteral("w/notes.txt");
        const SyncManagerMessage::SyncFile file = d.record(relative, "server");
        QVERIFY(d.seed(d.record(relative, "old", 1400000000), "old"));
        QVERIFY(::symlink(QFile::encodeName(victim).constData(),
                          QFile::encodeName(file.localpath + Suffix).constData())
                == 0);
        MDownloadEvent *event = downloadOverAnEdit(relative, file.localpath);
        QVERIFY(event);
        QVERIFY(!event->succeeded());
        QCOMPARE(DownloadRun::readFile(file.localpath), QByteArray("the user's edit"));
        QCOMPARE(DownloadRun::readFile(d.local(QStringLiteral("w/notes(Conflicted).txt"))),
                 QByteArray("server"));
        QCOMPARE(QFileInfo(file.localpath + Suffix).symLinkTarget(), victim);
        QCOMPARE(DownloadRun::readFile(victim), QByteArray("the user's own file"));
        QCOMPARE(d.row(file.localpath).localSize(), qint64(-1));
    }

    // The service's and the disk's failures, as blocks.
    void serviceErrors()
    {
        useService();
        auto *event = new MDownloadEvent(upload(QStringLiteral("gone.txt"), "never stored", false));
        QVERIFY(event->addRemoteFile(upload(QStringLiteral("sub/rootless.txt"), "stored")));
        // A folder of the tree, gone before the download starts.
        QVERIFY(d.run->context->folderCache->ensureFolder(d.local(QStringLiteral("sub"))) > 0);
        QVERIFY(QDir(d.local(QStringLiteral("sub"))).removeRecursively());
        d.add(event);
        QVERIFY(d.waitFinished(event, 60000));
        QVERIFY(event->succeeded());
        QCOMPARE(int(DownloadRun::blockAt(DownloadRun::remote(QStringLiteral("gone.txt"))).type()),
                 int(MSync::BlockedDownload404));
        QCOMPARE(int(DownloadRun::blockAt(d.local(QStringLiteral("sub/rootless.txt"))).type()),
                 int(MSync::BlockMissingDRoot));
        QVERIFY(!QFileInfo::exists(d.local(QStringLiteral("sub"))));
    }

    // A stop in the middle of a batch through the service: every final name
    // holds the service's bytes or nothing, late answers touch nothing.
    void stopDuringServiceBatch()
    {
        useService();
        auto *event = new MDownloadEvent();
        for (int i = 0; i < 50; ++i) {
            const QString name = QStringLiteral("s/%1.bin").arg(i);
            m_service.service.setFault(served(name), Fault::delay(50));
            QVERIFY(event->addRemoteFile(upload(name, QByteArray(1000 + i, char('a' + i % 26)))));
        }
        d.add(event);
        QVERIFY(d.waitRequests(5));
        QVERIFY(d.queue->abort());
        emit d.manager->abort_sync_downloads();
        // The manager goes on with the next event's request after the stop.
        auto *next = d.add(new MDownloadEvent(upload(QStringLiteral("after.txt"), "after")));
        QVERIFY(d.waitFinished(next, 60000));
        QVERIFY(next->succeeded());
        QCOMPARE(DownloadRun::readFile(d.local(QStringLiteral("after.txt"))), QByteArray("after"));
        for (int i = 0; i < 50; ++i) {
            const QString path = d.local(QStringLiteral("s/%1.bin").arg(i));
            if (QFileInfo::exists(path))
                QCOMPARE(DownloadRun::readFile(path), QByteArray(1000 + i, char('a' + i % 26)));
        }
    }

    // A client killed mid-batch: every final name holds the new bytes or
    // nothing, but for a file that lay there without a row (the user's): it
    // keeps its bytes, the service's go beside it under the conflict name;
    // partial bytes live only under the temporary name; the database opens
    // and the rows not finished say so.
    void killedMidBatch()
    {
        QTemporaryDir folder(QDir::homePath() + QStringLiteral("/driver-XXXXXX"));
        QVERIFY(folder.isValid());
        QMap<QString, QByteArray> files;
        QByteArray manifest;
        for (int i = 0; i < 40; ++i) {
            const QString relative = QStringLiteral("k%1/f%2.bin").arg(i % 4).arg(i);
            // Distinct bytes: equal ones would be copied locally instead.
            QByteArray bytes(256 * 1024, char('A' + i % 26));
            bytes.replace(0, 4, QByteArray::number(1000 + i));
            files.insert(relative, bytes);
            QVERIFY(m_service.service.putFile(QStringLiteral("u/Mivra/Sync/") + relative, bytes));
            m_service.service.setFault(served(relative), Fault::delay(200));
            manifest += relative.toUtf8() + ' ' + DownloadRun::md5(bytes).toUtf8() + ' '
                        + QByteArray::number(bytes.size()) + '\n';
            if (i % 2 == 1)
                QVERIFY(DownloadRun::writeFile(folder.filePath(QStringLiteral("Sync/") + relative),
                                               "old bytes"));
        }
        QFile list(folder.filePath(QStringLiteral("manifest")));
        QVERIFY(list.open(QIODevice::WriteOnly) && list.write(manifest) == manifest.size());
        list.close();

        const QString root = folder.filePath(QStringLiteral("Sync"));
        QVERIFY(SyncTest::killDriverWhen(m_service, folder.path(), [&] {
            return DownloadRun::countArrived(root, files) >= 5;
        }));
        const auto database = SyncTest::driverDatabase(folder.path());
        QVERIFY(database);
        int left = 0;
        for (auto it = files.cbegin(); it != files.cend(); ++it) {
            const QString path = root + '/' + it.key();
            const QByteArray now = DownloadRun::readFile(path);
            const bool hadOld = it.key().section('f', -1).section('.', 0, 0).toInt() % 2 == 1;
            QVERIFY2(hadOld ? now == "old bytes" : (now == it.value() || now == "<missing>"),
                     qPrintable(it.key()));
            const MSync::MSyncFile row = database->getFileByLocalPath(path);
            if (!hadOld && now != it.value()) {
                ++left;
                QVERIFY2(!row.isValid() || row.state() == MSync::DownloadingFileState,
                         qPrintable(MSync::fileStateName(row.state())));
            }
        }
        QVERIFY(left > 0);
        QDirIterator all(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        const QString conflictMark = QStringLiteral("(Conflicted)");
        while (all.hasNext()) {
            const QString relative = all.next().mid(root.size() + 1);
            if (relative.contains(conflictMark)) {
                const QString original = QString(relative).remove(conflictMark);
                QCOMPARE(DownloadRun::readFile(root + '/' + relative), files.value(original));
                continue;
            }
            QVERIFY2(files.contains(relative) || relative.endsWith(Suffix), qPrintable(relative));
        }
        database->unload();
    }

    // An empty batch completes once, with success, on a later turn; an
    // abort stops an event at once.
    void emptyBatch()
    {
        MDownloadEvent event;
        QSignalSpy completed(&event, &MSync::MAbstractEvent::eventCompleted);
        QVERIFY(event.start());
        QVERIFY(!event.start());
        QCOMPARE(completed.count(), 0);
        QVERIFY(completed.wait(5000));
        QVERIFY(event.succeeded());
        QVERIFY(event.abortEvent());
        QVERIFY(!event.succeeded());
    }

    // A download waiting for a retry in a folder that has left the sync
    // since (a share ended and its folder was set aside, or the folder was
    // removed) is dropped with its block: the retry never makes the folder
    // again, holding a file the sync no longer has.
    void retryIntoFolderGone_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("setAside");
        QTest::newRow("failed download, folder set aside") << int(MSync::BlockedDownload) << true;
        QTest::newRow("no folder, folder set aside") << int(MSync::BlockMissingDRoot) << true;
        QTest::newRow("failed download, folder removed") << int(MSync::BlockedDownload) << false;
    }
    void retryIntoFolderGone()
    {
        QFETCH(int, type);
        QFETCH(bool, setAside);
        std::vector<std::unique_ptr<MSync::MAbstractEvent>> delivered;
        RetryScope retry(
            [&delivered](MSync::MAbstractEvent *event) { delivered.emplace_back(event); });

        const QString share = d.local(QStringLiteral("Left"));
        auto file = std::make_shared<SyncManagerMessage::SyncFile>(
            d.record(QStringLiteral("Left/sub/b(Conflicted).txt"), "service's b"));
        d.run->context->folderCache->ensureParentFolderId(file->localpath);
        QVERIFY(QFileInfo(share + QStringLiteral("/sub")).isDir());
        const QString blockPath = RetryScope::block(type, file);
        QCOMPARE(DownloadRun::blockAt(blockPath).type(), type);

        // The folder leaves the sync as a lost share's does.
        QVERIFY(d.run->context->folderCache->removeFolder(share));
        if (setAside)
            QVERIFY(QDir().rename(share, share + QStringLiteral(" (no longer shared)")));
        else
            QVERIFY(QDir(share).removeRecursively());
        retry.passBlockWait();

        QVERIFY2(!QFileInfo::exists(share), "the retry made the folder again");
        for (const auto &event : delivered)
            QCOMPARE(qobject_cast<MDownloadEvent *>(event.get())->fileCount(), 0);
        QVERIFY(MSync::BlockIndex::instance()->blocks().isEmpty());
        QList<MSync::Block> rows;
        QVERIFY(d.run->context->database->getAllBlocks(rows));
        QVERIFY(rows.isEmpty());
        QCOMPARE(d.log->count(QStringLiteral("Dropped the retry of %1").arg(file->localpath)), 1);
    }

    // A retried download reports its end to the block it came from, under
    // whatever path the block is kept (a download that waited for its root
    // is kept under its local path): the block goes once the file is there,
    // else it takes the attempt and is no longer under way, so later
    // retries are not held back by it.
    void retryEndsItsBlock_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("fails");
        QTest::newRow("failed download, arrives") << int(MSync::BlockedDownload) << false;
        QTest::newRow("failed download, fails again") << int(MSync::BlockedDownload) << true;
        QTest::newRow("root was missing, arrives") << int(MSync::BlockMissingDRoot) << false;
        QTest::newRow("root was missing, fails again") << int(MSync::BlockMissingDRoot) << true;
    }
    void retryEndsItsBlock()
    {
        QFETCH(int, type);
        QFETCH(bool, fails);
        QList<MDownloadEvent *> retries;
        RetryScope retry([&](MSync::MAbstractEvent *event) {
            retries.append(d.add(qobject_cast<MDownloadEvent *>(event)));
        });

        const QByteArray bytes = "service's doc";
        auto file = std::make_shared<SyncManagerMessage::SyncFile>(
            d.record(QStringLiteral("r/doc.txt"), bytes));
        d.run->context->folderCache->ensureParentFolderId(file->localpath);
        const QString blockPath = RetryScope::block(type, file);
        retry.passBlockWait();
        QCOMPARE(retries.size(), 1);
        QVERIFY(retries.first()->isBlockRetry());
        QCOMPARE(MSync::BlockIndex::instance()->downloadsInFlight(), 1);

        QVERIFY(d.waitRequests(1));
        if (fails)
            d.answer(d.requests.first(),
                     "partial",
                     Error(Error::MfsError, QStringLiteral("scripted failure")));
        else
            d.answer(d.requests.first(), bytes);
        QVERIFY(d.waitFinished(retries.first()));

        QList<MSync::Block> rows;
        QVERIFY(d.run->context->database->getAllBlocks(rows));
        if (!fails) {
            QCOMPARE(DownloadRun::readFile(file->localpath), bytes);
            QVERIFY2(MSync::BlockIndex::instance()->blocks().isEmpty(),
                     "the block stays after its file arrived");
            QVERIFY(rows.isEmpty());
            QCOMPARE(MSync::BlockIndex::instance()->downloadsInFlight(), 0);
            return;
        }
        QCOMPARE(MSync::BlockIndex::instance()->blocks().size(), 1);
        const MSync::Block block = DownloadRun::blockAt(blockPath);
        QCOMPARE(block.type(), type);
        QVERIFY2(!block.isOngoing(), "the block stays under way after its retry failed");
        QCOMPARE(block.attempts(), 1);
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().attempts(), 1);
        QCOMPARE(MSync::BlockIndex::instance()->downloadsInFlight(), 0);
    }

    // The block index's download retries reach the engine as one event in
    // retry mode.
    void factoryRetries()
    {
        std::unique_ptr<MSync::MAbstractEvent> delivered;
        MSync::SyncEventFactory factory(
            [&](MSync::MAbstractEvent *event) { delivered.reset(event); });
        factory.retryDownloads(
            {d.record(QStringLiteral("r/a.txt"), "a"), d.record(QStringLiteral("r/b.txt"), "b")});
        auto *event = qobject_cast<MDownloadEvent *>(delivered.get());
        QVERIFY(event);
        QVERIFY(event->isBlockRetry());
        QCOMPARE(event->fileCount(), 2);
    }

    void texts()
    {
        MDownloadEvent empty;
        QCOMPARE(empty.text(), QStringLiteral("Incomplete"));
        MDownloadEvent event;
        QVERIFY(event.addFile(d.record(QStringLiteral("Case/File.txt"), "abc")));
        QVERIFY(!event.addFile(d.record(QStringLiteral("Case/File.txt"), "abc")));
        QVERIFY(event.covers(d.local(QStringLiteral("case/file.TXT"))));
        QVERIFY(event.coversUnder(d.local(QStringLiteral("Case"))));
        QVERIFY(!event.coversUnder(d.local(QStringLiteral("Case/File.txt"))));
        QVERIFY(event.cancelUnder(d.local(QStringLiteral("case"))));
        QVERIFY(!event.cancelUnder(d.local(QStringLiteral("Other"))));
        QVERIFY(event.removeFile(d.local(QStringLiteral("CASE/FILE.TXT"))));
        QCOMPARE(event.fileCount(), 0);
    }
};

QTEST_GUILESS_MAIN(DownloadEventTest)
#include "tst_download.moc"
