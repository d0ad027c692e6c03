/*
 * Drives a ScanManager with messages and checks both what it publishes and which tasks its worker
 * runs. A publisher hands messages to the manager, the manager passes work to a worker that notes
 * each task, and a recorder subscribed to the manager turns its scan messages into short texts.
 * These objects are created and deleted on a separate "backup" thread, reached through onBackup(),
 * while the test thread reads the noted texts under mutexes. Since the work crosses threads, a
 * test has to wait, by polling or with barrier(), before it compares lists.
 */
#include "backup/scan/scanmanager.h"
#include "managers/message.h"
#include "managers/messages/exceptionmanagermessage.h"
#include "managers/messages/mountpointmessage.h"
#include "managers/messages/networkmanagermessage.h"
#include "managers/messages/shellmanagermessage.h"
#include "managers/messages/taskmanagermessage.h"
#include "managers/messages/uploaderrormanagermessage.h"
#include "managers/publishsubscribe.h"
#include "support/logcapture.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <functional>
#include <memory>

using TestSupport::LogCapture;

namespace {

// The scanner worker on its own thread, noting the tasks it runs (and then
// running them as usual).
class RecordingWorker : public ScanManagerWorker
{
public:
    using ScanManagerWorker::ScanManagerWorker;
    // Stops the worker here rather than leaving it to the base class: the overrides below use
    // m_mutex and m_runs, which are already gone when the base destructor runs.
    ~RecordingWorker() override { stop(true); }

    // Returns a copy made under the lock, so the test thread can search it while the worker goes
    // on appending.
    QStringList runs() const
    {
        QMutexLocker locker(&m_mutex);
        return m_runs;
    }

protected:
    // Like the other overrides, notes the task before running it. A text in runs() therefore shows
    // that the task has begun, not that it has finished.
    void scanTree(int id, Scan::ScanType type, const QString &path, bool forced) override
    {
        note(QStringLiteral("Scan %1").arg(id));
        ScanManagerWorker::scanTree(id, type, path, forced);
    }
    void scanFolder(int id, const QString &path, bool forced) override
    {
        note(QStringLiteral("FolderScan %1 %2").arg(id).arg(path));
        ScanManagerWorker::scanFolder(id, path, forced);
    }
    void startWatch(int id, const QString &path) override
    {
        note(QStringLiteral("StartWatch %1").arg(id));
        ScanManagerWorker::startWatch(id, path);
    }
    void stopWatch(int id, const QString &path, bool noReset) override
    {
        note(QStringLiteral("StopWatch %1%2").arg(id).arg(noReset ? " noReset" : ""));
        ScanManagerWorker::stopWatch(id, path, noReset);
    }
    // The suffix " now" marks an immediate exclusion. Id -1 with the single pattern /x/p and
    // immediate set is noted as "Exclude -1 /x/p now".
    void excludePaths(int id, const QStringList &patterns, bool immediate) override
    {
        note(QStringLiteral("Exclude %1 %2%3")
                 .arg(id)
                 .arg(patterns.join(','))
                 .arg(immediate ? " now" : ""));
        ScanManagerWorker::excludePaths(id, patterns, immediate);
    }
    void unExcludePaths(int id, const QStringList &patterns) override
    {
        note(QStringLiteral("Unexclude %1 %2").arg(id).arg(patterns.join(',')));
        ScanManagerWorker::unExcludePaths(id, patterns);
    }
    void deleteMountpointRecords(int id, const QString &path) override
    {
        note(QStringLiteral("Delete %1").arg(id));
        ScanManagerWorker::deleteMountpointRecords(id, path);
    }
    // Keeps only the file name of each pair's path, because the temporary folder differs from test
    // to test. The pair "scan" and ".../A/sub/f" is noted as "Reset scan f".
    void resetFiles(const ScanTask::ResetPairs &pairs) override
    {
        QStringList shown;
        for (const auto &pair : pairs)
            shown << pair.first + ' ' + QFileInfo(pair.second).fileName();
        note(QStringLiteral("Reset %1").arg(shown.join(',')));
        ScanManagerWorker::resetFiles(pairs);
    }

private:
    void note(const QString &text)
    {
        QMutexLocker locker(&m_mutex);
        m_runs << text;
    }

