/*
 * Runs the network manager with its real worker against a test web service. A test sends messages
 * through the fake publishers, the worker turns them into requests, and the recorder keeps what
 * the manager publishes in return; the test then compares that with the requests the service
 * received. Results come from other threads, so the tests poll for what must happen and wait a
 * fixed time before checking that nothing more came. init() builds this chain anew for each test
 * and each data row, and cleanup() lets go of held replies before it takes the chain down.
 */
#include "busfixture.h"
#include "maintenancefixture.h"
#include "managers/message.h"
#include "managers/messages/exceptionmanagermessage.h"
#include "managers/messages/mountpointmessage.h"
#include "managers/messages/scanmanagermessage.h"
#include "managers/messages/taskmanagermessage.h"
#include "managers/networkmanager.h"
#include "managers/networkmanagerworker.h"
#include "support/logcapture.h"

#include <QElapsedTimer>
#include <QSemaphore>
#include <QTest>

#include <atomic>
#include <thread>

using TestSupport::LogCapture;
using TestSupport::MaintenanceDesk;
using TestSupport::RecordedRequest;
using TestSupport::Reply;

namespace {

// What the recorder keeps of one type-4 message.
struct Seen
{
    int action = -1;
    int mountpointId = -1;
    int id = -1;
    int parentId = -1;
    int scope = -1;
    bool sync = false;
    QString path;
    int errorType = 0;
    QString errorText;
    std::vector<QString> strings;
    // Shared with the message, so the store can still be examined after the message is gone.
    std::shared_ptr<Mftp::ConfirmfileStore> confirmFiles;
};

// Keeps the messages in the order they arrive. The list has no lock, so it has to be filled and
// read on the same thread.
class Recorder : public PublishSubscribe
{
public:
    QList<Seen> seen;
    // Returns copies, oldest first, so a list already fetched does not change when more messages
    // arrive.
    QList<Seen> withAction(int action) const
    {
        QList<Seen> found;
        for (const Seen &s : seen)
            if (s.action == action)
                found.append(s);
        return found;
    }

protected:
    void processInbox() override
    {
        // Goes on until take() returns null, because several messages may be waiting. Anything of
        // another type or without the expected content is skipped.
        while (const Message *message = take()) {
            const auto *c = message->contentAs<NetworkManagerMessage>();
            if (message->type() != Message::NetworkManager || !c)
                continue;
            Seen s;
            s.action = c->action;
            s.mountpointId = c->mountpointId;
            s.id = c->id;
            s.parentId = c->parentId;
            s.scope = c->scope;
            s.sync = c->sync;
            s.path = c->path;
            s.errorType = c->error.type();
            s.errorText = c->error.message();
            s.strings = c->strings;
            s.confirmFiles = c->confirmFiles;
            seen.append(s);
        }
    }
};

// A Found message of the scanner with copies of the findings.
std::unique_ptr<ScanManagerMessage> foundMessage(
    int mountpointId,
    const QList<ScanManagerMessage::ScanFinding> &findings)
{
    auto content = std::make_unique<ScanManagerMessage>(mountpointId, ScanManagerMessage::Found);
    // Each finding gets its own new object, so the caller may pass a temporary list, or send the
    // same list twice as scannerRemovals() does, without the two messages sharing findings.
    auto list = std::make_shared<QList<std::shared_ptr<ScanManagerMessage::ScanFinding>>>();
    for (const auto &finding : findings)
        list->append(std::make_shared<ScanManagerMessage::ScanFinding>(finding));
    content->setFindings(list);
    return content;
}

// Folder and parent are fixed at 1, which fits the folder that activate(1) starts.
ScanManagerMessage::ScanFinding removedFinding(const QString &path, int type, int id)
{
    ScanManagerMessage::ScanFinding finding(type, ScanManagerMessage::Removed);
    finding.path = path;
    finding.mountpoint = 1;
    finding.id = id;
    finding.parent = 1;
    return finding;
}

} // namespace

