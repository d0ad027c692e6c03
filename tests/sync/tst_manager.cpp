// The sync manager's start with its checks and their undoing, its stop on
// an idle and a busy queue, its path states and its push subscriptions,
// against the push server with the program's event factory (confirmations
// scripted).

#include "enginerun.h"
#include "support/logcapture.h"
#include "sync/core/filters/mignorelist.h"
#include "sync/core/msynccontext.h"
#include "sync/core/msyncmanager.h"
#include "sync/core/msyncpathwatcher.h"
#include "sync/core/store/msyncdatabase.h"

#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

using namespace SyncTest;

namespace {

// The files a removal question names, as many as asked for.
QStringList filesNamed(int count)
{
    QStringList files;
    for (int i = 0; i < count; ++i)
        files << QStringLiteral("/u/Mivra/Sync/f%1.txt").arg(i, 3, 10, QLatin1Char('0'));
    return files;
}

} // namespace

class TestManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void startErrors_data();
    void startErrors();
    void startAndStopWhileIdle();
    void stopWaitsForTheRunningEvent();
    void pathStates();
    void subscriptions();
    void removalAnswers_data();
    void removalAnswers();
    void questionsEndWithTheirPlan();
    void awayFolderGone();

private:
    bool startManager(MSync::MSyncManager &manager);

    EngineFixture m_engine;
};

void TestManager::initTestCase()
{
    QVERIFY(m_engine.startPush());
}

void TestManager::init()
{
    QVERIFY(m_engine.init());
    m_engine.push.server.setSubscription(QStringLiteral("ALL"), timeUuid(1700000000000));
}

void TestManager::cleanup()
{
    m_engine.cleanup();
}

void TestManager::cleanupTestCase()
{
    MNote::stop();
}

bool TestManager::startManager(MSync::MSyncManager &manager)
{
    const Error error = manager.start(std::make_shared<MSync::syncdata>(m_engine.folder->data));
    return error.type() == Error::NoError;
}

// Each refusal leaves nothing behind: no watch, no push listener, no
// current context.
void TestManager::startErrors_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("watched");

    QTest::newRow("appdata missing")
        << "appdata" << int(Error::DoesNotExist)
        << "The application data directory does not exist. Sync cannot start" << false;
    QTest::newRow("root missing") << "root" << int(Error::DoesNotExist)
                                  << "The sync root does not exist. Sync cannot start" << false;
    QTest::newRow("bad database") << "database" << int(Error::DatabaseError) << "Invalid database"
                                  << true;
    QTest::newRow("no root row") << "rootrow" << int(Error::DatabaseError)
                                 << "Missing root folder in cache. Cannot start" << true;
}

void TestManager::startErrors()
{
    QFETCH(QString, fault);
    QFETCH(int, code);
    QFETCH(QString, message);
    QFETCH(bool, watched);

    auto data = std::make_shared<MSync::syncdata>(m_engine.folder->data);
    if (fault == QLatin1String("appdata"))
        data->appdata = m_engine.folder->path(QStringLiteral("gone"));
    else if (fault == QLatin1String("root"))
        data->local = m_engine.folder->path(QStringLiteral("gone"));
    else if (fault == QLatin1String("database"))
        data->databasepath = m_engine.folder->root(); // a folder, not a database
    else
        data->databasepath = m_engine.folder->path(QStringLiteral("fresh.db")); // made without rows

    MSync::MSyncManager manager(QStringLiteral("https://127.0.0.1:1"), QString(), QString());
    const Error error = manager.start(data);
    QCOMPARE(int(error.type()), code);
    QCOMPARE(error.message(), message);
    QVERIFY(!manager.isStarted());
    QVERIFY(!manager.isListening());
    QVERIFY(!MSync::context_instance::current());
    QCOMPARE(m_engine.factory->watches, watched ? 1 : 0);
    QVERIFY(m_engine.factory->lastWatch.expired());
    // Refused, the manager can be started again on a sound record.
    QVERIFY(startManager(manager));
    QVERIFY(manager.isListening());
    QVERIFY(!m_engine.factory->lastWatch.expired());
    QCOMPARE(MSync::context_instance::current(), manager.context());
    bool stopped = false;
    QCOMPARE(manager.stop([&stopped] { stopped = true; }).type(), Error::NoError);
    QVERIFY(stopped);
}

