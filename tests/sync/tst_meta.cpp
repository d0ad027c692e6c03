// The sync manager's META notifications and share command: share changes
// sent by the push server keep the shared-folder registry in step, queue the
// local work and post the shared-folder notifications; the share command
// asks the test service to share a folder and opens its page, or explains
// why not; a folder arriving with a dotfile of no known share is a plain
// folder.

#include "intakerun.h"
#include "notifications/notificationcenter.h"
#include "sync/core/msynccontext.h"
#include "sync/core/syncthreadwrapper.h"
#include "sync/events/sharedotfile.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

using namespace SyncTest;
using TestSupport::RemoteTree;

namespace {

const QString Me = QStringLiteral("testuser");

// "kind folder by" of each shared-folder notice posted since `from`.
QStringList noticesSince(int from)
{
    QStringList out;
    const auto pending = notifications::notificationcenter::instance()->pending();
    for (int i = from; i < pending.size(); ++i)
        out << QStringLiteral("%1 %2 by %3")
                   .arg(pending.at(i)->subkind)
                   .arg(pending.at(i)->folder, pending.at(i)->user);
    return out;
}

// The centre merges a notice into a waiting alike one, so what earlier cases
// left is handed on (to the handler initTestCase sets) before a case counts.
int noticeCount()
{
    notifications::notificationcenter::instance()->deliver();
    return notifications::notificationcenter::instance()->pending().size();
}

} // namespace

class TestMeta : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();

    void metaEvents_data();
    void metaEvents();
    void repeatedUuid();
    void share_data();
    void share();
    void shareThroughTheFront();
    void foreignDotfileIsAPlainFolder();

private:
    // The share "name" registered (folder and dotfile made), owned by owner.
    MSync::SharedFolder addShare(const QString &name,
                                 const QString &owner,
                                 const QStringList &members = {});
    RemoteTree::Change meta(const QString &type, const QString &name, const QString &actor) const;

    IntakeFixture m_fixture;
};

void TestMeta::initTestCase()
{
    // A clock that stands still: nothing is handed on but by deliver().
    const auto centre = notifications::notificationcenter::instance();
    centre->setClock([] { return qint64(0); });
    centre->setHandler([](std::shared_ptr<notifications::notification>) {});
    QVERIFY(m_fixture.startOnce());
}

void TestMeta::cleanup()
{
    m_fixture.end();
}

void TestMeta::cleanupTestCase()
{
    MNote::stop();
}

MSync::SharedFolder TestMeta::addShare(const QString &name,
                                       const QString &owner,
                                       const QStringList &members)
{
    const MSync::SharedFolder share(QStringLiteral("s-") + name,
                                    m_fixture.local(name),
                                    IntakeFixture::remote(name),
                                    owner,
                                    members);
    QDir().mkpath(share.localPath());
    if (!m_fixture.shares()->addShare(share))
        return MSync::SharedFolder();
    return share;
}

RemoteTree::Change TestMeta::meta(const QString &type,
                                  const QString &name,
                                  const QString &actor) const
{
    RemoteTree::Change change;
    change.meta = true;
    change.type = type;
    change.from = IntakeFixture::remote(name);
    change.actor = {actor, QStringLiteral("Laptop")};
    change.data.insert(QStringLiteral("shareId"), QStringLiteral("s-") + name);
    change.data.insert(QStringLiteral("owner"), QStringLiteral("anna"));
    change.data.insert(QStringLiteral("members"), QStringLiteral("testuser,,bob"));
    change.data.insert(QStringLiteral("actorName"), actor + QStringLiteral(" N."));
    return change;
}

