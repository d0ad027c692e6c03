// The backup-folder manager's folder commands (scan, suspend and resume,
// excludes) and what it does with the other managers' messages.
#include "backup/folderfixture.h"
#include "managers/messages/downloadmanagermessage.h"
#include "managers/messages/exceptionmanagermessage.h"
#include "managers/messages/shellmanagermessage.h"
#include "managers/messages/uploaderrormanagermessage.h"
#include "support/logcapture.h"

using namespace FolderFixture;

namespace {

// A weekly period that is not running now: tomorrow, one minute long.
MScheduler::MSchedulerPeriod periodTomorrow()
{
    // Adding the day before taking the weekday handles the end of the week: on a Sunday the result
    // is 1, Monday, and not 8.
    const QDateTime from = QDateTime::currentDateTime().addDays(1);
    MScheduler::MSchedulerPeriod p;
    p.startDay = p.endDay = from.date().dayOfWeek();
    // The hour is 3, or 4 when the current hour is 3, so the period differs from the present in
    // its hour as well as its day.
    p.startHour = p.endHour = QTime::currentTime().hour() == 3 ? 4 : 3;
    p.endMinute = 1;
    return p;
}

} // namespace

// Each test builds its own Harness, brings up folders in it and then drives the manager through
// h.backup.run() or a published message. Results are read from the manager's folders, the log, the
// signals and h.bus, which keeps published messages as text: here 3 and a name stands for a start,
// 4 for a stop, 7 for a scan, 9 and 10 for adding and removing an exclude. Messages can arrive
// later than the call that causes them, so they are awaited with QTRY_COMPARE.
class TestFolderCommands : public QObject
{
    Q_OBJECT

private:
    // Shared by all the tests, so it is started once in initTestCase(); if that fails, Qt Test
    // runs none of them.
    ServiceFixture m_service;

    static std::unique_ptr<MessageContent> scanReport(int id, int kind)
    {
        return std::make_unique<ScanManagerMessage>(id, ScanManagerMessage::Kind(kind));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(startService(m_service));
        serveListing(m_service, {});
    }

    void scan_data()
    {
        // An empty warning does not mean that a scan was sent: the unknown folder Z expects
        // neither a message nor a warning, so scan() also looks at the name.
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("scheduled");
        QTest::addColumn<QString>("warning");
        QTest::newRow("started folder") << "A" << false << QString();
        QTest::newRow("unknown folder") << "Z" << false << QString();
        QTest::newRow("suspended folder")
            << "S" << false << "WARN MPM - Ignoring scan request for suspended mountpoint";
        QTest::newRow("scheduled and not started")
            << "M" << true
            << "WARN MPM - Cannot start scan while backup is scheduled and out of period";
        QTest::newRow("scheduled and started") << "A" << true << QString();
    }
    void scan()
    {
        QFETCH(QString, folder);
        QFETCH(bool, scheduled);
        QFETCH(QString, warning);
        Harness h;
        // One set of folders serves all rows: A starts, S is seeded as suspended, and -M is
        // addressed as M by the row that needs a folder which has not started. Z is not seeded and
        // so is unknown to the manager.
        h.seed({{"A"}, {"S", Mountpoint::AllGood, true}, {"-M"}});
        h.create_and_start();
        // Schedules come after the start, so A is already started by then; its row shows that
        // being out of period does not hold back the scan of a started folder.
        if (scheduled)
            h.backup.run([&] { h.manager->setSchedules({periodTomorrow()}); });
        TestSupport::LogCapture log;
        Mountpoint m(folder, h.root(folder), Mountpoint::Ordinary);
        m.id = h.ids.value(folder, 99);
        h.backup.run([&] { h.manager->scan(m); });
        // A comparison with 0 passes on its first try without waiting, so events already queued
        // are delivered first.
        QCoreApplication::processEvents();
        const bool sent = warning.isEmpty() && folder == "A";
        QTRY_COMPARE(h.bus.count("7 " + folder), sent ? 1 : 0);
        if (sent)
            QCOMPARE(h.status(folder), QStringLiteral("QueuedForScan"));
        if (!warning.isEmpty())
            QCOMPARE(log.count(warning), 1);
        else
            QCOMPARE(log.matching("WARN MPM").size(), 0);
    }

