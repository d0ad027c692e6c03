// Shared folders between two copies of the program syncing one account, on
// the two-instance harness (SyncPair). The test service keeps one account:
// a folder shared with the user lives in the user's own sync area as the
// service lists it there, with a share record owned by another user, and the
// share's changes arrive as META notifications. A share that arrives is
// downloaded, edits in it reach the service, and a share that ends (left by
// the user, unshared by its owner) takes only what the service held: the
// user's changes not on the service stay in the sync folder.

#include "support/pushfeed.h"
#include "support/syncpair.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QSet>
#include <QTest>

#include <csignal>
#include <cstdio>

using namespace TestSupport;

namespace {

constexpr int kWaitMs = 120000;

const RemoteTree::Actor kOwner{QStringLiteral("bob"), QStringLiteral("BobsPC")};

bool write(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush();
}

QByteArray md5(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex();
}

} // namespace

class TestLiveShares : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void sharedFolderArrivesAndTakesEdits();
    void shareEndedKeepsUnsentChange_data();
    void shareEndedKeepsUnsentChange();
    void failedShareListingDeletesNothing();
    void cutShareListForgetsNoShare();
    void renamedShareFollowed();
    void ownerFormOfSharePath();
    void shareOverLocalFolderOfItsName();

private:
    QString local(int index, const QString &relative) const
    {
        return m_pair->local(index, relative);
    }
    QString remote(const QString &relative) const { return m_remote + QLatin1Char('/') + relative; }
    bool start(int index);
    bool stop(int index);
    bool converged(QString *why, const QString &below = QString());
    // Folder (relative) with these files made on the service by the owner
    // and shared with the user, without a notification: the service shows
    // the share in the user's area only once it is joined.
    void makeShare(const QString &uuid,
                   const QString &folder,
                   const QMap<QString, QByteArray> &files,
                   const QString &sharePath = QString());
    // The share's files gone from the user's area, without a notification
    // of paths (the service tells of a share's end by META alone), and gone
    // from the service's list of shares.
    void endShareSilently(const QString &uuid, const QString &folder);
    // A META notification of the share at folder.
    void sendMeta(const QString &type,
                  const QString &uuid,
                  const QString &folder,
                  const QString &actor,
                  const QString &from = QString());
    // The copy's sync folder holds these bytes in some file.
    bool holds(int index, const QByteArray &bytes) const;
    void dumpLogs();

    std::unique_ptr<SyncPair> m_pair;
    QString m_remote;
    QString m_user;
    // What the service's list of shares answers (its handler runs on the
    // service's threads): uuid and path of each share made, and the uuids of
    // those ended.
    QMutex m_sharesMutex;
    QList<QPair<QString, QString>> m_shareList;
    QSet<QString> m_endedShares;
};

void TestLiveShares::initTestCase()
{
    m_pair = std::make_unique<SyncPair>();
    QVERIFY(m_pair->start());
    QString why;
    QVERIFY2(m_pair->setUpClients(&why), qPrintable(why));
    m_remote = m_pair->remoteRoot();
    m_user = ProgramTest::setupEmail();
    // The list of shares without those a test ended.
    m_pair->service()
        .setHandler("GET",
                    QStringLiteral("/rest/webrest/[^/]+/action/listFolderShares"),
                    [this](const RecordedRequest &) {
                        QMutexLocker locker(&m_sharesMutex);
                        QByteArray xml =
                            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<sharedFolders>";
                        for (const auto &entry : m_shareList) {
                            if (m_endedShares.contains(entry.first))
                                continue;
                            xml += "<sharedFolder uuid=\"" + entry.first.toUtf8()
                                   + "\" status=\"ACTIVE\" title=\"t\" owner=\"bob\" path=\""
                                   + entry.second.toHtmlEscaped().toUtf8() + "\"/>";
                        }
                        return Reply::ok(xml + "</sharedFolders>");
                    });
    QVERIFY(start(0));
    QVERIFY(start(1));
    qInfo() << "sync folders" << m_pair->folder(0) << m_pair->folder(1) << "remote" << m_remote;
}

