#include "lib/shell-ext/shell-ext-net/shellnotify.h"
#include "managerbench.h"
#include "managers/taskmanagerproxy.h"
#include "support/logcapture.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <string>

using ShellTest::ReceivedRoots;
using ShellTest::Recorder;
using TestSupport::FakeShellExtension;
namespace net = shellext::net;

namespace {

// E lies inside B, while S is a sibling of B. The tests handle these as strings and create none of
// them on disk.
const QString B = QStringLiteral("/data/anna/Backup");
const QString S = QStringLiteral("/data/anna/Sync");
const QString E = QStringLiteral("/data/anna/Backup/skip");

// The id is set afterwards because the constructor call takes only name, path and kind. Tests that
// use several folders give each its own id.
Mountpoint folder(int id, const QString &name, const QString &path)
{
    Mountpoint m(name, path, Mountpoint::Ordinary);
    m.id = id;
    return m;
}

// The path stays a std::string so that the received bytes can be compared without decoding. The
// time is in milliseconds on Bench's clock, so it can be subtracted from other readings of that
// clock.
struct Answer
{
    std::string path; // as the stand-in received it
    int state;
    qint64 at;
};

// The shell manager on a bus with a recording backup-folder manager and
// scanner and the real task proxy, its worker linked to the extension's
// stand-in at the program's own address. Signals and answers are recorded
// with their times on one clock.
struct Bench
{
    // Declared first, so it captures from before the manager is constructed and, as members are
    // destroyed in reverse order, is still there when the manager goes.
    TestSupport::LogCapture log;
    // Both names return in the service paths that "view" yields, such as /anna/Laptop/Backup.
    ShellManager manager{QStringLiteral("Laptop"), QStringLiteral("anna")};
    Recorder mountpoints;
    Recorder scanner;
    TaskManagerProxy proxy;
    std::unique_ptr<FakeShellExtension> fake;
    QElapsedTimer clock;
    // Grows with each root list received. Tests remember its size before a change, and the entry
    // at that index is then the first list pushed after it.
    QList<ReceivedRoots> rootLists;
    QList<Answer> answers;
    QStringList signalsSeen;

    Bench()
    {
        clock.start();
        // The manager's messages go to all three subscribers, but only the two recorders publish
        // back to it. The proxy just turns messages into signals here.
        manager.addSubscriber(&mountpoints);
        manager.addSubscriber(&scanner);
        manager.addSubscriber(&proxy);
        mountpoints.addSubscriber(&manager);
        scanner.addSubscriber(&manager);
        // Builds a slot that records "signal path". The text is captured by value because the
        // returned lambda outlives the call that made it.
        const auto note = [this](const QString &what) {
            return [this, what](const QString &path) {
                signalsSeen << what + QLatin1Char(' ') + path;
            };
        };
        QObject::connect(&manager,
                         &ShellManager::share_file_path,
                         &manager,
                         note("share_file_path"));
        QObject::connect(&manager, &ShellManager::openAppRequested, &manager, [this] {
            signalsSeen << QStringLiteral("openAppRequested");
        });
        QObject::connect(&proxy,
                         &TaskManagerProxy::RequestShareFolder,
                         &manager,
                         note("RequestShareFolder"));
        QObject::connect(&proxy,
                         &TaskManagerProxy::RequestOpenViewOnline,
                         &manager,
                         note("RequestOpenViewOnline"));
        startFake();
        manager.start();
    }
    ~Bench() { manager.stop(false); }

    // Also called in the middle of a test to bring the extension back. A failing QVERIFY returns
    // only from this function, so the tests go on to check waitForClient() themselves.
    void startFake()
    {
        fake = std::make_unique<FakeShellExtension>();
        QVERIFY(fake->listen(Filesocket::Address::linkDirectory()));
        QObject::connect(fake.get(), &FakeShellExtension::frameReceived, fake.get(), [this] {
            const semessage::Message &m = fake->frames().last().message;
            if (m.type() == semessage::Message::RootListType)
                rootLists << ShellTest::receivedRoots(m, clock.elapsed());
            else if (m.type() == semessage::Message::PathQueryResponseType)
                answers << Answer{m.pathqr().queried_path(),
                                  int(m.pathqr().path_state()),
                                  clock.elapsed()};
        });
    }