    // Suspending a started folder stops it; the status stays; resuming
    // starts it again.
    void suspendAndResume()
    {
        Harness h;
        h.seed({{"A"}});
        h.create_and_start();
        // Keeps the fixture's scanner from answering the stop by itself, so the test can look at
        // the state between the request and the report sent further down.
        h.scanner->reportStops = false;
        TestSupport::LogCapture log;
        Mountpoint m = h.folder("A");
        h.backup.run([&] { h.manager->suspend(m); });
        QTRY_COMPARE(h.bus.count("4 A"), 1);
        QCOMPARE(h.status("A"), QStringLiteral("QueuedForScan"));
        QVERIFY(h.folder("A").suspended);
        // The stop has been published, but the suspension is logged as done once the scanner
        // reports; settling first gives a premature line the chance to show up.
        h.backup.settle();
        QCOMPARE(log.count("Suspended mp"), 0);
        h.backup.run([&] { h.scanner->report(h.ids.value("A"), false); });
        QTRY_COMPARE(log.count(QStringLiteral("TRACE MPM - Suspended mp %1").arg(h.root("A"))), 1);
        QCOMPARE(log.matching("TRACE MPM - ").last(),
                 QStringLiteral("TRACE MPM - Suspended mp %1").arg(h.root("A")));
        {
            // The flag must reach the database as well as memory. The check uses a connection of
            // its own and closes it before the manager is called again.
            MountpointDatabase db(h.dbPath, QStringLiteral("check"));
            QCOMPARE(db.open().type(), int(Error::NoError));
            QVERIFY(db.loadMountpoints().first().suspended);
            db.close();
        }

        log.clear();
        // The suspend() method works as a switch: called for a suspended folder, it resumes it.
        // The copy is fetched again because the old one still holds the flag from before the first
        // call.
        m = h.folder("A");
        h.backup.run([&] { h.manager->suspend(m); });
        QTRY_COMPARE(h.bus.count("3 A"), 1);
        QCOMPARE(h.status("A"), QStringLiteral("QueuedForScan"));
        QVERIFY(!h.folder("A").suspended);
        // The last line is the action word with "ed" appended.
        QCOMPARE(log.matching("TRACE MPM - ").last(), QStringLiteral("TRACE MPM - Resumeed A"));

        // An unknown folder: one warning with the action word.
        Mountpoint unknown(QStringLiteral("Z"), h.root("Z"), Mountpoint::Ordinary);
        h.backup.run([&] { h.manager->suspend(unknown); });
        QCOMPARE(log.count(QStringLiteral("WARN MPM - Unable to Suspend unknown mountpoint %1")
                               .arg(h.root("Z"))),
                 1);
    }

    // A folder suspended while the service creates it stays unstarted when
    // the creation is answered.
    void suspendDuringCreation()
    {
        Harness h;
        h.addUnanswered("New");
        // A failed check inside addUnanswered() returns from that helper alone, so the test has to
        // stop itself here.
        if (QTest::currentTestFailed())
            return;
        const Mountpoint m = h.folder("New");
        h.backup.run([&] { h.manager->suspend(m); });
        QVERIFY(h.folder("New").suspended);

        TestSupport::LogCapture log;
        const Mountpoint creating = h.folder("New");
        h.backup.run([&] {
            h.network->answer(creating, NetworkManagerMessage::MountpointCreated, Error::NoError);
        });
        // Waiting for the log line proves that the answer was handled; without it the zero count
        // of start messages below could pass before anything had happened.
        QTRY_COMPARE(log.count("TRACE MPM - Mountpoint created"), 1);
        h.backup.settle();
        QCoreApplication::processEvents();
        QCOMPARE(h.bus.count("3 New"), 0);
        QVERIFY(h.folder("New").suspended);
    }

