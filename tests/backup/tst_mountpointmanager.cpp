/*
 * Drives the mountpoint manager against a real database and real folders in a temporary directory,
 * with fake publishers standing in for the scanner and the network manager. A test seeds the
 * database, builds and starts the manager, then plays back the reports those two would send and
 * checks the published messages, the signals, the log and the tracker state. The recorder turns
 * the manager's messages into short texts, so an expected sequence can be written as a string
 * list. Seeding has to come before the manager is built and started, and a start or stop counts as
 * complete when both publishers have reported it.
 */
#include "backup/folderfixture.h"
#include "backup/mountpoint/mountpointdatabase.h"
#include "backup/mountpoint/mountpointmanager.h"
#include "backup/mountpoint/mountpointworker.h"
#include "backup/periodaround.h"
#include "managers/busfixture.h"
#include "managers/messages/mountpointmessage.h"
#include "managers/messages/networkmanagermessage.h"
#include "managers/messages/scanmanagermessage.h"
#include "support/logcapture.h"
#include "upload/uploaddata.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <functional>

namespace {

// Records the backup-folder manager's messages as short texts: the action,
// then the folder names of a start list or the folder id ("5 A,B", "4 B
// shutdown", "15 -1").
class MessageRecorder : public PublishSubscribe
{
public:
    // Texts in order of arrival. Tests clear it or take a copy to tell later messages from those
    // of the start.
    QStringList seen;
    // The default does nothing rather than being empty, because calling an empty std::function
    // throws and processInbox calls this without a test.
    std::function<void(int)> onAction = [](int) {
    };

protected:
    void processInbox() override
    {
        // Drains the inbox until take returns null, so several queued messages are handled in one
        // call. Messages with other content are skipped and leave no text.
        while (const Message *message = take()) {
            const auto *content = message->contentAs<MountpointMessage>();
            if (!content)
                continue;
            QString text = QString::number(content->action);
            if (content->action == MountpointMessage::StartMountpoints) {
                QStringList names;
                // An empty start list still yields the action and a trailing space: action 5
                // without folders becomes "5 ", which the row with every folder suspended expects.
                for (const Mountpoint &folder : content->mountpoints)
                    names << folder.name;
                text += ' ' + names.join(',');
            } else if (content->action == MountpointMessage::StartMountpoint
                       || content->action == MountpointMessage::StopMountpoint) {
                text += ' ' + content->mountpoint.name;
                if (content->shutdown)
                    text += QStringLiteral(" shutdown");
            } else {
                text += ' ' + QString::number(content->mountpointId);
            }
            seen << text;
            // Runs after the text is stored, so a callback already finds the current message as
            // the last entry of seen.
            onAction(content->action);
        }
    }
};

using FolderFixture::Seed;

} // namespace

// Lets addColumn and QFETCH carry seed lists through QVariant. The macro specializes a template
// and therefore has to stand outside the anonymous namespace.
Q_DECLARE_METATYPE(QList<Seed>)

class TestMountpointManager : public QObject
{
    Q_OBJECT

private:
    // Holds the database and the folder roots. Resetting it deletes the directory, so it is
    // released last in cleanup.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_dbPath;
    // Filled by seed. An unknown name gives 0 through value(), so a misspelt folder name in a test
    // does not fail at the lookup.
    QHash<QString, int> m_ids; // folder name -> id
    std::unique_ptr<MountpointManager> m_manager;
    std::unique_ptr<FakePublisher> m_scanner;
    std::unique_ptr<FakePublisher> m_network;
    std::unique_ptr<MessageRecorder> m_recorder;

    QString root(const QString &name) const { return m_dir->path() + "/roots/" + name; }

    // Stores the folders (and the schedule and exclude patterns) in "mm.db".
    void seed(const QList<Seed> &folders,
              const QList<MScheduler::MSchedulerPeriod> &periods = {},
              const QStringList &patterns = {})
    {
        // A connection of its own, closed again at the end, so that the stored rows are in place
        // before the manager opens the same file.
        MountpointDatabase db(m_dbPath, QStringLiteral("seed"));
        // A failing QCOMPARE returns from this helper alone; the calling test is marked as failed
        // but runs on.
        QCOMPARE(db.open().type(), int(Error::NoError));
        FolderFixture::seedFolders(db, m_dir->path() + "/roots", "PC", folders, &m_ids);
        if (!periods.isEmpty()) {
            MScheduler::MSchedulerPeriods stored;
            for (const auto &period : periods)
                stored.insert(-1, period);
            QCOMPARE(db.saveSchedules(stored).type(), int(Error::NoError));
        }
        FolderFixture::seedExcludes(db, patterns);
        db.close();
    }

    // Builds the manager and wires it up without starting it, so a test can still attach spies and
    // callbacks. The recorder is subscribed here because start publishes messages before it
    // returns, and these would otherwise be missed.
    void makeManager()
    {
        // Handed to the manager as a raw pointer; the fixture keeps no copy and does not delete
        // it.
        auto *worker = new MountpointWorker();
        m_manager = std::make_unique<MountpointManager>(m_dbPath,
                                                        QStringLiteral("PC"),
                                                        QStringLiteral("user"),
                                                        worker);
        m_scanner = std::make_unique<FakePublisher>(Message::ScanManager);
        m_network = std::make_unique<FakePublisher>(Message::NetworkManager);
        m_recorder = std::make_unique<MessageRecorder>();
        m_scanner->addSubscriber(m_manager.get());
        m_network->addSubscriber(m_manager.get());
        m_manager->addSubscriber(m_recorder.get());
    }