    void publishFolders(const QList<Mountpoint> &folders)
    {
        mountpoints.send(Message::MountpointMessage, std::make_unique<MountpointMessage>(folders));
    }
    void publishExcludes(int action, const QStringList &paths)
    {
        mountpoints.send(Message::MountpointMessage,
                         std::make_unique<MountpointMessage>(action, 1, paths, true));
    }
    void publishFolder(int action, const Mountpoint &m)
    {
        mountpoints.send(Message::MountpointMessage,
                         std::make_unique<MountpointMessage>(action, m));
    }
};

// Takes the list by value and sorts the copy, so root lists can be compared without fixing the
// order in which the manager sends them.
QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

} // namespace

class TestShellManager : public QObject
{
    Q_OBJECT

private slots:
    // Checks three things in turn: which roots are listed, that quick folder changes are gathered
    // into one push, and that a new sync root skips that delay.
    void rootsFollowFoldersSyncRootAndExcludes()
    {
        Bench bench;
        QVERIFY(bench.fake->waitForClient());
        bench.publishFolders({folder(1, QStringLiteral("Backup"), B)});
        bench.manager.set_sync_mountpoint(S);
        // An exclusion equal to the sync root and one listed twice.
        bench.publishExcludes(MountpointMessage::AddExcludes, {E, S, E});
        // One folder, one sync root and three listed exclusions make three roots: S appears only
        // as the sync root, and the repeated E only once.
        const QStringList expected = sorted({QStringLiteral("Mountpoint ") + B,
                                             QStringLiteral("Sync ") + S,
                                             QStringLiteral("Excluded ") + E});
        // Looks at the newest list until it matches, since lists with only part of the roots may
        // arrive first.
        QTRY_VERIFY_WITH_TIMEOUT(!bench.rootLists.isEmpty()
                                     && sorted(bench.rootLists.last().roots) == expected,
                                 7000);
        QCOMPARE(bench.rootLists.last().language, QStringLiteral("en"));
        QCOMPARE(bench.rootLists.last().username, QStringLiteral("anna"));
        QCOMPARE(bench.rootLists.last().roots.size(), 3);

        // Three folder changes within one second: one list, 1500 ms after the last.
        const int before = bench.rootLists.size();
        qint64 lastChange = 0;
        const Mountpoint two = folder(2, QStringLiteral("Two"), QStringLiteral("/data/two"));
        const Mountpoint three = folder(3, QStringLiteral("Three"), QStringLiteral("/data/three"));
        QTimer::singleShot(0, &bench.manager, [&] {
            bench.publishFolder(MountpointMessage::StartMountpoint, two);
        });
        QTimer::singleShot(400, &bench.manager, [&] {
            bench.publishFolder(MountpointMessage::StartMountpoint, three);
        });
        QTimer::singleShot(800, &bench.manager, [&] {
            bench.publishFolder(MountpointMessage::StopMountpoint, two);
            lastChange = bench.clock.elapsed();
        });
        QTRY_VERIFY_WITH_TIMEOUT(bench.rootLists.size() > before, 7000);
        // The delay must count from the last change. Counted from the first, at 0 ms, the push
        // would come about 700 ms after the change at 800 ms and fail the lower bound of 1400.
        const qint64 delay = bench.rootLists.at(before).at - lastChange;
        QVERIFY2(lastChange > 0 && delay >= 1400 && delay < 2500,
                 qPrintable(QString::number(delay)));
        QVERIFY(
            bench.rootLists.at(before).roots.contains(QStringLiteral("Mountpoint /data/three")));
        // Folder two was started and stopped within the same delay, so the list shows only the
        // final state.
        QVERIFY(!bench.rootLists.at(before).roots.contains(QStringLiteral("Mountpoint /data/two")));
        // Nothing follows on its own: the timer stopped with the push.
        QTest::qWait(2000);
        QCOMPARE(bench.rootLists.size(), before + 1);

        // A new sync root goes out at once.
        const qint64 asked = bench.clock.elapsed();
        bench.manager.set_sync_mountpoint(QStringLiteral("/data/anna/Elsewhere"));
        QTRY_VERIFY_WITH_TIMEOUT(bench.rootLists.size() > before + 1, 5000);
        // The limit of 1000 ms is below the 1500 ms delay, so a push that went through the timer
        // would fail here.
        QVERIFY(bench.rootLists.last().at - asked < 1000);
        QVERIFY(bench.rootLists.last().roots.contains(QStringLiteral("Sync /data/anna/Elsewhere")));
        // The old sync root is an exclusion again.
        QVERIFY(bench.rootLists.last().roots.contains(QStringLiteral("Excluded ") + S));
    }