    // Resuming while schedules exist waits for the schedule.
    void resumeWithSchedules()
    {
        Harness h;
        h.seed({{"A", Mountpoint::AllGood, true}});
        h.create_and_start();
        h.backup.run([&] { h.manager->setSchedules({periodTomorrow()}); });
        Mountpoint m = h.folder("A");
        // The folder was seeded as suspended, so this single call resumes it. The period is
        // tomorrow, which gives ScheduleWaiting and holds back the start message.
        h.backup.run([&] { h.manager->suspend(m); });
        QCOMPARE(h.status("A"), QStringLiteral("ScheduleWaiting"));
        h.backup.settle();
        QCoreApplication::processEvents();
        QCOMPARE(h.bus.count("3 A"), 0);
    }

    // A pattern over a folder's root stops it; removing the pattern starts
    // it again, unless its root is missing.
    void excludesOverRoots()
    {
        Harness h;
        h.seed({{"A"}, {"B"}, {"C"}});
        h.create_and_start();
        const int b = h.ids.value("B");
        const int c = h.ids.value("C");
        // The pattern equals the root itself, which is enough for ExcludedAboveRoot. The exclude
        // is published with the folder's id and path, and the stop is a message of its own.
        h.backup.run([&] { h.manager->addExcludes(b, {h.root("B")}, true); });
        QCOMPARE(h.status("B"), QStringLiteral("ExcludedAboveRoot"));
        QTRY_COMPARE(h.bus.count(QStringLiteral("9 %1 %2").arg(b).arg(h.root("B"))), 1);
        QTRY_COMPARE(h.bus.count("4 B"), 1);
        // The last argument is false here and true for B, yet the database check below expects
        // both patterns to be stored. The wait lets outstanding work finish before the database is
        // read.
        h.backup.run([&] { h.manager->addExcludes(c, {h.root("C")}, false); });
        h.waitIdle();
        {
            MountpointDatabase db(h.dbPath, QStringLiteral("check"));
            QCOMPARE(db.open().type(), int(Error::NoError));
            const MExcluder::MExcludes stored = db.loadExcludes();
            QVERIFY(stored.contains(b, h.root("B")));
            QVERIFY(stored.contains(c, h.root("C")));
            db.close();
        }

        // With its root gone, C is not started when its pattern is removed, though its status
        // still changes to Ready; B keeps its root and is the counterpart that starts.
        QVERIFY(QDir(h.root("C")).removeRecursively());
        TestSupport::LogCapture log;
        h.backup.run([&] {
            h.manager->removeExcludes(b, {h.root("B")});
            h.manager->removeExcludes(c, {h.root("C")});
        });
        QTRY_COMPARE(h.bus.count(QStringLiteral("10 %1 %2").arg(b).arg(h.root("B"))), 1);
        QTRY_COMPARE(h.bus.count("3 B"), 1);
        QCOMPARE(h.status("C"), QStringLiteral("Ready"));
        QCOMPARE(log.count("TRACE MPM - Unable to send start due to removeExclude C"), 1);
        QCOMPARE(h.bus.count("3 C"), 0);
    }

    // A root renamed away stops its folder; back again, the folder starts
    // again, unless it is suspended.
    void presence()
    {
        Harness h;
        h.seed({{"A"}, {"B", Mountpoint::AllGood, true}});
        h.create_and_start();
        TestSupport::LogCapture log;
        // No manager method is called for this: the manager has to notice the rename by itself,
        // which is why the log lines are awaited.
        QVERIFY(QDir().rename(h.root("A"), h.root("A.away")));
        QVERIFY(QDir().rename(h.root("B"), h.root("B.away")));
        QTRY_COMPARE(log.count(
                         QStringLiteral("INFO MPM - No longer present [%1]").arg(h.root("A"))),
                     1);
        QTRY_COMPARE(log.count(
                         QStringLiteral("INFO MPM - No longer present [%1]").arg(h.root("B"))),
                     1);
        QTRY_COMPARE(h.bus.count("4 A"), 1);
        QVERIFY(!h.folder("A").present);
        QTRY_VERIFY(!h.signals_.shown.value("A").present);
        // Outstanding work has to finish first, or a late stop message for B would go unnoticed.
        h.waitIdle();
        QCOMPARE(h.bus.count("4 B"), 0); // it was not started

        QVERIFY(QDir().rename(h.root("A.away"), h.root("A")));
        QVERIFY(QDir().rename(h.root("B.away"), h.root("B")));
        QTRY_COMPARE(log.count(QStringLiteral("INFO MPM - Now present [%1]").arg(h.root("A"))), 1);
        QTRY_COMPARE(h.bus.count("3 A"), 1);
        // The return of B is noticed and its present flag is set, but the suspension wins and no
        // start is published.
        QTRY_COMPARE(log.count(QStringLiteral("INFO MPM - Now present [%1] but still suspended")
                                   .arg(h.root("B"))),
                     1);
        QVERIFY(h.folder("B").present);
        QCOMPARE(h.bus.count("3 B"), 0);
    }

