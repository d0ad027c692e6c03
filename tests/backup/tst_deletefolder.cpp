// Deleting a backup folder: the refusals, the stop in the other managers
// before the delete on the service, the service's answers, and folders
// whose creation had not finished when the backup stopped.
#include "backup/folderfixture.h"
#include "lib/shell-ext/shell-ext-net/shellnotify.h"
#include "support/logcapture.h"

using namespace FolderFixture;

class TestDeleteFolder : public QObject
{
    Q_OBJECT

private:
    ServiceFixture m_service;

private slots:
    void initTestCase()
    {
        QVERIFY(startService(m_service));
        serveListing(m_service, {});
    }

    void refusals_data()
    {
        QTest::addColumn<QString>("case_");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("expected");
        QTest::newRow("stopped")
            << "stopped"
            << "A" << QStringLiteral("deleted A %1 Not running").arg(int(Error::NotSetup));
        QTest::newRow("unknown")
            << ""
            << "Z"
            << QStringLiteral("deleted Z %1 No such mountpoint").arg(int(Error::DoesNotExist));
        QTest::newRow("while its delete runs")
            << "twice"
            << "A"
            << QStringLiteral("deleted A %1 Duplicate mountpoint").arg(int(Error::AlreadyExists));
    }
    void refusals()
    {
        QFETCH(QString, case_);
        QFETCH(QString, folder);
        QFETCH(QString, expected);

        Harness h;
        h.seed({{"A"}});
        h.create_and_start();
        if (case_ == "stopped") {
            h.backup.run([&] { h.manager->stopManagers(); });
            QTRY_VERIFY(h.call([&] { return h.manager->hasStoppedFolders(); }));
        }
        if (case_ == "twice") {
            h.network->reportStops = false; // the delete waits for the stop
            h.del("A");
            h.backup.settle();
        }
        const QStringList before = h.stored();
        h.del(folder);
        QTRY_VERIFY(h.signals_.seen.contains(expected));
        QCOMPARE(h.signals_.seen.size(), 1);
        QCOMPARE(h.stored(), before);
        QCOMPARE(h.bus.count("2 " + folder), 0);
    }

    // A folder that is not started is announced to the service a second
    // after the manager took it up; then it is gone.
    void idleFolder()
    {
        Harness h;
        h.seed({{"A", Mountpoint::AllGood, true}}); // suspended: not started
        h.create_and_start();
        h.del("A");
        h.backup.settle(); // the manager tick it asked for
        QCOMPARE(h.status("A"), QStringLiteral("Deleting"));
        QCOMPARE(h.stored(), QStringList{"A A DeleteQueue"});
        QCoreApplication::processEvents();
        QCOMPARE(h.bus.count("2 A"), 0);
        QCOMPARE(h.bus.count("4 A"), 0);

        QTRY_COMPARE(h.bus.count("2 A"), 1);
        QTRY_COMPARE(h.signals_.seen, QStringList{"deleted A 0 "});
        QCOMPARE(h.stored(), QStringList());
        QVERIFY(shell_notified_paths().contains(h.root("A")));
    }

    // A started folder is announced once both managers reported its stop.
    void activeFolder()
    {
        Harness h;
        h.seed({{"A"}, {"B"}});
        h.create_and_start();
        h.scanner->reportStops = false;
        h.network->reportStops = false;
        h.del("A");
        QTRY_COMPARE(h.bus.count("4 A"), 1);
        const int id = h.ids.value("A");
        h.backup.run([&] { h.network->report(id, false); });
        h.backup.settle();
        QCoreApplication::processEvents();
        QCOMPARE(h.bus.count("2 A"), 0);
        h.backup.run([&] { h.scanner->report(id, false); });
        QTRY_COMPARE(h.bus.count("2 A"), 1);
        QTRY_COMPARE(h.signals_.seen, QStringList{"deleted A 0 "});
        QCOMPARE(h.stored(), QStringList{"B B AllGood"});
    }

