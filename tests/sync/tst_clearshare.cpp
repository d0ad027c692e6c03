// The clear-share event against the test service: it unshares a folder the
// user owns and leaves one of another owner, with the form body the service
// takes; only a confirmed clear removes the share's dotfile and sends the
// held-back delete of the folder, whose result is the event's; a stop while
// the request stalls leaves nothing behind that a late reply could reach.
#include "mftp/stub.h"
#include "mftp/token/tokenstore.h"
#include "servicefixture.h"
#include "support/logcapture.h"
#include "sync/eventrun.h"
#include "sync/events/mclearshareevent.h"
#include "sync/events/sharedfoldermanager.h"
#include "sync/postlines.h"
#include "sync/runevent.h"
#include "sync/syncfiles.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

using namespace TestSupport;
using SyncTest::EventRun;

namespace {

// Prefix of both share actions. The tests append the action's name to it, for the path they expect
// and for the path they put a fault on.
const QString ActionPath = QStringLiteral("/rest/webrest/testuser/action/");

// Keeps the requests whose path starts with the prefix, in the order the service lists them. With
// ActionPath it catches either action, so a size of 1 also shows that the other one was not sent.
QList<RecordedRequest> matching(const TestService &service, const QString &prefix)
{
    QList<RecordedRequest> out;
    for (const RecordedRequest &request : service.requests()) {
        if (QString::fromUtf8(request.path).startsWith(prefix))
            out << request;
    }
    return out;
}

} // namespace

// One service serves all tests and is emptied before each, while the run with its context and
// local folder is made anew in init and dropped in cleanup.
class TestClearShare : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void clearsAndDeletes_data();
    void clearsAndDeletes();
    void folderStillThereIsNotDeleted();
    void unconfirmedUnshare();
    void innerDeleteDecides();
    void idArrivesEncoded();
    void stopWhilePostStalls();

private:
    // The shared folder "T" in the cache, on disk with its dotfile, and on
    // the service with the share.
    MSync::SharedFolder makeShare(const QString &id, const QString &owner);
    QString dotfile() const { return m_run->local("/T/.mivracloud"); }

    ServiceFixture m_fixture;
    std::unique_ptr<EventRun> m_run;
};

void TestClearShare::initTestCase()
{
    QVERIFY(m_fixture.startForUploads());
    Mftp::start_worker();
    TokenStore::create([] { return QStringLiteral("u"); }, [](QNetworkRequest &) { return true; });
    QVERIFY(TokenStore::instance());
}

void TestClearShare::init()
{
    // The tests reuse the id "s-1" and count requests from zero, so shares, faults and requests of
    // the test before must be gone.
    m_fixture.reset();
    m_fixture.service.tree().clear();
    giveToken(QStringLiteral("token-1"));
    m_run = std::make_unique<EventRun>();
    QVERIFY(m_run->isValid());
    // makeShare registers the share through this pointer, so it has to be set before a test body
    // runs.
    m_run->context->sharedFolders = std::make_shared<MSync::SharedFolderManager>(m_run->context);
}

void TestClearShare::cleanup()
{
    m_run.reset();
}

void TestClearShare::cleanupTestCase()
{
    Mftp::stop_worker();
}

// Sets up the service first, then the local side, with the same remote path in both. If the
// manager refuses the share, a default-constructed one comes back instead.
MSync::SharedFolder TestClearShare::makeShare(const QString &id, const QString &owner)
{
    const QString remote = EventRun::remoteRoot() + "/T";
    m_fixture.service.tree().addFolder(remote);
    m_fixture.service.tree().addShare(id, {remote, owner, "T"});
    const MSync::SharedFolder share(id, m_run->local("/T"), remote, owner, {"u", "w"});
    if (!m_run->context->sharedFolders->addShare(share))
        return MSync::SharedFolder();
    return share;
}

void TestClearShare::clearsAndDeletes_data()
{
    QTest::addColumn<QString>("owner");
    QTest::addColumn<int>("remove");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("text");
    // The owner and the number go together: "u", the name the token store was given, with 1
    // expects an unshare; another owner with 0 expects a leave.
    QTest::newRow("owner unshares") << "u" << 1 << "unshareFolderShare"
                                    << "REMOVE SHARE ";
    QTest::newRow("member leaves") << "w" << 0 << "leaveFolderShare"
                                   << "LEAVE SHARE ";
}