    void scanBookkeeping_data()
    {
        QTest::addColumn<QStringList>("steps"); // step=status after it
        QTest::newRow("scan and settle")
            << QStringList{"start=Scanning", "end=Scanning", "settle=AllGood"};
        // Done alone does not change the status; the tick after it does. A Done without a Scanning
        // before it therefore leaves QueuedForScan until the settle step.
        QTest::newRow("end with no start seen")
            << QStringList{"end=QueuedForScan", "settle=AllGood"};
        QTest::newRow("uploads pending keep Uploading") << QStringList{"pending=Uploading",
                                                                       "start=Uploading",
                                                                       "end=Uploading",
                                                                       "settle=Uploading"};
        // The tick settles a folder whose scan has ended. The first settle falls between the
        // second start and its end and leaves Scanning; the second comes after that end and gives
        // AllGood.
        QTest::newRow("a second scan before the settle") << QStringList{"start=Scanning",
                                                                        "end=Scanning",
                                                                        "start=Scanning",
                                                                        "settle=Scanning",
                                                                        "end=Scanning",
                                                                        "settle=AllGood"};
    }
    void scanBookkeeping()
    {
        QFETCH(QStringList, steps);
        Harness h;
        h.seed({{"A"}});
        h.create_and_start();
        const int id = h.ids.value("A");
        // A step is split at the equals sign into the action and the status expected right after
        // it, so a failure names the step and not just the row.
        for (const QString &step : steps) {
            const QString what = step.section('=', 0, 0);
            if (what == "start")
                h.publishAs(Message::ScanManager,
                            [&] { return scanReport(id, ScanManagerMessage::Scanning); });
            else if (what == "end")
                h.publishAs(Message::ScanManager,
                            [&] { return scanReport(id, ScanManagerMessage::Done); });
            else if (what == "pending")
                h.backup.run([&] { h.manager->onUploadCounts(id, Count(1, 10), Count(3, 30)); });
            else if (what == "settle")
                h.backup.run([&] { h.manager->stopScanningTick(); });
            QVERIFY2(h.status("A") == step.section('=', 1),
                     qPrintable(step + " gave " + h.status("A")));
        }
    }