// Each notification against a registry holding "Shared" (anna's, the user a
// member) and "Mine" (the user's, bob a member): the events queued, the
// notices posted, and whether the registry still holds the folder.
void TestMeta::metaEvents_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("actor");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QStringList>("notices");
    QTest::addColumn<bool>("registered");
    QTest::addColumn<QStringList>("members");

    QTest::newRow("invite accepted by the user")
        << "ACCEPT_SHARE_FOLDER_INVITE"
        << "New" << Me << QStringList{"restore R/New"} << QStringList{"6 New by testuser N."}
        << true << QStringList{"testuser", "bob"};
    QTest::newRow("invite accepted by another")
        << "ACCEPT_SHARE_FOLDER_INVITE"
        << "Mine"
        << "carl" << QStringList{} << QStringList{"2 Mine by carl N."} << true
        << QStringList{"bob", "carl"};
    QTest::newRow("accepted by a member already")
        << "ACCEPT_SHARE_FOLDER_INVITE"
        << "Mine"
        << "bob" << QStringList{} << QStringList{} << true << QStringList{"bob"};
    QTest::newRow("user left") << "LEAVE_SHARE_FOLDER"
                               << "Shared" << Me << QStringList{"rdelete R/Shared"}
                               << QStringList{"7 Shared by testuser N."} << false << QStringList{};
    QTest::newRow("member left the user's share")
        << "LEAVE_SHARE_FOLDER"
        << "Mine"
        << "bob" << QStringList{} << QStringList{"3 Mine by bob N."} << true << QStringList{};
    QTest::newRow("user removed") << "OWNER_REMOVED_MEMBER"
                                  << "Shared" << Me << QStringList{"rdelete R/Shared"}
                                  << QStringList{"8 Shared by testuser N."} << false
                                  << QStringList{};
    QTest::newRow("the user's share unshared")
        << "UNSHARE_SHARED_FOLDER"
        << "Mine" << Me << QStringList{} << QStringList{"4 Mine by testuser N."} << false
        << QStringList{};
    QTest::newRow("another's share unshared")
        << "UNSHARE_SHARED_FOLDER"
        << "Shared"
        << "anna" << QStringList{"rdelete R/Shared"} << QStringList{"8 Shared by anna N."} << false
        << QStringList{};
    QTest::newRow("invited") << "FOLDER_SHARE_INVITE_SENT"
                             << "Offer"
                             << "anna" << QStringList{} << QStringList{"5 Offer by anna N."}
                             << false << QStringList{};
    QTest::newRow("shared from another device")
        << "INIT_SHARE_FOLDER"
        << "Elsewhere" << Me << QStringList{} << QStringList{} << true << QStringList{};
}

void TestMeta::metaEvents()
{
    QFETCH(QString, type);
    QFETCH(QString, folder);
    QFETCH(QString, actor);
    QFETCH(QStringList, events);
    QFETCH(QStringList, notices);
    QFETCH(bool, registered);
    QFETCH(QStringList, members);

    QVERIFY(m_fixture.begin(false, true));
    QVERIFY(addShare(QStringLiteral("Shared"), QStringLiteral("anna"), {Me}).isValid());
    QVERIFY(addShare(QStringLiteral("Mine"), Me, {QStringLiteral("bob")}).isValid());
    const int before = noticeCount();

    m_fixture.push(meta(type, folder, actor));
    QCOMPARE(m_fixture.factory->events(), events);
    QCOMPARE(noticesSince(before), notices);
    const MSync::SharedFolder share =
        m_fixture.shares()->sharedFolder(IntakeFixture::remote(folder));
    QCOMPARE(share.isValid(), registered);
    if (registered) {
        QCOMPARE(share.localPath(), m_fixture.local(folder));
        QCOMPARE(share.members(), members);
    }
}