// The network manager on the bus: fake publishers of the mountpoint, scan,
// server-task and exception managers, a subscriber recording what it
// publishes, and its worker's requests going to the test service.
class TestNetworkManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void mountpointActions();
    void scannerRemovals();
    void startedAfterItsCreateAddressesItAnew();
    void limitOfSix();
    void deactivateAbortsItsTasks();
    void refusalsAndRetries_data();
    void refusalsAndRetries();
    void taskRequests();
    void gracefulAndImmediateStop();

private:
    // The name decides the local path here and the remote path on the service: "M" is the local
    // folder /M and the remote /testuser/PC/M.
    Mountpoint folder(int id, const QString &name) const
    {
        Mountpoint record(name, m.local(QStringLiteral("/") + name), Mountpoint::Ordinary);
        record.id = id;
        return record;
    }
    void sendMountpoint(int action, const Mountpoint &folder, const QList<Mountpoint> &list = {});
    void sendRemovals(const QList<ScanManagerMessage::ScanFinding> &findings);
    void sendLock(int action, const Error &lock);
    void activate(int id);
    // Holds every request below /testuser/PC/M/held until released.
    void holdReplies();
    int requestsTo(const QByteArray &pathPrefix) const;

    MaintenanceFixture m;
    std::unique_ptr<NetworkManager> manager;
    std::unique_ptr<FakePublisher> mountpoints;
    std::unique_ptr<FakePublisher> scanner;
    std::unique_ptr<FakePublisher> tasks;
    std::unique_ptr<FakePublisher> exceptions;
    std::unique_ptr<Recorder> recorder;
    std::shared_ptr<QSemaphore> held;
};

void TestNetworkManager::initTestCase()
{
    QVERIFY(m.start());
}

void TestNetworkManager::init()
{
    m.reset();
    // Each test has its own semaphore, so a handler left from an earlier test cannot take a permit
    // meant for this one.
    held = std::make_shared<QSemaphore>(0);
    Mftp::Device device;
    // The device name is part of each remote path, as in /testuser/PC/M.
    device.name = QStringLiteral("PC");
    device.type = QStringLiteral("pc");
    device.sid = QStringLiteral("cid-1");
    manager = std::make_unique<NetworkManager>(QStringLiteral("testuser"), QString(), device);
    mountpoints = std::make_unique<FakePublisher>(Message::MountpointMessage);
    scanner = std::make_unique<FakePublisher>(Message::ScanManager);
    tasks = std::make_unique<FakePublisher>(Message::TaskManager);
    exceptions = std::make_unique<FakePublisher>(Message::ExceptionManager);
    recorder = std::make_unique<Recorder>();
    // Publishers and recorder are connected before the manager starts, so that none of its
    // messages is missed.
    for (FakePublisher *p : {mountpoints.get(), scanner.get(), tasks.get(), exceptions.get()})
        QVERIFY(p->addSubscriber(manager.get()));
    QVERIFY(manager->addSubscriber(recorder.get()));
    manager->start();
    QTRY_COMPARE(manager->workerState().state, int(AbstractManagerWorker::Running));
}

void TestNetworkManager::cleanup()
{
    // Far more permits than the seven requests a test holds at most, so blocked handlers return
    // now and not after their 20 seconds.
    held->release(1000);
    m.service().releaseStalls();
    manager->stop(true);
    // The manager goes before the recorder and the publishers, so it cannot publish to a
    // subscriber that no longer exists.
    manager.reset();
    recorder.reset();
    mountpoints.reset();
    scanner.reset();
    tasks.reset();
    exceptions.reset();
}

void TestNetworkManager::sendMountpoint(int action,
                                        const Mountpoint &f,
                                        const QList<Mountpoint> &list)
{
    auto content = std::make_unique<MountpointMessage>(action, f);
    // The list is for the action that starts several folders; the other actions use the single
    // folder.
    content->mountpoints = list;
    mountpoints->send(std::move(content));
}

void TestNetworkManager::sendRemovals(const QList<ScanManagerMessage::ScanFinding> &findings)
{
    scanner->send(foundMessage(1, findings));
}

void TestNetworkManager::sendLock(int action, const Error &lock)
{
    exceptions->send(std::make_unique<ExceptionManagerMessage>(action, lock));
}