void TestLiveShares::cleanupTestCase()
{
    m_pair.reset();
}

bool TestLiveShares::start(int index)
{
    return m_pair->startSync(index, kWaitMs);
}

bool TestLiveShares::stop(int index)
{
    return m_pair->stopRun(index);
}

void TestLiveShares::dumpLogs()
{
    for (int i = 0; i < 2; ++i)
        std::fprintf(stderr,
                     "the end of the log of copy %d:\n%s\n",
                     i,
                     m_pair->home(i).log().right(15000).constData());
}

bool TestLiveShares::converged(QString *why, const QString &below)
{
    const auto at = [&](const QString &root) {
        return below.isEmpty() ? root : root + QLatin1Char('/') + below;
    };
    const bool equal = m_pair->waitUntilEqual(at(m_pair->folder(0)),
                                              at(m_pair->folder(1)),
                                              at(m_remote),
                                              kWaitMs,
                                              why);
    if (!equal)
        dumpLogs();
    return equal;
}

void TestLiveShares::makeShare(const QString &uuid,
                               const QString &folder,
                               const QMap<QString, QByteArray> &files,
                               const QString &sharePath)
{
    const QString path = sharePath.isEmpty() ? remote(folder) : sharePath;
    RemoteTree &tree = m_pair->service().tree();
    tree.setListener({});
    tree.makeFolder(remote(folder), kOwner);
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        tree.storeContent(remote(folder + QLatin1Char('/') + it.key()), it.value(), 0, kOwner);
    m_pair->feed().attach(tree);
    tree.addShare(uuid, {path, kOwner.user, folder});
    QMutexLocker locker(&m_sharesMutex);
    m_shareList.append({uuid, path});
}

void TestLiveShares::endShareSilently(const QString &uuid, const QString &folder)
{
    RemoteTree &tree = m_pair->service().tree();
    tree.setListener({});
    tree.removePath(remote(folder), kOwner);
    m_pair->feed().attach(tree);
    QMutexLocker locker(&m_sharesMutex);
    m_endedShares.insert(uuid);
}

void TestLiveShares::sendMeta(const QString &type,
                              const QString &uuid,
                              const QString &folder,
                              const QString &actor,
                              const QString &from)
{
    RemoteTree::Change change;
    change.meta = true;
    change.type = type;
    change.user = m_user;
    change.actor = {actor, QString()};
    change.from = from.isEmpty() ? remote(folder) : from;
    change.data.insert(QStringLiteral("shareId"), uuid);
    change.data.insert(QStringLiteral("owner"), kOwner.user);
    change.data.insert(QStringLiteral("members"), m_user);
    change.data.insert(QStringLiteral("actorName"), actor);
    m_pair->feed().sendRaw(
        PushFeed::eventText(change, PushFeed::timeUuid(), QDateTime::currentMSecsSinceEpoch()));
}

bool TestLiveShares::holds(int index, const QByteArray &bytes) const
{
    return SyncPair::localSnapshot(m_pair->folder(index)).values().contains(md5(bytes));
}

// A folder shared with the user arrives on both copies with its files; an
// edit in it on one copy reaches the service and the other copy; the
// share's marker stays local.
void TestLiveShares::sharedFolderArrivesAndTakesEdits()
{
    QString why;
    makeShare(QStringLiteral("s-team"),
              QStringLiteral("Team"),
              {{QStringLiteral("a.txt"), "team a"}, {QStringLiteral("sub/b.txt"), "team b"}});
    sendMeta(QStringLiteral("ACCEPT_SHARE_FOLDER_INVITE"),
             QStringLiteral("s-team"),
             QStringLiteral("Team"),
             m_user);
    QVERIFY2(converged(&why), qPrintable(why));
    for (int i = 0; i < 2; ++i) {
        const SyncPair::Snapshot tree = SyncPair::localSnapshot(local(i, "Team"));
        QCOMPARE(tree.value("a.txt"), md5("team a"));
        QCOMPARE(tree.value("sub/b.txt"), md5("team b"));
    }
    QVERIFY(write(local(0, "Team/a.txt"), "team a, edited"));
    QVERIFY2(converged(&why), qPrintable(why));
    QCOMPARE(m_pair->remoteSnapshot(m_remote).value("Team/a.txt"), md5("team a, edited"));
    for (const QString &path : m_pair->service().tree().liveEntries(m_remote).keys())
        QVERIFY2(!path.contains(QLatin1String(".mivracloud")), qPrintable(path));
}

