// The server-task manager on the bus (fake mountpoint and network managers,
// a recorder of what it publishes) and its worker running re-upload tasks
// against fixture databases, reporting to the test service.
#include "busfixture.h"
#include "managers/messages/mountpointmessage.h"
#include "managers/messages/networkmanagermessage.h"
#include "managers/messages/scanmanagermessage.h"
#include "managers/networkmanager.h"
#include "managers/taskmanager.h"
#include "managers/taskmanagerworker.h"
#include "mftp/tasks/confirmfilestore.h"
#include "reuploadfixture.h"
#include "support/logcapture.h"

#include <QSignalSpy>
#include <QTest>

using TestSupport::LogCapture;
using Seen = TaskRecorder::Seen;
using ReuploadFixture::Files;

// The inbox table holds such lists in a column, and addColumn and QFETCH pass values through Qt's
// meta-type system, which has to know the type.
Q_DECLARE_METATYPE(QList<TaskRecorder::Seen>)

using ReuploadFixture::strings;

// Drives the manager from both sides: fake publishers feed its inbox, direct calls play the pushed
// events, and the recorder keeps what it publishes. Tests that do not start the manager can read
// its worker's queues at leisure, because nothing takes from them; those that start it, or run a
// worker of the probe, wait with the QTRY macros. Only the service m keeps running throughout;
// init() resets it and rebuilds the bus.
class TestTaskManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void inbox_data();
    void inbox();
    void pushedEvents();
    void reuploadChecksums();
    void reuploadPlease_data();
    void reuploadPlease();

    void workerDropsOtherTasks_data();
    void workerDropsOtherTasks();
    void workerTakesNewestListFirst();
    void workerMergesQueuedListsAndSplitsResults();
    void pushedListEndToEnd();
    void reuploadListNeverComes_data();
    void reuploadListNeverComes();

private:
    ReuploadFixture::Service m;
    std::unique_ptr<Taskmanager> manager;
    std::unique_ptr<FakePublisher> mountpoints;
    std::unique_ptr<FakePublisher> network;
    std::unique_ptr<FakePublisher> scanner;
    std::unique_ptr<TaskRecorder> recorder;
    // A worker of the test's own, outside a manager.
    ReuploadFixture::WorkerProbe probe;
};

// A failed check here makes QtTest skip the test functions, so none runs without the service.
void TestTaskManager::initTestCase()
{
    QVERIFY(m.start());
}

// Runs before each table row too, so the queues and the recorder start empty. The bus goes from
// the three fake publishers to the manager and from there to the recorder.
void TestTaskManager::init()
{
    m.reset();
    manager = std::make_unique<Taskmanager>(app_data_dir());
    mountpoints = std::make_unique<FakePublisher>(Message::MountpointMessage);
    network = std::make_unique<FakePublisher>(Message::NetworkManager);
    scanner = std::make_unique<FakePublisher>(Message::ScanManager);
    recorder = std::make_unique<TaskRecorder>();
    for (FakePublisher *publisher : {mountpoints.get(), network.get(), scanner.get()})
        QVERIFY(publisher->addSubscriber(manager.get()));
    QVERIFY(manager->addSubscriber(recorder.get()));
}

// Runs after a failed test as well, when a worker may still be busy. Workers are stopped first;
// then the manager goes before the publishers it is subscribed to and the recorder that listens to
// it.
void TestTaskManager::cleanup()
{
    probe.reset();
    manager->stop(true);
    manager.reset();
    recorder.reset();
    mountpoints.reset();
    network.reset();
    scanner.reset();
}