// Removals for a folder that was not started are refused, so most tests begin here. The remote
// folder is /testuser/PC/M whatever the id.
void TestNetworkManager::activate(int id)
{
    // Counting from the present number lets a test activate a second time, as the stop test does
    // after its restart.
    const int before = recorder->withAction(NetworkManagerMessage::Available).size();
    sendMountpoint(MountpointMessage::StartMountpoint, folder(id, QStringLiteral("M")));
    QTRY_COMPARE(recorder->withAction(NetworkManagerMessage::Available).size(), before + 1);
}

void TestNetworkManager::holdReplies()
{
    // The handler shares ownership of the semaphore and does not use the test object, so it stays
    // valid even after init() has put a new one in held.
    std::shared_ptr<QSemaphore> semaphore = held;
    m.service().setHandler("POST",
                           QStringLiteral("/mfs/testuser/PC/M/held.*"),
                           [semaphore](const RecordedRequest &request) {
                               // One permit lets one reply go. Without a permit the handler gives
                               // up after 20 seconds and replies anyway.
                               semaphore->tryAcquire(1, 20000);
                               return Reply::ok("<file name=\"" + request.path + "\"/>");
                           });
}

// Counts by prefix, so "/mfs/testuser/PC/M/held" covers held0 to held6 together.
int TestNetworkManager::requestsTo(const QByteArray &pathPrefix) const
{
    int count = 0;
    for (const RecordedRequest &request : m.fixture.service.requests())
        count += request.path.startsWith(pathPrefix) ? 1 : 0;
    return count;
}

void TestNetworkManager::mountpointActions()
{
    // Create: the service holds the folder afterwards.
    sendMountpoint(MountpointMessage::AddRemote, folder(1, QStringLiteral("M")));
    QTRY_COMPARE(recorder->withAction(NetworkManagerMessage::MountpointCreated).size(), 1);
    Seen created = recorder->withAction(NetworkManagerMessage::MountpointCreated).first();
    QCOMPARE(created.mountpointId, 1);
    QCOMPARE(created.errorType, 0);
    // Results about the mountpoint itself have scope 1; scannerRemovals() expects 2 for folders
    // and 3 for files.
    QCOMPARE(created.scope, 1);
    QVERIFY(m.tree().hasMountpoint(QStringLiteral("/testuser/PC/M")));

    // Delete of a folder the service does not know (404) is a success.
    sendMountpoint(MountpointMessage::DeleteRemote, folder(2, QStringLiteral("Gone")));
    QTRY_COMPARE(recorder->withAction(NetworkManagerMessage::MountpointRemoved).size(), 1);
    QCOMPARE(recorder->withAction(NetworkManagerMessage::MountpointRemoved).first().errorType, 0);
    QCOMPARE(recorder->withAction(NetworkManagerMessage::MountpointRemoved).first().mountpointId,
             2);

    // A create answered "deleted" becomes a restore, reported once.
    m.tree().addMountpoint(QStringLiteral("/testuser/PC/Old"), true);
    // The service already has this folder marked as deleted, so the create alone cannot succeed.
    sendMountpoint(MountpointMessage::AddRemote, folder(3, QStringLiteral("Old")));
    QTRY_COMPARE(recorder->withAction(NetworkManagerMessage::MountpointCreated).size(), 2);
    // Create and restore are two requests; the wait would reveal a second message for the same
    // folder.
    QTest::qWait(600);
    QCOMPARE(recorder->withAction(NetworkManagerMessage::MountpointCreated).size(), 2);
    created = recorder->withAction(NetworkManagerMessage::MountpointCreated).last();
    QCOMPARE(created.mountpointId, 3);
    QCOMPARE(created.errorType, 0);
    // Starts as true so that the check below proves the tree really answered false.
    bool deleted = true;
    QVERIFY(m.tree().hasMountpoint(QStringLiteral("/testuser/PC/Old"), &deleted));
    QVERIFY(!deleted);
    bool restoreSent = false;
    // The rs query item tells the restore from the create of the same folder.
    for (const RecordedRequest &request : m.service().requests())
        restoreSent |= request.path == "/mfs/testuser/PC/Old" && request.query().hasQueryItem("rs");
    QVERIFY(restoreSent);
    QVERIFY(recorder->withAction(NetworkManagerMessage::Failure).isEmpty());

    // Start (3), start several (5; an empty list too), and a second start.
    recorder->seen.clear();
    sendMountpoint(MountpointMessage::StartMountpoint, folder(10, QStringLiteral("A")));
    // An empty list is accepted and yields no message, so the four starts give 1 + 0 + 2 + 1 = 4
    // answers.
    sendMountpoint(MountpointMessage::StartMountpoints, Mountpoint(), {});
    sendMountpoint(MountpointMessage::StartMountpoints,
                   Mountpoint(),
                   {folder(11, QStringLiteral("B")), folder(12, QStringLiteral("C"))});
    sendMountpoint(MountpointMessage::StartMountpoint, folder(10, QStringLiteral("A")));
    QTRY_COMPARE(recorder->withAction(NetworkManagerMessage::Available).size(), 4);
    QTest::qWait(300);
    QList<int> ids;
    for (const Seen &s : recorder->withAction(NetworkManagerMessage::Available)) {
        ids.append(s.mountpointId);
        QVERIFY(s.path.isEmpty());
    }
    // The order of the answers is not part of the test, so the ids are sorted first.
    std::sort(ids.begin(), ids.end());
    // Folder 10 appears twice because a repeated start is answered again, but it does not get a
    // second connection, as the count below shows.
    QCOMPARE(ids, (QList<int>{10, 10, 11, 12}));
    QCOMPARE(recorder->seen.size(), 4);
    // Folders 1 and 2 kept the connections of their create and delete
    // until the delete completed: 1, 3, 10, 11 and 12 remain.
    QCOMPARE(manager->networkWorker()->connectionCount(), 5);
}