// A META notification with the uuid of the last one taken in (PATH or META)
// changes nothing.
void TestMeta::repeatedUuid()
{
    QVERIFY(m_fixture.begin(false, true));
    const int before = noticeCount();
    const RemoteTree::Change change =
        meta(QStringLiteral("ACCEPT_SHARE_FOLDER_INVITE"), QStringLiteral("New"), Me);
    const QUuid uuid = m_fixture.push(change);
    m_fixture.pushAgain(change, uuid);
    m_fixture.push(meta(QStringLiteral("FOLDER_SHARE_INVITE_SENT"), QStringLiteral("Offer"), Me));
    QCOMPARE(m_fixture.factory->events(), QStringList{"restore R/New"});
    QCOMPARE(noticesSince(before).size(), 2);
}

// The share command on a folder: shared on the service and its new page
// opened; an already shared folder's edit page; refusals as dialogs.
void TestMeta::share_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("onService");
    QTest::addColumn<QString>("page");  // opened, "" for none
    QTest::addColumn<QString>("error"); // the dialog's message, "" for none

    QTest::newRow("new share") << "Photos+2024" << true << "/share/newFolderShare"
                               << "";
    QTest::newRow("already shared") << "Shared" << true << "/share/edit"
                                    << "";
    // A backslash is a byte of the name: "Top\Sub" is shared, not the
    // folder Sub in Top.
    QTest::newRow("a backslash in the name") << "Top\\Sub" << true << "/share/newFolderShare"
                                             << "";
    QTest::newRow("inside a share")
        << "Shared/In" << true << ""
        << "The folder you attempted to share is inside the shared folder '%1/Shared'.\n\n"
           "Nested sharing is not possible";
    QTest::newRow("holding a share")
        << "Top" << true << ""
        << "The folder you attempted to share already contains the shared folder "
           "'%1/Top/Sub'.\n\nNested sharing is not possible";
    QTest::newRow("outside the sync folder")
        << "../Outside" << false << ""
        << "The folder could not be shared. It is not inside the sync folder.";
    QTest::newRow("not on the service")
        << "Later" << false << ""
        << "The folder could not be shared. It has not yet been synchronized to the "
           "server.\n\nPlease try again later";
}

void TestMeta::share()
{
    QFETCH(QString, folder);
    QFETCH(bool, onService);
    QFETCH(QString, page);
    QFETCH(QString, error);

    QVERIFY(m_fixture.begin(false, true));
    const MSync::SharedFolder shared = addShare(QStringLiteral("Shared"), QStringLiteral("anna"));
    QVERIFY(addShare(QStringLiteral("Top/Sub"), Me).isValid());
    const QString local = m_fixture.local(folder);
    QVERIFY(QDir().mkpath(local));
    if (onService)
        m_fixture.transfer.fixture.service.tree().addFolder(IntakeFixture::remote(folder));
    m_fixture.transfer.fixture.service.clearRequests();

    QSignalSpy opened(m_fixture.manager.get(), &MSync::MSyncManager::openUrl);
    QSignalSpy failed(m_fixture.manager.get(), &MSync::MSyncManager::sync_error);
    m_fixture.manager->SharePathsRequest(local);
    if (!page.isEmpty()) {
        QVERIFY(opened.count() == 1 || opened.wait(20000));
        const QUrl url = opened.at(0).at(0).toUrl();
        QCOMPARE(url.scheme(), QStringLiteral("https"));
        QCOMPARE(url.host(), QStringLiteral("portal.test"));
        QCOMPARE(url.path(), page);
        const QString id = QUrlQuery(url).queryItemValue(QStringLiteral("uuid"));
        QVERIFY(!id.isEmpty());
        QCOMPARE(m_fixture.shares()->sharedFolder(local).shareId(), id);
        if (folder == QLatin1String("Shared"))
            QCOMPARE(id, shared.shareId());
    } else {
        QVERIFY(failed.count() == 1 || failed.wait(20000));
        QCOMPARE(failed.at(0).at(0).toString(), QStringLiteral("Unable to share folder"));
        if (error.contains(QLatin1String("%1")))
            error = error.arg(m_fixture.engine.folder->root());
        QCOMPARE(failed.at(0).at(1).toString(), error);
        QVERIFY(!m_fixture.shares()->isSharedFolder(local));
    }
    QTest::qWait(100);
    QCOMPARE(opened.count() + failed.count(), 1);

    QStringList posts;
    for (const auto &request : m_fixture.transfer.fixture.service.requests()) {
        if (request.path.endsWith("/action/initFolderShare"))
            posts << QString::fromUtf8(request.body);
    }
    if (folder == QLatin1String("Photos+2024"))
        QCOMPARE(posts, QStringList{"path=/u/Mivra/Sync/Photos%2B2024"});
    else if (folder == QLatin1String("Top\\Sub"))
        QCOMPARE(posts, QStringList{"path=/u/Mivra/Sync/Top%5CSub"});
    else if (onService)
        QCOMPARE(posts, QStringList());
}

