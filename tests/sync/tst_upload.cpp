#include "blockfixture.h"
#include "mftp/stub.h"
#include "mftp/token/tokenstore.h"
#include "scriptedevent.h"
#include "support/testpaths.h"
#include "sync/core/filters/mignorelist.h"
#include "sync/core/msyncpathwatcher.h"
#include "sync/core/transforms/transformindex.h"
#include "sync/events/synceventfactory.h"
#include "syncfiles.h"
#include "timeduuid.h"
#include "upload/errorhandler.h"
#include "uploadrun.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QThread>

#include <functional>

using MSync::MUploadEvent;
using SyncTest::UploadRun;
using TestSupport::Fault;

namespace {

const QString Allocate = QStringLiteral("/files/v1/allocate");

// Stands in for a sync root that vanished during the upload: the engine
// has no way to tell that from a file gone, so failures before the
// transfer of files named "rootgone" come back as error 28.
class RootGoneHandler : public mupl::error_handler
{
public:
    outcome handle(std::shared_ptr<mupl::uploadrequest> request, Error error) override
    {
        if (!request->data->local.contains(QLatin1String("rootgone"))
            || error.type() == Error::UploadRootDissappearedDuringUploadError)
            return {};
        m_held.push_back(std::make_shared<mupl::handled_error>(
            request,
            Error(Error::UploadRootDissappearedDuringUploadError, QString())));
        return {true, mupl::Waiting};
    }
    std::vector<std::shared_ptr<mupl::handled_error>> take_handled() override
    {
        return std::exchange(m_held, {});
    }
    bool abort(mupl::upload_id_t) override { return false; }
    int aborttag(mupl::tag_t) override { return 0; }
    QString name() const override { return QStringLiteral("rootgone"); }

private:
    std::vector<std::shared_ptr<mupl::handled_error>> m_held;
};

} // namespace

class UploadEventTest : public QObject
{
    Q_OBJECT

    UploadRun u;
    // The block index's clocks (ms).
    qint64 m_now = QDateTime::currentMSecsSinceEpoch();

    // A running event that holds the queue until the test completes it.
    SyncTest::ScriptedEvent *blockQueue()
    {
        auto *blocker = new SyncTest::ScriptedEvent(SyncTest::named(QStringLiteral("blocker")));
        u.queue->addEvent(blocker);
        return blocker;
    }

    static bool setModified(const QString &path, const QDateTime &time)
    {
        QFile file(path);
        return file.open(QIODevice::ReadWrite)
               && file.setFileTime(time, QFileDevice::FileModificationTime);
    }

    // An upload of the bytes under name (relative) that ends as end says:
    // "ok", "500" (its allocation refused), "abort" (the queue aborted) or
    // "cancel" (the file taken out of its batch), the last two while its
    // allocation is held. whileRunning runs once the allocation is asked
    // for. The file's path.
    QString uploadEndingAs(const QString &end,
                           const QString &name,
                           const QByteArray &bytes,
                           const std::function<void()> &whileRunning = {})
    {
        auto &service = u.service.fixture.service;
        if (end == QLatin1String("500"))
            service.setFault(Allocate, Fault::status(500));
        else if (end == QLatin1String("abort") || end == QLatin1String("cancel"))
            service.setFault(Allocate, Fault::delay(1500));
        const QString path = u.write(name, bytes);
        auto *event = u.add(new MUploadEvent(path, false));
        [&] {
            QTRY_VERIFY_WITH_TIMEOUT(u.allocations(name) == 1, 30000);
        }();
        if (whileRunning)
            whileRunning();
        if (end == QLatin1String("abort"))
            [&] {
                QVERIFY(u.queue->abort());
            }();
        else if (end == QLatin1String("cancel"))
            [&] {
                QVERIFY(event->cancelFile(path));
            }();
        else
            [&] {
                QVERIFY(u.waitFinished(event));
            }();
        return path;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(u.startEngine());
        // The events' own requests (the look-ups of new names) reach the
        // service as the signed-in user.
        Mftp::start_worker();
        TokenStore::create([] { return QStringLiteral("testuser"); },
                           [](QNetworkRequest &) { return true; });
        MSync::BlockIndex::setClock([this] { return m_now; });
        mupl::register_error_handler(std::make_shared<RootGoneHandler>());
    }
    void init() { QVERIFY(u.open()); }
    void cleanup() { u.close(); }