void TestNetworkManager::scannerRemovals()
{
    using F = ScanManagerMessage::ScanFinding;
    activate(1);
    m.tree().addFile(QStringLiteral("/testuser/PC/M/a.txt"), {});
    m.tree().addFolder(QStringLiteral("/testuser/PC/M/sub"));
    F ignored = removedFinding(m.local(QStringLiteral("/M/kept.txt")), F::File, 12);
    // A finding that is not a removal must lead to neither a request nor a message, so three
    // findings give two results.
    ignored.action = ScanManagerMessage::Added;
    sendRemovals({removedFinding(m.local(QStringLiteral("/M/a.txt")), F::File, 10),
                  removedFinding(m.local(QStringLiteral("/M/sub")), F::Folder, 11),
                  ignored});
    QTRY_COMPARE(recorder->withAction(NetworkManagerMessage::Removed).size(), 2);
    QTest::qWait(300);
    QList<QByteArray> sent;
    for (const RecordedRequest &request : m.service().requests())
        sent.append(request.method + ' ' + request.target);
    // The requests may arrive in either order, so they are sorted before comparing.
    std::sort(sent.begin(), sent.end());
    // Files are deleted with dl and folders with dlDir; the finding's type decides which.
    QCOMPARE(sent,
             (QList<QByteArray>{"POST /mfs/testuser/PC/M/a.txt?dl=true",
                                "POST /mfs/testuser/PC/M/sub?dlDir=true"}));
    for (const Seen &s : recorder->withAction(NetworkManagerMessage::Removed)) {
        QCOMPARE(s.errorType, 0);
        // Id 11 is the folder, so its scope is 2; the file has 3.
        QCOMPARE(s.scope, s.id == 11 ? 2 : 3);
        QCOMPARE(s.mountpointId, 1);
        QCOMPARE(s.parentId, 1);
    }
    QVERIFY(recorder->withAction(NetworkManagerMessage::Failure).isEmpty());

    // Write-locked: answered at once with the lock error, nothing sent.
    recorder->seen.clear();
    // Makes the request count further down cover the locked phase alone.
    m.service().clearRequests();
    LogCapture log;
    sendLock(ExceptionManagerMessage::Locked,
             Error(Error::ErrorType(43), QStringLiteral("locked")));
    // The lock must have reached the manager before the removals are sent, otherwise they could
    // still go out.
    QTRY_COMPARE(manager->lockError().type(), 43);
    QVERIFY(log.count(QStringLiteral("lock? ")) >= 1);
    const QList<F> three = {removedFinding(m.local(QStringLiteral("/M/x1")), F::File, 21),
                            removedFinding(m.local(QStringLiteral("/M/x2")), F::File, 22),
                            removedFinding(m.local(QStringLiteral("/M/x3")), F::File, 23)};
    sendRemovals(three);
    QTRY_COMPARE(recorder->withAction(NetworkManagerMessage::Removed).size(), 3);
    // Each finding gets its own answer carrying the lock's error type, so the one waiting for it
    // learns that the removal did not take place.
    for (const Seen &s : recorder->withAction(NetworkManagerMessage::Removed)) {
        QCOMPARE(s.scope, 3);
        QCOMPARE(s.errorType, 43);
    }
    QTest::qWait(600);
    QCOMPARE(m.service().requestCount(), 0);

    // Unlocked again: the next report is sent.
    sendLock(ExceptionManagerMessage::LockChanged, Error());
    QTRY_COMPARE(manager->lockError().type(), 0);
    sendRemovals(three);
    // x1 to x3 were not added to the tree, so what counts here is that the requests go out, not
    // how they end.
    QTRY_COMPARE(requestsTo("/mfs/testuser/PC/M/x"), 3);
}