void TestTaskManager::inbox_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("action");
    QTest::addColumn<QList<Seen>>("published");
    QTest::addColumn<int>("taskLists");
    QTest::addColumn<int>("reuploadLists");
    QTest::addColumn<int>("confirmLists");

    const int mp = Message::MountpointMessage;
    const int nm = Message::NetworkManager;
    const int t = Message::TaskManager;
    // A Seen reads as type, action, folder id and files, so {t, 1, 7, {}} is task action 1 for
    // folder 7 without files.
    QTest::newRow("folder starts") << mp << 3 << QList<Seen>{{t, 1, 7, {}}} << 0 << 0 << 0;
    QTest::newRow("folder stops") << mp << 4 << QList<Seen>{{t, 0, 7, {}}} << 0 << 0 << 0;
    // The message sent carries folder 7 here as well, yet the published one has to name no folder,
    // which is -1.
    QTest::newRow("folders settled") << mp << 12 << QList<Seen>{{t, 2, -1, {}}} << 0 << 0 << 0;
    QTest::newRow("folder created") << mp << 1 << QList<Seen>() << 0 << 0 << 0;
    QTest::newRow("several start") << mp << 5 << QList<Seen>() << 0 << 0 << 0;
    QTest::newRow("maintenance tasks") << nm << 14 << QList<Seen>() << 1 << 0 << 0;
    QTest::newRow("reupload list") << nm << 15 << QList<Seen>() << 0 << 1 << 0;
    QTest::newRow("confirm list") << nm << 16 << QList<Seen>() << 0 << 0 << 1;
    for (int other : {0, 2, 5, 12, 13})
        QTest::addRow("network action %d", other) << nm << other << QList<Seen>() << 0 << 0 << 0;
    QTest::newRow("scanner findings")
        << int(Message::ScanManager) << 3 << QList<Seen>() << 0 << 0 << 0;
}

void TestTaskManager::inbox()
{
    QFETCH(int, type);
    QFETCH(int, action);
    QFETCH(QList<Seen>, published);
    QFETCH(int, taskLists);
    QFETCH(int, reuploadLists);
    QFETCH(int, confirmLists);

    // The worker is not running: what the manager hands over stays queued.
    const Error failure(Error::ConnectionError, QStringLiteral("slow"));
    const QStringList texts{QStringLiteral("UPLOAD_CHECKSUMS"), QStringLiteral("c2")};
    if (type == Message::MountpointMessage) {
        Mountpoint folder(QStringLiteral("F"), QStringLiteral("/f"), Mountpoint::Ordinary);
        folder.id = 7;
        mountpoints->send(std::make_unique<MountpointMessage>(action, folder));
    } else if (type == Message::NetworkManager) {
        // Path, strings and a store are filled in for any network action, so the action alone
        // decides which of them the manager hands on and to which queue.
        auto content = std::make_unique<NetworkManagerMessage>(action, failure);
        content->path = QStringLiteral("/f");
        content->strings = strings(texts);
        content->confirmFiles = std::make_shared<Mftp::ConfirmfileStore>(nullptr);
        network->send(std::move(content));
    } else {
        scanner->send(std::make_unique<ScanManagerMessage>(7, action));
    }

    // Delivery is nested in publish on one thread: all of it happened
    // within the manager's one inbox pass.
    QCOMPARE(recorder->seen, published);
    TaskManagerWorker *w = manager->taskWorker();
    QCOMPARE(int(w->taskLists().size()), taskLists);
    QCOMPARE(int(w->reuploadLists().size()), reuploadLists);
    QCOMPARE(w->confirmListCount(), confirmLists);
    // Each list keeps the message's error and strings.
    for (const auto &list : w->taskLists()) {
        QCOMPARE(list.error, failure);
        QCOMPARE(list.names, strings(texts));
    }
    for (const auto &list : w->reuploadLists()) {
        QCOMPARE(list.error, failure);
        QCOMPARE(list.checksums, strings(texts));
    }
}