// An idle stop completes within the call and rewrites the state file; a
// second stop is refused and its completion never runs.
void TestManager::startAndStopWhileIdle()
{
    MSync::MSyncManager manager(QStringLiteral("https://127.0.0.1:1"), QString(), QString());
    QCOMPARE(manager.start(std::make_shared<MSync::syncdata>(m_engine.folder->data)).type(),
             Error::NoError);
    QCOMPARE(manager.start(std::make_shared<MSync::syncdata>(m_engine.folder->data)).type(),
             Error::AlreadyStarted);
    QVERIFY(QFile::remove(m_engine.folder->stateFile()));

    int stops = 0;
    QCOMPARE(manager.stop([&stops] { ++stops; }).type(), Error::NoError);
    QCOMPARE(stops, 1);
    QVERIFY(QFileInfo::exists(m_engine.folder->stateFile()));
    QVERIFY(!MSync::context_instance::current());
    QVERIFY(m_engine.factory->lastWatch.expired());
    QVERIFY(!manager.isListening());

    const Error again = manager.stop([&stops] { ++stops; });
    QCOMPARE(again.type(), Error::AlreadyStarted);
    QCOMPARE(again.message(), QStringLiteral("Already stopped/stopping"));
    QCOMPARE(stops, 1);
}

// A stop while an event runs waits for it: the completion runs once, after
// the event, with the state file rewritten; a stop meanwhile is refused.
void TestManager::stopWaitsForTheRunningEvent()
{
    TestSupport::LogCapture log;
    Outcome held;
    held.hold = true;
    m_engine.factory->script(held);
    MSync::MSyncManager manager(QStringLiteral("https://127.0.0.1:1"), QString(), QString());
    QVERIFY(startManager(manager));
    QTRY_COMPARE_WITH_TIMEOUT(m_engine.factory->count(), 1, 10000);
    QPointer<OutcomeEvent> running = m_engine.factory->last();
    QTRY_VERIFY_WITH_TIMEOUT(running && running->hasStarted(), 10000);
    QVERIFY(QFile::remove(m_engine.folder->stateFile()));

    int stops = 0;
    QCOMPARE(manager.stop([&stops] { ++stops; }).type(), Error::NoError);
    QCOMPARE(log.count(QStringLiteral("sync is busy. Will stop shortly")), 1);
    QCOMPARE(manager.stop([&stops] { stops += 10; }).type(), Error::AlreadyStarted);
    QCOMPARE(stops, 0);
    QVERIFY(!QFileInfo::exists(m_engine.folder->stateFile()));

    running->complete();
    QCOMPARE(stops, 1);
    QCOMPARE(log.count(QStringLiteral("sync can finally stop")), 1);
    QVERIFY(QFileInfo::exists(m_engine.folder->stateFile()));
    QVERIFY(!MSync::context_instance::current());
    // Deleted on a later turn, not under its own signal.
    QVERIFY(running);
    QTRY_VERIFY(!running);
    QCOMPARE(m_engine.factory->count(), 1);
}