    // The scanner's and the network manager's reports of a start or stop.
    void scannerReports(const QString &name, bool started)
    {
        // The scanner's message identifies the folder by id alone, while the network manager's
        // message below also carries the path and an error.
        m_scanner->send(
            std::make_unique<ScanManagerMessage>(m_ids.value(name),
                                                 started ? ScanManagerMessage::Available
                                                         : ScanManagerMessage::Unavailable));
    }
    void networkReports(const QString &name, bool started)
    {
        auto content =
            std::make_unique<NetworkManagerMessage>(started ? NetworkManagerMessage::Available
                                                            : NetworkManagerMessage::Unavailable,
                                                    Error());
        content->mountpointId = m_ids.value(name);
        content->path = root(name);
        m_network->send(std::move(content));
    }
    // Per folder the network report goes first and the scanner report second, so a pending start
    // or stop completes inside the scanner's send. An empty list sends nothing, which lets the
    // shutdown rows pass empty columns.
    void bothReport(const QStringList &names, bool started)
    {
        for (const QString &name : names) {
            networkReports(name, started);
            scannerReports(name, started);
        }
    }
    // Builds a fresh record from name, root and id instead of asking the manager, so status and
    // flags are the defaults unless the test sets them.
    Mountpoint record(const QString &name) const
    {
        Mountpoint mp(name, root(name), Mountpoint::Ordinary);
        mp.id = m_ids.value(name);
        return mp;
    }
    // The folders as the last updated or list signal showed them.
    static QHash<QString, Mountpoint> byName(const QList<Mountpoint> &folders)
    {
        QHash<QString, Mountpoint> out;
        for (const Mountpoint &folder : folders)
            out.insert(folder.name, folder);
        return out;
    }

private slots:
    // QtTest runs this before each test function and each data row, so the rows share neither
    // database nor roots.
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        m_dbPath = m_dir->path() + "/org/mivra/db/mm.db";
        // Makes the parent folder and not the database itself: seed creates the file, and
        // databaseThatWillNotOpen puts a folder in its place.
        QVERIFY(QDir().mkpath(m_dir->path() + "/org/mivra/db"));
        m_ids.clear();
    }
    // Runs after a failed test as well. The null check covers tests that built no manager and
    // onABackupThread, which destroys its manager on the other thread.
    void cleanup()
    {
        if (m_manager)
            m_manager->stop(true);
        m_recorder.reset();
        m_scanner.reset();
        m_network.reset();
        m_manager.reset();
        m_dir.reset();
    }

    // The messages column holds what start publishes before it returns, listed the names in the
    // list signal, and statuses pairs such as "A QueuedForScan". Log lines are matched as parts of
    // a line, with %1 standing for the temporary directory.
    void start_data()
    {
        QTest::addColumn<QList<Seed>>("folders");
        QTest::addColumn<bool>("scheduled");
        QTest::addColumn<QStringList>("excluded");
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<QStringList>("statuses");
        QTest::addColumn<QStringList>("logLines");
        // Every start sends the exclude patterns first: at least the
        // application's own folders ("9 -1").

        const Seed suspended{"D", Mountpoint::AllGood, true};
        // A suspended folder is still listed and counted, hence [4] in the log line, but it is
        // missing from the start message and gets no changed status.
        QTest::newRow("three present, one suspended")
            << QList<Seed>{{"A"}, {"B"}, {"C"}, suspended} << false << QStringList()
            << QStringList{"9 -1", "5 A,B,C"} << QStringList{"A", "B", "C", "D"}
            << QStringList{"A QueuedForScan", "B QueuedForScan", "C QueuedForScan"}
            << QStringList{"INFO MPM - Loaded [4][Suspended]"};
        // With nothing to wait for, the message that all are started (15) follows the empty start
        // list at once, without any report.
        QTest::newRow("every folder suspended")
            << QList<Seed>{suspended} << false << QStringList()
            << QStringList{"9 -1", "5 ", "15 -1"} << QStringList{"D"} << QStringList()
            << QStringList();
        // The leading minus is a mark for the seeding, not part of the name: the folder is stored
        // and listed as A, but its root is absent.
        QTest::newRow("missing root")
            << QList<Seed>{{"-A"}, {"B"}} << false << QStringList() << QStringList{"9 -1", "5 B"}
            << QStringList{"A", "B"} << QStringList{"B QueuedForScan"}
            << QStringList{"[Not Present]"};
        // With a stored schedule the start sends no start list, not even an empty one; the folders
        // wait for their period.
        QTest::newRow("with schedules none started")
            << QList<Seed>{{"A"}, {"B"}} << true << QStringList() << QStringList{"9 -1"}
            << QStringList{"A", "B"} << QStringList{"A ScheduleWaiting", "B ScheduleWaiting"}
            << QStringList{"TRACE MPM - Starting " + QStringLiteral("%1/roots/A as scheduled")};
        // A folder stored in the delete queue is not offered to the user interface again, so the
        // list shows B alone.
        QTest::newRow("started as deleted")
            << QList<Seed>{{"A", Mountpoint::DeleteQueue}, {"B"}} << false << QStringList()
            << QStringList{"9 -1", "5 B"} << QStringList{"B"} << QStringList{"B QueuedForScan"}
            << QStringList{"WARN MPM - Started as deleted", "[Deleting]"};
        QTest::newRow("excluded root")
            << QList<Seed>{{"A"}, {"B"}} << false << QStringList{"B"} << QStringList{"9 -1", "5 A"}
            << QStringList{"A", "B"} << QStringList{"A QueuedForScan", "B ExcludedAboveRoot"}
            << QStringList();
        // No pattern is seeded here: the manager itself adds the sync folder's root to the
        // excludes, which then keeps S from starting.
        QTest::newRow("sync folder is excluded")
            << QList<Seed>{{"S", Mountpoint::AllGood, false, Mountpoint::SyncFolder}, {"A"}}
            << false << QStringList() << QStringList{"9 -1", "5 A"} << QStringList{"S", "A"}
            << QStringList{"S ExcludedAboveRoot", "A QueuedForScan"}
            << QStringList{"Added sync folder to exclude list : Y - "};
    }

    void start()
    {
        QFETCH(QList<Seed>, folders);
        QFETCH(bool, scheduled);
        QFETCH(QStringList, excluded);
        QFETCH(QStringList, messages);
        QFETCH(QStringList, listed);
        QFETCH(QStringList, statuses);
        QFETCH(QStringList, logLines);

        QList<MScheduler::MSchedulerPeriod> periods;
        if (scheduled) {
            // A period that is not running now: a day from now, one minute long.
            const QDateTime from = QDateTime::currentDateTime().addDays(1);
            // dayOfWeek runs from 1 for Monday to 7 for Sunday, so a run on a Sunday stores day 1.
            MScheduler::MSchedulerPeriod p;
            p.startDay = p.endDay = from.date().dayOfWeek();
            p.startHour = p.endHour = 3;
            p.endMinute = 1;
            // Keeps the period's hour apart from the present one. A run on Monday at 03:20 would
            // give Tuesday in hour 3; it is moved to hour 4.
            if (from.date() == QDate::currentDate().addDays(1) && QTime::currentTime().hour() == 3)
                p.startHour = p.endHour = 4;
            periods << p;
        }
        QStringList patterns;
        // The data rows can hold names only, since the temporary directory does not exist until
        // init has run for the row.
        for (const QString &name : excluded)
            patterns << root(name);
        seed(folders, periods, patterns);
        makeManager();
        TestSupport::LogCapture log;
        // The spies must exist before start, which emits inited and list directly and not through
        // the event loop.
        QSignalSpy inited(m_manager.get(), &MountpointManager::inited);
        QSignalSpy list(m_manager.get(), &MountpointManager::list);
        // The start's own manager tick may flush the changes already.
        QSignalSpy updated(m_manager.get(), &MountpointManager::updated);
        m_manager->start();

        // What the start itself published, before any event ran.
        QCOMPARE(m_recorder->seen.join(" | "), messages.join(" | "));
        QCOMPARE(inited.count(), 1);
        QCOMPARE(inited.at(0).at(0).value<Error>().type(), int(Error::NoError));
        QCOMPARE(list.count(), 1);
        QStringList names;
        for (const Mountpoint &folder : list.at(0).at(0).value<QList<Mountpoint>>())
            names << folder.name;
        QCOMPARE(names, listed);
        // Changed statuses reach the user interface with the first flush.
        QHash<QString, Mountpoint> shown;
        // Moves the collected signals into shown, where the latest record of a folder wins, and
        // tells whether each expected folder has appeared. It does not look at the status itself;
        // that is compared afterwards, which gives a readable failure.
        const auto showsAll = [&] {
            for (const QList<QVariant> &args : updated) {
                const Mountpoint folder = args.at(0).value<Mountpoint>();
                shown.insert(folder.name, folder);
            }
            // Clearing is possible because shown lives outside the lambda: QTRY_VERIFY calls it
            // repeatedly, and folders seen in an earlier round must still count.
            updated.clear();
            for (const QString &expected : statuses) {
                if (!shown.contains(expected.section(' ', 0, 0)))
                    return false;
            }
            return true;
        };
        QTRY_VERIFY(showsAll());
        // The text is split at its first space: "B ExcludedAboveRoot" gives the folder B and the
        // status name ExcludedAboveRoot.
        for (const QString &expected : statuses) {
            const Mountpoint folder = shown.value(expected.section(' ', 0, 0));
            QCOMPARE(Mountpoint::statusName(folder.status), expected.section(' ', 1));
        }
        // Only lines with a placeholder go through arg, because QString::arg prints a warning of
        // its own when there is nothing to replace.
        for (const QString &line : logLines)
            QVERIFY2(log.count(line.contains("%1") ? line.arg(m_dir->path()) : line) > 0,
                     qPrintable(line));
    }

    // Each start is complete after both reports; AllStarted once all are.
    void startsCompleteAfterBothReports()
    {
        seed({{"A"}, {"B"}, {"C"}});
        makeManager();
        QSignalSpy startedManagers(m_manager.get(), &MountpointManager::startedManagers);
        // Collects events from three sources, a signal, the idle callback and a message, so that
        // their relative order can be compared at the end.
        QStringList order;
        connect(m_manager.get(), &MountpointManager::startedManagers, this, [&] {
            order << "startedManagers";
        });
        m_recorder->onAction = [&](int action) {
            if (action == MountpointMessage::AllStarted)
                order << "AllStarted";
        };
        m_manager->start();
        // A second start while running changes nothing.
        const QStringList afterStart = m_recorder->seen;
        // Created after the first start, so the count of 0 below speaks for the second start
        // alone.
        QSignalSpy list(m_manager.get(), &MountpointManager::list);
        // Has to be set before the call. It also acts as a check: QtTest fails the test when the
        // announced message does not appear.
        QTest::ignoreMessage(QtDebugMsg, "MountpointManager::start Already started");
        m_manager->start();
        QCOMPARE(m_recorder->seen, afterStart);
        QCOMPARE(list.count(), 0);

        m_manager->tracker().setIdleCallback([&] { order << "idle"; });
        // A and B are complete while C lacks the scanner's report, so two of three finished
        // folders must not yet raise the signal.
        bothReport({"A", "B"}, true);
        networkReports("C", true);
        QCOMPARE(startedManagers.count(), 0);
        QVERIFY(!m_recorder->seen.contains("15 -1"));
        QVERIFY(m_manager->tracker().isStarting(m_ids.value("C")));
        // Another manager's report completes nothing.
        networkReports("C", true);
        QCOMPARE(startedManagers.count(), 0);
        // The missing half for C. Within this one send the signal is emitted, the tracker turns
        // idle and the message goes out, in that order.
        scannerReports("C", true);
        QCOMPARE(order, (QStringList{"startedManagers", "idle", "AllStarted"}));
        for (const char *name : {"A", "B", "C"})
            QVERIFY(m_manager->tracker().isActive(m_ids.value(name)));
    }

    void databaseThatWillNotOpen()
    {
        // A folder where the file should be.
        QVERIFY(QDir().mkpath(m_dbPath));
        makeManager();
        TestSupport::LogCapture log;
        QSignalSpy inited(m_manager.get(), &MountpointManager::inited);
        QSignalSpy list(m_manager.get(), &MountpointManager::list);
        QSignalSpy excludes(m_manager.get(), &MountpointManager::excludes);
        m_manager->start();
        QCOMPARE(inited.count(), 1);
        // The failure is reported through the same signal as a success, so whoever waits for
        // inited gets an answer either way; the folder list, the excludes and the messages stay
        // out.
        QVERIFY(inited.at(0).at(0).value<Error>().type() != Error::NoError);
        QCOMPARE(list.count(), 0);
        QCOMPARE(excludes.count(), 0);
        QCOMPARE(m_recorder->seen, QStringList());
        QCOMPARE(log.count("WARN MPM - Database did not properly open : "), 1);

        // Started once is enough: a second start changes nothing.
        QTest::ignoreMessage(QtDebugMsg, "MountpointManager::start Already started");
        m_manager->start();
        QCOMPARE(inited.count(), 1);
    }

    void syncFolderIsExcludedOnce()
    {
        seed({{"S", Mountpoint::AllGood, false, Mountpoint::SyncFolder}});
        makeManager();
        QSignalSpy excludes(m_manager.get(), &MountpointManager::excludes);
        m_manager->start();
        // Without this stop the second start would be ignored as already started, and the stored
        // exclude would not be met again on loading.
        m_manager->stop(true);
        m_manager->start();
        QCOMPARE(excludes.count(), 2);
        // Both starts have to show the root exactly once: the first adds it, the second finds it
        // already stored and must not add another.
        for (const QList<QVariant> &args : excludes) {
            const auto patterns = args.at(0).value<MExcluder::MExcludes>();
            QCOMPARE(patterns.values().count(root("S")), 1);
        }
        // Reads the table through a separate connection, to prove that the stored patterns hold no
        // duplicate and not just the emitted ones.
        MountpointDatabase db(m_dbPath, QStringLiteral("check"));
        QCOMPARE(db.open().type(), int(Error::NoError));
        QCOMPARE(db.loadExcludes().values().count(root("S")), 1);
        db.close();
    }

    void refusals_data()
    {
        // The rows rely on the states set up in refusals: A is active, B is still starting and C
        // has no root. In the warning %1 becomes the folder's id and %2 its path.
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("warning");
        QTest::newRow("start of a starting folder")
            << "start"
            << "B"
            << "cannot send start for already starting mp: [%1]B";
        QTest::newRow("start of a missing root")
            << "start"
            << "C"
            << "Unable to start when root is unavailiable [%1]C";
        QTest::newRow("start of an active folder") << "start"
                                                   << "A"
                                                   << "cannot send start for active mp: [%1]A";
        QTest::newRow("bulk start of a starting folder")
            << "startMany"
            << "B"
            << "Unable to start. already starting [%1] %2";
        QTest::newRow("stop of an inactive folder") << "stop"
                                                    << "B"
                                                    << "cannot send stop for non-active mp: [%1]B";
        QTest::newRow("stop of a stopping folder")
            << "stopTwice"
            << "A"
            << "cannot send stop for already stopping mp: [%1]A";
        QTest::newRow("stop with a function of an inactive folder")
            << "stopThen"
            << "C"
            << "cannot send stopfn for non-active mp: [%1]C";
    }

    void refusals()
    {
        QFETCH(QString, operation);
        QFETCH(QString, folder);
        QFETCH(QString, warning);
        seed({{"A"}, {"B"}, {"-C"}});
        makeManager();
        m_manager->start();
        // Reporting A alone is what leaves B in the starting state.
        bothReport({"A"}, true);
        MountpointStartStopTracker &tracker = m_manager->tracker();
        Mountpoint mp = record(folder);
        // The first stop must succeed and happens before the log capture and the snapshot, so its
        // own message does not count as a result of the refused second one.
        if (operation == "stopTwice")
            QVERIFY(tracker.stopFolder(&mp));
        TestSupport::LogCapture log;
        const QStringList before = m_recorder->seen;
        // Starts as true, so the check for a refusal can pass only if the called operation really
        // returned false.
        bool done = true;
        // The function given to stopFolderThen fails the test when run: a refused stop must not
        // carry out what was to follow it.
        if (operation == "start")
            done = tracker.startFolder(&mp);
        else if (operation == "stop" || operation == "stopTwice")
            done = tracker.stopFolder(&mp);
        else if (operation == "stopThen")
            done = tracker.stopFolderThen(&mp, [] { QFAIL("ran"); });
        else
            tracker.startFolders({mp});
        // The bulk start returns no result to check here, so that row is judged by its warning
        // alone.
        if (operation != "startMany") {
            QVERIFY(!done);
            QCOMPARE(m_recorder->seen, before);
        }
        // Works on a copy because replace changes the string in place. With id 2 for B the stop
        // row gives "WARN MPM - cannot send stop for non-active mp: [2]B".
        const QString line =
            "WARN MPM - "
            + QString(warning).replace("%1", QString::number(mp.id)).replace("%2", mp.path);
        // Compares the whole list, so a second warning fails the test just as a missing one does.
        QCOMPARE(log.matching("WARN MPM"), QStringList{line});
    }

    // A resume or a delete right after a suspend waits for the suspend's stop
    // and is carried out as soon as it completes; a stop whose reports never
    // come is taken as done after the report limit.
    void suspendThenResumeOrDelete_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("sent"); // A's starts (3), stops (4), delete (2)
        QTest::addColumn<bool>("atOnce");      // sent by the last step itself
        QTest::addColumn<QString>("warning");  // the one WARN line, if any
        // With nothing in flight a resume is sent by the call itself, whereas a delete is taken up
        // by a later manager tick; hence the different third column in the next row.
        QTest::newRow("suspend then resume") << QStringList{"suspend", "stopped", "resume"}
                                             << QStringList{"4 A", "3 A"} << true << QString();
        QTest::newRow("suspend then delete") << QStringList{"suspend", "stopped", "delete"}
                                             << QStringList{"4 A", "2 %1"} << false << QString();
        QTest::newRow("resume while the stop is in flight")
            << QStringList{"suspend", "resume", "stopped"} << QStringList{"4 A", "3 A"} << true
            << QString();
        QTest::newRow("delete while the stop is in flight")
            << QStringList{"suspend", "delete", "stopped"} << QStringList{"4 A", "2 %1"} << true
            << QString();
        // The delete replaces the waiting resume: no "3 A" may appear between the stop and the
        // delete.
        QTest::newRow("resume and delete while the stop is in flight")
            << QStringList{"suspend", "resume", "delete", "stopped"} << QStringList{"4 A", "2 %1"}
            << true << QString();
        // The second suspend cannot stop a folder that is still starting. It waits, and the last
        // "4 A" goes out when the start has been reported.
        QTest::newRow("suspend while the resume's start is in flight")
            << QStringList{"suspend", "stopped", "resume", "suspend", "started", "stopped"}
            << QStringList{"4 A", "3 A", "4 A"} << true << QString();
        QTest::newRow("delete while the resume's start is in flight")
            << QStringList{"suspend", "stopped", "resume", "delete", "started", "stopped"}
            << QStringList{"4 A", "3 A", "4 A", "2 %1"} << true << QString();
        // Only the scanner reports the stop. After 300 ms the tracker stops waiting for the
        // network manager, logs the warning and lets the resume through, so the result has to be
        // awaited.
        QTest::newRow("stop never reported: the resume waits for the limit")
            << QStringList{"limit", "suspend", "resume", "scannerStopped"}
            << QStringList{"4 A", "3 A"} << false
            << "WARN MPM - Stop of mp [%1]A not reported by Message::NetworkManager within "
               "300 ms, taken as done";
    }

    void suspendThenResumeOrDelete()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, sent);
        QFETCH(bool, atOnce);
        QFETCH(QString, warning);
        seed({{"A"}});
        makeManager();
        m_manager->start();
        bothReport({"A"}, true);
        const QString id = QString::number(m_ids.value("A"));
        for (QString &text : sent)
            text = text.arg(id);
        // Leaves out the messages of the initial start, where A appears in the list form "5 A", so
        // the result holds just what the steps caused.
        const auto sentForA = [&] {
            QStringList out;
            for (const QString &text : qAsConst(m_recorder->seen)) {
                if (text == "3 A" || text == "4 A" || text == "2 " + id)
                    out << text;
            }
            return out;
        };
        TestSupport::LogCapture log;
        // The state the folder is in before the next step. The record passed to suspend carries
        // this present state, and the call switches it: false suspends, true resumes.
        bool suspended = false;
        for (const QString &step : steps) {
            if (step == "suspend" || step == "resume") {
                Mountpoint m = record("A");
                m.suspended = suspended;
                m_manager->suspend(m);
                suspended = !suspended;
            } else if (step == "delete") {
                m_manager->del(record("A"));
                // The manager tick that takes the delete up.
                QCoreApplication::processEvents();
            } else if (step == "stopped" || step == "started") {
                bothReport({"A"}, step == "started");
            } else if (step == "scannerStopped") {
                scannerReports("A", false);
            } else if (step == "limit") {
                m_manager->tracker().setReportLimit(300);
            }
        }
        // The direct comparison gives the event loop no chance to run, which proves that the last
        // step itself sent the message. The other rows wait for a tick or the limit.
        if (atOnce)
            QCOMPARE(sentForA(), sent);
        else
            QTRY_COMPARE(sentForA(), sent);
        const QStringList warnings = log.matching("WARN MPM");
        QCOMPARE(warnings, warning.isEmpty() ? QStringList() : QStringList{warning.arg(id)});
        // Holds for the resumed folder too: its stop is over, and a new start is under way.
        QVERIFY(!m_manager->tracker().isStopping(m_ids.value("A")));
        // A folder stopped for good (suspended or deleted) is active no more.
        if (sent.last() != "3 A")
            QVERIFY(m_manager->tracker().noneActive());
    }

    void shutdown_data()
    {
        // The active folders have both start reports; pendingStop was asked to stop and
        // pendingStart has not reported its start when the shutdown begins. The stops column lists
        // the folders that must get a stop marked as shutdown.
        QTest::addColumn<QStringList>("active");
        QTest::addColumn<QString>("pendingStop");
        QTest::addColumn<QString>("pendingStart");
        QTest::addColumn<QStringList>("stops");
        // No root exists: nothing is started.
        QTest::newRow("nothing active") << QStringList() << ""
                                        << "" << QStringList();
        // A is missing from the stops because its ordinary stop is already out; the shutdown waits
        // for that one and then stops B and C.
        QTest::newRow("one stop pending, two active without") << QStringList{"A", "B", "C"} << "A"
                                                              << "" << QStringList{"B", "C"};
        // C cannot be stopped while it is starting, so the shutdown waits for its start and then
        // stops all three.
        QTest::newRow("a start pending") << QStringList{"A", "B"} << ""
                                         << "C" << QStringList{"A", "B", "C"};
    }

    void shutdown()
    {
        QFETCH(QStringList, active);
        QFETCH(QString, pendingStop);
        QFETCH(QString, pendingStart);
        QFETCH(QStringList, stops);
        if (active.isEmpty())
            seed({{"-A"}, {"-B"}, {"-C"}});
        else
            seed({{"A"}, {"B"}, {"C"}});
        makeManager();
        m_manager->start();
        bothReport(active, true);
        // With an empty pendingStop this record has no usable name or id and stays unused.
        Mountpoint stopping = record(pendingStop);
        if (!pendingStop.isEmpty())
            QVERIFY(m_manager->tracker().stopFolder(&stopping));
        QSignalSpy stopped(m_manager.get(), &MountpointManager::stoppedManagers);
        // Drops the messages of the start and of the pending stop, so the first entry afterwards
        // comes from stopManagers.
        m_recorder->seen.clear();
        TestSupport::LogCapture log;
        m_manager->stopManagers(true);
        QCOMPARE(m_recorder->seen.value(0), QStringLiteral("14 0"));

        if (!pendingStop.isEmpty()) {
            QCOMPARE(log.count("deffering stop til 3 mps report status"), 1);
            // The signal must wait: the shutdown has been asked for, but a folder still owes its
            // reports.
            QCOMPARE(stopped.count(), 0);
            bothReport({pendingStop}, false);
        }
        if (!pendingStart.isEmpty()) {
            QCOMPARE(stopped.count(), 0);
            bothReport({pendingStart}, true);
        }
        QStringList sent;
        for (const QString &text : m_recorder->seen) {
            if (text.startsWith("4 "))
                sent << text;
        }
        QStringList expected;
        for (const QString &name : stops)
            expected << "4 " + name + " shutdown";
        // The order in which the folders are stopped is not part of the test. The expected names
        // are already in alphabetical order, so sorting one side is enough.
        std::sort(sent.begin(), sent.end());
        QCOMPARE(sent, expected);
        // With no active folder the three stops are refused, one log line per folder, and the
        // shutdown is complete before stopManagers returns.
        if (stops.isEmpty()) {
            QCOMPARE(log.count("TRACE MPM - Stopping now"), 1);
            QCOMPARE(log.count("cannot send stopfn for non-active mp"), 3);
            QCOMPARE(stopped.count(), 1);
        }
        // Completes the remaining stops. For the row without stops this sends nothing, and the
        // count must stay at the 1 reached before.
        bothReport(stops, false);
        QCOMPARE(stopped.count(), 1);
        QVERIFY(m_manager->hasStoppedFolders());
        QVERIFY(m_manager->tracker().noneActive());

        QTest::ignoreMessage(QtWarningMsg, "MountpointManager::stopManagers Already stopped");
        m_manager->stopManagers(true);
        QCOMPARE(stopped.count(), 1);
    }

    // The worker's presence test reaches the manager: a vanished root stops
    // its folder, and its return starts it again.
    void vanishedRootStopsAndReturnStarts()
    {
        seed({{"A"}, {"B"}});
        makeManager();
        m_manager->start();
        bothReport({"A", "B"}, true);
        QSignalSpy updated(m_manager.get(), &MountpointManager::updated);
        QVERIFY(QDir(root("A")).removeRecursively());
        // Needs the event loop, since the worker finds the missing root in a later presence test
        // and not during the removal.
        QTRY_VERIFY(m_recorder->seen.contains("4 A"));
        const auto presentShown = [&](bool present) {
            for (const QList<QVariant> &args : updated) {
                const Mountpoint folder = args.at(0).value<Mountpoint>();
                if (folder.name == "A" && folder.present == present)
                    return true;
            }
            return false;
        };
        QVERIFY(presentShown(false));
        // The stop message alone does not make A inactive; both reports have to come in first. The
        // later restart depends on this.
        bothReport({"A"}, false);
        QVERIFY(!m_manager->tracker().isActive(m_ids.value("A")));

        QVERIFY(QDir().mkpath(root("A")));
        QTRY_VERIFY(m_recorder->seen.contains("3 A"));
        QVERIFY(presentShown(true));
        QVERIFY(m_manager->tracker().isStarting(m_ids.value("A")));
        // B's root was there throughout, so the loss of A must not have touched it.
        QVERIFY(!m_recorder->seen.contains("4 B"));
    }

    // A stored period that runs now: the worker's first schedule step starts
    // every folder, once.
    void aRunningPeriodStartsTheFolders()
    {
        seed({{"A"}, {"B"}}, {periodAround(QDateTime::currentDateTime())});
        makeManager();
        m_manager->start();
        // Even with a period running, start itself sends just the excludes. The folders follow one
        // by one as "3 A" and "3 B", not as one list.
        QCOMPARE(m_recorder->seen, QStringList{"9 -1"});
        QTRY_VERIFY(m_recorder->seen.contains("3 A") && m_recorder->seen.contains("3 B"));
        bothReport({"A", "B"}, true);
        QCOMPARE(m_recorder->seen.count("3 A"), 1);
        QCOMPARE(m_recorder->seen.count("3 B"), 1);
        QVERIFY(m_manager->tracker().isActive(m_ids.value("A")));
    }

    // The manager on a backup thread of its own, as the program runs it, with
    // its worker on another: a root that vanishes stops its folder, and the
    // shutdown that waits for that stop stops the other folder too.
    void onABackupThread()
    {
        seed({{"A"}, {"B"}});
        QThread backup;
        backup.setObjectName("backup");
        backup.start();
        // Has no task but to live on the backup thread, so that functions invoked on it run there.
        QObject anchor;
        anchor.moveToThread(&backup);
        // Waits until the function has finished, so locals may be captured by reference. Calling
        // it from the backup thread itself would deadlock.
        const auto onBackup = [&](const std::function<void()> &fn) {
            QMetaObject::invokeMethod(&anchor, fn, Qt::BlockingQueuedConnection);
        };
        // The recorder is written on the backup thread, so its list is copied there instead of
        // being read from the test thread.
        const auto seen = [&] {
            QStringList copy;
            onBackup([&] { copy = m_recorder->seen; });
            return copy;
        };
        // Atomic because the signal handler counts on the backup thread while the test thread
        // reads.
        std::atomic<int> stoppedManagers{0};
        // Building the manager inside this call makes it belong to the backup thread, since a
        // QObject lives on the thread that creates it.
        onBackup([&] {
            makeManager();
            connect(m_manager.get(), &MountpointManager::stoppedManagers, m_manager.get(), [&] {
                ++stoppedManagers;
            });
            m_manager->start();
            bothReport({"A", "B"}, true);
        });
        QCOMPARE(seen().mid(1), (QStringList{"5 A,B", "15 -1"}));

        QVERIFY(QDir(root("A")).removeRecursively());
        QTRY_VERIFY(seen().contains("4 A"));
        // A's stop has gone out without a report, so the shutdown starts waiting and B must stay
        // untouched until the next step.
        onBackup([&] { m_manager->stopManagers(true); });
        QCOMPARE(stoppedManagers.load(), 0);
        onBackup([&] { bothReport({"A"}, false); });
        QVERIFY(seen().contains("4 B shutdown"));
        QCOMPARE(stoppedManagers.load(), 0);
        onBackup([&] { bothReport({"B"}, false); });
        QCOMPARE(stoppedManagers.load(), 1);

        // The objects are taken down on the thread they live on, while its event loop still runs.
        // The pointers are null afterwards, so cleanup finds just the directory left to remove.
        onBackup([&] {
            m_manager->stop(true);
            m_recorder.reset();
            m_scanner.reset();
            m_network.reset();
            m_manager.reset();
        });
        backup.quit();
        QVERIFY(backup.wait(5000));
    }

    // Many status changes reach the user interface once per folder and flush.
    void updatesAreCoalesced()
    {
        seed({{"A"}, {"B"}});
        makeManager();
        QSignalSpy updated(m_manager.get(), &MountpointManager::updated);
        m_manager->start();
        // Lets the first flush pass, one update per folder, so that the loop below starts from a
        // quiet state.
        QTRY_COMPARE(updated.count(), 2);
        updated.clear();
        // The loop never returns to the event loop, so no flush can come in between. Even steps go
        // to B and odd ones to A, and i % 4 switches the file count between 1 and 0, so successive
        // calls for one folder differ.
        for (int i = 0; i < 1000; ++i) {
            const QString name = i % 2 ? "A" : "B";
            m_manager->onUploadCounts(m_ids.value(name), Count(), Count(i % 4 < 2 ? 1 : 0, 10));
        }
        QTRY_COMPARE(updated.count(), 2);
        // Two updates with two different names prove one per folder; the count alone would also
        // accept two for the same folder.
        QSet<QString> names;
        for (const QList<QVariant> &args : updated)
            names << args.at(0).value<Mountpoint>().name;
        QCOMPARE(names, (QSet<QString>{"A", "B"}));
    }

    // A large file on its way: the bytes of its body count as uploaded, as
    // the upload footer counts them, so the folder's row moves with it; the
    // first report of a body (its checksum phase) does not count, and a file
    // stored counts once, also before its upload has ended.
    void largeFileCountsItsSentBytes()
    {
        seed({{"A"}, {"B"}});
        makeManager();
        QSignalSpy updated(m_manager.get(), &MountpointManager::updated);
        m_manager->start();
        QTRY_COMPARE(updated.count(), 2);
        // Searches from the newest update backwards. The result of -1 for both numbers means no
        // update for that folder and cannot be mistaken for a real count such as 0.
        const auto uploaded = [&](const QString &name) {
            for (int i = updated.count() - 1; i >= 0; --i) {
                const Mountpoint folder = updated.at(i).at(0).value<Mountpoint>();
                if (folder.name == name)
                    return folder.counts.count(MountpointCounts::Uploaded);
            }
            return Count(-1, -1);
        };
        const int a = m_ids.value("A");
        m_manager->onUploadCounts(a, Count(), Count(1, 6000000));
        m_manager->onUploadAdded(7, root("A") + "/big.bin");
        // Of the three reports for upload 7 just the last one counts: A must show 0 files and
        // 2440000 bytes, not the 3000000 of the checksum phase or the 6000000 reported first.
        m_manager->onUploadUpdated(7, mupl::Checksumming, 3000000);
        m_manager->onUploadUpdated(7, mupl::Uploading, 6000000);
        m_manager->onUploadUpdated(7, mupl::Uploading, 2440000);
        QTRY_COMPARE(uploaded("A"), Count(0, 2440000));
        // A path that only starts like the folder's lies outside it.
        m_manager->onUploadAdded(8, root("A") + "B/other.bin");
        m_manager->onUploadUpdated(8, mupl::Uploading, 1);
        m_manager->onUploadUpdated(8, mupl::Uploading, 500);
        // The file is now counted as stored while upload 7 is still listed. Adding its sent bytes
        // again would give 8440000 instead of 6000000.
        m_manager->onUploadCounts(a, Count(1, 6000000), Count(1, 6000000));
        QTRY_COMPARE(uploaded("A"), Count(1, 6000000));
        m_manager->onUploadRemoved(7);
        m_manager->onUploadCounts(a, Count(1, 6000000), Count(2, 7000000));
        QTRY_COMPARE(uploaded("A"), Count(1, 6000000));
        // B still shows the empty count from its first update, so neither A's upload nor the file
        // in the folder "AB" was booked on it.
        QCOMPARE(uploaded("B"), Count());
    }

    void backupFinishedWaitsForEveryUpload()
    {
        seed({{"A"}, {"B"}});
        makeManager();
        m_manager->start();
        QSignalSpy finished(m_manager.get(), &MountpointManager::backup_finished);
        const int a = m_ids.value("A");
        const int b = m_ids.value("B");
        // A still has two files waiting, so the completions of A and B that follow must not end
        // the backup.
        m_manager->onUploadCounts(a, Count(), Count(2, 200));
        m_manager->onUploadCompleted(a, Count(1, 100));
        m_manager->onUploadCompleted(b, Count(1, 50));
        QCOMPARE(finished.count(), 0);
        // Nothing is left for A now, but the signal waits for the next completion. The sum covers
        // the three completions so far: 1 + 1 + 1 files and 100 + 50 + 100 = 250 bytes.
        m_manager->onUploadCounts(a, Count(2, 200), Count(0, 0));
        m_manager->onUploadCompleted(a, Count(1, 100));
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.at(0).at(0).toString(), QStringLiteral("all"));
        const Count sum = finished.at(0).at(1).value<Count>();
        QCOMPARE(sum.files, 3);
        QCOMPARE(sum.bytes, qint64(250));
        // Unknown folders are ignored.
        m_manager->onUploadCompleted(999, Count(1, 1));
        QCOMPARE(finished.count(), 1);
    }
};

// Runs the tests under a QCoreApplication, so no display is needed while timers and queued calls
// still work. The moc include below is required because the Q_OBJECT class is declared in a source
// file.
QTEST_GUILESS_MAIN(TestMountpointManager)
#include "tst_mountpointmanager.moc"