void TestClearShare::clearsAndDeletes()
{
    QFETCH(QString, owner);
    QFETCH(int, remove);
    QFETCH(QString, action);
    QFETCH(QString, text);
    const MSync::SharedFolder share = makeShare("s-1", owner);
    QVERIFY(QFileInfo::exists(dotfile()));
    // The user deleted the shared folder; the intake held its delete back.
    QVERIFY(QDir(m_run->local("/T")).removeRecursively());

    MSync::MClearShareEvent event(remove, share);
    QCOMPARE(event.text(), text + share.toString());
    QVERIFY(SyncTest::runEvent(event));
    QVERIFY(event.succeeded());

    const QList<RecordedRequest> actions = matching(m_fixture.service, ActionPath);
    QCOMPARE(actions.size(), 1);
    QCOMPARE(actions.first().method, QByteArray("POST"));
    // The prefix filter lets both actions through; only the full path tells which one was sent.
    QCOMPARE(QString::fromUtf8(actions.first().path), ActionPath + action);
    QCOMPARE(actions.first().body, QByteArray("uuid=s-1&deleteMembersFolder=true"));
    QCOMPARE(actions.first().header("Content-Type"),
             QByteArray("application/x-www-form-urlencoded"));
    // The token travels in the query, apart from the form body compared above.
    QCOMPARE(actions.first().query().queryItemValue("authToken"),
             m_fixture.service.tree().shareToken());
    QVERIFY(!m_fixture.service.tree().hasShare("s-1"));
    // Comparing the whole list shows one delete, of the folder itself, and no other line beside
    // it.
    QCOMPARE(SyncTest::postLines(m_fixture.service), QStringList{"/mfs/u/Mivra/Sync/T dlDir=true"});
    QVERIFY(!m_run->context->folderCache->hasFolder(m_run->local("/T")));
}

// The clear succeeds while the folder is still on disk: its dotfile goes,
// and the folder, which is there, is not deleted on the service.
void TestClearShare::folderStillThereIsNotDeleted()
{
    const MSync::SharedFolder share = makeShare("s-1", "u");
    MSync::MClearShareEvent event(1, share);
    QVERIFY(SyncTest::runEvent(event));
    // runEvent tells that the event ran to its end, not that it succeeded. Here the share is
    // cleared, yet the event fails because the folder's delete is not carried out.
    QVERIFY(!event.succeeded());
    QVERIFY(!m_fixture.service.tree().hasShare("s-1"));
    QVERIFY(!QFileInfo::exists(dotfile()));
    QVERIFY(QFileInfo(m_run->local("/T")).isDir());
    QVERIFY(SyncTest::postLines(m_fixture.service).isEmpty());
}

void TestClearShare::unconfirmedUnshare()
{
    const MSync::SharedFolder share = makeShare("s-1", "u");
    // The status is 200 and the operation says success, but its type is LEAVE where an unshare was
    // asked for. The status alone must not count as confirmation.
    m_fixture.service.setFault(ActionPath + "unshareFolderShare",
                               Fault::status(200,
                                             "<sharedFolder uuid=\"s-1\"><operation "
                                             "type=\"LEAVE\">success</operation></sharedFolder>"));
    LogCapture log;
    MSync::MClearShareEvent event(1, share);
    QVERIFY(SyncTest::runEvent(event));
    QVERIFY(!event.succeeded());
    // Without a confirmation the share still stands, so its dotfile has to stay too.
    QVERIFY(QFileInfo::exists(dotfile()));
    QVERIFY(SyncTest::postLines(m_fixture.service).isEmpty());
    QCOMPARE(log.count("Shared folder was not unshared as expected"), 1);
    QCOMPARE(log.count("There was a problem clearing the share " + m_run->local("/T")), 1);
}

