// Adding a backup folder: the local refusals, the look at the device's
// folders on the service, the new-name request, the creation on the service
// and the sync folder.
#include "backup/folderfixture.h"
#include "lib/shell-ext/shell-ext-net/shellnotify.h"
#include "support/fault.h"
#include "support/logcapture.h"

#include <QSqlDatabase>
#include <QSqlQuery>

using namespace FolderFixture;
using TestSupport::Fault;
using TestSupport::RecordedRequest;
using TestSupport::Reply;

// Runs the adding of backup folders against a real manager on the backup's thread and a test
// service that answers the device listing. A typical test seeds rows, creates and starts the
// manager, makes the directory on disk, adds it and waits for the recorded signals. It then
// compares the rows stored, the listing requests made and the entries on the bus, so a refusal is
// checked for what it leaves alone as well as for its error. Seeding comes before creation, and
// calls on the manager go through the harness so that they run on its own thread. All tests share
// one service, which is put back to an empty listing before each of them.
class TestAddFolder : public QObject
{
    Q_OBJECT

private:
    // Started once in initTestCase() and cleared by init() before every test and every data row.
    // The exact request counts below depend on that.
    ServiceFixture m_service;

    // The service's answer to the listing of device "PC" of "user".
    void listing(const QStringList &folders, int status = 200)
    {
        serveListing(m_service, folders, status);
    }
    // Counts the requests below "/mfs/user/" only, so a test that uses another user name has to
    // look at the requests itself.
    int listings() const
    {
        int n = 0;
        for (const RecordedRequest &request : m_service.service.requests())
            n += request.path.startsWith("/mfs/user/") ? 1 : 0;
        return n;
    }

private slots:
    // If the service doesn't start, Qt Test runs none of the test functions.
    void initTestCase() { QVERIFY(startService(m_service)); }
    void init()
    {
        m_service.reset();
        // The default empty listing goes in after the old handlers are dropped, or it would go
        // with them. A test that needs another answer sets it before its add.
        m_service.service.clearHandlers();
        listing({});
    }

