// The task manager proxy on the bus: fake mountpoint and shell managers, a
// recorder of its type-6 announcements, and its two signals.
#include "busfixture.h"
#include "managers/messages/mountpointmessage.h"
#include "managers/messages/shellmanagermessage.h"
#include "managers/taskmanagerproxy.h"
#include "support/logcapture.h"

#include <QSignalSpy>
#include <QTest>

using TestSupport::LogCapture;
using Seen = TaskRecorder::Seen;

// Registers the list type with QVariant, which addColumn() and QFETCH use to carry the "expected"
// column of folderAnnouncements().
Q_DECLARE_METATYPE(QList<TaskRecorder::Seen>)

namespace {

// A stored backup folder with that id.
Mountpoint folder(const QString &name, const QString &path, int id)
{
    // The constructor call takes no id, so it is set afterwards; the expected announcements are
    // matched by it.
    Mountpoint record(name, path, Mountpoint::Ordinary);
    record.id = id;
    return record;
}

} // namespace

// Qt Test calls init() before and cleanup() after each data row, so a row has its own proxy, fakes
// and recorder, and nothing recorded in one row reaches the next.
class TestTaskManagerProxy : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void shellCommands_data();
    void shellCommands();
    void folderAnnouncements_data();
    void folderAnnouncements();
    void runsAndStops();

private:
    std::unique_ptr<TaskManagerProxy> proxy;
    std::unique_ptr<FakePublisher> mountpoints;
    std::unique_ptr<FakePublisher> shell;
    std::unique_ptr<TaskRecorder> recorder;
};

void TestTaskManagerProxy::init()
{
    proxy = std::make_unique<TaskManagerProxy>();
    mountpoints = std::make_unique<FakePublisher>(Message::MountpointMessage);
    shell = std::make_unique<FakePublisher>(Message::ShellManager);
    recorder = std::make_unique<TaskRecorder>();
    // The proxy listens to both fakes and the recorder listens to the proxy, so a message sent by
    // a fake passes through the proxy before the recorder can see a result.
    QVERIFY(mountpoints->addSubscriber(proxy.get()));
    QVERIFY(shell->addSubscriber(proxy.get()));
    QVERIFY(proxy->addSubscriber(recorder.get()));
}

// The proxy is destroyed first, while the recorder it publishes to and the two publishers it is
// subscribed to still exist.
void TestTaskManagerProxy::cleanup()
{
    // This also runs for rows that never called start() and after runsAndStops() has already
    // stopped the proxy, so stop() has to accept both.
    proxy->stop(true);
    proxy.reset();
    recorder.reset();
    mountpoints.reset();
    shell.reset();
}

void TestTaskManagerProxy::shellCommands_data()
{
    QTest::addColumn<int>("action");
    QTest::addColumn<int>("command");
    QTest::addColumn<int>("views");
    QTest::addColumn<int>("shares");
    // An empty logLine means that no line of the proxy is expected at all.
    QTest::addColumn<QString>("logLine");

    const int menu = ShellmanagerMessage::ContextMenuCommand;
    QTest::newRow("view") << menu << int(ShellmanagerMessage::View) << 1 << 0
                          << "TRACE TMPr - View online /home/u/Docs/a b.txt";
    QTest::newRow("share") << menu << int(ShellmanagerMessage::Share) << 0 << 1
                           << "TRACE TMPr - Share /home/u/Docs/a b.txt";
    QTest::newRow("delete ignored")
        << menu << int(ShellmanagerMessage::Delete) << 0 << 0 << QString();
    QTest::newRow("options ignored")
        << menu << int(ShellmanagerMessage::SharedFolderOptions) << 0 << 0 << QString();
    // Same command as the first row with another action, so the row fails if the proxy looks at
    // the command alone.
    QTest::newRow("view of another action")
        << 1 << int(ShellmanagerMessage::View) << 0 << 0 << QString();
}