void TestTaskManager::pushedEvents()
{
    TaskManagerWorker *w = manager->taskWorker();
    const std::vector<QString> upload = strings({QStringLiteral("UPLOAD_CHECKSUMS")});

    // Event 37: only a task entry.
    manager->start_get_checksumlist();
    QCOMPARE(int(w->taskLists().size()), 1);
    QCOMPARE(w->taskLists().back().names, upload);
    QCOMPARE(w->taskLists().back().error.type(), 0);
    QVERIFY(manager->pendingChecksums().empty());

    // Event 38 twice: the second list replaces the first; one task list of
    // a kind waits at most.
    manager->start_get_checksum(strings({QStringLiteral("a1"), QStringLiteral("a2")}));
    manager->start_get_checksum(strings({QStringLiteral("b1")}));
    QCOMPARE(manager->pendingChecksums(), strings({QStringLiteral("b1")}));
    QCOMPARE(int(w->taskLists().size()), 1);
    for (const auto &list : w->taskLists())
        QCOMPARE(list.names, upload);
    // The pushed checksums stay with the manager until a task asks for them: neither the worker's
    // list queue nor the bus sees them yet.
    QVERIFY(w->reuploadLists().empty());
    QVERIFY(recorder->seen.isEmpty());
}

// get_reupload_checksums() chooses by pendingChecksums(): if that is empty it publishes action 4,
// otherwise it moves the list to the worker. The three calls here take the first way, then the
// second, then the first again.
void TestTaskManager::reuploadChecksums()
{
    TaskManagerWorker *w = manager->taskWorker();

    // Nothing pushed: the network manager is asked for the list.
    manager->get_reupload_checksums();
    QCOMPARE(recorder->seen, (QList<Seen>{{Message::TaskManager, 4, -1, {}}}));
    QVERIFY(w->reuploadLists().empty());

    // A pushed list is handed over instead, once.
    recorder->seen.clear();
    manager->start_get_checksum(strings({QStringLiteral("c1"), QStringLiteral("c2")}));
    manager->get_reupload_checksums();
    QVERIFY(recorder->seen.isEmpty());
    QCOMPARE(int(w->reuploadLists().size()), 1);
    QCOMPARE(w->reuploadLists().front().checksums,
             strings({QStringLiteral("c1"), QStringLiteral("c2")}));
    QCOMPARE(w->reuploadLists().front().error.type(), 0);
    QVERIFY(manager->pendingChecksums().empty());

    manager->get_reupload_checksums();
    QCOMPARE(recorder->seen, (QList<Seen>{{Message::TaskManager, 4, -1, {}}}));
    QCOMPARE(int(w->reuploadLists().size()), 1);
}

void TestTaskManager::reuploadPlease_data()
{
    QTest::addColumn<bool>("sync");
    QTest::newRow("sync files") << true;
    QTest::newRow("backup files") << false;
}

// Sync files leave as a signal and backup files as task action 6 on the bus; the check on the
// other channel makes sure that a set does not go out twice.
void TestTaskManager::reuploadPlease()
{
    QFETCH(bool, sync);
    const Files files{{QStringLiteral("c1"), QStringLiteral("/home/u/a.txt")},
                      {QStringLiteral("c2"), QStringLiteral("/home/u/b.txt")}};
    QSignalSpy spy(manager.get(), &Taskmanager::please_reupload);

    manager->reupload_please(sync, files);

    if (sync) {
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.first().at(0).value<Files>(), files);
        QVERIFY(recorder->seen.isEmpty());
    } else {
        QCOMPARE(spy.count(), 0);
        QCOMPARE(recorder->seen, (QList<Seen>{{Message::TaskManager, 6, -1, files}}));
    }
}

void TestTaskManager::workerDropsOtherTasks_data()
{
    // Only the first name counts, and its case must match: UPLOAD_CHECKSUMS in second place does
    // not start an upload, and an empty list has no first name at all.
    QTest::addColumn<QStringList>("taskNames");
    QTest::newRow("device check") << QStringList{QStringLiteral("DEVICE_CHECK")};
    QTest::newRow("other case") << QStringList{QStringLiteral("upload_checksums")};
    QTest::newRow("second name only")
        << QStringList{QStringLiteral("DEVICE_CHECK"), QStringLiteral("UPLOAD_CHECKSUMS")};
    QTest::newRow("no name") << QStringList();
}