void TestManager::pathStates()
{
    MSync::MSyncManager idle;
    QCOMPARE(int(idle.pathState(m_engine.folder->root() + QStringLiteral("/a"))), 0);

    MSync::MSyncManager manager(QStringLiteral("https://127.0.0.1:1"), QString(), QString());
    QVERIFY(startManager(manager));
    const QString working = m_engine.folder->root() + QStringLiteral("/w.txt");
    const QString failed = m_engine.folder->root() + QStringLiteral("/e.txt");
    manager.context()->pathWatcher->addWorkingFile(working);
    manager.context()->pathWatcher->addErrorFile(failed);
    QCOMPARE(manager.pathState(working), shellext::net::Working);
    QCOMPARE(int(manager.pathState(failed)), int(shellext::net::PathStates::Error));
    // A file the database does not hold is still to be synced.
    QCOMPARE(manager.pathState(m_engine.folder->root() + QStringLiteral("/new.txt")),
             shellext::net::Working);
    manager.stop(nullptr);
    QCOMPARE(int(manager.pathState(working)), 0);
}

// The first subscription asks for a full confirmation; a reconnection with
// the id the engine confirmed a local one, with another id a full one; a
// subscription without id nothing.
void TestManager::subscriptions()
{
    TestSupport::LogCapture log;
    const MUuid first = timeUuid(1700000000000);
    const MUuid second = timeUuid(1700000005000);
    MSync::MSyncManager manager(QStringLiteral("https://127.0.0.1:1"), QString(), QString());
    QVERIFY(startManager(manager));
    QTRY_COMPARE_WITH_TIMEOUT(m_engine.factory->made(),
                              QStringList{"full " + first.toString()},
                              10000);
    QTRY_COMPARE_WITH_TIMEOUT(manager.context()->data->lastConfirmed, first, 10000);

    m_engine.push.server.dropClients();
    QTRY_COMPARE_WITH_TIMEOUT(m_engine.factory->count(), 2, 10000);
    QCOMPARE(m_engine.factory->made().at(1), "local " + first.toString());

    // An upload ended while the channel was away: its echo went in the gap.
    // It counts as stored by the service's newest event at the reconnect,
    // so a later delete is no longer refused for it; one under way waits on.
    MSync::MIgnoreList &marks = *manager.context()->ignoreList;
    const QString ended = QStringLiteral("/u/Sync/ended.txt");
    const QString running = QStringLiteral("/u/Sync/running.txt");
    for (const QString &path : {ended, running})
        marks.addBusyPath(path, MSync::BusyRemoteUpload);
    marks.noteUploadStored(ended);
    marks.expireBusyPath(ended, MSync::BusyRemoteUpload);
    m_engine.push.server.setLastUuid(second);
    m_engine.push.server.dropClients();
    QTRY_COMPARE_WITH_TIMEOUT(m_engine.factory->count(), 3, 10000);
    QCOMPARE(m_engine.factory->made().at(2), "full " + second.toString());
    QTRY_COMPARE_WITH_TIMEOUT(manager.context()->data->lastConfirmed, second, 10000);
    QVERIFY(!marks.uploadStoredAfter(ended, timeUuid(1700000006000)));
    QVERIFY(marks.uploadStoredAfter(ended, timeUuid(1700000004000)));
    QVERIFY(marks.awaitsUploadEcho(running));

    // The channel itself passes no subscription without an id on; one that
    // came would only be logged.
    manager.subscribed_ok(std::make_shared<MNote::subscription>(QStringLiteral("ALL"), QUuid()));
    QCOMPARE(log.count(QStringLiteral("subscription is invalid. attempting retry")), 1);
    QCOMPARE(m_engine.factory->count(), 3);
    manager.stop(nullptr);
}

// The user's word on a held removal reaches the next full confirmation as
// its parameter, with the count the user was told of, and only for the
// question that waits and its side; a word for the other side, for another
// question, or a second one, is dropped.
void TestManager::removalAnswers_data()
{
    QTest::addColumn<bool>("atService");
    QTest::addColumn<bool>("remove");

    QTest::newRow("here, keep") << false << false;
    QTest::newRow("here, remove") << false << true;
    QTest::newRow("at the service, download again") << true << false;
    QTest::newRow("at the service, delete") << true << true;
}