// The share ends (the user leaves it, or its owner ends it) while an edit
// of one copy could not be sent: the other copy's folder goes, the edit
// stays on its copy and reaches the service once uploads work again; the
// files it did not change go.
void TestLiveShares::shareEndedKeepsUnsentChange_data()
{
    QTest::addColumn<QString>("uuid");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("edited"); // below the folder, one of its two files
    QTest::addColumn<int>("editor");     // the copy that edits; the other loses the folder
    QTest::addColumn<QString>("meta");
    QTest::addColumn<bool>("byOwner");
    QTest::newRow("left by the user") << "s-left"
                                      << "Left"
                                      << "sub/b.txt" << 0 << "LEAVE_SHARE_FOLDER" << false;
    QTest::newRow("ended by its owner") << "s-ended"
                                        << "Ended"
                                        << "b.txt" << 1 << "UNSHARE_SHARED_FOLDER" << true;
}

void TestLiveShares::shareEndedKeepsUnsentChange()
{
    QFETCH(QString, uuid);
    QFETCH(QString, folder);
    QFETCH(QString, edited);
    QFETCH(int, editor);
    QFETCH(QString, meta);
    QFETCH(bool, byOwner);
    const QByteArray tag = folder.toUtf8();
    const QByteArray unchanged = tag + " a";
    const QByteArray edit = tag + " b, edited and unsent";
    QString why;
    makeShare(uuid, folder, {{QStringLiteral("a.txt"), unchanged}, {edited, tag + " b"}});
    sendMeta(QStringLiteral("ACCEPT_SHARE_FOLDER_INVITE"), uuid, folder, m_user);
    QVERIFY2(converged(&why), qPrintable(why));
    m_pair->service().setFault(QStringLiteral("/files/v1/allocate"),
                               Fault::status(503, "{}", "application/json"));
    const int asked = m_pair->service().requests().size();
    QVERIFY(write(local(editor, folder + QLatin1Char('/') + edited), edit));
    QVERIFY(QTest::qWaitFor(
        [&] {
            const QList<RecordedRequest> requests = m_pair->service().requests();
            for (int i = asked; i < requests.size(); ++i)
                if (requests.at(i).path == "/files/v1/allocate")
                    return true;
            return false;
        },
        kWaitMs));
    endShareSilently(uuid, folder);
    sendMeta(meta, uuid, folder, byOwner ? kOwner.user : m_user);
    QVERIFY2(QTest::qWaitFor([&] { return !QFileInfo::exists(local(1 - editor, folder)); },
                             kWaitMs),
             "the copy without the edit keeps the folder of the share that ended");
    QTest::qWait(3000);
    QVERIFY2(holds(editor, edit), "the unsent edit is lost");
    m_pair->service().clearFault(QStringLiteral("/files/v1/allocate"));
    QVERIFY2(converged(&why), qPrintable(why));
    QVERIFY(m_pair->remoteSnapshot(m_remote).values().contains(md5(edit)));
    for (int i = 0; i < 2; ++i)
        QVERIFY2(!holds(i, unchanged), "a file of the share not changed stays");
}