    mutable QMutex m_mutex; // guards m_runs
    QStringList m_runs;
};

// Notes every scan message as a short text: the kind, the folder id, then
// the kind's own fields.
class Recorder : public PublishSubscribe
{
public:
    QStringList seen() const
    {
        QMutexLocker locker(&m_mutex);
        return m_seen;
    }

protected:
    void processInbox() override
    {
        // Empties the inbox: take() hands out one message at a time and ends the loop with null.
        // Messages of another type, or without scan content, are passed over.
        while (const Message *message = take()) {
            const auto *m = message->contentAs<ScanManagerMessage>();
            if (message->type() != Message::ScanManager || !m)
                continue;
            // Begins each text with kind and folder id, for example "5 3". Tests look these texts
            // up as whole list entries, so a change of format here must be made in the expected
            // rows too.
            QString text = QStringLiteral("%1 %2").arg(m->kind()).arg(m->mountpointId());
            switch (m->kind()) {
            case ScanManagerMessage::Scanning:
                text += QStringLiteral(" %1").arg(int(m->scanType()));
                break;
            case ScanManagerMessage::Done:
                text += QStringLiteral(" %1 %2").arg(int(m->result())).arg(int(m->scanType()));
                break;
            // findings() is dereferenced here, so a Found message has to carry a list. The rows
            // for an empty and for a missing list expect no message at all.
            case ScanManagerMessage::Found:
                text += QStringLiteral(" n=%1").arg(m->findings()->size());
                break;
            case ScanManagerMessage::CancelActions: {
                QStringList ids;
                for (int id : m->toCancel())
                    ids << QString::number(id);
                text += ' ' + ids.join(',');
                break;
            }
            case ScanManagerMessage::MountpointStatus:
                text += QStringLiteral(" %1 %2 %3")
                            .arg(m->counts().files)
                            .arg(m->counts().bytes)
                            .arg(int(m->reason()));
                break;
            case ScanManagerMessage::IgnoredRequest:
                text += QStringLiteral(" %1").arg(m->folderId());
                break;
            // The file name alone is noted, so that expected texts don't depend on the temporary
            // folder.
            case ScanManagerMessage::PathQueried:
                text += QStringLiteral(" %1 %2")
                            .arg(QFileInfo(m->pathState()->path).fileName())
                            .arg(int(m->pathState()->state));
                break;
            // The remaining kinds add nothing, which leaves texts such as "8 4".
            default:
                break;
            }
            // The lock is taken only for the append; the text was built from locals and the
            // message, which need no guard.
            QMutexLocker locker(&m_mutex);
            m_seen << text;
        }
    }

private:
    mutable QMutex m_mutex; // guards m_seen
    QStringList m_seen;
};

// Stands for the other managers: publishes whatever it is given.
class FakePublisher : public PublishSubscribe
{
protected:
    // Takes and drops whatever arrives, since this object is only used for sending.
    void processInbox() override
    {
        while (take()) {
        }
    }
};

} // namespace

// Qt Test calls init() before and cleanup() after each data row as well as each plain test, so no
// row sees the folders, database or noted texts of another.
class TestScanManager : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void publishedKinds_data();
    void publishedKinds();
    void inbox_data();
    void inbox();
    void rescanRequest();
    void includeHiddenReachesWorker();

private:
    // Runs fn on the backup thread and returns once it has finished.
    void onBackup(const std::function<void()> &fn);
    void send(int type, std::unique_ptr<MessageContent> content);
    // Builds the message a row describes (see inbox_data).
    void sendLine(const QString &line);
    Mountpoint folder(int id) const;
    // Sends an unexclusion the worker notes, and waits until it ran: what
    // the messages before it asked of the worker's urgent work is done.
    void barrier();
    QStringList runsBeforeBarrier() const;
    QStringList seenOf(const QList<int> &kinds) const;

    // Holds both the scanned tree and the database, so it must outlive the manager and the worker.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QThread> m_backup;
    // Lives on the backup thread and serves only as the target for calls queued to it.
    std::unique_ptr<QObject> m_anchor;
    RecordingWorker *m_worker = nullptr; // owned by the manager
    // Created, stopped and deleted inside onBackup(); its state is read there as well.
    ScanManager *m_manager = nullptr;
    Recorder *m_recorder = nullptr;
    FakePublisher *m_publisher = nullptr;
    // Numbers the barriers of one test, so that each has a pattern of its own.
    int m_barriers = 0;
};