    // The service refuses: error with the service's error; the folder is
    // tried again at the next start.
    void serviceRefuses()
    {
        Harness h;
        h.seed({{"A", Mountpoint::AllGood, true}});
        h.create_and_start();
        h.network->deleteError = Error::AuthenticationError;
        h.del("A");
        QTRY_COMPARE(h.signals_.seen,
                     QStringList{QStringLiteral("error A %1 refused by the service")
                                     .arg(int(Error::AuthenticationError))});
        QCOMPARE(h.stored(), QStringList{"A A DeleteQueue"});
        QCOMPARE(h.status("A"), QStringLiteral("Deleting"));
        // A new request is accepted again.
        h.del("A");
        QTRY_COMPARE(h.bus.count("2 A"), 2);
        QTRY_COMPARE(h.signals_.seen.size(), 2);

        h.network->deleteError = Error::NoError;
        h.restart();
        QTRY_COMPARE(h.bus.count("2 A"), 3);
        QTRY_VERIFY(h.signals_.seen.contains("deleted A 0 "));
        QCOMPARE(h.stored(), QStringList());
    }

    // A delete while the service creates the folder: the creation's answer
    // neither starts the folder nor takes it out of its delete, which goes on.
    void deleteDuringCreation()
    {
        Harness h;
        h.addUnanswered("New");
        if (QTest::currentTestFailed())
            return;
        h.del("New");
        h.backup.settle(); // the manager tick it asked for
        QCOMPARE(h.status("New"), QStringLiteral("Deleting"));

        const Mountpoint creating = h.folder("New");
        h.backup.run([&] {
            h.network->answer(creating, NetworkManagerMessage::MountpointCreated, Error::NoError);
        });
        h.backup.settle();
        QCOMPARE(h.status("New"), QStringLiteral("Deleting"));
        QCOMPARE(h.stored(), QStringList{"New New DeleteQueue"});

        QTRY_COMPARE(h.signals_.seen, (QStringList{"added New 0 ", "deleted New 0 "}));
        QCOMPARE(h.bus.count("2 New"), 1);
        QCOMPARE(h.bus.count("3 New"), 0);
        QCOMPARE(h.stored(), QStringList());
    }

    // A stop while the service creates the folder keeps it, and the next
    // start asks for the creation again.
    void stopDuringCreation()
    {
        Harness h;
        h.addUnanswered("New");
        if (QTest::currentTestFailed())
            return;
        TestSupport::LogCapture log;
        h.backup.run([&] { h.manager->stopManagers(); });
        QTRY_VERIFY(h.call([&] { return h.manager->hasStoppedFolders(); }));
        QCOMPARE(h.signals_.seen, QStringList{"added New 0 "});
        QCOMPARE(h.stored(), QStringList{"New New Added"});
        QCOMPARE(log.count("TRACE MPM - Deleting unfinished mountpoint"), 1);
        // The manager ticks until the stop do not send it again.
        h.backup.run([&] { h.manager->tick(); });
        QCoreApplication::processEvents();
        QCOMPARE(h.bus.count("1 New"), 1);

        h.network->answerCreates = true;
        h.restart();
        QTRY_COMPARE(h.bus.count("1 New"), 2);
        QTRY_COMPARE(h.bus.count("3 New"), 1);
        QCOMPARE(h.stored(), QStringList{"New New Ready"});
    }

    // A run that ended while the service created the folder (a crash): the
    // next start asks for the creation again, and starts the folder only
    // once the service made it.
    void crashDuringCreation()
    {
        Harness h;
        h.seed({{"New", Mountpoint::AddingRemotely}});
        h.create();
        h.network->answerCreates = false;
        h.start();
        QTRY_COMPARE(h.bus.count("1 New"), 1);
        QCOMPARE(h.bus.count("5 "), 1); // the start of the folders started none
        QCOMPARE(h.status("New"), QStringLiteral("AddingRemotely"));

        const Mountpoint creating = h.folder("New");
        h.backup.run([&] {
            h.network->answer(creating, NetworkManagerMessage::MountpointCreated, Error::NoError);
        });
        QTRY_COMPARE(h.bus.count("3 New"), 1);
        QCOMPARE(h.bus.count("1 New"), 1);
        QCOMPARE(h.stored(), QStringList{"New New Ready"});
    }
};

QTEST_GUILESS_MAIN(TestDeleteFolder)
#include "tst_deletefolder.moc"