// A copy started while the service fails to list the shares deletes
// nothing of a share and catches up after.
void TestLiveShares::failedShareListingDeletesNothing()
{
    QString why;
    makeShare(QStringLiteral("s-fail"),
              QStringLiteral("Fail"),
              {{QStringLiteral("a.txt"), "fail a"}});
    sendMeta(QStringLiteral("ACCEPT_SHARE_FOLDER_INVITE"),
             QStringLiteral("s-fail"),
             QStringLiteral("Fail"),
             m_user);
    QVERIFY2(converged(&why), qPrintable(why));
    const QString shares = QStringLiteral("/rest/webrest/%1/action/listFolderShares").arg(m_user);
    const struct
    {
        const char *what;
        Fault fault;
    } cases[] = {
        {"status 500", Fault::status(500, "<error>x</error>")},
        {"body cut by the connection",
         Fault::truncatedBody("<?xml version=\"1.0\"?><sharedFolders><sharedFolder uuid=\"s-fail\"",
                              20)},
    };
    for (const auto &c : cases) {
        QVERIFY(stop(1));
        m_pair->service().setFault(shares, Fault(c.fault).times(3));
        QVERIFY(start(1));
        QTest::qWait(8000);
        QVERIFY2(SyncPair::localSnapshot(local(1, "Fail")).value("a.txt") == md5("fail a"), c.what);
        QVERIFY2(converged(&why), qPrintable(QLatin1String(c.what) + QLatin1Char(' ') + why));
        m_pair->service().clearFault(shares);
    }
}

