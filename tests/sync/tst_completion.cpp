// What the sync manager does when an event finishes: the confirm restart
// after a failed confirmation (offline or counted), the escalations of
// failed downloads and local confirmations, an authentication failure, the
// notices shown once the engine is quiet, and the block index's retries
// handed back while busy or idle, and the memory a burst left handed back
// once the queue is idle.

#include "enginerun.h"
#include "notifications/notificationcenter.h"
#include "support/logcapture.h"
#include "sync/core/msynccontext.h"
#include "sync/core/msyncmanager.h"
#include "sync/core/syncqueue.h"
#include "sync/events/msynceventqueue.h"
#include "sync/events/syncqueueadapter.h"

#include <QTest>

using namespace SyncTest;

class TestCompletion : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void offlineConfirmRestartsAfterTenSeconds();
    void failedConfirmsAreCounted();
    void failures_data();
    void failures();
    void noticesWhenQuiet();
    void blockedRetries();
    void memoryReleasedOnceIdle();

private:
    // A started manager whose first (scripted) confirmation has completed.
    bool startQuiet();
    // A started manager whose first confirmation is still running (held).
    bool startHeld();
    // A finished event handed to the manager as the queue would.
    void finish(int type, Outcome outcome, const MUuid &uuid = MUuid());
    MSync::MSyncEventQueue *queue() const
    {
        return static_cast<MSync::SyncQueueAdapter *>(m_manager->queue().get())->queue();
    }

    EngineFixture m_engine;
    std::unique_ptr<MSync::MSyncManager> m_manager;
};

void TestCompletion::initTestCase()
{
    QVERIFY(m_engine.startPush());
}

void TestCompletion::init()
{
    QVERIFY(m_engine.init());
    m_manager = std::make_unique<MSync::MSyncManager>(QStringLiteral("https://127.0.0.1:1"),
                                                      QString(),
                                                      QString());
}

void TestCompletion::cleanup()
{
    bool stopped = false;
    if (m_manager && m_manager->stop([&stopped] { stopped = true; }).type() == Error::NoError)
        QTRY_VERIFY_WITH_TIMEOUT(stopped, 10000);
    m_manager.reset();
    m_engine.cleanup();
}

void TestCompletion::cleanupTestCase()
{
    MNote::stop();
}

bool TestCompletion::startQuiet()
{
    if (m_manager->start(std::make_shared<MSync::syncdata>(m_engine.folder->data)).type()
        != Error::NoError)
        return false;
    return QTest::qWaitFor(
        [this] { return m_engine.factory->count() == 1 && !queue()->isProcessing(); },
        10000);
}

bool TestCompletion::startHeld()
{
    Outcome held;
    held.hold = true;
    m_engine.factory->script(held);
    if (m_manager->start(std::make_shared<MSync::syncdata>(m_engine.folder->data)).type()
        != Error::NoError)
        return false;
    return QTest::qWaitFor([this] { return queue()->isProcessing(); }, 10000);
}

void TestCompletion::finish(int type, Outcome outcome, const MUuid &uuid)
{
    m_manager->eventCompleted(new OutcomeEvent(type, uuid, false, std::move(outcome)));
}