// A folder created and then started under another name (renamed in
// between): its requests go to the name it was started with.
void TestNetworkManager::startedAfterItsCreateAddressesItAnew()
{
    using F = ScanManagerMessage::ScanFinding;
    sendMountpoint(MountpointMessage::AddRemote, folder(1, QStringLiteral("M")));
    QTRY_COMPARE(recorder->withAction(NetworkManagerMessage::MountpointCreated).size(), 1);
    // Folder 1 already has a connection made for the name M; the start under N has to replace that
    // address.
    sendMountpoint(MountpointMessage::StartMountpoint, folder(1, QStringLiteral("N")));
    QTRY_COMPARE(recorder->withAction(NetworkManagerMessage::Available).size(), 1);
    m.tree().addFile(QStringLiteral("/testuser/PC/N/a.txt"), {});
    // Removes the create from the record, so that the last request can be none but the removal.
    m.service().clearRequests();
    sendRemovals({removedFinding(m.local(QStringLiteral("/N/a.txt")), F::File, 10)});
    QTRY_COMPARE(recorder->withAction(NetworkManagerMessage::Removed).size(), 1);
    QCOMPARE(recorder->withAction(NetworkManagerMessage::Removed).first().errorType, 0);
    QCOMPARE(m.service().lastRequest().target, QByteArray("/mfs/testuser/PC/N/a.txt?dl=true"));
}

void TestNetworkManager::limitOfSix()
{
    using F = ScanManagerMessage::ScanFinding;
    activate(1);
    holdReplies();
    // One more than the worker runs at a time, so the last has to wait for a place.
    QList<F> seven;
    for (int i = 0; i < 7; ++i)
        seven.append(removedFinding(m.local(QStringLiteral("/M/held%1").arg(i)), F::File, 100 + i));
    sendRemovals(seven);
    QTRY_COMPARE(requestsTo("/mfs/testuser/PC/M/held"), 6);
    QElapsedTimer timer;
    timer.start();
    // Watches for 700 ms with all replies held: the seventh request must stay back the whole time,
    // not just at the first look.
    while (timer.elapsed() < 700) {
        QVERIFY(manager->networkWorker()->runningCount() <= 6);
        QTest::qWait(20);
    }
    QCOMPARE(requestsTo("/mfs/testuser/PC/M/held"), 6);
    // One permit ends one task, and the place it frees goes to the seventh request.
    held->release(1);
    QTRY_COMPARE(recorder->withAction(NetworkManagerMessage::Removed).size(), 1);
    QTRY_COMPARE(requestsTo("/mfs/testuser/PC/M/held"), 7);
    QVERIFY(manager->networkWorker()->runningCount() <= 6);
    // Six permits for the six tasks still held bring the results to 7.
    held->release(6);
    QTRY_COMPARE(recorder->withAction(NetworkManagerMessage::Removed).size(), 7);
}