// A list of shares that reads as a whole document up to where it stops
// (an empty body, a document without its end) is no list: the copy that
// read it still knows every share, and the user leaving one of them after
// removes that share's folder.
void TestLiveShares::cutShareListForgetsNoShare()
{
    QString why;
    const QString shares = QStringLiteral("/rest/webrest/%1/action/listFolderShares").arg(m_user);
    const struct
    {
        const char *folder;
        QByteArray body;
    } cases[] = {
        {"CutEmpty", QByteArray()},
        {"CutOpen", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<sharedFolders>"},
    };
    for (const auto &c : cases) {
        const QString folder = QLatin1String(c.folder);
        const QString uuid = QStringLiteral("s-") + folder;
        makeShare(uuid, folder, {{QStringLiteral("a.txt"), c.folder}});
        sendMeta(QStringLiteral("ACCEPT_SHARE_FOLDER_INVITE"), uuid, folder, m_user);
        QVERIFY2(converged(&why), qPrintable(why));
        const QString marker = local(1, folder + QStringLiteral("/.mivracloud"));
        QVERIFY(QFileInfo::exists(marker));
        QVERIFY(stop(1));
        m_pair->service().setFault(shares, Fault::status(200, c.body).times(1));
        const int settled = m_pair->home(1).log().count("Ok & Waiting");
        QVERIFY(start(1));
        QVERIFY(
            QTest::qWaitFor([&] { return m_pair->home(1).log().count("Ok & Waiting") > settled; },
                            kWaitMs));
        m_pair->service().clearFault(shares);
        QVERIFY2(QFileInfo::exists(marker), "the share's marker went with a list cut short");
        endShareSilently(uuid, folder);
        sendMeta(QStringLiteral("LEAVE_SHARE_FOLDER"), uuid, folder, m_user);
        QVERIFY2(QTest::qWaitFor([&] { return !QFileInfo::exists(local(1, folder)); }, 30000),
                 "the copy that read a list cut short keeps the folder of a share left");
        QVERIFY2(converged(&why), qPrintable(why));
    }
}

// The owner renames the shared folder: both copies follow, and leaving it
// under its new name removes it.
void TestLiveShares::renamedShareFollowed()
{
    QString why;
    makeShare(QStringLiteral("s-moved"),
              QStringLiteral("Moved"),
              {{QStringLiteral("a.txt"), "moved a"}});
    sendMeta(QStringLiteral("ACCEPT_SHARE_FOLDER_INVITE"),
             QStringLiteral("s-moved"),
             QStringLiteral("Moved"),
             m_user);
    QVERIFY2(converged(&why), qPrintable(why));
    QVERIFY(m_pair->service().tree().movePath(remote("Moved"), remote("Moved2"), kOwner).status
            == 200);
    {
        QMutexLocker locker(&m_sharesMutex);
        m_shareList.last().second = remote("Moved2");
    }
    QVERIFY2(converged(&why), qPrintable(why));
    for (int i = 0; i < 2; ++i)
        QCOMPARE(SyncPair::localSnapshot(local(i, "Moved2")).value("a.txt"), md5("moved a"));
    endShareSilently(QStringLiteral("s-moved"), QStringLiteral("Moved2"));
    sendMeta(QStringLiteral("LEAVE_SHARE_FOLDER"),
             QStringLiteral("s-moved"),
             QStringLiteral("Moved2"),
             m_user);
    QVERIFY2(converged(&why), qPrintable(why));
    for (int i = 0; i < 2; ++i)
        QVERIFY(!QFileInfo::exists(local(i, "Moved2")));
}

// The service names a folder shared with the user by its owner's path
// ("/<owner>/Mivra/Sync/..."), in its list of shares and in its share
// notifications alike: the share arrives, and ended by its owner it goes.
void TestLiveShares::ownerFormOfSharePath()
{
    QString why;
    const QString owners = QStringLiteral("/%1/Mivra/Sync/Bobs").arg(kOwner.user);
    makeShare(QStringLiteral("s-bobs"),
              QStringLiteral("Bobs"),
              {{QStringLiteral("a.txt"), "bobs a"}},
              owners);
    sendMeta(QStringLiteral("ACCEPT_SHARE_FOLDER_INVITE"),
             QStringLiteral("s-bobs"),
             QStringLiteral("Bobs"),
             m_user,
             owners);
    QVERIFY2(converged(&why), qPrintable(why));
    for (int i = 0; i < 2; ++i)
        QCOMPARE(SyncPair::localSnapshot(local(i, "Bobs")).value("a.txt"), md5("bobs a"));
    endShareSilently(QStringLiteral("s-bobs"), QStringLiteral("Bobs"));
    sendMeta(QStringLiteral("UNSHARE_SHARED_FOLDER"),
             QStringLiteral("s-bobs"),
             QStringLiteral("Bobs"),
             kOwner.user,
             owners);
    const bool gone = QTest::qWaitFor(
        [&] {
            return !QFileInfo::exists(local(0, "Bobs")) && !QFileInfo::exists(local(1, "Bobs"));
        },
        30000);
    if (!gone)
        dumpLogs();
    QVERIFY2(gone, "the copies keep the folder of a share its owner ended");
    QVERIFY2(converged(&why), qPrintable(why));
}

// A share arrives where the stopped copy has a folder of its name with
// files of its own: at its start both the share's files and its own are
// there, and its own reach the service.
void TestLiveShares::shareOverLocalFolderOfItsName()
{
    QString why;
    QVERIFY(stop(1));
    QVERIFY(write(local(1, "Mine/a.txt"), "my own a"));
    QVERIFY(write(local(1, "Mine/mine.txt"), "only mine"));
    makeShare(QStringLiteral("s-mine"),
              QStringLiteral("Mine"),
              {{QStringLiteral("a.txt"), "shared a"}});
    sendMeta(QStringLiteral("ACCEPT_SHARE_FOLDER_INVITE"),
             QStringLiteral("s-mine"),
             QStringLiteral("Mine"),
             m_user);
    QTRY_COMPARE_WITH_TIMEOUT(SyncPair::localSnapshot(local(0, "Mine")).value("a.txt"),
                              md5("shared a"),
                              kWaitMs);
    QVERIFY(start(1));
    QVERIFY2(converged(&why), qPrintable(why));
    for (const QByteArray &bytes :
         {QByteArray("my own a"), QByteArray("only mine"), QByteArray("shared a")})
        QVERIFY2(holds(1, bytes), bytes.constData());
}

QTEST_GUILESS_MAIN(TestLiveShares)
#include "tst_liveshares.moc"