    void queries_data()
    {
        QTest::addColumn<bool>("sync");
        QTest::addColumn<QString>("syncRoot");
        QTest::addColumn<QString>("path");
        // The path state of the answer as a number: 1 is the sync engine's Updated, 2 Working, 3
        // an excluded path and 4 the scanner's Error.
        QTest::addColumn<int>("state");
        QTest::addColumn<QStringList>("published");
        QTest::addColumn<QString>("logLine");
        QTest::addColumn<bool>("byDeadline");

        // Decomposed letters and blanks: answers carry the bytes as asked.
        const QString name = QStringLiteral("cafe\u0301 \u00fc.txt");
        QTest::newRow("sync, no sync root")
            << true << QString() << S + "/" + name << 2 << QStringList() << QString() << false;
        QTest::newRow("sync, answered by the sync engine")
            << true << S << S + "/" + name << 1 << QStringList() << QString() << false;
        // E also lies in the backup folder B, so this row shows that the exclusion is decided
        // first, without asking the scanner.
        QTest::newRow("backup, excluded")
            << false << QString() << E << 3 << QStringList() << QString() << false;
        QTest::newRow("backup, in a backup folder")
            << false << QString() << B + "/sub/" + name << 4
            << QStringList({"0 0 " + B + "/sub/" + name}) << QString() << false;
        // "/data/anna/Backup2/" begins with the text of B but is not below it, so the match must
        // respect whole path levels. Nobody answers, and the deadline has to.
        QTest::newRow("backup, outside every folder")
            << false << S << QStringLiteral("/data/anna/Backup2/") + name << 2 << QStringList()
            << QStringLiteral("pathRequest for unmatched path /data/anna/Backup2/") + name << true;
    }

    void queries()
    {
        QFETCH(bool, sync);
        QFETCH(QString, syncRoot);
        QFETCH(QString, path);
        QFETCH(int, state);
        QFETCH(QStringList, published);
        QFETCH(QString, logLine);
        QFETCH(bool, byDeadline);

        Bench bench;
        QVERIFY(bench.fake->waitForClient());
        bench.publishFolders({folder(1, QStringLiteral("Backup"), B)});
        bench.publishExcludes(MountpointMessage::AddExcludes, {E});
        if (!syncRoot.isEmpty())
            bench.manager.set_sync_mountpoint(syncRoot);
        // The sync engine knows the file as synced; the scanner as failed.
        QStringList syncAsked;
        // Stands in for the sync engine and answers from inside the signal, so path_queried() is
        // entered while the manager is still emitting path_query.
        connect(&bench.manager, &ShellManager::path_query, &bench.manager, [&](QString p) {
            syncAsked << p;
            bench.manager.path_queried(p, net::Updated);
        });
        // Stands in for the scanner. Its Error differs from the sync engine's Updated, so the
        // state in the answer tells which side was asked.
        bench.scanner.reply = [&bench](const ShellmanagerMessage &m) {
            auto answer = std::make_unique<ScanManagerMessage>(-1, ScanManagerMessage::PathQueried);
            answer->setPathState(m.path, net::PathState::Error);
            bench.scanner.send(Message::ScanManager, std::move(answer));
        };

        // Read before the query is sent, so the measured time includes the way to the manager and
        // cannot fall short of the full 200 ms deadline.
        const qint64 asked = bench.clock.elapsed();
        bench.fake->query(path, sync ? semessage::PathQuery::Sync : semessage::PathQuery::Backup);
        QTRY_COMPARE_WITH_TIMEOUT(bench.answers.size(), 1, 5000);
        const Answer &answer = bench.answers.first();
        // Compares UTF-8 bytes. An answer with the single letter U+00E9 in place of "e" and U+0301
        // would look the same but fail.
        QVERIFY(answer.path == path.toStdString());
        QCOMPARE(answer.state, state);
        QCOMPARE(bench.scanner.taken, published);
        QCOMPARE(syncAsked, sync && !syncRoot.isEmpty() ? QStringList({path}) : QStringList());
        if (!logLine.isEmpty())
            QCOMPARE(bench.log.count(logLine), 1);
        // Working from the connection's 200 ms deadline, or from the manager
        // before it.
        const int deadlines = bench.log.count(QStringLiteral("GOT [TO/Working]"));
        if (byDeadline) {
            const qint64 after = answer.at - asked;
            QCOMPARE(deadlines, 1);
            QVERIFY2(after >= 200 && after <= 300, qPrintable(QString::number(after)));
        } else {
            QCOMPARE(deadlines, 0);
        }
    }

    // In the published column the second number goes with the command: 8 for both exclude forms, 9
    // for both unexclude forms. A row with neither messages nor signals expects a refusal.
    void commands_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("published");
        QTest::addColumn<QStringList>("signalsSeen");