void TestManager::removalAnswers()
{
    QFETCH(bool, atService);
    QFETCH(bool, remove);
    MSync::MSyncManager manager(QStringLiteral("https://127.0.0.1:1"), QString(), QString());
    QVERIFY(startManager(manager));
    QTRY_COMPARE_WITH_TIMEOUT(m_engine.factory->count(), 1, 10000);
    QSignalSpy asked(&manager, &MSync::MSyncManager::removal_question);
    const MSync::RemovalSide side =
        atService ? MSync::RemovalSide::AtService : MSync::RemovalSide::Here;
    const QStringList files = filesNamed(40);
    manager.askAboutRemoval(side, files, 50);
    manager.askAboutRemoval(side, files, 50);
    QCOMPARE(asked.size(), 1);
    const quint64 question = manager.removalQuestion();
    QVERIFY(question != 0);
    QCOMPARE(asked.first(), (QList<QVariant>{question, atService, qint64(40), qint64(50)}));

    manager.removal_answer(question, !atService, remove);
    manager.removal_answer(question + 1, atService, remove);
    manager.removal_answer(0, atService, remove);
    QVERIFY(manager.isWaitingForRemovalAnswer());
    QCOMPARE(m_engine.factory->count(), 1);
    manager.removal_answer(question, atService, remove);
    manager.removal_answer(question, atService, !remove);
    QVERIFY(!manager.isWaitingForRemovalAnswer());
    QTRY_COMPARE_WITH_TIMEOUT(m_engine.factory->count(), 2, 10000);
    const MSync::RemovalAnswer said = m_engine.factory->answers().at(1);
    const auto word = remove ? MSync::RemovalAnswer::Remove : MSync::RemovalAnswer::Keep;
    QCOMPARE(int(said.word(side)), int(word));
    QCOMPARE(said.told(side), files);
    QCOMPARE(int(said.word(atService ? MSync::RemovalSide::Here : MSync::RemovalSide::AtService)),
             int(MSync::RemovalAnswer::Unanswered));
    QCOMPARE(int(m_engine.factory->answers().at(0).here), int(MSync::RemovalAnswer::Unanswered));
    manager.stop(nullptr);
}

// A question waits for one plan: a hold with other counts replaces it (the
// old one's answer dropped), and the stop of the run takes it back, as it
// takes back the away folders it reported. A question of an earlier run
// is never one of a later run.
void TestManager::questionsEndWithTheirPlan()
{
    auto manager = std::make_unique<MSync::MSyncManager>(QStringLiteral("https://127.0.0.1:1"),
                                                         QString(),
                                                         QString());
    QVERIFY(startManager(*manager));
    QTRY_COMPARE_WITH_TIMEOUT(m_engine.factory->count(), 1, 10000);
    QSignalSpy asked(manager.get(), &MSync::MSyncManager::removal_question);
    QSignalSpy withdrawn(manager.get(), &MSync::MSyncManager::removal_withdrawn);
    QSignalSpy unknown(manager.get(), &MSync::MSyncManager::away_folders_unknown);
    manager->askAboutRemoval(MSync::RemovalSide::Here, filesNamed(40), 50);
    const quint64 first = manager->removalQuestion();
    manager->askAboutRemoval(MSync::RemovalSide::Here, filesNamed(45), 50);
    QCOMPARE(asked.size(), 2);
    const quint64 second = manager->removalQuestion();
    QVERIFY(second != first);
    manager->removal_answer(first, false, true);
    QVERIFY(manager->isWaitingForRemovalAnswer());
    QCOMPARE(m_engine.factory->count(), 1);

    manager->removalPlanGone();
    QCOMPARE(withdrawn.size(), 1);
    QCOMPARE(withdrawn.first().at(0).toULongLong(), second);
    QVERIFY(!manager->isWaitingForRemovalAnswer());
    manager->removal_answer(second, false, true);
    manager->removalPlanGone();
    QCOMPARE(withdrawn.size(), 1);

    manager->askAboutRemoval(MSync::RemovalSide::AtService, filesNamed(12), 12);
    const quint64 third = manager->removalQuestion();
    const QString drive = m_engine.folder->root() + QStringLiteral("/drive");
    manager->reportAwayFolders({{drive, 7}});
    QVERIFY(manager->stop(nullptr).type() == Error::NoError);
    QCOMPARE(withdrawn.size(), 2);
    QCOMPARE(withdrawn.last().at(0).toULongLong(), third);
    QCOMPARE(unknown.size(), 1);
    QCOMPARE(m_engine.factory->count(), 1);

    manager = std::make_unique<MSync::MSyncManager>(QStringLiteral("https://127.0.0.1:1"),
                                                    QString(),
                                                    QString());
    QVERIFY(startManager(*manager));
    QTRY_COMPARE_WITH_TIMEOUT(m_engine.factory->count(), 2, 10000);
    manager->askAboutRemoval(MSync::RemovalSide::AtService, filesNamed(12), 12);
    QVERIFY(manager->removalQuestion() > third);
    manager->removal_answer(third, true, true);
    QVERIFY(manager->isWaitingForRemovalAnswer());
    QCOMPARE(m_engine.factory->count(), 2);
    manager->stop(nullptr);
}