    // The scanner's counts, the upload-error manager's map, the network,
    // download and exception managers' reports.
    void reports()
    {
        Harness h;
        h.seed({{"A"}, {"B"}});
        h.create_and_start();
        const int a = h.ids.value("A");
        const int b = h.ids.value("B");
        TestSupport::LogCapture log;

        h.publishAs(Message::ScanManager, [&] {
            auto m = std::make_unique<ScanManagerMessage>(a, ScanManagerMessage::MountpointStatus);
            // The first figure is 4294967301 and is expected back as 5, so the stored count keeps
            // the low 32 bits, while 4096 passes unchanged. The cast is needed because shifting a
            // 32-bit int by 32 is undefined.
            m->setCounts({(qint64(1) << 32) + 5, 4096});
            return m;
        });
        QCOMPARE(h.folder("A").counts.count(MountpointCounts::ScanStatus), Count(5, 4096));
        QTRY_COMPARE(h.signals_.shown.value("A").counts.count(MountpointCounts::ScanStatus),
                     Count(5, 4096));

        // A new map replaces the earlier error counts and does not add to them: A goes from 3 to
        // 1. B is missing from the second map, which counts as no errors, so its count is reset
        // and one log line says so.
        h.publishAs(Message::UploadError, [&] {
            return std::make_unique<UploadErrorManagerMessage>(
                UploadErrorManagerMessage::CountMap{{a, 3}, {b, 2}});
        });
        QCOMPARE(h.folder("A").counts.count(MountpointCounts::FailedUploads), Count(3, 0));
        h.publishAs(Message::UploadError, [&] {
            return std::make_unique<UploadErrorManagerMessage>(
                UploadErrorManagerMessage::CountMap{{a, 1}});
        });
        QCOMPARE(h.folder("A").counts.count(MountpointCounts::FailedUploads), Count(1, 0));
        QCOMPARE(h.folder("B").counts.count(MountpointCounts::FailedUploads), Count());
        QCOMPARE(log.count(
                     QStringLiteral("TRACE MPM - Resetting errorcount for mountpoint : %1 - B")
                         .arg(b)),
                 1);

        // Folder A has already started, so a report that belongs to starting finds nothing waiting
        // for it and is logged. The download manager's Started below is answered in the same way.
        h.publishAs(Message::NetworkManager, [&] {
            auto m =
                std::make_unique<NetworkManagerMessage>(NetworkManagerMessage::Available, Error());
            m->mountpointId = a;
            return m;
        });
        QCOMPARE(log.count(
                     QStringLiteral(
                         "WARN MPM - NetworkManagerMessage::start for mountpoint not starting %1")
                         .arg(a)),
                 1);
        h.publishAs(Message::NetworkManager, [&] {
            auto m = std::make_unique<NetworkManagerMessage>(NetworkManagerMessage::Failure,
                                                             Error(QStringLiteral("boom")));
            m->mountpointId = a;
            return m;
        });
        QCOMPARE(log.count("WARN MPM - Unhandled network error boom"), 1);
        h.publishAs(Message::Downloader, [&] {
            return std::make_unique<DownloadManagerMessage>(DownloadManagerMessage::Started, a);
        });
        QCOMPARE(log.count(
                     QStringLiteral("DownloadManagerMessage::start for mountpoint not starting %1")
                         .arg(a)),
                 1);

        // Stop everything, twice: the second finds the folders stopped.
        h.publishAs(Message::ExceptionManager, [&] {
            // Resume is logged and publishes no 14 0, which gives the baseline for the count of 1
            // after the two stops.
            return std::make_unique<ExceptionManagerMessage>(ExceptionManagerMessage::Resume,
                                                             Error());
        });
        QCOMPARE(log.count("TRACE MPM - Received exception->resume"), 1);
        QCOMPARE(h.bus.count("14 0"), 0);
        h.publishAs(Message::ExceptionManager, [&] {
            return std::make_unique<ExceptionManagerMessage>(ExceptionManagerMessage::StopAll,
                                                             Error());
        });
        // The second StopAll has to wait until the first has stopped the folders, because the
        // warning expected below is about finding them stopped.
        QTRY_VERIFY(h.call([&] { return h.manager->hasStoppedFolders(); }));
        // This must be registered before the message is published; Qt Test then swallows the
        // warning and fails the test if it does not come.
        QTest::ignoreMessage(QtWarningMsg, "MountpointManager::stopManagers Already stopped");
        h.publishAs(Message::ExceptionManager, [&] {
            return std::make_unique<ExceptionManagerMessage>(ExceptionManagerMessage::StopAll,
                                                             Error());
        });
        // Two requests lead to one 14 0 in total, while the log line appears for both.
        QTRY_COMPARE(h.bus.count("14 0"), 1);
        QCOMPARE(log.count("TRACE MPM - Received exception->stop, stopping everything"), 2);
    }