        const QString unable = QStringLiteral("Unable to process shell command");
        const QStringList none;
        QTest::newRow("exclude") << "exclude" << E << QStringList({"2 8 " + E}) << none;
        QTest::newRow("excludefile")
            << "excludefile" << B + "/f.txt" << QStringList({"2 8 " + B + "/f.txt"}) << none;
        // A backslash is a byte of a name here, not a separator: the file the
        // user picked, never its neighbour one folder down.
        QTest::newRow("excludefile, a backslash in the name")
            << "excludefile" << B + QStringLiteral("/a\\b.txt")
            << QStringList({"2 8 " + B + QStringLiteral("/a\\b.txt")}) << none;
        // A path with a dot level resolves elsewhere than it reads: refused,
        // as a relative one is.
        QTest::newRow("excludefile, a parent level")
            << "excludefile" << B + QStringLiteral("/../outside") << none << none;
        QTest::newRow("exclude, a dot level")
            << "exclude" << B + QStringLiteral("/./f.txt") << none << none;
        QTest::newRow("exclude, an empty level")
            << "exclude" << B + QStringLiteral("//f.txt") << none << none;
        QTest::newRow("exclude, relative")
            << "exclude" << QStringLiteral("Backup/f.txt") << none << none;
        QTest::newRow("unexclude") << "unexclude" << E << QStringList({"2 9 " + E}) << none;
        QTest::newRow("unexcludefile")
            << "unexcludefile" << B + "/f.txt" << QStringList({"2 9 " + B + "/f.txt"}) << none;
        // The path is in no known folder and is still accepted, unlike "view", which needs a
        // folder to build the service path from.
        QTest::newRow("addtobackup") << "addtobackup" << QStringLiteral("/data/anna/New")
                                     << QStringList({"2 6 /data/anna/New"}) << none;
        QTest::newRow("delete") << "delete" << B << QStringList({"2 5 " + B}) << none;
        // One message gives both results: the recorder notes it, and the proxy, on the same bus,
        // turns it into the signal.
        QTest::newRow("share") << "share" << B << QStringList({"2 2 " + B})
                               << QStringList({"RequestShareFolder " + B});
        // The local root B is replaced by user, device and folder name and the rest is kept:
        // /data/anna/Backup/sub/f.txt becomes /anna/Laptop/Backup/sub/f.txt.
        QTest::newRow("view") << "view" << B + "/sub/f.txt"
                              << QStringList({"2 1 /anna/Laptop/Backup/sub/f.txt"})
                              << QStringList(
                                     {"RequestOpenViewOnline /anna/Laptop/Backup/sub/f.txt"});
        QTest::newRow("view, the folder itself")
            << "view" << B << QStringList({"2 1 /anna/Laptop/Backup"})
            << QStringList({"RequestOpenViewOnline /anna/Laptop/Backup"});
        // Sync paths take "Mivra" where backup paths have the device name, and the manager signals
        // directly without a bus message.
        QTest::newRow("sharefile, in the sync folder")
            << "sharefile" << S + "/x" << none
            << QStringList({"share_file_path /anna/Mivra/Sync/x"});
        // "/data/anna/Sync2/x" starts with the text of S but lies beside it, so a plain prefix
        // comparison would wrongly share it.
        QTest::newRow("sharefile, beside the sync folder")
            << "sharefile" << S + "2/x" << none << none;
        QTest::newRow("view, beside the sync folder") << "view" << S + "2/x" << none << none;
        QTest::newRow("view, beside the backup folder") << "view" << B + "2/x" << none << none;
        QTest::newRow("sharefile, outside every folder") << "sharefile"
                                                         << "/elsewhere/x" << none << none;
        QTest::newRow("view, outside every folder") << "view"
                                                    << "/elsewhere/x" << none << none;
        // Command names are case-sensitive; the path is a valid one in B, so only the name can
        // cause the refusal.
        QTest::newRow("VIEW") << "VIEW" << B + "/x" << none << none;
        QTest::newRow("bogus") << "bogus" << B + "/x" << none << none;
        QTest::newRow("empty path") << "delete" << QString() << none << none;
        // The one command here that is accepted with an empty path; "delete" with an empty path is
        // refused in the row above.
        QTest::newRow("openapp") << "openapp" << QString() << none
                                 << QStringList({"openAppRequested"});
        QTest::newRow("copytosync")
            << "copytosync" << S + "/x" << QStringList({"2 7 " + S + "/x"}) << none;
        QTest::newRow("sharedfolderoptions")
            << "sharedfolderoptions" << B << QStringList({"2 4 " + B}) << none;
    }

    void commands()
    {
        QFETCH(QString, command);
        QFETCH(QString, path);
        QFETCH(QStringList, published);
        QFETCH(QStringList, signalsSeen);

        Bench bench;
        QVERIFY(bench.fake->waitForClient());
        bench.publishFolders({folder(1, QStringLiteral("Backup"), B)});
        bench.manager.set_sync_mountpoint(S);
        bench.fake->command(path, command);
        // Done when the manager logged the command, or when it signalled.
        const QString done = QStringLiteral("[%1] '").arg(command);
        // Waits for just the start of the text, such as "[delete] '", which a refusal line also
        // contains, so refused commands end the wait too.
        QTRY_VERIFY_WITH_TIMEOUT(bench.log.count(done) > 0 || !bench.signalsSeen.isEmpty(), 5000);
        // Compares the whole list, so an additional message fails the row as much as a missing
        // one.
        QCOMPARE(bench.mountpoints.taken, published);
        QCOMPARE(bench.signalsSeen, signalsSeen);
        const int unprocessable =
            bench.log.count(QStringLiteral("Unable to process shell command"));
        // A refusal must be logged exactly once and name both command and path, for example
        // "[delete] '' [" for the empty path.
        if (published.isEmpty() && signalsSeen.isEmpty()) {
            QCOMPARE(unprocessable, 1);
            QCOMPARE(bench.log.count(QStringLiteral("Unable to process shell command [%1] '%2' [")
                                         .arg(command, path)),
                     1);
        } else {
            QCOMPARE(unprocessable, 0);
        }
    }

    void theLinkComesBack()
    {
        Bench bench;
        QVERIFY(bench.fake->waitForClient());
        bench.publishFolders({folder(1, QStringLiteral("Backup"), B)});
        // Lets the first push happen before the link is cut, so the list seen after the reconnect
        // cannot be that one arriving late.
        QTRY_VERIFY_WITH_TIMEOUT(!bench.rootLists.isEmpty(), 7000);

        // The extension goes away; an answer comes while the link is down.
        bench.fake.reset();
        // The manager must have noticed the loss before the answer is handed in; otherwise it
        // could still treat the old link as up.
        QTRY_COMPARE_WITH_TIMEOUT(bench.log.count(QStringLiteral("shell disconnected")), 1, 5000);
        const QString late = S + QStringLiteral("/late.txt");
        bench.manager.path_queried(late, net::Updated);
        // The extension is back 12 s later: attempts every 5 s fail meanwhile.
        QTest::qWait(12000);
        bench.rootLists.clear();
        bench.startFake();
        const qint64 restarted = bench.clock.elapsed();
        QVERIFY(bench.fake->waitForClient(7000));
        const qint64 connected = bench.clock.elapsed();
        QVERIFY(connected - restarted < 7000);
        // Attempts 5 s apart over 12 s fail more than once, yet the failure is logged a single
        // time for the whole outage.
        QCOMPARE(bench.log.count(QStringLiteral("Unable to connect to shell")), 1);

        // The roots again, 1500 ms after the connect.
        QTRY_VERIFY_WITH_TIMEOUT(!bench.rootLists.isEmpty(), 7000);
        const qint64 delay = bench.rootLists.first().at - connected;
        // The lower bound is under 1500 because "connected" is read only after waitForClient()
        // returns, slightly later than the connect that starts the delay.
        QVERIFY2(delay >= 1300 && delay < 3000, qPrintable(QString::number(delay)));
        QCOMPARE(bench.rootLists.first().roots, QStringList({QStringLiteral("Mountpoint ") + B}));
        // The late answer's query died with the old link: the file manager is
        // asked to look again, and the new link gets no answer it did not ask for.
        QVERIFY(shell_notified_paths().contains(late));
        QVERIFY(bench.answers.isEmpty());

        // A graceful stop closes the link.
        QSignalSpy closed(bench.fake.get(), &FakeShellExtension::clientDisconnected);
        bench.manager.stop(false);
        // The signal may already have come during stop(), and wait() sees only later ones, so the
        // count is checked first.
        QVERIFY(closed.count() > 0 || closed.wait(5000));
        QCOMPARE(bench.log.count(QStringLiteral("dc when not c")), 0);
    }
};

// Creates a QCoreApplication, which gives the timers and the link an event loop without needing a
// display.
QTEST_GUILESS_MAIN(TestShellManager)
#include "tst_manager.moc"