// A recorded mount folder that is away is told once for each change (away,
// another count, back), and not at all with no file below it; the run's
// first report, made by its start's look at the mounts, names every folder
// away (none here). The user's word that it is gone forgets its record and
// starts a full confirmation that deletes its files at the service. A word
// for a folder that is not away is dropped.
void TestManager::awayFolderGone()
{
    MSync::MSyncManager manager(QStringLiteral("https://127.0.0.1:1"), QString(), QString());
    QSignalSpy known(&manager, &MSync::MSyncManager::away_folders_known);
    QVERIFY(startManager(manager));
    QCOMPARE(known.size(), 1);
    QCOMPARE(known.first().at(0).toStringList(), QStringList());
    QTRY_COMPARE_WITH_TIMEOUT(m_engine.factory->count(), 1, 10000);
    QSignalSpy away(&manager, &MSync::MSyncManager::folder_away);
    QSignalSpy back(&manager, &MSync::MSyncManager::folder_back);
    const QString drive = m_engine.folder->root() + QStringLiteral("/drive");
    const QString stick = m_engine.folder->root() + QStringLiteral("/stick");
    MDao::MSyncDatabase *database = manager.context()->database.get();
    QVERIFY(database->setMountFolder(drive, true));
    QVERIFY(database->setMountFolder(stick, true));

    const QString bare = m_engine.folder->root() + QStringLiteral("/bare");
    manager.reportAwayFolders({{drive, 7}, {stick, 2}, {bare, 0}});
    manager.reportAwayFolders({{drive, 7}, {stick, 2}, {bare, 0}});
    QCOMPARE(away.size(), 2);
    QCOMPARE(known.size(), 1);
    manager.reportAwayFolders({{drive, 8}});
    QCOMPARE(away.size(), 3);
    QCOMPARE(away.last(), (QList<QVariant>{drive, qint64(8)}));
    QCOMPARE(back.size(), 1);
    QCOMPARE(back.first().at(0).toString(), stick);

    manager.away_folder_gone(stick);
    QCOMPARE(m_engine.factory->count(), 1);
    manager.away_folder_gone(drive);
    QCOMPARE(back.size(), 2);
    QCOMPARE(back.last().at(0).toString(), drive);
    QVERIFY(manager.awayFolders().isEmpty());
    QSet<QString> recorded;
    QVERIFY(database->readMountFolders(&recorded));
    QCOMPARE(recorded, QSet<QString>{stick});
    QTRY_COMPARE_WITH_TIMEOUT(m_engine.factory->count(), 2, 10000);
    QCOMPARE(m_engine.factory->answers().at(1).goneFolders, QStringList{drive});
    manager.stop(nullptr);
}

QTEST_GUILESS_MAIN(TestManager)
#include "tst_manager.moc"