void TestTaskManager::workerDropsOtherTasks()
{
    QFETCH(QStringList, taskNames);
    TaskManagerWorker *worker = probe.create();
    worker->addTaskList(Error(), strings(taskNames));
    auto store = std::make_shared<Mftp::ConfirmfileStore>(nullptr);
    std::weak_ptr<Mftp::ConfirmfileStore> confirm = store;
    // Moving gives away the only strong reference, so the weak pointer expires once the worker
    // lets go of the store. Both lists are queued before start(), so the worker finds them when it
    // begins.
    worker->addConfirmList(Error(), std::move(store));
    worker->start();

    // The worker acts on its own time, so QTRY repeats the check, with events processed, until it
    // holds or times out.
    QTRY_VERIFY(worker->taskLists().empty());
    // Device-check lists have no task: dropped, their store released.
    QTRY_COMPARE(worker->confirmListCount(), 0);
    QVERIFY(confirm.expired());
    QVERIFY(worker->tasksInFlight().isEmpty());
    QVERIFY(worker->stop(false));
    QCOMPARE(worker->state().stopResult, int(AbstractManagerWorker::StoppedGracefully));
    QCOMPARE(probe.checksumRequests, 0);
}

void TestTaskManager::workerTakesNewestListFirst()
{
    TaskManagerWorker *worker = probe.create();
    worker->addTaskList(Error(), strings({QStringLiteral("DEVICE_CHECK")}));
    // Queued second but taken first. In order of arrival the worker would drop DEVICE_CHECK at
    // once and the queue would end up empty.
    worker->addTaskList(Error(), strings({QStringLiteral("UPLOAD_CHECKSUMS")}));
    worker->start();

    // The upload task went first; the older list waits while it is in flight.
    QTRY_COMPARE(worker->tasksInFlight(), QList<qint32>{1});
    // No checksum list is added in this test, so the upload task has nothing to work on and stays
    // in flight while the queue is read.
    QCOMPARE(int(worker->taskLists().size()), 1);
    QCOMPARE(worker->taskLists().front().names, strings({QStringLiteral("DEVICE_CHECK")}));
}