    void refusals_data()
    {
        // Selects the setup in refusals(): "unstarted" and "stopped" set the manager's state,
        // "500" and "garbage" the service's answer, and an empty string means a running manager
        // with the default listing.
        QTest::addColumn<QString>("case_");
        QTest::addColumn<QString>("path"); // below the roots; made unless "-" in front
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("message"); // %1 the roots folder
        // 0 shows that the refusal came before the service was asked; only the two rows where the
        // listing itself goes wrong expect 1.
        QTest::addColumn<int>("listingsMade");

        // Each row fills this %1 with its character, so refusals() finds no %1 left to replace
        // with the roots folder.
        const QString invalidOne = QStringLiteral("The folder contains an invalid character: [%1]");
        const QString invalidMany =
            QStringLiteral("The folder contains one or more invalid characters");
        QTest::newRow("before the first start")
            << "unstarted"
            << "New"
            << "" << int(Error::NotAvailiable) << "Cannot add folders to backup when stopped" << 0;
        QTest::newRow("stopped") << "stopped"
                                 << "New"
                                 << "" << int(Error::NotAvailiable)
                                 << "Cannot add folders to backup when stopped" << 0;
        QTest::newRow("missing path") << ""
                                      << "-Gone"
                                      << "" << int(Error::DoesNotExist) << "" << 0;
        // This path exists, yet the expected error is the one for a missing path. refusals()
        // passes it as it stands, not below the roots.
        QTest::newRow("the file-system root") << ""
                                              << "/"
                                              << "" << int(Error::DoesNotExist) << "" << 0;
        QTest::newRow("already added")
            << ""
            << "Data"
            << "" << int(Error::AlreadyExists) << "The folder is already added to backup" << 0;
        QTest::newRow("control character first")
            << ""
            << "New"
            << "\x01name" << int(Error::InvalidRequest) << invalidMany << 0;
        // A hex escape takes in every hex digit that follows it. It ends here because "m" is none;
        // a letter from a to f in that place would change the character tested.
        QTest::newRow("control character later")
            << ""
            << "New"
            << "na\x1fme" << int(Error::InvalidRequest) << invalidOne.arg(QChar(0x1f)) << 0;
        QTest::newRow("slash") << ""
                               << "New"
                               << "../x" << int(Error::InvalidRequest) << invalidOne.arg('/') << 0;
        QTest::newRow("dot") << ""
                             << "New"
                             << "." << int(Error::InvalidRequest) << invalidMany << 0;
        // The path leads back to the roots folder, which holds the seeded "Data", but the name is
        // judged first: the result is InvalidRequest and not ConflictError.
        QTest::newRow("dot dot from the path")
            << ""
            << "New/.."
            << "" << int(Error::InvalidRequest) << invalidMany << 0;
        // The given name is valid here, so only the ".." inside the path can cause the refusal.
        QTest::newRow("a parent level in the path")
            << ""
            << "Data/../New"
            << "New" << int(Error::InvalidRequest) << invalidMany << 0;
        // The first length refused; accepted_data() has the 63 characters that still pass.
        QTest::newRow("64 characters")
            << ""
            << "New" << QString(64, 'n') << int(Error::UnkownError)
            << "The name of the folder added cannot be longer then 64 characters" << 0;
        // The message names the path being added first and the existing folder second.
        // QString::arg() replaces both %1 in one call, so with roots R it reads "R/Data/Sub
        // R/Data".
        QTest::newRow("inside a folder")
            << ""
            << "Data/Sub"
            << "" << int(Error::ConflictError)
            << "The path is in conflict with an existing backup : %1/Data/Sub %1/Data" << 0;
        QTest::newRow("holding a folder")
            << ""
            << "Outer"
            << "" << int(Error::ConflictError)
            << "The path is in conflict with an existing backup : %1/Outer %1/Outer/Inner" << 0;
        // "/a/./b", "/a//b" and "/a/b/" are "/a/b".
        QTest::newRow("already added, with a dot level")
            << ""
            << "./Data"
            << "" << int(Error::AlreadyExists) << "The folder is already added to backup" << 0;
        // The expected message has the path without the doubled and trailing slashes, so the
        // cleaned path is what gets compared and reported.
        QTest::newRow("inside a folder, slashes doubled and trailing")
            << ""
            << "Data//Sub/"
            << "" << int(Error::ConflictError)
            << "The path is in conflict with an existing backup : %1/Data/Sub %1/Data" << 0;
        QTest::newRow("holding a folder, with a dot level")
            << ""
            << "Outer/./"
            << "" << int(Error::ConflictError)
            << "The path is in conflict with an existing backup : %1/Outer %1/Outer/Inner" << 0;
        QTest::newRow("inside the sync folder")
            << ""
            << "Sync/x"
            << "" << int(Error::ConflictError)
            << "The folder is located in your sync folder and can’t be added to your backup. All "
               "files and folder inside the sync folder are automatically uploaded and "
               "synchronized between all your registered devices."
            << 0;
        QTest::newRow("listing fails")
            << "500"
            << "New"
            << "" << int(Error::UnkownError)
            << "Unable to check server state prior to adding folder to backup. Please try again "
               "later"
            << 1;
        // The answer has status 200 but its body is no device listing. It must end like a failed
        // request, not like a device without folders.
        QTest::newRow("listing is no device")
            << "garbage"
            << "New"
            << "" << int(Error::UnkownError)
            << "Unable to check server state prior to adding folder to backup. Please try again "
               "later"
            << 1;
    }