void TestNetworkManager::deactivateAbortsItsTasks()
{
    using F = ScanManagerMessage::ScanFinding;
    activate(1);
    holdReplies();
    sendRemovals({removedFinding(m.local(QStringLiteral("/M/held1")), F::File, 1),
                  removedFinding(m.local(QStringLiteral("/M/held2")), F::File, 2)});
    QTRY_COMPARE(requestsTo("/mfs/testuser/PC/M/held"), 2);
    // The service having the requests is not enough; the worker must also count both tasks as
    // running before the stop is sent.
    QTRY_COMPARE(manager->networkWorker()->runningCount(), 2);
    // A third removal and the stop arrive together: the stop goes first.
    sendRemovals({removedFinding(m.local(QStringLiteral("/M/held3")), F::File, 3)});
    // This test releases no permit, so the two running tasks can end just by being aborted.
    sendMountpoint(MountpointMessage::StopMountpoint, folder(1, QStringLiteral("M")));
    QTRY_COMPARE(recorder->withAction(NetworkManagerMessage::Unavailable).size(), 1);
    QCOMPARE(recorder->withAction(NetworkManagerMessage::Unavailable).first().mountpointId, 1);
    QTest::qWait(600);
    // The folder is reported once, not once per aborted task.
    QCOMPARE(recorder->withAction(NetworkManagerMessage::Unavailable).size(), 1);
    // Aborted tasks and the waiting third removal end without a result of their own.
    QVERIFY(recorder->withAction(NetworkManagerMessage::Removed).isEmpty());
    // Still 2: held3 was dropped before it could be sent.
    QCOMPARE(requestsTo("/mfs/testuser/PC/M/held"), 2);
    QCOMPARE(manager->networkWorker()->runningCount(), 0);

    // Nothing running: answered in the same step.
    sendMountpoint(MountpointMessage::StopMountpoint, folder(5, QStringLiteral("Idle")));
    QTRY_COMPARE(recorder->withAction(NetworkManagerMessage::Unavailable).size(), 2);
}

void TestNetworkManager::refusalsAndRetries_data()
{
    // setup selects a branch of the test. The next columns are the requests the service sees, the
    // retry lines in the log and the Removed results; each row expects exactly one Failure.
    QTest::addColumn<QString>("setup");
    QTest::addColumn<int>("requests");
    QTest::addColumn<int>("retryLines");
    QTest::addColumn<int>("results");
    QTest::addColumn<int>("errorType");
    QTest::addColumn<QString>("errorText");

    QTest::newRow("folder never activated")
        << "inactive" << 0 << 0 << 0 << 22
        << "This mountpoint (7) has not been activated by the mountpoint manager(0)";
    QTest::newRow("combination not in the table")
        << "unlisted" << 0 << 0 << 0 << 19
        << "The request type '2 : 0 : /x' was not understood by the worker";
    // Three tries are the first one and two retries, hence 3 requests but 2 log lines. After the
    // third the worker gives up and reports one result.
    QTest::newRow("network disabled three times")
        << "disabled" << 3 << 2 << 1 << 32 << "network off";
    // An answer from the server is final: one request and no retry.
    QTest::newRow("server refusal") << "refused" << 1 << 0 << 1 << 403 << QString();
}