    void shellCommands_data()
    {
        // An empty published or signalled text means that nothing of that kind may appear, whereas
        // an empty logged text means that the log is not checked.
        QTest::addColumn<int>("action");
        QTest::addColumn<int>("command");
        QTest::addColumn<QString>("path");      // below the roots
        QTest::addColumn<QString>("published"); // %1 the roots, %D and %A the ids
        QTest::addColumn<QString>("signalled");
        QTest::addColumn<QString>("logged");
        const int menu = ShellmanagerMessage::ContextMenuCommand;
        // The roots x/Data and x/Database begin with the same text. A plain prefix test would also
        // accept x/Data for this path, so the published id has to be that of Database.
        QTest::newRow("exclude lands in the folder at a level boundary")
            << menu << int(ShellmanagerMessage::Exclude) << "x/Database/f"
            << "9 %D %1/x/Database/f"
            << "addedExcludes -1 %1/x/Database/f 1"
            << "";
        QTest::newRow("exclude outside every folder")
            << menu << int(ShellmanagerMessage::Exclude) << "elsewhere/f"
            << ""
            << ""
            << "WARN MPM - No such mountpoint for exclude %1/elsewhere/f";
        QTest::newRow("unexclude") << menu << int(ShellmanagerMessage::Unexclude) << "x/Data/f"
                                   << "10 %A %1/x/Data/f"
                                   << "removedExcludes -1 %1/x/Data/f 1"
                                   << "";
        QTest::newRow("unexclude outside every folder")
            << menu << int(ShellmanagerMessage::Unexclude) << "elsewhere/f"
            << ""
            << ""
            << "WARN MPM - No such mountpoint for unexclude %1/elsewhere/f";
        QTest::newRow("add to backup") << menu << int(ShellmanagerMessage::AddToBackup) << "New"
                                       << "1 New"
                                       << "added New 0 "
                                       << "TRACE MPM - add to backup %1/New";
        QTest::newRow("remove from backup") << menu << int(ShellmanagerMessage::Delete) << "x/Data"
                                            << "2 Data"
                                            << "deleted Data 0 "
                                            << "INFO MPM - Queuing delete of [%A]Data";
        // Both folders lie below x, but it is the root of neither, and removal asks for a root, so
        // nothing is deleted.
        QTest::newRow("remove an unknown folder")
            << menu << int(ShellmanagerMessage::Delete) << "x"
            << ""
            << ""
            << "TRACE MPM - Cannot remove mountpoint. dont have %1/x";
        QTest::newRow("copy to sync is not ours")
            << menu << int(ShellmanagerMessage::CopyToSync) << "x/Data/f"
            << ""
            << ""
            << "";
        // Command and path are ones the context menu could send; the different action is what
        // makes the manager ignore them.
        QTest::newRow("another direction") << 1 << int(ShellmanagerMessage::Exclude) << "x/Data/f"
                                           << ""
                                           << ""
                                           << "";
    }
    void shellCommands()
    {
        QFETCH(int, action);
        QFETCH(int, command);
        QFETCH(QString, path);
        QFETCH(QString, published);
        QFETCH(QString, signalled);
        QFETCH(QString, logged);

        Harness h;
        // Folders are seeded by their path below the roots, but the key in h.ids is the last
        // component, Data or Database.
        h.seed({{"x/Data"}, {"x/Database"}});
        h.create_and_start();
        QVERIFY(QDir().mkpath(h.root("New")));
        // The text is taken by value because replace() edits it in place. The ids are filled in
        // here since they exist once the harness is seeded, not when the table is built.
        const auto fill = [&](QString text) {
            return text.replace("%1", h.roots())
                .replace("%D", QString::number(h.ids.value("Database")))
                .replace("%A", QString::number(h.ids.value("Data")));
        };
        // Starting the two folders has already published messages, so rows that expect silence
        // compare with this list and not with an empty one.
        const QStringList before = h.bus.seen;
        TestSupport::LogCapture log;
        h.publishAs(Message::ShellManager, [&] {
            return std::make_unique<ShellmanagerMessage>(action, command, h.root(path));
        });
        if (!published.isEmpty())
            QTRY_COMPARE(h.bus.count(fill(published)), 1);
        if (!signalled.isEmpty())
            QTRY_COMPARE(h.signals_.seen, QStringList{fill(signalled)});
        if (!logged.isEmpty())
            QTRY_COMPARE(log.count(fill(logged)), 1);
        // Silence can be judged once the manager has settled and queued events are delivered;
        // checked earlier, the two comparisons below could pass too soon.
        h.backup.settle();
        QCoreApplication::processEvents();
        if (published.isEmpty())
            QCOMPARE(h.bus.seen, before);
        if (signalled.isEmpty())
            QCOMPARE(h.signals_.seen, QStringList());
    }
};

QTEST_GUILESS_MAIN(TestFolderCommands)
#include "tst_foldercommands.moc"