// The tray's share request reaches the running manager through the sync
// thread's wrapper, and the page comes back through it.
void TestMeta::shareThroughTheFront()
{
    // The wrapper makes its own manager on the fixture's folder.
    QVERIFY(m_fixture.begin(false, false));
    const MSync::syncdata data = m_fixture.engine.folder->data;
    const QString local = m_fixture.local(QStringLiteral("Front"));
    QVERIFY(QDir().mkpath(local));
    m_fixture.transfer.fixture.service.tree().addFolder(IntakeFixture::remote("Front"));
    bool stopped = false;
    QVERIFY(m_fixture.manager->stop([&stopped] { stopped = true; }).type() == Error::NoError);
    QTRY_VERIFY(stopped);
    m_fixture.manager.reset();

    MSync::sync_thread_wrapper wrapper(m_fixture.transfer.fixture.base(),
                                       QString(),
                                       QStringLiteral("portal.test"));
    QSignalSpy started(&wrapper, &MSync::sync_thread_wrapper::started);
    QSignalSpy opened(&wrapper, &MSync::sync_thread_wrapper::openUrl);
    wrapper.start(std::make_shared<MSync::syncdata>(data));
    QCOMPARE(started.count(), 1);
    QCOMPARE(started.at(0).at(0).value<Error>().type(), Error::NoError);
    emit wrapper.startShare(local);
    QVERIFY(opened.wait(20000));
    QCOMPARE(opened.at(0).at(0).toUrl().path(), QStringLiteral("/share/newFolderShare"));
    QSignalSpy stoppedSpy(&wrapper, &MSync::sync_thread_wrapper::stopped);
    wrapper.stop();
    QTRY_COMPARE_WITH_TIMEOUT(stoppedSpy.count(), 1, 20000);
}

// A folder copied in from elsewhere with a dotfile of a share the registry
// does not hold is no move of a share: its dotfile is cleared and the folder
// added as any other.
void TestMeta::foreignDotfileIsAPlainFolder()
{
    QVERIFY(m_fixture.begin(false, false));
    const QString folder = m_fixture.local(QStringLiteral("Copied"));
    QVERIFY(QDir().mkpath(folder));
    const MSync::SharedFolder foreign(QStringLiteral("s-foreign"),
                                      m_fixture.local(QStringLiteral("Gone")),
                                      IntakeFixture::remote(QStringLiteral("Gone")),
                                      QStringLiteral("anna"),
                                      {});
    QFile dotfile(folder + QStringLiteral("/.mivracloud"));
    QVERIFY(dotfile.open(QIODevice::WriteOnly));
    QVERIFY(dotfile.write(foreign.toBytes()) > 0);
    dotfile.close();

    m_fixture.manager->local_filesystem_event(make_event(Event::Added, folder, true));
    QCOMPARE(m_fixture.factory->events(), QStringList{"mkdir Copied"});
    QTRY_VERIFY(!QFileInfo::exists(dotfile.fileName()));
    QVERIFY(!m_fixture.shares()->isSharedFolder(folder));
}

QTEST_GUILESS_MAIN(TestMeta)
#include "tst_meta.moc"