// A confirmation that fails with a connection error is not counted and is
// tried again once, ten seconds later, for the last confirmed notification.
void TestCompletion::offlineConfirmRestartsAfterTenSeconds()
{
    TestSupport::LogCapture log;
    Outcome offline;
    offline.ok = false;
    offline.error = Error(Error::ConnectionError, QStringLiteral("offline"));
    m_engine.factory->script(offline);
    QVERIFY(m_manager->start(std::make_shared<MSync::syncdata>(m_engine.folder->data)).type()
            == Error::NoError);
    QTRY_COMPARE_WITH_TIMEOUT(log.count(
                                  QStringLiteral("Possibly offline.. scheduling pause for 10s")),
                              1,
                              10000);
    QVERIFY(m_manager->isConfirmTimerRunning());
    QCOMPARE(m_manager->failedConfirms(), 0);
    QCOMPARE(m_engine.factory->count(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(m_engine.factory->count(), 2, 20000);
    QCOMPARE(m_engine.factory->made().at(1), "full " + MUuid().toString());
    QCOMPARE(log.count(QStringLiteral("Restarting?")), 1);
    QVERIFY(!m_manager->isConfirmTimerRunning());
}

// Other failed confirmations count 1, 2, 3; a success starts the count
// again.
void TestCompletion::failedConfirmsAreCounted()
{
    TestSupport::LogCapture log;
    QVERIFY(startQuiet());
    Outcome failed;
    failed.ok = false;
    failed.error = Error(Error::XmlError, QStringLiteral("bad listing"));
    for (int i = 1; i <= 3; ++i) {
        finish(MSync::ConfirmStateEventType, failed);
        QCOMPARE(m_manager->failedConfirms(), i);
        QCOMPARE(log.count(
                     QStringLiteral("%1 failed confirms.. scheduling restart int 10s").arg(i)),
                 1);
    }
    finish(MSync::UploadEventType, Outcome());
    QCOMPARE(m_manager->failedConfirms(), 0);
    finish(MSync::ConfirmStateEventType, failed);
    QCOMPARE(log.count(QStringLiteral("1 failed confirms.. scheduling restart int 10s")), 2);
    QVERIFY(m_manager->isConfirmTimerRunning());
}

// The follow-up of a failed event by its type.
void TestCompletion::failures_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("authError");
    QTest::addColumn<QString>("followUp");

    QTest::newRow("download: the queue resets to a full confirm")
        << int(MSync::DownloadEventType) << false << "reset";
    QTest::newRow("delete: the queue resets to a full confirm")
        << int(MSync::DeletePathEventType) << false << "reset";
    QTest::newRow("local confirm: a full confirm of its notification")
        << int(MSync::ConfirmLocalStateEventType) << false << "full";
    QTest::newRow("upload with an authentication error: nothing more")
        << int(MSync::UploadEventType) << true << "none";
}

void TestCompletion::failures()
{
    QFETCH(int, type);
    QFETCH(bool, authError);
    QFETCH(QString, followUp);

    TestSupport::LogCapture log;
    QVERIFY(startQuiet());
    const MUuid uuid = timeUuid(1700000009000);
    Outcome failed;
    failed.ok = false;
    failed.authError = authError;
    finish(type, failed, uuid);

    QCOMPARE(m_manager->isAuthFailed(), authError);
    QCOMPARE(log.count(QStringLiteral("AUTH ERR")), authError ? 1 : 0);
    MSync::MAbstractEvent *current = queue()->currentEvent();
    if (followUp == QLatin1String("reset")) {
        QVERIFY(current);
        QCOMPARE(current->type(), int(MSync::ConfirmStateEventType));
        QCOMPARE(m_engine.factory->count(), 1); // the queue's own confirmation
    } else if (followUp == QLatin1String("full")) {
        QCOMPARE(m_engine.factory->count(), 2);
        QCOMPARE(m_engine.factory->made().at(1), "full " + uuid.toString());
    } else {
        QVERIFY(!current);
        QCOMPARE(m_engine.factory->count(), 1);
    }
}

// A success with nothing queued shows the notices two seconds later: files
// uploaded, downloaded and deleted, nothing for the other kinds.
void TestCompletion::noticesWhenQuiet()
{
    QVERIFY(startQuiet());
    const auto center = notifications::notificationcenter::instance();
    const int before = center->pending().size();
    auto *event = new OutcomeEvent(MSync::UploadEventType, MUuid(), true, Outcome());
    event->addNotice(MSync::SyncNotice(0, 3, ChangeOrigin()));
    event->addNotice(MSync::SyncNotice(2, 1, ChangeOrigin()));
    event->addNotice(MSync::SyncNotice(6, 2, ChangeOrigin()));
    event->addNotice(MSync::SyncNotice(8, 1, ChangeOrigin()));
    m_manager->eventCompleted(event);
    QCOMPARE(m_manager->notices().size(), 4);
    QTRY_COMPARE_WITH_TIMEOUT(m_manager->notices().size(), 0, 10000);
    const auto posted = center->pending().mid(before);
    QCOMPARE(posted.size(), 3);
    QCOMPARE(posted.at(0)->subkind, 0);
    QCOMPARE(posted.at(0)->kind, 1);
    QCOMPARE(posted.at(0)->count.files, 3);
    QCOMPARE(posted.at(1)->kind, 0);
    QCOMPARE(posted.at(2)->subkind, 1);
    QCOMPARE(posted.at(2)->count.files, 2);
}

// A retry handed back while an event runs is dropped; while idle, queued.
void TestCompletion::blockedRetries()
{
    TestSupport::LogCapture log;
    QVERIFY(startHeld());
    QPointer<OutcomeEvent> busy =
        new OutcomeEvent(MSync::UploadEventType, MUuid(), true, Outcome());
    m_manager->TryBlockedUpload(busy);
    QCOMPARE(log.count(QStringLiteral("Delaying block upload. pipe is not ready")), 1);
    QTRY_VERIFY(!busy);

    m_engine.factory->last()->complete();
    QTRY_VERIFY(!queue()->isProcessing());
    QPointer<OutcomeEvent> idle = new OutcomeEvent(MSync::DownloadEventType,
                                                   MUuid(),
                                                   true,
                                                   Outcome{true, Error(), false, true});
    m_manager->TryBlockedDownload(idle);
    QVERIFY(idle);
    QCOMPARE(queue()->currentEvent(), idle.data());
    idle->complete();
    QTRY_VERIFY(!idle);
}

// A burst that asks for its memory to go back gets it once, when an event
// succeeds with no other running or queued: not while one still runs, not
// after a failure, and not again at the next idle moment.
void TestCompletion::memoryReleasedOnceIdle()
{
    QVERIFY(startHeld());
    m_manager->releaseMemoryWhenIdle();

    finish(MSync::UploadEventType, Outcome());
    QCOMPARE(m_manager->memoryReleases(), 0);
    Outcome failed;
    failed.ok = false;
    failed.error = Error(Error::ConnectionError, QStringLiteral("offline"));
    finish(MSync::UploadEventType, failed);
    QCOMPARE(m_manager->memoryReleases(), 0);
    QVERIFY(m_manager->releasesMemoryWhenIdle());

    m_engine.factory->last()->complete();
    QTRY_VERIFY(!queue()->isProcessing());
    QCOMPARE(m_manager->memoryReleases(), 1);
    QVERIFY(!m_manager->releasesMemoryWhenIdle());
    finish(MSync::UploadEventType, Outcome());
    QCOMPARE(m_manager->memoryReleases(), 1);
}

QTEST_GUILESS_MAIN(TestCompletion)
#include "tst_completion.moc"