void TestTaskManager::workerMergesQueuedListsAndSplitsResults()
{
    using namespace ReuploadFixture;
    // The databases decide how a checksum is sorted: found in the scan data it is a backup file,
    // in the sync data a sync file. They are written before the worker can look anything up.
    QVERIFY(writeScan({{QStringLiteral("scan-1"), QStringLiteral("/home/u/backup/s.txt")}}));
    QVERIFY(writeSync({{QStringLiteral("sync-1"), QStringLiteral("/home/u/sync/a.txt")},
                       {QStringLiteral("sync-2"), QStringLiteral("/home/u/sync/b.txt")}}));
    LogCapture log;
    TaskManagerWorker *w = probe.create();
    w->start();

    // Lists that come while no task is in flight wait, merged into one.
    w->addReuploadList(Error(), strings({QStringLiteral("sync-1"), QStringLiteral("sync-2")}));
    // sync-1 comes a second time here. Merging keeps the first occurrence and the order of
    // arrival, so sync-1, sync-2 plus scan-1, sync-1 gives sync-1, sync-2, scan-1.
    w->addReuploadList(Error(), strings({QStringLiteral("scan-1"), QStringLiteral("sync-1")}));
    // Serves as a marker: once this list is dropped, the worker has plainly been at work while the
    // checksum lists were queued, so their still being there means that they wait and were not
    // merely unseen.
    w->addTaskList(Error(), strings({QStringLiteral("DEVICE_CHECK")}));
    QTRY_VERIFY(w->taskLists().empty());
    QCOMPARE(int(w->reuploadLists().size()), 1);
    QCOMPARE(w->reuploadLists().front().checksums,
             strings(
                 {QStringLiteral("sync-1"), QStringLiteral("sync-2"), QStringLiteral("scan-1")}));

    // Once a task is in flight it takes that list: sync and backup files
    // leave apart.
    w->addTaskList(Error(), strings({QStringLiteral("UPLOAD_CHECKSUMS")}));
    QTRY_COMPARE(log.count(QStringLiteral("TMW - Completed reupload task")), 1);
    QVERIFY(w->reuploadLists().empty());
    QTRY_COMPARE(probe.reuploads.size(), 2);
    QCOMPARE(probe.checksumRequests, 1);
    const Files expected{{QStringLiteral("sync-1"), QStringLiteral("/home/u/sync/a.txt")},
                         {QStringLiteral("sync-2"), QStringLiteral("/home/u/sync/b.txt")}};
    QCOMPARE(probe.reuploads.first().first, true);
    QCOMPARE(probe.reuploads.first().second, expected);
    QCOMPARE(probe.reuploads.last().first, false);
    QCOMPARE(probe.reuploads.last().second,
             (Files{{QStringLiteral("scan-1"), QStringLiteral("/home/u/backup/s.txt")}}));
    QCOMPARE(m.service.maintenance().taskReports().size(), 1);
    QTRY_VERIFY(w->tasksInFlight().isEmpty());
    QVERIFY(w->stop(false));
    QCOMPARE(w->state().stopResult, int(AbstractManagerWorker::StoppedGracefully));
    QCOMPARE(probe.reuploads.size(), 2);
}

void TestTaskManager::pushedListEndToEnd()
{
    using namespace ReuploadFixture;
    QVERIFY(writeScan({{QStringLiteral("scan-1"), QStringLiteral("/home/u/backup/s.txt")}}));
    QVERIFY(writeSync({{QStringLiteral("sync-1"), QStringLiteral("/home/u/sync/a.txt")}}));
    QSignalSpy syncFiles(manager.get(), &Taskmanager::please_reupload);
    manager->start();

    // A pushed list: the task asks for its checksums and gets that list,
    // with nothing fetched; backup files go to the bus, sync files out.
    manager->start_get_checksum(strings({QStringLiteral("scan-1"), QStringLiteral("sync-1")}));
    QTRY_COMPARE(syncFiles.count(), 1);
    QTRY_COMPARE(recorder->seen.size(), 1);
    QCOMPARE(syncFiles.first().at(0).value<Files>(),
             (Files{{QStringLiteral("sync-1"), QStringLiteral("/home/u/sync/a.txt")}}));
    // A single record with action 6 also shows that the list was not requested, since a request
    // would have come first, as action 4.
    QCOMPARE(recorder->seen.first(),
             (Seen{Message::TaskManager,
                   6,
                   -1,
                   {{QStringLiteral("scan-1"), QStringLiteral("/home/u/backup/s.txt")}}}));
    QVERIFY(manager->pendingChecksums().empty());

    // The same task named by the service: its list is fetched (action 4).
    recorder->seen.clear();
    // The pushed list is used up, so this time get_reupload_checksums() finds nothing pending and
    // publishes a request.
    network->send([] {
        auto content =
            std::make_unique<NetworkManagerMessage>(NetworkManagerMessage::MaintenanceTasks,
                                                    Error());
        content->strings = strings({QStringLiteral("UPLOAD_CHECKSUMS")});
        return content;
    }());
    QTRY_COMPARE(recorder->seen, (QList<Seen>{{Message::TaskManager, 4, -1, {}}}));
    // The second task is still waiting for a list nobody sends, and the stop has to be graceful
    // all the same.
    manager->stop(false);
    QCOMPARE(manager->workerState().stopResult, int(AbstractManagerWorker::StoppedGracefully));
}