    // First: the record ids are the first of the process.
    void offersWhileWaitingJoinTheBatch()
    {
        const QString a = u.write("a.txt", "alpha");
        const QString b = u.write("b.txt", "beta");
        const QString c = u.write("c.txt", "gamma");
        // Held up, so that the event still runs when c is offered.
        u.service.fixture.service.setFault(Allocate, Fault::delay(1500));
        auto *blocker = blockQueue();
        auto *event = u.add(new MUploadEvent(a, false));
        QVERIFY(event->addFile(b));
        QVERIFY(!event->addFile(a));
        QVERIFY(event->hasFile(b));
        QCOMPARE(event->queuedFileCount(), 2);
        QList<qint32> ids;
        for (const auto &record : event->records())
            ids.append(record.id);
        QCOMPARE(ids, QList<qint32>({2147483646, 2147483645}));
        QCOMPARE(u.stateOf(a), QStringLiteral("UploadingFileState"));
        QCOMPARE(u.run->context->pathWatcher->pathState(b), int(MSync::MSyncPathWatcher::Working));

        blocker->complete(true);
        QTRY_VERIFY_WITH_TIMEOUT(u.allocations("a.txt") == 1, 30000);
        // After the start an offered file is uploaded at once.
        QVERIFY(event->addFile(c));
        QVERIFY(u.waitFinished(event));
        QVERIFY(event->succeeded());
        QCOMPARE(event->text(),
                 QStringLiteral("[%1]Upload - 3 / 3 files uploaded [14 / 14]")
                     .arg(event->uploadSerial()));
        for (const char *name : {"a.txt", "b.txt", "c.txt"})
            QCOMPARE(u.stateOf(u.local(QLatin1String(name))), QStringLiteral("UpdatedFileState"));
        QCOMPARE(u.service.store.stored(UploadRun::stored("c.txt")), QByteArray("gamma"));
        QCOMPARE(event->notices().size(), 1);
        QCOMPARE(event->notices().at(0).kind, 0);
        QCOMPARE(event->notices().at(0).count, 3);
        QCOMPARE(u.run->context->pathWatcher->pathState(b), int(MSync::MSyncPathWatcher::None));
    }

    void outcomes_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("blockType");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("logLine");
        QTest::addColumn<bool>("authError");