void TestNetworkManager::refusalsAndRetries()
{
    QFETCH(QString, setup);
    QFETCH(int, requests);
    QFETCH(int, retryLines);
    QFETCH(int, results);
    QFETCH(int, errorType);
    QFETCH(QString, errorText);
    using F = ScanManagerMessage::ScanFinding;

    LogCapture log;
    if (setup == QLatin1String("inactive")) {
        auto finding = removedFinding(m.local(QStringLiteral("/M/a.txt")), F::File, 5);
        // The message names folder 7 while its finding says 1; the expected text shows that the
        // message's id counts.
        scanner->send(foundMessage(7, {finding}));
    } else if (setup == QLatin1String("unlisted")) {
        activate(1);
        // Goes straight to the worker and not over the bus. The worker has no handling for
        // FileRequest with Create, and its error text shows the pair as 2 and 0, followed by the
        // path.
        auto *request = new NetworkManagerRequest(NetworkManagerRequest::FileRequest,
                                                  NetworkManagerRequest::Create);
        request->mountpointId = 1;
        request->path = QStringLiteral("/x");
        manager->networkWorker()->enqueue(request);
    } else if (setup == QLatin1String("disabled")) {
        activate(1);
        m.tree().addFile(QStringLiteral("/testuser/PC/M/a.txt"), {});
        // Replaces the outcome after a request has completed, so the service sees each try
        // although the worker takes it for a failure.
        manager->networkWorker()->setCompletionErrorHook(
            [](const NetworkManagerRequest &, const Error &) {
                return Error(Error::NetworkDisabled, QStringLiteral("network off"));
            });
        sendRemovals({removedFinding(m.local(QStringLiteral("/M/a.txt")), F::File, 5)});
    } else {
        activate(1);
        m.service().setHandler("POST",
                               QStringLiteral("/mfs/testuser/PC/M/a.txt"),
                               [](const RecordedRequest &) {
                                   return Reply::error(403, 403, "Forbidden");
                               });
        sendRemovals({removedFinding(m.local(QStringLiteral("/M/a.txt")), F::File, 5)});
    }

    QTRY_COMPARE(recorder->withAction(NetworkManagerMessage::Failure).size(), 1);
    // Leaves time for a further retry or a second Failure to show up.
    QTest::qWait(600);
    const QList<Seen> failures = recorder->withAction(NetworkManagerMessage::Failure);
    QCOMPARE(failures.size(), 1);
    // A Failure names no folder or item; which removal failed is told by the Removed message.
    QCOMPARE(failures.first().mountpointId, -1);
    QCOMPARE(failures.first().id, -1);
    QCOMPARE(failures.first().scope, 0);
    // Three rows know the exact error. For the server refusal a nonzero type is enough, and the
    // Removed result below must carry the same one.
    if (setup != QLatin1String("refused")) {
        QCOMPARE(failures.first().errorType, errorType);
        QCOMPARE(failures.first().errorText, errorText);
    } else {
        QVERIFY(failures.first().errorType != 0);
    }
    QCOMPARE(requestsTo("/mfs/testuser/"), requests);
    QCOMPARE(log.count(QStringLiteral("Retrying request due to disabled network object")),
             retryLines);
    const QList<Seen> removed = recorder->withAction(NetworkManagerMessage::Removed);
    QCOMPARE(removed.size(), results);
    // The two rows refused before sending have no Removed result to compare.
    if (results)
        QCOMPARE(removed.first().errorType, failures.first().errorType);
}