void TestScanManager::onBackup(const std::function<void()> &fn)
{
    // The blocking call lets fn capture the caller's locals by reference. It must not be made from
    // the backup thread itself, which would then wait for itself forever, and it needs that
    // thread's event loop running.
    QMetaObject::invokeMethod(m_anchor.get(), fn, Qt::BlockingQueuedConnection);
}

void TestScanManager::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // Tests rely on this tree: the re-upload row names A/sub/f, and rescanRequest() looks up the
    // database row of A/sub.
    QVERIFY(QDir().mkpath(m_dir->filePath(QStringLiteral("A/sub"))));
    QFile file(m_dir->filePath(QStringLiteral("A/sub/f")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    m_backup = std::make_unique<QThread>();
    m_backup->setObjectName(QStringLiteral("backup"));
    m_backup->start();
    m_anchor = std::make_unique<QObject>();
    // An object can only be pushed to another thread from the one it lives on, so this happens
    // here, before the first onBackup().
    m_anchor->moveToThread(m_backup.get());
    const QString database = m_dir->filePath(QStringLiteral("sm.db"));
    // Connects both ends before start(): the recorder listens to the manager, and the manager
    // listens to the publisher. Anything published from the start on is thus recorded.
    onBackup([this, database] {
        m_worker = new RecordingWorker(false, database);
        m_manager = new ScanManager(m_worker);
        m_recorder = new Recorder;
        m_publisher = new FakePublisher;
        m_manager->addSubscriber(m_recorder);
        m_publisher->addSubscriber(m_manager);
        m_manager->start();
    });
    m_barriers = 0;
}

void TestScanManager::cleanup()
{
    // Deletes along the path of the messages: publisher, then manager, then recorder. Each sender
    // is gone before the object it sends to.
    onBackup([this] {
        m_manager->stop(true);
        delete m_publisher;
        delete m_manager;
        delete m_recorder;
    });
    // The thread has to end before its QThread object is destroyed, since Qt aborts the program
    // when a running one is deleted. The anchor can be deleted from here once its thread has
    // stopped.
    m_backup->quit();
    QVERIFY(m_backup->wait(10000));
    m_anchor.reset();
    m_backup.reset();
    m_dir.reset();
}

// Only id 1 gives an ordinary folder, at the existing path A. Id 3, for example, gives a sync
// folder F3 at S3, a path init() doesn't create.
Mountpoint TestScanManager::folder(int id) const
{
    Mountpoint mountpoint;
    mountpoint.id = id;
    mountpoint.name = QStringLiteral("F%1").arg(id);
    mountpoint.device = QStringLiteral("box");
    mountpoint.path =
        m_dir->filePath(id == 1 ? QStringLiteral("A") : QStringLiteral("S%1").arg(id));
    mountpoint.type = id == 1 ? Mountpoint::Ordinary : Mountpoint::SyncFolder;
    return mountpoint;
}

void TestScanManager::send(int type, std::unique_ptr<MessageContent> content)
{
    // Takes over the content and expects publish() to return a false value. A failed QVERIFY
    // leaves only this helper; the calling test goes on.
    QVERIFY(!m_publisher->publish(std::make_unique<Message>(type, std::move(content))));
}

void TestScanManager::barrier()
{
    // A fresh pattern keeps an earlier barrier from satisfying the wait: the second call in a test
    // waits for "Unexclude -1 barrier2" and ignores barrier1.
    const QString pattern = QStringLiteral("barrier%1").arg(++m_barriers);
    // Sent for folder 0 but awaited with id -1, because the manager hands exclusions to the worker
    // as global ones.
    send(Message::MountpointMessage,
         std::make_unique<MountpointMessage>(MountpointMessage::RemoveExcludes,
                                             0,
                                             QStringList{pattern},
                                             false));
    QTRY_VERIFY_WITH_TIMEOUT(m_worker->runs().contains("Unexclude -1 " + pattern), 10000);
}

// Drops the barriers' own entries wherever they stand and keeps the rest in order, including tasks
// noted after a barrier.
QStringList TestScanManager::runsBeforeBarrier() const
{
    QStringList out;
    for (const QString &run : m_worker->runs()) {
        if (!run.startsWith(QLatin1String("Unexclude -1 barrier")))
            out << run;
    }
    return out;
}

// Compares the whole first field as a number, so kind 1 doesn't match "15 -1 p.txt 2". With kinds
// 2, 5, 6 and 15 the text "12 4 3 30 0" is left out. The order of arrival is kept.
QStringList TestScanManager::seenOf(const QList<int> &kinds) const
{
    QStringList out;
    for (const QString &text : m_recorder->seen()) {
        if (kinds.contains(text.section(' ', 0, 0).toInt()))
            out << text;
    }
    return out;
}

void TestScanManager::publishedKinds_data()
{
    // A report's name followed by its numbers; publishedKinds() adds folder id 4 where the report
    // takes one.
    QTest::addColumn<QString>("signal");
    QTest::addColumn<QStringList>("published");

    // Traced: "done 1 1" emits done() for folder 4 with result 1 and scan type 1, and the recorder
    // writes kind 2, id 4, result 1, type 1.
    QTest::newRow("done completed full") << "done 1 1" << QStringList{"2 4 1 1"};
    QTest::newRow("done aborted partial") << "done 2 3" << QStringList{"2 4 2 3"};
    QTest::newRow("scanning discovered") << "scanning 2" << QStringList{"1 4 2"};
    QTest::newRow("found two") << "found 2" << QStringList{"3 4 n=2"};
    QTest::newRow("found none") << "found 0" << QStringList();
    // A negative number leaves the list pointer null, while 0 above makes a list with no entries.
    // Neither may be published.
    QTest::newRow("found without a list") << "found -1" << QStringList();
    // The 3 files and 30 bytes are set in publishedKinds(); the final 0 is the reason, which the
    // report doesn't give.
    QTest::newRow("status without a reason") << "status" << QStringList{"12 4 3 30 0"};
    QTest::newRow("ignored without a folder") << "ignored" << QStringList{"13 4 -1"};
    QTest::newRow("ignored with a folder") << "ignored 17" << QStringList{"13 4 17"};
    QTest::newRow("cancel actions") << "cancel" << QStringList{"11 4 5,6"};
    QTest::newRow("folder deleted") << "deleted" << QStringList{"8 4"};
    // An empty list means that the report must publish nothing, so only the closing message of
    // folder 999 is seen.
    QTest::newRow("folder created: nothing") << "created" << QStringList();
    QTest::newRow("exclusion added: not carried") << "excludeAdded" << QStringList();
    QTest::newRow("exclusion removed: not carried") << "excludeRemoved" << QStringList();
    // The report names a path but no folder, hence the id -1.
    QTest::newRow("path answered") << "path" << QStringList{"15 -1 p.txt 2"};
    QTest::newRow("available") << "available" << QStringList{"5 4"};
    QTest::newRow("unavailable") << "unavailable" << QStringList{"6 4"};
}

// Each worker report becomes one message of its kind; the barrier's own
// message (folder 999 deleted) comes last.
void TestScanManager::publishedKinds()
{
    QFETCH(QString, signal);
    QFETCH(QStringList, published);
    const QStringList words = signal.split(' ');
    RecordingWorker *w = m_worker;
    const QString name = words.at(0);
    // value() yields an empty string past the end, so a number the row leaves out reads as 0.
    auto arg = [&words](int i) {
        return words.value(i).toInt();
    };
    if (name == "done") {
        emit w->done(4, ScanManagerWorker::ScanResults(arg(1)), Scan::ScanType(arg(2)));
    } else if (name == "scanning") {
        emit w->scanning(4, Scan::ScanType(arg(1)));
    } else if (name == "found") {
        // Stays null unless the count is 0 or more, which keeps "no list" and "empty list" apart.
        ScanMessageFindingList list;
        if (arg(1) >= 0) {
            list = std::make_shared<QList<std::shared_ptr<ScanManagerMessage::ScanFinding>>>();
            for (int i = 0; i < arg(1); ++i)
                list->append(std::make_shared<ScanManagerMessage::ScanFinding>(1, 1));
        }
        emit w->found(4, list);
    } else if (name == "status") {
        ScanCounts::Counts counts;
        counts.files = 3;
        counts.bytes = 30;
        emit w->mountpointStatus(4, counts);
    } else if (name == "ignored") {
        if (words.size() > 1)
            emit w->ignoredRequest(4, arg(1));
        else
            emit w->ignoredRequest(4);
    } else if (name == "cancel") {
        emit w->cancelActions(4, QList<int>{5, 6});
    } else if (name == "deleted") {
        emit w->mountpointDeleted(4);
    } else if (name == "created") {
        emit w->mountpointCreated(4);
    } else if (name == "excludeAdded") {
        emit w->excludeAdded(4, {QStringLiteral("x")});
    } else if (name == "excludeRemoved") {
        emit w->excludeRemoved(4, {QStringLiteral("x")});
    } else if (name == "path") {
        emit w->pathQueried(QStringLiteral("/a/p.txt"), shellext::net::Working);
    } else if (name == "available") {
        emit w->available(4);
    } else if (name == "unavailable") {
        emit w->unavailable(4);
    }
    emit w->mountpointDeleted(999);
    QTRY_VERIFY_WITH_TIMEOUT(m_recorder->seen().contains("8 999"), 10000);
    // Compares everything recorded, not just one kind, so a surplus message fails the row, as
    // would one published by the manager's start.
    QCOMPARE(m_recorder->seen(), published + QStringList{"8 999"});
}

void TestScanManager::inbox_data()
{
    // Messages, by type: "1 start N", "1 stop N", "1 startAll N,M",
    // "1 exclude P", "1 unexclude P" (sent for folder 7), "4 A S N [sync]"
    // (network: action A, scope S, row N), "7 A" (task manager; action 6
    // re-uploads A/sub/f), "8 A [E]" (exception manager, error type E),
    // "10 A NAME" (shell manager, path below the test's folder). Folder 1
    // is an ordinary one at A, the others sync folders.
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QStringList>("published"); // kinds 2, 5, 6 and 15
    // The worker's tasks in order, without those of the barriers.
    QTest::addColumn<QStringList>("runs");
    // Must be logged exactly once; when empty, the log isn't checked.
    QTest::addColumn<QString>("logLine");
    // What unscannedMountpoint() gives at the end: -1 unless the row started a sync folder.
    QTest::addColumn<int>("unscanned");
    // The type of lastError() at the end, 0 when no error was kept.
    QTest::addColumn<int>("lastError");

    // The manager answers for the sync folder itself, so the worker notes nothing. Its id is still
    // remembered after the stop.
    QTest::newRow("sync folder answered, never loaded")
        << QStringList{"1 start 3", "1 stop 3"} << QStringList{"5 3", "6 3"} << QStringList()
        << QString() << 3 << 0;
    // The order matters: both folders are reported available before the scan of folder 1 reports
    // that it is done.
    QTest::newRow("start of several: ordinary loaded, sync answered")
        << QStringList{"1 startAll 1,3"} << QStringList{"5 1", "5 3", "2 1 1 1"}
        << QStringList{"StartWatch 1", "Scan 1"} << QString() << 3 << 0;
    // Starting 4 replaces the remembered 3, and stopping both doesn't clear it, so 4 remains at
    // the end.
    QTest::newRow("two sync folders: the last one is remembered")
        << QStringList{"1 start 3", "1 start 4", "1 stop 3", "1 stop 4"}
        << QStringList{"5 3", "5 4", "6 3", "6 4"} << QStringList()
        << "TRACE SMW - Mountpoint 3 is ready to be made unavailable" << 4 << 0;
    // Sent for folder 7, yet both tasks carry -1. The immediate flag is set on both messages but
    // shows up only in the exclusion, as the unexclusion task has no such argument.
    QTest::newRow("exclusions reach the worker as global ones")
        << QStringList{"1 exclude /x/p", "1 unexclude /x/p"} << QStringList()
        << QStringList{"Exclude -1 /x/p now", "Unexclude -1 /x/p"} << QString() << -1 << 0;
    // The recording worker has no override for this task, so the list of runs stays empty. The
    // error about the unknown row 4242 is what shows that the request reached the worker.
    QTest::newRow("a file's removal result is handed on")
        << QStringList{"4 2 3 4242"} << QStringList() << QStringList()
        << "ERROR SMW - Received request to delete a file that does not exist in the DB: 4242" << -1
        << 0;
    QTest::newRow("a backup folder's removal result is not")
        << QStringList{"4 2 1 4242"} << QStringList() << QStringList() << QString() << -1 << 0;
    QTest::newRow("a sync removal or another action is not")
        << QStringList{"4 2 3 4242 sync", "4 3 3 4242"} << QStringList() << QStringList()
        << QString() << -1 << 0;
    // Both messages carry the same file, so the single reset shows that the action decides: 6 is
    // handed on and 2 is not.
    QTest::newRow("re-upload request")
        << QStringList{"7 6", "7 2"} << QStringList() << QStringList{"Reset scan f"}
        << "WARN SMW - No file to reset : " << -1 << 0;
    // Only the first message carries an error, of type 42. The two after it carry an empty one and
    // must leave the kept value alone.
    QTest::newRow("lock state kept, stop only logged")
        << QStringList{"8 3 42", "8 1", "8 2"} << QStringList() << QStringList()
        << "TRACE SM - Received exception->stop" << -1 << 42;
    // Action 0 is answered with state 4 for a path that doesn't exist; action 2 with the same path
    // gets no answer.
    QTest::newRow("path query answered, other shell messages not")
        << QStringList{"10 0 nowhere", "10 2 nowhere"} << QStringList{"15 -1 nowhere 4"}
        << QStringList() << QString() << -1 << 0;
}

// Splits at single spaces, so no field may contain one. The first word is the message type, and
// its number decides how the others are read.
void TestScanManager::sendLine(const QString &line)
{
    const QStringList w = line.split(' ');
    const int type = w.at(0).toInt();
    if (type == Message::MountpointMessage) {
        const QString what = w.at(1);
        // Covers "stop" as well as "stopShutdown"; only the latter sets the flag that the worker
        // later sees as noReset.
        if (what == "start" || what.startsWith("stop")) {
            send(type,
                 std::make_unique<MountpointMessage>(what == "start"
                                                         ? MountpointMessage::StartMountpoint
                                                         : MountpointMessage::StopMountpoint,
                                                     folder(w.at(2).toInt()),
                                                     what == "stopShutdown"));
        } else if (what == "startAll") {
            QList<Mountpoint> folders;
            for (const QString &id : w.at(2).split(','))
                folders << folder(id.toInt());
            send(type, std::make_unique<MountpointMessage>(folders));
        } else {
            // Any word other than the ones above and "exclude" is sent as an unexclusion.
            send(type,
                 std::make_unique<MountpointMessage>(what == "exclude"
                                                         ? MountpointMessage::AddExcludes
                                                         : MountpointMessage::RemoveExcludes,
                                                     7,
                                                     QStringList{w.at(2)},
                                                     true));
        }
    } else if (type == Message::NetworkManager) {
        // Action, scope and row come from the line, the rest is fixed. The path A/gone is one
        // init() never creates, and any fifth word sets the sync flag.
        auto message = std::make_unique<NetworkManagerMessage>(w.at(1).toInt(), Error());
        message->scope = w.at(2).toInt();
        message->id = w.at(3).toInt();
        message->parentId = 1;
        message->mountpointId = 1;
        message->path = m_dir->filePath(QStringLiteral("A/gone"));
        message->sync = w.size() > 4;
        send(type, std::move(message));
    } else if (type == Message::TaskManager) {
        auto message = std::make_unique<TaskManagerMessage>(w.at(1).toInt(), -1);
        message->files.push_back(
            {QStringLiteral("scan"), m_dir->filePath(QStringLiteral("A/sub/f"))});
        send(type, std::move(message));
    } else if (type == Message::ExceptionManager) {
        // A missing type reads as 0, which selects the empty Error instead of a "locked" one.
        const int error = w.value(2).toInt();
        send(type,
             std::make_unique<ExceptionManagerMessage>(w.at(1).toInt(),
                                                       error ? Error(Error::ErrorType(error),
                                                                     QStringLiteral("locked"))
                                                             : Error()));
    } else if (type == Message::ShellManager) {
        send(type,
             std::make_unique<ShellmanagerMessage>(w.at(1).toInt(), 0, m_dir->filePath(w.at(2))));
    }
}

void TestScanManager::inbox()
{
    QFETCH(QStringList, messages);
    QFETCH(QStringList, published);
    QFETCH(QStringList, runs);
    QFETCH(QString, logLine);
    QFETCH(int, unscanned);
    QFETCH(int, lastError);
    // Set up before the first message is sent, so that log lines written while the messages are
    // handled are counted.
    LogCapture log;
    for (const QString &line : messages) {
        // Counts the answers already there, so that the wait below is for a new one: with none so
        // far, it ends when there is 1.
        const int answers = m_recorder->seen().filter(QRegularExpression("^15 ")).size();
        sendLine(line);
        // An answer depends on the work waiting: it is awaited before more comes.
        if (line.startsWith(QLatin1String("10 0 ")))
            QTRY_COMPARE_WITH_TIMEOUT(m_recorder->seen().filter(QRegularExpression("^15 ")).size(),
                                      answers + 1,
                                      10000);
    }
    barrier();
    const QList<int> kinds{2, 5, 6, 15};
    // Polls, because the barrier covers only the worker's urgent work and the result of a scan may
    // come later.
    QTRY_COMPARE_WITH_TIMEOUT(seenOf(kinds), published, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(runsBeforeBarrier(), runs, 20000);
    if (!logLine.isEmpty())
        QCOMPARE(log.count(logLine), 1);
    // Nothing more arrives once the worker is idle again.
    barrier();
    // Compared without waiting: the polls above pass at the first match, so only this second look
    // catches something extra that came afterwards.
    QCOMPARE(seenOf(kinds), published);
    QCOMPARE(runsBeforeBarrier(), runs);
    int seenUnscanned = 0;
    int seenError = 0;
    // Reads the manager's state on its own thread; the locals are filled by the time the call
    // returns.
    onBackup([&] {
        seenUnscanned = m_manager->unscannedMountpoint();
        seenError = m_manager->lastError().type();
    });
    QCOMPARE(seenUnscanned, unscanned);
    QCOMPARE(seenError, lastError);
}

// The upload-error manager's rescan request becomes a folder scan of each
// named folder row.
void TestScanManager::rescanRequest()
{
    sendLine(QStringLiteral("1 start 1"));
    // The scan has to be done first, since the query below needs the row of A/sub in the database.
    QTRY_VERIFY_WITH_TIMEOUT(m_recorder->seen().contains("2 1 1 1"), 20000);
    int row = -1;
    {
        // Uses a named connection of its own, inside a block: the query and the database handle
        // must be gone before removeDatabase(), or Qt warns that the connection is still in use.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "reader");
        db.setDatabaseName(m_dir->filePath(QStringLiteral("sm.db")));
        QVERIFY(db.open());
        QSqlQuery query(db);
        query.prepare(QStringLiteral("SELECT id FROM folders WHERE path = ?"));
        query.addBindValue(m_dir->filePath(QStringLiteral("A/sub")));
        QVERIFY(query.exec() && query.next());
        row = query.value(0).toInt();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("reader"));
    // Maps folder id 1 to the list of rows to scan again, here the one just read.
    send(Message::UploadError,
         std::make_unique<UploadErrorManagerMessage>(
             UploadErrorManagerMessage::RescanMap{{1, {row}}}));
    // Has the same message type but carries counts instead of rows. It must not start another
    // scan, which the count of exactly 1 below confirms.
    send(Message::UploadError,
         std::make_unique<UploadErrorManagerMessage>(UploadErrorManagerMessage::CountMap{{1, 3}}));
    const QString scan = QStringLiteral("FolderScan 1 ") + m_dir->filePath(QStringLiteral("A/sub"));
    QTRY_VERIFY_WITH_TIMEOUT(m_worker->runs().contains(scan), 20000);
    barrier();
    QCOMPARE(m_worker->runs().count(scan), 1);

    // A stop for the program's shutdown keeps the rows' states.
    sendLine(QStringLiteral("1 stopShutdown 1"));
    // Both effects are awaited separately: the worker's task with its noReset mark, and the
    // published message that folder 1 is unavailable.
    QTRY_VERIFY_WITH_TIMEOUT(m_worker->runs().contains("StopWatch 1 noReset"), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(m_recorder->seen().contains("6 1"), 20000);
}

// The setting reaches the worker, which then scans its loaded folders again.
void TestScanManager::includeHiddenReachesWorker()
{
    sendLine(QStringLiteral("1 start 1"));
    QTRY_VERIFY_WITH_TIMEOUT(m_recorder->seen().contains("2 1 1 1"), 20000);
    onBackup([this] { m_manager->setIncludeHidden(true); });
    // Checked without polling, so the worker must already hold the setting when setIncludeHidden()
    // returns. Only the scan that follows is awaited.
    QVERIFY(m_worker->includeHidden());
    // Two runs are expected: the one from starting the folder and the one caused by the setting.
    QTRY_COMPARE_WITH_TIMEOUT(m_worker->runs().count("Scan 1"), 2, 20000);
}

// Supplies a main() with a QCoreApplication, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestScanManager)
#include "tst_scanmanager.moc"