        QTest::newRow("success") << "ok.txt" << 0 << "UpdatedFileState"
                                 << "]All done [" << false;
        QTest::newRow("capacity 26") << "full.txt" << 4 << "UploadingFileState"
                                     << "ERROR MULE - Failed upload " << false;
        QTest::newRow("root gone 28") << "rootgone.txt" << 9 << "UploadingFileState"
                                      << "ERROR MULE - Failed upload " << false;
        QTest::newRow("write lock") << "locked.txt" << 8 << "UploadingFileState"
                                    << "ERROR MULE - Failed upload " << false;
        QTest::newRow("server 500") << "broken.txt" << 3 << "UploadingFileState"
                                    << "ERROR MULE - Failed upload " << false;
        QTest::newRow("auth 11") << "auth.txt" << 0 << "UploadingFileState"
                                 << "WARN MSEQ - authentication error. going quiet" << true;
        QTest::newRow("deleted while stalled") << "gone.txt" << 0 << ""
                                               << "WARN MULE - Cleared " << false;
    }
    void outcomes()
    {
        QFETCH(QString, name);
        QFETCH(int, blockType);
        QFETCH(QString, state);
        QFETCH(QString, logLine);
        QFETCH(bool, authError);

        auto &service = u.service.fixture.service;
        if (name == "full.txt")
            service.setFault(Allocate, Fault::status(507));
        else if (name == "locked.txt")
            service.setFault(Allocate,
                             Fault::status(480,
                                           R"({"cause":"PAYMENT_LOCK","message":"locked"})",
                                           "application/json"));
        else if (name == "broken.txt")
            service.setFault(Allocate, Fault::status(500));
        else if (name == "auth.txt")
            service.setFault(Allocate, Fault::status(401));
        else if (name == "gone.txt")
            service.setFault(Allocate, Fault::status(500).withDelay(1500));

        const QByteArray content = "content of " + name.toUtf8();
        const QString path = u.write(name, content);
        SyncTest::RecordingHub hub;
        // The sync root's volume goes away between the offer and the start.
        auto *blocker = name == "rootgone.txt" ? blockQueue() : nullptr;
        auto *event = u.add(new MUploadEvent(path, false));
        if (blocker) {
            QVERIFY(QFile::remove(path));
            blocker->complete(true);
        }
        if (name == "gone.txt") {
            QTRY_VERIFY_WITH_TIMEOUT(u.allocations(name) == 1, 30000);
            QVERIFY(QFile::remove(path));
        }
        QVERIFY(u.waitFinished(event));

        QCOMPARE(MSync::BlockIndex::blockTypeOf(path), blockType);
        QCOMPARE(u.stateOf(path), state);
        QCOMPARE(event->hadAuthError(), authError);
        QVERIFY2(u.log->count(logLine) == 1, qPrintable(u.log->lines().join('\n')));
        if (name == "ok.txt") {
            const MSync::MSyncFile row = u.row(path);
            QCOMPARE(row.checksum(), UploadRun::md5(content));
            // The service's answer names no revision: unknown until the echo.
            QCOMPARE(row.revision(), 0);
            QCOMPARE(row.localSize(), qint64(content.size()));
            QCOMPARE(row.modified(), QFileInfo(path).lastModified().toSecsSinceEpoch());
            QCOMPARE(u.log->count(QStringLiteral("[%1]All done [%1]Upload - 1 / 1 files uploaded [")
                                      .arg(event->uploadSerial())),
                     1);
            QVERIFY(hub.contexts.isEmpty());
            QVERIFY(event->succeeded());
        } else {
            QVERIFY(hub.contexts.contains(QStringLiteral("sync-upload")));
        }
        if (name == "broken.txt")
            QCOMPARE(u.log->count(QStringLiteral("Failed upload %1 : [").arg(path)), 1);
        if (name == "gone.txt") {
            QCOMPARE(u.log->count(QStringLiteral("Cleared %1 from queue").arg(path)), 1);
            QCOMPARE(event->queuedFileCount(), 0);
            QVERIFY(event->succeeded());
        }
    }

    // A synced file moved or deleted here while the upload of its change
    // waits: it leaves the batch as a new file gone does, and its row stays
    // for the move or delete the local intake hands on next (without it the
    // move went up as a new file beside the old name, which stayed at the
    // service). Only a row never uploaded goes (deleted while stalled, above).
    void syncedFileGoneKeepsItsRow()
    {
        u.service.fixture.service.setFault(Allocate, Fault::status(500).withDelay(1500));
        const QString path = u.write("synced.txt", "the change");
        const QFileInfo info(path);
        MSync::MSyncFile row(info);
        row.setRemotePath(SyncTest::EventRun::remoteRoot() + QStringLiteral("/synced.txt"));
        row.setChecksum(UploadRun::md5("before"));
        row.setRevision(2);
        row.setLocalSize(6);
        row.setRemoteSize(6);
        row.setState(MSync::UpdatedFileState);
        QVERIFY(u.run->context->database->insertFile(row));
        auto *event = u.add(new MUploadEvent(path, false));
        QTRY_VERIFY_WITH_TIMEOUT(u.allocations("synced.txt") == 1, 30000);
        QVERIFY(QFile::remove(path));
        QVERIFY(u.waitFinished(event));

        QCOMPARE(u.log->count(QStringLiteral("Cleared %1 from queue").arg(path)), 1);
        QCOMPARE(event->queuedFileCount(), 0);
        QVERIFY(event->succeeded());
        QCOMPARE(u.stateOf(path), QStringLiteral("UpdatedFileState"));
        QCOMPARE(u.row(path).checksum(), UploadRun::md5("before"));
        QCOMPARE(MSync::BlockIndex::blockTypeOf(path), 0);
    }

    // The file changes during its upload: while the upload is held up (the
    // engine sees it and fails), or after the service took the old bytes,
    // before the outcome reached the event (the engine reports success).
    // Either way the row keeps what it had and a type-3 block makes the
    // retry send the new content.
    void changesDuringUpload_data()
    {
        QTest::addColumn<QByteArray>("after");
        QTest::addColumn<bool>("afterStored");
        const QByteArray same = "AAAAbbbbCCCC";
        const QByteArray longer = "aaaabbbbccccdddd";
        QTest::newRow("same length, held up") << same << false;
        QTest::newRow("grows, held up") << longer << false;
        QTest::newRow("same length, after the service took it") << same << true;
        QTest::newRow("grows, after the service took it") << longer << true;
    }
    void changesDuringUpload()
    {
        QFETCH(QByteArray, after);
        QFETCH(bool, afterStored);
        const QByteArray before = "aaaabbbbcccc";
        const QString path = u.write("changing.txt", before);
        const QDateTime earlier = QDateTime::currentDateTime().addSecs(-60);
        QVERIFY(setModified(path, earlier));
        if (!afterStored)
            u.service.fixture.service.setFault(Allocate, Fault::delay(1500).times(1));
        auto *event = u.add(new MUploadEvent(path, false));
        if (afterStored) {
            // A new file is looked up at the service first: its answer hands
            // the upload to the engine. The loop turns until then only.
            const QString remote = u.run->context->toRemotePath(path);
            QElapsedTimer waited;
            waited.start();
            while (!u.run->context->ignoreList->awaitsUploadEcho(remote)
                   && waited.elapsed() < 30000)
                QCoreApplication::processEvents();
            QVERIFY(u.run->context->ignoreList->awaitsUploadEcho(remote));
            // Then without turning the event loop, so that the engine's
            // outcome waits for the sync thread while the file changes.
            waited.restart();
            while (u.log->count(QStringLiteral("upload ok id:")) == 0 && waited.elapsed() < 30000)
                QThread::msleep(5);
            QCOMPARE(u.service.store.stored(UploadRun::stored("changing.txt")), before);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(u.allocations("changing.txt") == 1, 30000);
        }
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(after), qint64(after.size()));
        }
        // Another second than the snapshot's, as a later edit has.
        QVERIFY(setModified(path, earlier.addSecs(30)));
        QVERIFY(u.waitFinished(event, 120000));
        QCOMPARE(MSync::BlockIndex::blockTypeOf(path), int(MSync::BlockedUploadFile));
        const MSync::MSyncFile kept = u.row(path);
        QVERIFY2(kept.state() != MSync::UpdatedFileState, qPrintable(kept.toJson()));
        QCOMPARE(u.log->count(QStringLiteral("Fileinfo changed")), afterStored ? 1 : 0);

        // The block's retry stores the new content's checksum.
        auto *retry = new MUploadEvent(true);
        QVERIFY(retry->addFile(path));
        u.add(retry);
        QVERIFY(u.waitFinished(retry, 120000));
        const MSync::MSyncFile row = u.row(path);
        QCOMPARE(MSync::fileStateName(row.state()), QStringLiteral("UpdatedFileState"));
        QCOMPARE(row.checksum(), UploadRun::md5(after));
        QCOMPARE(row.modified(), earlier.addSecs(30).toSecsSinceEpoch());
        QCOMPARE(MSync::BlockIndex::blockTypeOf(path), 0);
        QCOMPARE(u.service.store.stored(UploadRun::stored("changing.txt")), after);
    }

    void unchangedFileNeedsForce()
    {
        const QString path = u.write("same.txt", "same");
        auto *first = u.add(new MUploadEvent(path, false));
        QVERIFY(u.waitFinished(first));
        QCOMPARE(u.stateOf(path), QStringLiteral("UpdatedFileState"));

        auto *plain = new MUploadEvent(path, false);
        QCOMPARE(plain->queuedFileCount(), 0);
        QCOMPARE(plain->text(), QStringLiteral("[%1]Incomplete").arg(plain->uploadSerial()));
        delete plain;
        auto *forced = u.add(new MUploadEvent(path, true));
        QCOMPARE(forced->queuedFileCount(), 1);
        QVERIFY(u.waitFinished(forced));
        QVERIFY(forced->succeeded());
        QCOMPARE(u.allocations("same.txt"), 2);
    }

    void foldersAndLinksAreRefused_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("folder") << "folder";
        QTest::newRow("link to a file") << "file link";
        QTest::newRow("link to a folder") << "folder link";
    }
    void foldersAndLinksAreRefused()
    {
        QFETCH(QString, kind);
        const QString target = u.write("dir/inner.txt", "inner");
        QString path = u.local("dir");
        if (kind == "file link") {
            path = u.local("file-link");
            QVERIFY(QFile::link(target, path));
        } else if (kind == "folder link") {
            path = u.local("dir-link");
            QVERIFY(QFile::link(u.local("dir"), path));
        }
        auto *event = new MUploadEvent(path, false);
        QCOMPARE(event->text(), QStringLiteral("[%1]Incomplete").arg(event->uploadSerial()));
        u.add(event);
        QVERIFY(u.waitFinished(event));
        QCOMPARE(event->queuedFileCount(), 0);
        QVERIFY(event->notices().isEmpty());
        QVERIFY(!u.row(path).isValid());
        QCOMPARE(u.service.fixture.service.requestCount(), 0);
    }

    // In retry mode the outcome goes back to the block index.
    void retryMode_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("blockAfter");
        QTest::newRow("success drops the block") << 0 << 0;
        QTest::newRow("same failure keeps it") << 500 << 3;
        QTest::newRow("other failure replaces it") << 507 << 4;
    }
    void retryMode()
    {
        QFETCH(int, status);
        QFETCH(int, blockAfter);
        const QString path = u.write("blocked.txt", "blocked");
        MSync::BlockIndex::add(MSync::Block(MSync::BlockedUploadFile, path));
        QCOMPARE(MSync::BlockIndex::blockTypeOf(path), 3);
        if (status != 0)
            u.service.fixture.service.setFault(Allocate, Fault::status(status));

        // The block index's tick makes the retry through the factory.
        auto factory = std::make_shared<MSync::SyncEventFactory>(
            [this](MSync::MAbstractEvent *event) { u.queue->addEvent(event); });
        MSync::EventFactory::install(factory);
        m_now += MSync::BlockIndex::WaitMaxMs + 1;
        MSync::BlockIndex::instance()->tick();
        MSync::EventFactory::install(nullptr);
        QCOMPARE(MSync::BlockIndex::instance()->uploadsInFlight(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(!u.finished.empty(), 60000);
        auto *retry = qobject_cast<MUploadEvent *>(u.finished.back().get());
        QVERIFY(retry && retry->isBlockRetry());

        QCOMPARE(MSync::BlockIndex::blockTypeOf(path), blockAfter);
        QCOMPARE(MSync::BlockIndex::instance()->uploadsInFlight(), 0);
        for (const MSync::Block &block : MSync::BlockIndex::instance()->blocks())
            QVERIFY(!block.isOngoing());
        QCOMPARE(u.log->count(QStringLiteral("Failed upload")), 0);
    }

    // The mark an upload leaves against its echo goes once the upload ended
    // and the expiry interval passed, echo or not (an upload that makes no
    // new version gets none): held for ever, it would swallow a later
    // change of that path. A failed upload stored nothing: its mark goes at
    // once, or a delete another device made after it would be taken for one
    // made before it, and never carried out here. Its checksum stays known
    // as sent (an answer lost after the service stored the bytes). A file
    // taken out of its batch while it uploads (moved, or a letter-case twin
    // at the service) ends as an abort does.
    void uploadMarksExpire_data()
    {
        QTest::addColumn<QString>("end");
        QTest::addColumn<bool>("awaited");
        QTest::newRow("uploaded") << "ok" << true;
        QTest::newRow("failed") << "500" << false;
        QTest::newRow("aborted") << "abort" << true;
        QTest::newRow("file cancelled") << "cancel" << true;
    }
    void uploadMarksExpire()
    {
        QFETCH(QString, end);
        QFETCH(bool, awaited);
        MSync::MIgnoreList *marks = u.run->context->ignoreList.get();
        const int interval = 3000;
        marks->setExpiryInterval(interval);
        int marked = -1;
        const QString path = uploadEndingAs(end, QStringLiteral("marked.txt"), "marked", [&] {
            marked = marks->size();
        });
        QElapsedTimer ended;
        ended.start();
        if (QTest::currentTestFailed())
            return;
        if (awaited)
            QCOMPARE(marked, 1);
        if (!awaited) {
            const QString remote = u.run->context->toRemotePath(path);
            QCOMPARE(marks->size(), 0);
            QVERIFY(!marks->uploadStoredAfter(remote, uuidAt(QDateTime::currentMSecsSinceEpoch())));
            QVERIFY(marks->checkUploadEcho(remote,
                                           UploadRun::md5("marked"),
                                           uuidAt(QDateTime::currentMSecsSinceEpoch())));
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(marks->size(), 0, 30000);
        // Not before the interval: an echo may still be on its way.
        QVERIFY2(ended.elapsed() >= interval - 100, qPrintable(QString::number(ended.elapsed())));
    }

    // The push channel comes back after a gap, in which the echoes of the
    // uploads that ended went: an upload the service answered as stored
    // counts as stored at the reconnect (a delete older than the reconnect
    // keeps the file); one that failed, was aborted or was taken out of its
    // batch does not, and waits no longer.
    void endedUploadsAtAReconnect_data()
    {
        QTest::addColumn<QString>("end");
        QTest::addColumn<bool>("stored");
        QTest::newRow("uploaded") << "ok" << true;
        QTest::newRow("failed") << "500" << false;
        QTest::newRow("aborted") << "abort" << false;
        QTest::newRow("file cancelled") << "cancel" << false;
    }
    void endedUploadsAtAReconnect()
    {
        QFETCH(QString, end);
        QFETCH(bool, stored);
        MSync::MIgnoreList *marks = u.run->context->ignoreList.get();
        const QString path = uploadEndingAs(end, QStringLiteral("reconnect.txt"), "reconnect");
        if (QTest::currentTestFailed())
            return;
        const QString remote = u.run->context->toRemotePath(path);
        const qint64 ended = QDateTime::currentMSecsSinceEpoch();
        marks->settleEndedUploads(uuidAt(ended + 1000));
        QVERIFY(!marks->awaitsUploadEcho(remote));
        QCOMPARE(marks->uploadStoredAfter(remote, uuidAt(ended)), stored);
    }

    void abortStopsEveryUpload()
    {
        const QString a = u.write("one.txt", "one");
        const QString b = u.write("two.txt", "two");
        u.service.fixture.service.setFault(Allocate, Fault::delay(1500));
        auto *event = new MUploadEvent(a, false);
        QVERIFY(event->addFile(b));
        u.add(event);
        QTRY_VERIFY_WITH_TIMEOUT(u.allocations("one.txt") + u.allocations("two.txt") >= 1, 30000);
        QVERIFY(u.queue->abort()); // the event stopped at once and is gone
        QTRY_COMPARE_WITH_TIMEOUT(u.outcomes.size(), 2, 30000);
        for (const auto &errors : qAsConst(u.outcomes))
            QCOMPARE(errors, QList<int>({int(Error::Cancelled)}));
        QCOMPARE(u.stateOf(a), QStringLiteral("UploadingFileState"));
        QCOMPARE(u.stateOf(b), QStringLiteral("UploadingFileState"));
        QVERIFY(!MSync::BlockIndex::hasBlocks());
        QVERIFY(u.service.store.completedUploads().isEmpty());
    }

    // A new event for the same path must not take the aborted event's late
    // outcome for its own.
    void lateOutcomeOfAnAbortedEvent()
    {
        const QString path = u.write("again.txt", "again");
        u.service.fixture.service.setFault(Allocate, Fault::delay(2500).times(1));
        u.add(new MUploadEvent(path, false));
        QTRY_VERIFY_WITH_TIMEOUT(u.allocations("again.txt") == 1, 30000);
        QVERIFY(u.queue->abort());
        // The second upload's allocation is held longer, so that it still runs
        // when the first one's outcome comes in, however loaded the machine.
        u.service.fixture.service.setFault(Allocate, Fault::delay(8000).times(1));
        auto *second = u.add(new MUploadEvent(path, false));
        QVERIFY(second->hasStarted());
        // The aborted upload's outcome reaches the shared stub while the
        // second one still runs.
        QTRY_COMPARE_WITH_TIMEOUT(u.outcomes.size(), 1, 30000);
        QCoreApplication::processEvents();
        QVERIFY(!u.isFinished(second));
        QCOMPARE(second->text(),
                 QStringLiteral("[%1]Upload - 0 / 1 files uploaded [0 / 5]")
                     .arg(second->uploadSerial()));
        QVERIFY(u.waitFinished(second));
        QVERIFY(second->succeeded());
        QCOMPARE(u.stateOf(path), QStringLiteral("UpdatedFileState"));
    }

    // The sync folder's volume goes away: the event completes at once, and
    // only once, whatever its uploads still report.
    void volumeGoneCompletesOnce()
    {
        const QString path = u.write("volume.txt", "volume");
        u.service.fixture.service.setFault(Allocate, Fault::delay(1500));
        auto *event = u.add(new MUploadEvent(path, false));
        QTRY_VERIFY_WITH_TIMEOUT(u.allocations("volume.txt") == 1, 30000);
        emit u.manager->mountpoint_unavailiable();
        QVERIFY(u.isFinished(event));
        QTRY_COMPARE_WITH_TIMEOUT(u.outcomes.size(), 1, 30000);
        QCoreApplication::processEvents();
        QCOMPARE(int(u.finished.size()), 1);
        QCOMPARE(u.log->count(QStringLiteral("uploads cancelled")), 1);
        QCOMPARE(u.stateOf(path), QStringLiteral("UploadingFileState"));
    }

    void cancelledFileNeverUploads()
    {
        const QString keep = u.write("keep.txt", "keep");
        const QString drop = u.write("drop.txt", "drop");
        auto *blocker = blockQueue();
        auto *event = u.add(new MUploadEvent(keep, false));
        QVERIFY(event->addFile(drop));
        QVERIFY(event->cancelFile(drop));
        QVERIFY(!event->cancelFile(drop));
        QVERIFY(!event->hasFile(drop));
        QCOMPARE(u.run->context->pathWatcher->pathState(drop), int(MSync::MSyncPathWatcher::None));
        blocker->complete(true);
        QVERIFY(u.waitFinished(event));
        QCOMPARE(event->text(),
                 QStringLiteral("[%1]Upload - 1 / 1 files uploaded [4 / 4]")
                     .arg(event->uploadSerial()));
        QCOMPARE(u.allocations("drop.txt"), 0);
        QVERIFY(!u.service.store.isStored(UploadRun::stored("drop.txt")));
        for (const QString &uploaded : qAsConst(u.outcomePaths))
            QVERIFY(!uploaded.endsWith(QLatin1String("drop.txt")));
    }

    // A name stored decomposed: the engine reads it in its form on disk and
    // names it composed at the service; the row keeps the path as offered.
    void decomposedName()
    {
        const QString decomposed = QStringLiteral("Cafe\u0301.txt");
        const QString path = u.write(decomposed, "coffee");
        auto *event = u.add(new MUploadEvent(path, false));
        QVERIFY(u.waitFinished(event));
        QVERIFY(event->succeeded());
        QCOMPARE(u.stateOf(path), QStringLiteral("UpdatedFileState"));
        QCOMPARE(u.service.store.stored(UploadRun::stored(QStringLiteral("Caf\u00e9.txt"))),
                 QByteArray("coffee"));
    }

    // A synchronised file written anew under the other Unicode form of its
    // name: the service takes both forms for the one item its row records.
    // With the old spelling gone from the disk, the upload takes the row
    // over for the new spelling and records what it sent there; a second
    // row for the item's path would be refused by the database, the bytes
    // sent all the same and recorded nowhere. With the old spelling still
    // there, the new one is a twin, kept here and never sent over it.
    void spellingChangedUnderItsRow_data()
    {
        QTest::addColumn<bool>("oldStays");
        QTest::newRow("the composed spelling gone") << false;
        QTest::newRow("the composed spelling still there") << true;
    }
    void spellingChangedUnderItsRow()
    {
        QFETCH(bool, oldStays);
        const QString composed =
            u.write(QStringLiteral("Caf\u00e9 au lait %1.txt").arg(oldStays), "composed");
        auto *first = u.add(new MUploadEvent(composed, false));
        QVERIFY(u.waitFinished(first));
        QVERIFY(first->succeeded());
        if (!oldStays)
            QVERIFY(QFile::remove(composed));
        const QString decomposed =
            u.write(QStringLiteral("Cafe\u0301 au lait %1.txt").arg(oldStays), "decomposed");
        auto *second = u.add(new MUploadEvent(decomposed, false));
        QVERIFY(u.waitFinished(second));
        const QString stored =
            UploadRun::stored(QStringLiteral("Caf\u00e9 au lait %1.txt").arg(oldStays));
        QCOMPARE(u.service.store.stored(stored),
                 oldStays ? QByteArray("composed") : QByteArray("decomposed"));
        QCOMPARE(u.row(composed).isValid(), oldStays);
        QCOMPARE(u.row(decomposed).isValid(), !oldStays);
        if (!oldStays)
            QCOMPARE(u.stateOf(decomposed), QStringLiteral("UpdatedFileState"));
        for (const char *fault : {"UNIQUE constraint failed", "Invalid file in completed upload"})
            QVERIFY2(u.log->count(QLatin1String(fault)) == 0, fault);
    }

    // A letter-case pair: the service takes the two names for one, so the
    // second (which sorts after the first, or which the engine does not know
    // while the first has its row) is never uploaded over the first, is kept
    // as it is and reported once; so is a file inside a folder of a pair.
    void letterCasePair()
    {
        const QString upper = u.write("Pair.txt", "upper");
        const QString lower = u.write("pair.txt", "lower");
        const QString inner = u.write("pairdir/in.txt", "inner");
        u.write("PairDir/in.txt", "other inner");
        const int reportsBefore = transforms::index::instance()->reported();
        auto *blocker = blockQueue();
        auto *event = u.add(new MUploadEvent(upper, false));
        QVERIFY(!event->addFile(lower));
        QVERIFY(!event->addFile(inner));
        QVERIFY(!event->addFile(lower));
        blocker->complete(true);
        QVERIFY(u.waitFinished(event));
        QCOMPARE(u.service.store.stored(UploadRun::stored("Pair.txt")), QByteArray("upper"));
        QVERIFY(!u.row(lower).isValid());
        QCOMPARE(transforms::index::instance()->reported(), reportsBefore + 2);
        // Offered again (a later change, a confirmation), it is not told twice.
        auto *again = u.add(new MUploadEvent(lower, false));
        QVERIFY(u.waitFinished(again));
        QCOMPARE(u.service.store.stored(UploadRun::stored("Pair.txt")), QByteArray("upper"));
        QCOMPARE(transforms::index::instance()->reported(), reportsBefore + 2);
        QFile kept(lower);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("lower"));
    }

    // A new file is first looked up at the service, which takes names in
    // another letter case for one: one the service holds (another
    // device's) keeps the file here, a deleted one is revived by the upload.
    // A burst of new files of one folder is looked up with one listing of
    // the folder instead of one request a file; a few, one a file. A
    // listing that fails or ends early is no empty folder: each file is
    // then asked for on its own.
    void namesLookedUpAtTheService_data()
    {
        QTest::addColumn<int>("files");
        QTest::addColumn<int>("listingFault"); // 0 none, 1 an error, 2 cut short
        QTest::addColumn<int>("listings");
        QTest::addColumn<int>("lookups");

        QTest::newRow("a burst: one listing of the folder") << 12 << 0 << 1 << 0;
        QTest::newRow("a few: one look-up each") << 3 << 0 << 0 << 3;
        QTest::newRow("the listing fails: one look-up each") << 12 << 1 << 1 << 12;
        QTest::newRow("the listing ends early: one look-up each") << 12 << 2 << 1 << 12;
    }
    void namesLookedUpAtTheService()
    {
        QFETCH(int, files);
        QFETCH(int, listingFault);
        QFETCH(int, listings);
        QFETCH(int, lookups);

        auto &service = u.service.fixture.service;
        TestSupport::RemoteTree &tree = service.tree();
        const QString folder = SyncTest::EventRun::remoteRoot() + QStringLiteral("/burst");
        const QString listingPath = QStringLiteral("/mfs") + folder;
        if (listingFault == 1)
            service.setFault(listingPath,
                             Fault::status(500, "<error>x</error>").forMethod("GET").times(1));
        else if (listingFault == 2)
            service.setFault(listingPath,
                             Fault::truncatedBody(QByteArray(4096, ' '), 100)
                                 .forMethod("GET")
                                 .times(1));
        tree.clear();
        tree.addFolder(folder);
        tree.addFile(folder + QStringLiteral("/F02.txt"), {"0123", 4});
        TestSupport::RemoteTree::File gone{"4567", 4};
        gone.deleted = true;
        tree.addFile(folder + QStringLiteral("/F03.txt"), gone);
        QStringList paths;
        // f02.txt and f03.txt among them.
        for (int i = files < 5 ? 2 : 0; paths.size() < files; ++i)
            paths << u.write(QStringLiteral("burst/f%1.txt").arg(i, 2, 10, QLatin1Char('0')),
                             QByteArray::number(i));
        auto *blocker = blockQueue();
        auto *event = u.add(new MUploadEvent(paths.first(), false));
        for (const QString &path : paths.mid(1))
            QVERIFY(event->addFile(path));
        blocker->complete(true);
        QVERIFY(u.waitFinished(event));

        int listed = 0;
        int lookedUp = 0;
        for (const auto &request : u.service.fixture.service.requests()) {
            if (request.method != "GET")
                continue;
            const QString path = QString::fromUtf8(request.path);
            if (path == listingPath
                && request.query().queryItemValue(QStringLiteral("mode")) == QLatin1String("list"))
                ++listed;
            else if (path.startsWith(QStringLiteral("/mfs") + folder + QLatin1Char('/')))
                ++lookedUp;
        }
        QCOMPARE(listed, listings);
        QCOMPARE(lookedUp, lookups);
        // The service's F02.txt holds the item: f02.txt stays here only.
        QCOMPARE(u.allocations(QStringLiteral("burst/f02.txt")), 0);
        QVERIFY(!u.row(u.local(QStringLiteral("burst/f02.txt"))).isValid());
        QVERIFY(QFile::exists(u.local(QStringLiteral("burst/f02.txt"))));
        QCOMPARE(u.log->count(QStringLiteral("The service revives the deleted \"F03.txt\"")), 1);
        for (const QString &path : paths) {
            if (path.endsWith(QLatin1String("f02.txt")))
                continue;
            const QString relative = path.mid(u.local(QString()).size());
            QCOMPARE(u.allocations(relative), 1);
            QCOMPARE(u.stateOf(path), QStringLiteral("UpdatedFileState"));
        }
        service.clearFault(listingPath);
        tree.clear();
    }

    void holdsPathUnder()
    {
        const QString path = u.write("Docs/Sub/x.txt", "x");
        auto *blocker = blockQueue();
        auto *event = u.add(new MUploadEvent(path, false));
        const QString remote = SyncTest::EventRun::remoteRoot();
        QVERIFY(event->holdsPathUnder(remote + "/Docs"));
        QVERIFY(event->holdsPathUnder(remote + "/Docs/Sub/x.txt"));
        QVERIFY(!event->holdsPathUnder(remote + "/docs"));
        QVERIFY(!event->holdsPathUnder(remote + "/Doc"));
        QVERIFY(!event->holdsPathUnder(QStringLiteral("/elsewhere/Docs")));
        QVERIFY(!event->covers(path));
        QVERIFY(!event->covers(u.local("docs/sub/x.txt")));
        u.write("Docs/Sub/x.txt", "longer");
        QVERIFY(event->covers(path));
        blocker->complete(true);
        QVERIFY(u.waitFinished(event));
    }

    // A client uploading a batch is killed: its database still opens, and
    // every file is either done on both sides or left for the confirmation,
    // with nothing partial at the service.
    void killedMidBatch()
    {
        QTemporaryDir folder(QDir::homePath() + QStringLiteral("/driver-XXXXXX"));
        QVERIFY(folder.isValid());
        QMap<QString, QByteArray> files;
        for (int i = 0; i < 60; ++i) {
            const QString relative = QStringLiteral("k%1/f%2.bin").arg(i % 4).arg(i);
            files.insert(relative, TransferFixture::pattern(128 * 1024, char(i)));
            const QString path = folder.filePath(QStringLiteral("Sync/") + relative);
            QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
            QVERIFY(SyncTest::writeFile(path, files.value(relative)));
        }
        QProcess driver;
        driver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        driver.start(TestPaths::fromEnvironment("SYNC_UPLOAD_DRIVER"),
                     {u.service.fixture.base(),
                      u.service.fixture.service.authorityFile(),
                      QStringLiteral("token-1"),
                      folder.path(),
                      QString::number(1024 * 1024)});
        QVERIFY(driver.waitForStarted(10000));
        QTRY_VERIFY_WITH_TIMEOUT(u.service.store.completedUploads().size() >= 10, 120000);
        driver.kill(); // SIGKILL
        QVERIFY(driver.waitForFinished(10000));
        QCOMPARE(driver.exitStatus(), QProcess::CrashExit);

        const QString root = folder.filePath(QStringLiteral("Sync"));
        auto data = std::make_shared<MSync::syncdata>(SyncTest::EventRun::remoteRoot(),
                                                      root,
                                                      QStringLiteral("u"),
                                                      folder.path(),
                                                      folder.filePath(QStringLiteral("dlsq.db")));
        MDao::MSyncDatabase database(data->databasepath, data);
        QVERIFY(database.load());
        int updated = 0;
        int left = 0;
        for (auto it = files.cbegin(); it != files.cend(); ++it) {
            const MSync::MSyncFile row = database.getFileByLocalPath(root + '/' + it.key());
            QVERIFY2(row.isValid(), qPrintable(it.key()));
            const QByteArray stored = u.service.store.stored(UploadRun::stored(it.key()));
            if (row.state() == MSync::UpdatedFileState) {
                ++updated;
                QCOMPARE(stored, it.value());
                QCOMPARE(row.checksum(), UploadRun::md5(it.value()));
            } else {
                ++left;
                QCOMPARE(MSync::fileStateName(row.state()), QStringLiteral("UploadingFileState"));
                QVERIFY(stored.isNull() || stored == it.value());
            }
        }
        QVERIFY2(updated > 0 && left > 0,
                 qPrintable(QStringLiteral("%1 %2").arg(updated).arg(left)));
        database.unload();
    }

    // A tree of 200 files in nested folders through one event: the service
    // then holds the same tree, and every folder has its row.
    void realTree()
    {
        QStringList relatives;
        QSet<QString> folders;
        for (int i = 0; i < 200; ++i) {
            const QString folder =
                QStringLiteral("d%1/e%2").arg(i % 5).arg(i % 3) + (i % 2 ? "/f" : "");
            relatives.append(folder + QStringLiteral("/file%1.bin").arg(i));
            for (QString f = folder; !f.isEmpty(); f = f.section('/', 0, -2))
                folders.insert(f);
        }
        auto *blocker = blockQueue();
        MUploadEvent *event = nullptr;
        for (int i = 0; i < relatives.size(); ++i) {
            const QString path =
                u.write(relatives.at(i), TransferFixture::pattern(1000 + i * 37, char(i)));
            if (!event)
                event = u.add(new MUploadEvent(path, false));
            else
                QVERIFY(event->addFile(path));
        }
        blocker->complete(true);
        QVERIFY(u.waitFinished(event, 240000));
        QVERIFY(event->succeeded());

        const QMap<QString, QByteArray> remote =
            u.service.fixture.service.tree().liveEntries(QStringLiteral("Sync"));
        QMap<QString, QByteArray> remoteFiles;
        for (auto it = remote.cbegin(); it != remote.cend(); ++it) {
            if (!it.value().isEmpty())
                remoteFiles.insert(it.key(), it.value());
        }
        QCOMPARE(remoteFiles.size(), relatives.size());
        for (int i = 0; i < relatives.size(); ++i) {
            const QString &relative = relatives.at(i);
            const QByteArray bytes = TransferFixture::pattern(1000 + i * 37, char(i));
            QCOMPARE(remoteFiles.value(relative), UploadRun::md5(bytes).toLatin1());
            TestSupport::RemoteTree::File file;
            QVERIFY(u.service.fixture.service.tree().hasFile(UploadRun::stored(relative), &file));
            QCOMPARE(file.size, qint64(bytes.size()));
            QCOMPARE(u.stateOf(u.local(relative)), QStringLiteral("UpdatedFileState"));
        }
        for (const QString &folder : folders) {
            const QString path = u.local(folder);
            QVERIFY2(u.run->context->folderCache->hasFolder(path), qPrintable(path));
            QVERIFY(u.run->context->database->getFolderByLocalPath(path).isValid());
        }
    }
};

QTEST_GUILESS_MAIN(UploadEventTest)
#include "tst_upload.moc"