    // Each refusal is one added signal with the error; nothing is stored.
    void refusals()
    {
        QFETCH(QString, case_);
        QFETCH(QString, path);
        QFETCH(QString, name);
        QFETCH(int, type);
        QFETCH(QString, message);
        QFETCH(int, listingsMade);

        Harness h;
        // "Data" serves the duplicate and inside cases, "Outer/Inner" the holding cases, and
        // "Sync" is of the sync type, which has its own message.
        h.seed({{"Data"},
                {"Outer/Inner"},
                {"Sync", Mountpoint::AllGood, false, Mountpoint::SyncFolder}});
        if (case_ == "500")
            listing({}, 500);
        if (case_ == "garbage")
            m_service.service.setHandler("GET",
                                         QStringLiteral("/mfs/user/PC"),
                                         [](const RecordedRequest &) {
                                             return Reply::ok("<html>maintenance</html>");
                                         });
        h.create();
        if (case_ != "unstarted")
            h.start();
        // The stop finishes some time after stopManagers() returns, so the state is polled on the
        // backup's thread before the add.
        if (case_ == "stopped") {
            h.backup.run([&] { h.manager->stopManagers(); });
            QTRY_VERIFY(h.call([&] { return h.manager->hasStoppedFolders(); }));
        }
        // Taken after the start or stop, so that changes those make to the rows are not put down
        // to the add.
        const QStringList before = h.stored();

        // A leading "-" is cut from the path and marks a directory that is not made. Every other
        // path below the roots has to exist, or the row would end in DoesNotExist instead of its
        // own error.
        QString full = path == "/" ? path : h.root(path.startsWith('-') ? path.mid(1) : path);
        if (!path.startsWith('-') && path != "/" && !path.endsWith(".."))
            QVERIFY(QDir().mkpath(full));
        // "New/.." only exists once "New" does, so that directory is made in its place.
        if (path.endsWith(".."))
            QVERIFY(QDir().mkpath(h.root("New")));
        h.add(full, name);

        QTRY_COMPARE(h.signals_.seen.size(), 1);
        const QString seen = h.signals_.seen.first();
        QVERIFY2(seen.startsWith(QStringLiteral("added ")), qPrintable(seen));
        // The check avoids calling arg() on a text without a place marker, for which Qt prints a
        // warning.
        const QString text = message.contains("%1") ? message.arg(h.roots()) : message;
        // A signal reads "added", name, type and message, parted by single spaces. With an empty
        // message the line therefore ends in a space after the type.
        QVERIFY2(seen.endsWith(QStringLiteral(" %1 %2").arg(type).arg(text)), qPrintable(seen));
        QCOMPARE(listings(), listingsMade);
        QCOMPARE(h.stored(), before);
        // accepted() waits for this kind of entry when a folder goes through, so its absence shows
        // that nothing was passed on.
        QVERIFY(!h.bus.seen.contains("1 New"));
    }