void TestTaskManager::reuploadListNeverComes_data()
{
    // answer: what becomes of the request for the checksum list; requests:
    // how often the first task asks in all before it ends.
    QTest::addColumn<QString>("answer");
    // With a limit of 3, silence uses up all three requests, while an answer with an error ends
    // the task after its first.
    QTest::addColumn<int>("requests");
    QTest::newRow("no answer") << "none" << 3;
    QTest::newRow("network worker stopped") << "stopped" << 3;
    QTest::newRow("error answer") << "error" << 1;
}

// A re-upload task whose checksum list does not come asks again and then
// ends, so that later task lists run; lists that come meanwhile wait as one.
void TestTaskManager::reuploadListNeverComes()
{
    QFETCH(QString, answer);
    QFETCH(int, requests);
    LogCapture log;
    std::unique_ptr<NetworkManager> stopped;
    if (answer == QLatin1String("stopped")) {
        // Its requests queue in a worker that does not run.
        Mftp::Device device;
        device.name = QStringLiteral("PC");
        stopped = std::make_unique<NetworkManager>(QStringLiteral("testuser"), QString(), device);
        QVERIFY(manager->addSubscriber(stopped.get()));
    }
    TaskManagerWorker *w = manager->taskWorker();
    // Set before start(), so the first task already works with these limits; the 3 is the count of
    // requests named in the log line below.
    w->setListRequestLimits(300, 3);
    const auto listRequests = [this] {
        return int(
            std::count(recorder->seen.cbegin(),
                       recorder->seen.cend(),
                       Seen{Message::TaskManager, TaskManagerMessage::GetReuploadList, -1, {}}));
    };
    const auto taskList = [] {
        auto content =
            std::make_unique<NetworkManagerMessage>(NetworkManagerMessage::MaintenanceTasks,
                                                    Error());
        content->strings = strings({QStringLiteral("UPLOAD_CHECKSUMS")});
        return content;
    };
    manager->start();
    network->send(taskList());
    // Wait until the first task has asked: only then is it surely in flight, and lists that come
    // later must queue instead of being started.
    QTRY_COMPARE(listRequests(), 1);

    // Two more lists while it waits: one waits.
    network->send(taskList());
    network->send(taskList());
    // Can be read straight after sending, as delivery happens within send() and the first task
    // keeps the worker from taking the list.
    QCOMPARE(int(w->taskLists().size()), 1);

    if (answer == QLatin1String("error")) {
        auto content = std::make_unique<NetworkManagerMessage>(NetworkManagerMessage::ReuploadList,
                                                               Error(Error::ConnectionError,
                                                                     QStringLiteral("refused")));
        network->send(std::move(content));
    }
    // The task ends within its limit, and the waiting list runs next.
    QTRY_COMPARE_WITH_TIMEOUT(log.count(QStringLiteral("TMW - Completed reupload task")), 1, 20000);
    // This line marks an end by exhausted requests; after an error answer it must not appear.
    QCOMPARE(log.count(QStringLiteral("No checksum list after 3 requests")),
             answer == QLatin1String("error") ? 0 : 1);
    // The extra one is the first request of the second task: 3 + 1 = 4 without an answer, 1 + 1 =
    // 2 after an error.
    QTRY_COMPARE_WITH_TIMEOUT(listRequests(), requests + 1, 20000);
    // The second task shows the same 1 as the first task in workerTakesNewestListFirst(), so the
    // number is not a running count of tasks.
    QCOMPARE(w->tasksInFlight(), QList<qint32>{1});
    QVERIFY(w->taskLists().empty());
    manager->stop(false);
    QCOMPARE(manager->workerState().stopResult, int(AbstractManagerWorker::StoppedGracefully));
    // At most one list may be left, since waiting lists are merged; the exact number is left open.
    QVERIFY(w->reuploadLists().size() <= 1);
}

QTEST_GUILESS_MAIN(TestTaskManager)
#include "tst_taskmanager.moc"