// The share is cleared, but the service refuses the folder's delete.
void TestClearShare::innerDeleteDecides()
{
    const MSync::SharedFolder share = makeShare("s-1", "w");
    QVERIFY(QDir(m_run->local("/T")).removeRecursively());
    // The fault sits on the folder's path and on POST only, so the leave request before it is
    // answered normally.
    m_fixture.service.setFault("/mfs/u/Mivra/Sync/T", Fault::status(500, "<error/>").forMethod("POST"));
    MSync::MClearShareEvent event(0, share);
    QVERIFY(SyncTest::runEvent(event));
    QVERIFY(!event.succeeded());
    QVERIFY(!m_fixture.service.tree().hasShare("s-1"));
    QCOMPARE(SyncTest::postLines(m_fixture.service).size(), 1);
    // The refused delete leaves the folder in the cache; in clearsAndDeletes, where it is
    // accepted, the entry goes.
    QVERIFY(m_run->context->folderCache->hasFolder(m_run->local("/T")));
}

void TestClearShare::idArrivesEncoded()
{
    // Put into the form as it stands, this id would split into three fields: uuid=s-1,
    // deleteMembersFolder=false and uuid=s-2.
    const QString id = "s-1&deleteMembersFolder=false&uuid=s-2";
    const MSync::SharedFolder share = makeShare(id, "u");
    // A real share for a split id to hit; it must still be there at the end.
    m_fixture.service.tree().addShare("s-2", {EventRun::remoteRoot() + "/O", "u", "O"});
    QVERIFY(QDir(m_run->local("/T")).removeRecursively());
    MSync::MClearShareEvent event(1, share);
    QVERIFY(SyncTest::runEvent(event));
    QVERIFY(event.succeeded());
    const QList<RecordedRequest> actions = matching(m_fixture.service, ActionPath);
    QCOMPARE(actions.size(), 1);
    // Inside the id "&" becomes %26 and "=" becomes %3D, so the one bare "&" left is the separator
    // before the real deleteMembersFolder.
    QCOMPARE(actions.first().body,
             QByteArray("uuid=s-1%26deleteMembersFolder%3Dfalse%26uuid%3Ds-2"
                        "&deleteMembersFolder=true"));
    QVERIFY(!m_fixture.service.tree().hasShare(id));
    QVERIFY(m_fixture.service.tree().hasShare("s-2"));
}

void TestClearShare::stopWhilePostStalls()
{
    const MSync::SharedFolder share = makeShare("s-1", "u");
    QVERIFY(QDir(m_run->local("/T")).removeRecursively());
    // The headers arrive and the body is held back. That body would confirm the unshare, so a
    // reply still listened to would lead on to the folder's delete.
    m_fixture.service.setFault(ActionPath + "unshareFolderShare",
                               Fault::stallAfterHeaders(
                                   "<sharedFolder uuid=\"s-1\"><operation "
                                   "type=\"DELETE\">success</operation></sharedFolder>"));
    // On the heap, because the test deletes the event itself while its request is still open.
    auto *event = new MSync::MClearShareEvent(1, share);
    QPointer<MSync::MClearShareEvent> guard(event);
    QSignalSpy completed(event, &MSync::MAbstractEvent::eventCompleted);
    QVERIFY(event->start());
    // Waits until the request hangs at the service; an abort before that would not test a stop in
    // the middle of a reply.
    QTRY_COMPARE_WITH_TIMEOUT(m_fixture.service.activeStalls(), 1, 20000);

    QVERIFY(event->abortEvent());
    delete event; // as the queue does when the abort answers true
    // Only after the delete, so that the rest of the reply comes when the event is gone.
    m_fixture.service.releaseStalls();
    // Keeps the event loop turning, so that a late reply or a queued signal has time to do harm
    // before the checks.
    QTest::qWait(500);
    QVERIFY(!guard);
    QCOMPARE(completed.count(), 0);
    QVERIFY(SyncTest::postLines(m_fixture.service).isEmpty());
    QVERIFY(m_run->context->folderCache->hasFolder(m_run->local("/T")));
}

QTEST_GUILESS_MAIN(TestClearShare)
#include "tst_clearshare.moc"