void TestTaskManagerProxy::shellCommands()
{
    QFETCH(int, action);
    QFETCH(int, command);
    QFETCH(int, views);
    QFETCH(int, shares);
    QFETCH(QString, logLine);

    // The capture and both spies have to exist before send(), because the log line and the signals
    // come while it runs.
    LogCapture log;
    QSignalSpy viewSpy(proxy.get(), &TaskManagerProxy::RequestOpenViewOnline);
    QSignalSpy shareSpy(proxy.get(), &TaskManagerProxy::RequestShareFolder);
    const QString path = QStringLiteral("/home/u/Docs/a b.txt");
    shell->send(std::make_unique<ShellmanagerMessage>(action, command, path));

    // Handled while the message is delivered, on this thread.
    QCOMPARE(viewSpy.count(), views);
    QCOMPARE(shareSpy.count(), shares);
    // Each spy is a list of emissions, so the sum holds the arguments of both signals; with no
    // emission the loop is empty and the counts above are the whole check.
    for (const QList<QVariant> &args : viewSpy + shareSpy)
        QCOMPARE(args.at(0).toString(), path);
    // Comparing the whole filtered list also catches a second or an unexpected line, not just a
    // missing one.
    const QStringList lines = log.matching(QStringLiteral("TMPr"));
    QCOMPARE(lines, logLine.isEmpty() ? QStringList() : QStringList{logLine});
    QVERIFY(recorder->seen.isEmpty());
}

void TestTaskManagerProxy::folderAnnouncements_data()
{
    QTest::addColumn<int>("action");
    QTest::addColumn<QList<int>>("listIds");
    QTest::addColumn<QList<Seen>>("expected");

    // In the expected entries the second value is 3 for a start and 2 for a stop, and the third is
    // the folder's id.
    const int type = Message::Task;
    QTest::newRow("start") << int(MountpointMessage::StartMountpoint) << QList<int>()
                           << QList<Seen>{{type, 3, 7, {}}};
    QTest::newRow("stop") << int(MountpointMessage::StopMountpoint) << QList<int>()
                          << QList<Seen>{{type, 2, 7, {}}};
    // The ids 4, 9, 2 are unsorted on purpose of the check: one announcement per list entry, in
    // list order. Folder 7, which the message also carries, must not be announced.
    QTest::newRow("three start") << int(MountpointMessage::StartMountpoints) << QList<int>{4, 9, 2}
                                 << QList<Seen>{{type, 3, 4, {}},
                                                {type, 3, 9, {}},
                                                {type, 3, 2, {}}};
    QTest::newRow("create ignored")
        << int(MountpointMessage::AddRemote) << QList<int>() << QList<Seen>();
    QTest::newRow("settled ignored")
        << int(MountpointMessage::AllIdle) << QList<int>() << QList<Seen>();
}

void TestTaskManagerProxy::folderAnnouncements()
{
    QFETCH(int, action);
    QFETCH(QList<int>, listIds);
    QFETCH(QList<Seen>, expected);

    QSignalSpy viewSpy(proxy.get(), &TaskManagerProxy::RequestOpenViewOnline);
    // Folder 7 is in the message for each row, the list only where listIds has entries; the list
    // must be filled before the content is moved into send().
    auto content = std::make_unique<MountpointMessage>(action,
                                                       folder(QStringLiteral("F"),
                                                              QStringLiteral("/home/u/F"),
                                                              7));
    for (int id : listIds)
        content->mountpoints.append(folder(QStringLiteral("M"), QStringLiteral("/m"), id));
    mountpoints->send(std::move(content));

    // Compared right after send() without waiting, so the announcements must have reached the
    // recorder by the time it returns.
    QCOMPARE(recorder->seen, expected);
    QCOMPARE(viewSpy.count(), 0);
}

void TestTaskManagerProxy::runsAndStops()
{
    // Its worker does nothing and is done with a graceful stop at once.
    proxy->start();
    // Polled, since the worker may reach Running only after start() has returned. The checks after
    // stop(false) do not wait, so stop() must return with the final state already set.
    QTRY_COMPARE(proxy->workerState().state, int(AbstractManagerWorker::Running));
    proxy->stop(false);
    QCOMPARE(proxy->workerState().state, int(AbstractManagerWorker::Stopped));
    QCOMPARE(proxy->workerState().stopResult, int(AbstractManagerWorker::StoppedGracefully));
    QVERIFY(!proxy->hasFailed());
}

QTEST_GUILESS_MAIN(TestTaskManagerProxy)
#include "tst_taskmanagerproxy.moc"