void TestNetworkManager::taskRequests()
{
    m.service().maintenance().setTasks({QStringLiteral("UPLOAD_CHECKSUMS")});
    m.service().maintenance().setReuploadChecksums({QStringLiteral("aa"), QStringLiteral("bb")});
    // The second field is the number padded with zeros to 32 characters, so file 149 gets 29 zeros
    // and then 149, and each file differs.
    QList<MaintenanceDesk::ListedFile> many;
    for (int i = 0; i < 150; ++i)
        many.append({QStringLiteral("/f%1").arg(i),
                     QStringLiteral("%1").arg(i, 32, 10, QLatin1Char('0')),
                     1,
                     0});
    m.service().maintenance().setFileList(QStringLiteral("PC"), QStringLiteral("A"), many);
    // Both folders get the same list, so the stores can be told apart by their database path but
    // not by their content.
    m.service().maintenance().setFileList(QStringLiteral("PC"), QStringLiteral("B"), many);

    tasks->send(std::make_unique<TaskManagerMessage>(TaskManagerMessage::GetTaskList, -1));
    tasks->send(std::make_unique<TaskManagerMessage>(TaskManagerMessage::GetReuploadList, -1));
    auto confirm = std::make_unique<TaskManagerMessage>(TaskManagerMessage::GetBackupConfirm, -1);
    // One message with two folders is answered by two lists, one per folder.
    confirm->mountpoints = {folder(1, QStringLiteral("A")), folder(2, QStringLiteral("B"))};
    tasks->send(std::move(confirm));

    // The three kinds of answer are waited for separately, as their order does not matter.
    QTRY_COMPARE(recorder->withAction(NetworkManagerMessage::MaintenanceTasks).size(), 1);
    QTRY_COMPARE(recorder->withAction(NetworkManagerMessage::ReuploadList).size(), 1);
    QTRY_COMPARE(recorder->withAction(NetworkManagerMessage::BackupConfirmList).size(), 2);
    QCOMPARE(recorder->withAction(NetworkManagerMessage::MaintenanceTasks).first().strings,
             (std::vector<QString>{QStringLiteral("UPLOAD_CHECKSUMS")}));
    QCOMPARE(recorder->withAction(NetworkManagerMessage::ReuploadList).first().strings,
             (std::vector<QString>{QStringLiteral("aa"), QStringLiteral("bb")}));
    const QList<Seen> lists = recorder->withAction(NetworkManagerMessage::BackupConfirmList);
    for (const Seen &s : lists) {
        QCOMPARE(s.errorType, 0);
        QVERIFY(s.confirmFiles);
        QCOMPARE(s.confirmFiles->count(), 150);
        QVERIFY(s.confirmFiles->usingDatabase());
        QVERIFY(!s.confirmFiles->databasePath().contains(QStringLiteral("wasdadsadsdasda")));
    }
    // Both stores are alive at the same time; with one path for both, the second list would land
    // in the first one's database.
    QVERIFY(lists[0].confirmFiles->databasePath() != lists[1].confirmFiles->databasePath());
    QVERIFY(recorder->withAction(NetworkManagerMessage::Failure).isEmpty());
}

void TestNetworkManager::gracefulAndImmediateStop()
{
    using F = ScanManagerMessage::ScanFinding;
    activate(1);
    holdReplies();
    sendRemovals({removedFinding(m.local(QStringLiteral("/M/held1")), F::File, 1)});
    QTRY_COMPARE(manager->networkWorker()->runningCount(), 1);

    // Graceful: waits for the running task, released from another thread.
    std::shared_ptr<QSemaphore> semaphore = held;
    // stop(false) blocks this thread until the task is done, so the permit has to come from
    // another one.
    std::thread releaser([semaphore] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        semaphore->release(1);
    });
    QElapsedTimer timer;
    timer.start();
    manager->stop(false);
    // Joined before the checks because a failing check returns at once, and destroying a thread
    // that is still joinable ends the program.
    releaser.join();
    // The releaser may begin its 300 ms sleep slightly before the timer starts, so the lower bound
    // is 250.
    QVERIFY(timer.elapsed() >= 250);
    QVERIFY(timer.elapsed() < AbstractManagerWorker::DefaultGracefulStopLimit);
    QCOMPARE(manager->workerState().stopResult, int(AbstractManagerWorker::StoppedGracefully));
    // The task that was allowed to finish still delivers its result, although the worker has
    // stopped.
    QTRY_COMPARE(recorder->withAction(NetworkManagerMessage::Removed).size(), 1);

    // Immediate: does not wait for the held reply.
    manager->start();
    QTRY_COMPARE(manager->workerState().state, int(AbstractManagerWorker::Running));
    activate(1);
    sendRemovals({removedFinding(m.local(QStringLiteral("/M/held2")), F::File, 2)});
    QTRY_COMPARE(manager->networkWorker()->runningCount(), 1);
    timer.restart();
    // No permit is released this time, so the stop has to cut the running task off.
    manager->stop(true);
    QVERIFY(timer.elapsed() < AbstractManagerWorker::DefaultImmediateStopLimit);
    QCOMPARE(manager->workerState().stopResult, int(AbstractManagerWorker::StoppedImmediately));
    // No task is left counted as running after the cut.
    QCOMPARE(manager->networkWorker()->runningCount(), 0);
}

QTEST_GUILESS_MAIN(TestNetworkManager)
#include "tst_networkmanager.moc"