    // The sync folder where the sync side keeps it, not among the backup
    // folders: nothing at it or below it is added; a folder holding it is.
    void syncRootFromTheSyncSide_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("refused");
        QTest::newRow("inside it") << "Home/Sync/Photos" << true;
        QTest::newRow("the sync folder itself") << "Home/Sync" << true;
        QTest::newRow("inside it, slashes doubled") << "Home//Sync/Photos/" << true;
        QTest::newRow("holding it") << "Home" << false;
        // "Home/SyncOld" begins with the text "Home/Sync" but is its sibling. Comparing plain
        // string prefixes without the separator would refuse it.
        QTest::newRow("its name as a prefix") << "Home/SyncOld" << false;
    }

    void syncRootFromTheSyncSide()
    {
        QFETCH(QString, path);
        QFETCH(bool, refused);

        Harness h;
        QVERIFY(QDir().mkpath(h.root("Home/Sync/Photos")));
        QVERIFY(QDir().mkpath(h.root("Home/SyncOld")));
        h.seed({{"Data"}});
        listing({});
        h.create_and_start();
        const QString syncRoot = h.root("Home/Sync");
        // The root is given with a trailing slash on purpose. The row that adds "Home/Sync" itself
        // has none and must still be refused.
        h.backup.run([&] { h.manager->setSyncRoot(syncRoot + QLatin1Char('/')); });
        const QStringList before = h.stored();
        h.add(h.root(path), QString());

        QTRY_COMPARE(h.signals_.seen.size(), 1);
        const QString seen = h.signals_.seen.first();
        // Looks for the type and the start of the message together, so a refusal for another
        // reason doesn't count as this one.
        const bool wasRefused = seen.contains(
            QStringLiteral(" %1 The folder is located in your sync folder").arg(int(Error::ConflictError)));
        QVERIFY2(wasRefused == refused, qPrintable(seen));
        if (refused) {
            QCOMPARE(listings(), 0);
            QCOMPARE(h.stored(), before);
        }
        // Sync switched off: the folder is free again.
        if (refused && path == "Home/Sync/Photos") {
            // An empty root lifts the refusal without a restart; the same path then gets through
            // as the second signal.
            h.backup.run([&] { h.manager->setSyncRoot(QString()); });
            h.add(h.root(path), QString());
            QTRY_COMPARE(h.signals_.seen.size(), 2);
            QVERIFY2(h.signals_.seen.last() == QStringLiteral("added Photos 0 "),
                     qPrintable(h.signals_.seen.last()));
        }
    }

    void accepted_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("remote");
        QTest::addColumn<QString>("stored");

        QTest::newRow("name from the path, slashes and spaces cut")
            << "Photos//"
            << "" << QStringList() << "Photos";
        QTest::newRow("trailing spaces of a given name")
            << "Photos"
            << "Holiday  " << QStringList() << "Holiday";
        // The path gives "Photos" and the service lists "photos": the match ignores case and the
        // service's spelling is the one stored.
        QTest::newRow("the service's name adopted")
            << "Photos"
            << "" << QStringList{"other", "photos"} << "photos";
        // On Linux a backslash is a character of a name, not a separator.
        QTest::newRow("backslash from the path")
            << "back\\slash"
            << "" << QStringList() << "back\\slash";
        QTest::newRow("backslash in a given name")
            << "Photos"
            << "a\\b" << QStringList() << "a\\b";
        QTest::newRow("63 characters")
            << "Long" << QString(63, 'n') << QStringList() << QString(63, 'n');
        // Unlike "Outer", which is refused for holding a backup folder, "Home" may hold the seeded
        // sync folder.
        QTest::newRow("the sync folder inside it") << "Home"
                                                   << "" << QStringList() << "Home";
        // "data" and the seeded "Data" are two directories, as paths are compared with case. The
        // name "Other" is given because names are compared without case, and "data" would count as
        // taken.
        QTest::newRow("differs from a folder by case only") << "data"
                                                            << "Other" << QStringList() << "Other";
    }

    // Stored as Added, created on the service, then started.
    void accepted()
    {
        QFETCH(QString, path);
        QFETCH(QString, name);
        QFETCH(QStringList, remote);
        QFETCH(QString, stored);

        Harness h;
        QVERIFY(QDir().mkpath(h.root("Home/Sync")));
        h.seed({{"Data"}, {"Home/Sync", Mountpoint::AllGood, false, Mountpoint::SyncFolder}});
        listing(remote);
        h.create_and_start();
        // The first level alone, so "Photos//" becomes "Photos". This is the clean path expected
        // in the stored row and in the shell notification.
        const QString full = h.root(path.section('/', 0, 0));
        QVERIFY(QDir().mkpath(full));
        h.add(h.root(path), name);

        QTRY_COMPARE(h.signals_.seen, QStringList{QStringLiteral("added %1 0 ").arg(stored)});
        QCOMPARE(listings(), 1);
        // The manager tick sends the creation; the answer starts the folder.
        QTRY_COMPARE(h.bus.count("1 " + stored), 1);
        QTRY_COMPARE(h.bus.count("3 " + stored), 1);
        h.waitIdle();
        QTRY_COMPARE(h.signals_.status(stored), QStringLiteral("QueuedForScan"));
        // A stored row reads name, path, state. For the adopted name that is "photos Photos
        // Ready": the name changes, the local path doesn't.
        QVERIFY(h.stored().contains(
            QStringLiteral("%1 %2 Ready").arg(stored, path.section('/', 0, 0))));
        QVERIFY(shell_notified_paths().contains(full));
    }

    // A local folder of that name: the user is asked for another one, and
    // the service is asked again with the answer.
    void nameTakenAsksForAnother()
    {
        Harness h;
        h.seed({{"Photos"}});
        h.create_and_start();
        // The directory lies outside the seeded "Photos", so there is no path conflict and only
        // the name clashes, in another case.
        QVERIFY(QDir().mkpath(h.root("Other/PHOTOS")));
        TestSupport::LogCapture log;
        h.add(h.root("Other/PHOTOS"));

        QTRY_COMPARE(h.signals_.nameRequests.size(), 1);
        const SignalRecorder::NameRequest request = h.signals_.nameRequests.first();
        QCOMPARE(request.path, h.root("Other/PHOTOS"));
        QCOMPARE(request.defaultName, QStringLiteral("PHOTOS"));
        QCOMPARE(request.reason,
                 QStringLiteral("The name we attempted to use was 'PHOTOS', but this name was "
                                "already taken"));
        // Until the request is answered the add is neither reported nor stored; the single row is
        // the seeded one.
        QVERIFY(h.signals_.seen.isEmpty());
        QCOMPARE(h.stored().size(), 1);

        // The dialog's answer, from the user interface's thread.
        request.answer(request.path, QStringLiteral("Pictures"));
        QTRY_COMPARE(h.signals_.seen, QStringList{"added Pictures 0 "});
        QCOMPARE(listings(), 2);
        QTRY_COMPARE(h.bus.count("1 Pictures"), 1);
        QCOMPARE(log.count("TRACE MPM - Requesting new name.. PHOTOS "), 1);
    }

    // Two adds of one folder before the service answered: one is stored.
    void sameFolderTwice()
    {
        Harness h;
        h.create_and_start();
        QVERIFY(QDir().mkpath(h.root("Photos")));
        // Both adds are made in one call on the backup's thread, so no answer to the first listing
        // can be handled between them.
        h.backup.run([&] {
            h.manager->add(h.root("Photos"), QString());
            h.manager->add(h.root("Photos"), QString());
        });
        QTRY_COMPARE(h.signals_.seen.size(), 2);
        QCOMPARE(h.signals_.seen.count("added Photos 0 "), 1);
        QCOMPARE(h.signals_.seen.count(
                     QStringLiteral("added Photos %1 The folder is already added to backup")
                         .arg(int(Error::AlreadyExists))),
                 1);
        // Two listings show that both adds passed the check made before the request. The duplicate
        // is found only once the answers are in, which is why the tests above count signals and
        // don't rely on their order.
        QCOMPARE(listings(), 2);
        QTRY_COMPARE(h.bus.count("3 Photos"), 1);
        QCOMPARE(h.stored().size(), 1);
    }

    // An add whose listing is on its way when the backup stops and starts
    // again is refused: the answer would reach the stub the stop let go.
    void listingAcrossRestart()
    {
        Harness h;
        h.create_and_start();
        // The headers arrive and the body is held back, which keeps the listing open for as long
        // as the test needs.
        m_service.service.setFault(QStringLiteral("/mfs/user/PC"),
                                   Fault::stallAfterHeaders(deviceXml({})));
        QVERIFY(QDir().mkpath(h.root("Photos")));
        h.add(h.root("Photos"));
        // Without this wait the restart could come before the request is sent, and the test would
        // not cover an answer on its way.
        QTRY_COMPARE(m_service.service.activeStalls(), 1);

        h.restart();
        QTRY_COMPARE(h.signals_.seen,
                     QStringList{QStringLiteral("added Photos %1 Cannot add folders to backup "
                                                "when stopped")
                                     .arg(int(Error::NotAvailiable))});
        // The held answer is let go and the fault removed before the second add, whose listing
        // would stall as well.
        m_service.service.releaseStalls();
        m_service.service.clearFaults();
        // The add again, answered now.
        h.add(h.root("Photos"));
        QTRY_COMPARE(h.signals_.seen.size(), 2);
        QCOMPARE(h.signals_.seen.last(), QStringLiteral("added Photos 0 "));
        QTRY_COMPARE(h.bus.count("3 Photos"), 1);
        QCOMPARE(h.stored(), QStringList{"Photos Photos Ready"});
    }

    // The service refuses the creation: error, and the row is gone.
    void creationRefused()
    {
        Harness h;
        h.create_and_start();
        h.network->createError = Error::ConflictError;
        QVERIFY(QDir().mkpath(h.root("Photos")));
        h.add(h.root("Photos"));

        // The row is stored and reported as added before the service is asked to create it, so a
        // refused creation gives a second signal and not a different first one.
        QTRY_COMPARE(h.signals_.seen.size(), 2);
        QCOMPARE(h.signals_.seen.at(0), QStringLiteral("added Photos 0 "));
        QCOMPARE(h.signals_.seen.at(1),
                 QStringLiteral("error Photos %1 Unable to add mountpoint : refused by the service")
                     .arg(int(Error::DatabaseError)));
        QCOMPARE(h.stored(), QStringList());
        QCOMPARE(h.bus.count("3 Photos"), 0);
        // The same folder can be added again.
        h.network->createError = Error::NoError;
        h.add(h.root("Photos"));
        QTRY_COMPARE(h.bus.count("3 Photos"), 1);
    }

    // The listing's path holds the user and device names as one level each;
    // a name that can be no level is not sent.
    void listingNamesStayOneLevel_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("device");
        QTest::addColumn<QByteArray>("target"); // empty: no request
        // The slash, "?", "=" and "#" must all be percent-encoded. A bare "?" would start a query
        // and a bare slash would add a level.
        QTest::newRow("separators and query characters")
            << "user"
            << "my/pc?x=1#y" << QByteArray("/mfs/user/my%2Fpc%3Fx%3D1%23y");
        QTest::newRow("dot-dot user") << ".."
                                      << "PC" << QByteArray();
        QTest::newRow("dot device") << "user"
                                    << "." << QByteArray();
    }
    void listingNamesStayOneLevel()
    {
        QFETCH(QString, user);
        QFETCH(QString, device);
        QFETCH(QByteArray, target);
        // The default listing answers only for device "PC" of "user", so this handler takes every
        // path below "/mfs/".
        m_service.service.setHandler("GET", QStringLiteral("/mfs/.*"), [](const RecordedRequest &) {
            return Reply::ok(deviceXml({}));
        });
        Harness h(device, user);
        h.create_and_start();
        QVERIFY(QDir().mkpath(h.root("Photos")));
        h.add(h.root("Photos"));
        QTRY_COMPARE(h.signals_.seen.size(), 1);
        if (target.isEmpty()) {
            // Counts all requests, since listings() would miss one sent for the user "..".
            QCOMPARE(m_service.service.requestCount(), 0);
            QVERIFY(h.signals_.seen.first().startsWith(
                QStringLiteral("added Photos %1 Unable to check server state")
                    .arg(int(Error::UnkownError))));
            return;
        }
        QCOMPARE(h.signals_.seen.first(), QStringLiteral("added Photos 0 "));
        const RecordedRequest request = m_service.service.lastRequest();
        QCOMPARE(request.target, target);
        QVERIFY(request.rawQuery().isEmpty());
    }

    // A second registration of the sync folder only starts it again.
    void syncFolderTwice()
    {
        Harness h;
        h.create_and_start();
        const QString sync = h.root("Sync");
        QVERIFY(QDir().mkpath(sync));
        h.backup.run([&] { h.manager->add_sync_mountpoint("x", sync, "/remote"); });
        QTRY_COMPARE(h.bus.count("3 Sync"), 1);
        h.waitIdle();
        TestSupport::LogCapture log;
        h.backup.run([&] { h.manager->add_sync_mountpoint("x", sync, "/remote"); });
        // Lets the queued work finish first; a second start still on its way would otherwise
        // escape the count below.
        h.backup.settle();
        QCOMPARE(h.stored(), QStringList{"Sync Sync Ready"});
        QCOMPARE(h.bus.count("3 Sync"), 1);
        QCOMPARE(log.count("cannot send start for active mp"), 1);
        // A connection of its own, under its own name, to the file the manager uses, to read the
        // excludes as they were stored.
        MountpointDatabase db(h.dbPath, QStringLiteral("excludes"));
        QCOMPARE(db.open().type(), int(Error::NoError));
        QCOMPARE(db.loadExcludes().values().count(sync), 1);
        db.close();
        // The sync folder never counts as a name taken.
        QVERIFY(QDir().mkpath(h.root("Other/Sync")));
        h.add(h.root("Other/Sync"));
        QTRY_COMPARE(h.signals_.seen, QStringList{"added Sync 0 "});
    }

    // A sync folder the database refuses to store has no id the other
    // managers could report back: it is not started, and the backup's
    // stop does not wait for it.
    void syncFolderUnstored()
    {
        Harness h;
        h.seed({});
        {
            // The inner block destroys the database and query objects before removeDatabase(),
            // which otherwise warns that the connection is still in use.
            QSqlDatabase db =
                QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("trigger"));
            db.setDatabaseName(h.dbPath);
            QVERIFY(db.open());
            QSqlQuery refuse(db);
            // The trigger aborts only inserts with mwc_type 1, so the failure is confined to this
            // kind of row. It needs the table that seed() set up, and has to be there before the
            // manager starts.
            QVERIFY(refuse.exec(
                QStringLiteral("CREATE TRIGGER no_sync BEFORE INSERT ON mountpoints WHEN "
                               "NEW.mwc_type = 1 BEGIN SELECT RAISE(ABORT, 'refused'); END")));
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("trigger"));
        h.create_and_start();
        const QString sync = h.root("Sync");
        QVERIFY(QDir().mkpath(sync));
        TestSupport::LogCapture log;
        h.backup.run([&] { h.manager->add_sync_mountpoint("x", sync, "/remote"); });
        h.backup.run([&] { h.manager->stopManagers(); });
        // Times out if the stop waits for a report from the folder that was never stored.
        QTRY_VERIFY(h.call([&] { return h.manager->hasStoppedFolders(); }));
        QCOMPARE(h.stored(), QStringList());
        // The id in the log line is -1, the value of a folder without a row.
        QCOMPARE(log.count("cannot send start for unstored mp: [-1]Sync"), 1);
        QCOMPARE(h.bus.count("3 Sync"), 0);
        // Still kept out of every backup folder.
        MountpointDatabase db(h.dbPath, QStringLiteral("excludes"));
        QCOMPARE(db.open().type(), int(Error::NoError));
        QCOMPARE(db.loadExcludes().values().count(sync), 1);
        db.close();
    }
};

// Runs the tests under a QCoreApplication: timers and queued calls work, and no display is needed.
QTEST_GUILESS_MAIN(TestAddFolder)
#include "tst_addfolder.moc"
