// The sync events end to end: the upload driver program runs a full
// confirmation of its own sync folder (its own HOME) against the test
// service in this process, uploading through the upload engine and
// downloading through the download manager. A first sync of an empty
// folder, a restart with nothing to do, and the three-way cases prepared
// while it is stopped, each carried out once: afterwards the local tree and
// the service hold the same paths, sizes and MD5s. The local confirmation
// agrees with a quiet folder and finds a new folder. The engine's uploads
// land in the account's sync area, so a restart after the three-way cases
// again finds nothing to do.
// The same driver also runs the engine itself, as the program does: local
// changes reach it through its file-system watch and remote ones as push
// notifications of the push server here; every event kind runs, and the
// two sides agree after each.
#include "servicefixture.h"
#include "support/pushfeed.h"
#include "support/pushserver.h"
#include "support/remotetree.h"
#include "support/sqliteprogram.h"
#include "support/testpaths.h"
#include "support/testtoken.h"
#include "support/treesnapshot.h"
#include "support/uploadstore.h"
#include "sync/eventrun.h"
#include "sync/postlines.h"
#include "sync/syncfiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

#include <signal.h>

using TestSupport::Fault;
using TestSupport::RemoteTree;

namespace {

const QString Root = QStringLiteral("/u/Mivra/Sync");
const RemoteTree::Actor Web{QStringLiteral("u"), QStringLiteral("web")};

QByteArray md5(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex();
}

} // namespace

class EventsEndToEnd : public QObject
{
    Q_OBJECT

    ServiceFixture m_fixture;
    TestSupport::UploadStore m_store;
    TestSupport::PushServer m_push;
    std::unique_ptr<TestSupport::PushFeed> m_feed;
    std::unique_ptr<QTemporaryDir> m_folder;

    RemoteTree &tree() { return m_fixture.service.tree(); }
    QString syncRoot() const { return m_folder->filePath(QStringLiteral("Sync")); }
    QString local(const QString &relative) const { return syncRoot() + relative; }

    QStringList driverArguments(const QString &bytesPerSecond = QStringLiteral("0")) const
    {
        return {m_fixture.base(),
                m_fixture.service.authorityFile(),
                QStringLiteral("token-1"),
                m_folder->path(),
                bytesPerSecond};
    }

    // One run of the driver to its end; its output (log lines included).
    // With killWhen, the driver is killed (SIGKILL) as soon as that holds,
    // and the code is -1.
    // Runs the driver's confirmation until it ends, and kills it once
    // killWhen holds. With freezeWhen it is stopped (SIGSTOP) as soon as that
    // holds, so that it reads no answer of the service until the kill.
    QByteArray confirm(int *code,
                       const std::function<bool()> &killWhen = {},
                       const QString &bytesPerSecond = QStringLiteral("0"),
                       const std::function<bool()> &freezeWhen = {})
    {
        QProcess driver;
        driver.setProcessChannelMode(QProcess::MergedChannels);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), m_folder->path());
        driver.setProcessEnvironment(environment);
        driver.start(TestPaths::fromEnvironment("SYNC_UPLOAD_DRIVER"),
                     driverArguments(bytesPerSecond));
        if (!driver.waitForStarted(10000))
            return {};
        QByteArray output;
        bool killed = false;
        bool frozen = false;
        const bool ended = QTest::qWaitFor(
            [&] {
                output += driver.readAll();
                if (freezeWhen && !frozen && freezeWhen()) {
                    ::kill(pid_t(driver.processId()), SIGSTOP);
                    frozen = true;
                }
                if (killWhen && !killed && killWhen()) {
                    driver.kill();
                    killed = true;
                }
                return driver.state() == QProcess::NotRunning;
            },
            240000);
        output += driver.readAll();
        if (!ended)
            driver.kill();
        driver.waitForFinished(10000);
        *code = ended && driver.exitStatus() == QProcess::NormalExit ? driver.exitCode() : -1;
        return output;
    }

    // Relative path -> MD5 of every file, and "" for every folder, below the
    // local sync root; engine files left out.
    static QStringList lines(const QMap<QString, QByteArray> &entries)
    {
        QStringList out;
        for (auto it = entries.cbegin(); it != entries.cend(); ++it)
            out << it.key() + QLatin1Char(' ') + QString::fromLatin1(it.value());
        return out;
    }
    QMap<QString, QByteArray> localEntries() const
    {
        QMap<QString, QByteArray> entries;
        // Links are never synced: they are left out.
        QDirIterator it(syncRoot(),
                        QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot
                            | QDir::NoSymLinks,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QString relative = path.mid(syncRoot().size() + 1);
            if (it.fileInfo().isDir())
                entries.insert(relative, QByteArray());
            else if (!relative.endsWith(QLatin1String(".mivracloudsyncstate"))
                     && it.fileName() != QLatin1String(".mivracloud"))
                entries.insert(relative, md5(SyncTest::readAll(path)));
        }
        return entries;
    }
    // The GET requests of the file's content so far.
    int fetches(const QString &relative) const
    {
        int count = 0;
        for (const auto &request : m_fixture.service.requests())
            count += request.method == "GET" && request.path == "/mfs" + (Root + relative).toUtf8();
        return count;
    }
    // "<state>|<checksum>" of the sync database's row of a local file.
    QByteArray fileRow(const QString &relative) const
    {
        QString path = local(relative);
        path.replace(QLatin1Char('\''), QLatin1String("''"));
        return TestSupport::sqlite3(m_folder->filePath(QStringLiteral("dlsq.db")),
                                    QStringLiteral("SELECT mwc_state, mwc_checksum FROM mwt_files "
                                                   "WHERE mwc_localpath = '%1'")
                                        .arg(path),
                                    10000)
            .toUtf8();
    }
    // How many file rows the sync database holds in the state.
    QString fileRowsIn(const QString &state) const
    {
        return TestSupport::sqlite3(m_folder->filePath(QStringLiteral("dlsq.db")),
                                    QStringLiteral("SELECT count(*) FROM mwt_files "
                                                   "WHERE mwc_state = '%1'")
                                        .arg(state),
                                    10000);
    }
    bool putRemote(const QString &relative, const QByteArray &bytes)
    {
        return tree().storeContent(Root + relative, bytes, 1600000000, Web);
    }

    // The driver running the engine, its output so far, and where the
    // current step's output starts.
    std::unique_ptr<QProcess> m_live;
    QByteArray m_liveOutput;
    int m_stepStart = 0;

    bool startLive()
    {
        m_live = std::make_unique<QProcess>();
        m_live->setProcessChannelMode(QProcess::MergedChannels);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), m_folder->path());
        m_live->setProcessEnvironment(environment);
        m_live->start(TestPaths::fromEnvironment("SYNC_UPLOAD_DRIVER"),
                      driverArguments() << m_push.address());
        m_stepStart = liveOutput().size();
        return m_live->waitForStarted(10000);
    }
    const QByteArray &liveOutput()
    {
        if (m_live)
            m_liveOutput += m_live->readAll();
        return m_liveOutput;
    }
    // Waits (up to a minute) until the engine counts the newest notification
    // sent as applied; its echoes of its own work included.
    bool caughtUp()
    {
        return QTest::qWaitFor(
            [&] {
                // The tree queued its notification of the last change before
                // it showed the change: sent by now.
                QCoreApplication::processEvents();
                const QByteArray last = lastSentUuid();
                return !last.isEmpty() && liveOutput().contains("confirmed " + last);
            },
            60000);
    }
    // The uuid of the newest notification the push server sent.
    QByteArray lastSentUuid() const
    {
        const QStringList sent = m_feed->sent();
        if (sent.isEmpty())
            return {};
        const QJsonObject event = QJsonDocument::fromJson(sent.last().toUtf8())
                                      .object()
                                      .value(QLatin1String("EVENT"))
                                      .toObject();
        return QUuid::fromString(event.value(QLatin1String("uuid")).toString())
            .toString()
            .toLatin1();
    }
    // The events of these classes (short names) finished well since the
    // step began, and both sides hold the same: waits up to two minutes.
    // Begins the next step.
    bool liveStep(const QStringList &events)
    {
        const auto stepDone = [&] {
            const QByteArray step = liveOutput().mid(m_stepStart);
            for (const QString &event : events) {
                if (!step.contains("event MSync::" + event.toLatin1() + " ok"))
                    return false;
            }
            return lines(localEntries()) == lines(tree().liveEntries(Root));
        };
        const bool done =
            QTest::qWaitFor([&] { return m_live->state() == QProcess::NotRunning || stepDone(); },
                            120000)
            && m_live->state() != QProcess::NotRunning;
        if (!done)
            qWarning("%s\n----\n%s\n----\n%s",
                     liveOutput().mid(m_stepStart).right(12000).constData(),
                     qPrintable(lines(localEntries()).join('\n')),
                     qPrintable(lines(tree().liveEntries(Root)).join('\n')));
        m_stepStart = liveOutput().size();
        return done;
    }
    // Ends standard input; the driver's exit code (-1: it did not end).
    int stopLive()
    {
        m_live->closeWriteChannel();
        const bool ended = QTest::qWaitFor(
            [&] {
                liveOutput();
                return m_live->state() == QProcess::NotRunning;
            },
            60000);
        liveOutput();
        if (!ended) {
            m_live->kill();
            m_live->waitForFinished(10000);
        }
        const int code =
            ended && m_live->exitStatus() == QProcess::NormalExit ? m_live->exitCode() : -1;
        m_live.reset();
        return code;
    }
    // Changes the tree without telling the engine: the test sends the one
    // notification that stands for the change itself.
    template<typename Change>
    void quietly(Change change)
    {
        m_feed->hold();
        change();
        QCoreApplication::processEvents();
        while (m_feed->dropHeld())
            ;
        m_feed->release();
    }
    void notify(RemoteTree::Change change)
    {
        change.user = QStringLiteral("u");
        if (change.actor.user.isEmpty())
            change.actor = Web;
        m_feed->sendRaw(TestSupport::PushFeed::eventText(change,
                                                         TestSupport::PushFeed::timeUuid(),
                                                         QDateTime::currentMSecsSinceEpoch()));
    }
    static RemoteTree::Change shareChange(const QString &type, const QString &folder)
    {
        RemoteTree::Change change;
        change.meta = true;
        change.type = type;
        change.from = Root + folder;
        change.actor = {QStringLiteral("u"), QStringLiteral("Laptop")};
        change.data.insert(QStringLiteral("shareId"), QStringLiteral("s-1"));
        change.data.insert(QStringLiteral("owner"), QStringLiteral("anna"));
        change.data.insert(QStringLiteral("members"), QStringLiteral("u"));
        change.data.insert(QStringLiteral("actorName"), QStringLiteral("U. Ser"));
        return change;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_fixture.start());
        m_store.install(m_fixture.service);
        m_store.setRequiredToken("token-1");
        // The push server trusts the service's authority, as the driver does.
        const TestSupport::TestCertificate authority = m_fixture.service.authority();
        m_push.setIdentity(authority,
                           TestSupport::TlsIdentity{
                               TestSupport::TestCertificate::issued(authority,
                                                                    QStringLiteral("127.0.0.1"),
                                                                    {QStringLiteral("localhost")},
                                                                    {QStringLiteral("127.0.0.1")}),
                               {}});
        m_push.setCredentials(QStringLiteral("u"), QStringLiteral("token-1"));
        QVERIFY(m_push.start());
        m_feed = std::make_unique<TestSupport::PushFeed>(m_push);
        m_feed->attach(tree());
    }
    void cleanupTestCase()
    {
        m_feed.reset();
        m_push.stop();
    }
    void cleanup()
    {
        // The whole output of a failed live run, for a person to read.
        if (QTest::currentTestFailed() && !liveOutput().isEmpty()) {
            const QString saved = QDir::homePath() + QStringLiteral("/live-driver.log");
            if (SyncTest::writeFile(saved, m_liveOutput))
                qWarning("The driver's output is in %s", qPrintable(saved));
        }
        if (m_live) {
            m_live->kill();
            m_live->waitForFinished(10000);
            m_live.reset();
        }
        m_liveOutput.clear();
        m_fixture.service.clearFaults();
        m_fixture.service.releaseStalls();
    }
    void init()
    {
        m_fixture.reset();
        m_store.clear();
        tree().clear();
        tree().setAccount(QStringLiteral("u"), {}); // with its sync area, Root
        TestSupport::giveToken(QStringLiteral("token-1"));
        m_folder =
            std::make_unique<QTemporaryDir>(QDir::homePath() + QStringLiteral("/e2e-XXXXXX"));
        QVERIFY(m_folder->isValid());
        QVERIFY(QDir().mkpath(syncRoot()));
        QVERIFY(SyncTest::writeFile(m_folder->filePath(QStringLiteral("confirm")), "1"));
    }

    void firstSyncThenQuietThenThreeWay();
    void conflictKilledDuringItsUploadThenRestarted();
    void sameBytesOnBothSides_data();
    void sameBytesOnBothSides();
    void everyEventKindLive();
    void movesThroughALinkLive();
};

void EventsEndToEnd::firstSyncThenQuietThenThreeWay()
{
    // The service: 3 folders and 5 files; the sync folder is empty.
    for (const char *folder : {"/a", "/a/b", "/c"})
        tree().addFolder(Root + folder);
    QVERIFY(putRemote("/top.txt", "top level"));
    QVERIFY(putRemote("/a/one.txt", "one"));
    QVERIFY(putRemote("/a/b/two.txt", "two two"));
    QVERIFY(putRemote("/a/b/three.txt", "three three three"));
    QVERIFY(putRemote("/c/four.txt", QByteArray(70000, 'f')));

    int code = 0;
    QByteArray output = confirm(&code);
    QVERIFY2(code == 0, output.right(6000).constData());
    QCOMPARE(lines(localEntries()), lines(tree().liveEntries(Root)));
    // find S -printf '%P %s\n' lists what the service lists, with its sizes.
    QProcess find;
    find.start(QStringLiteral("find"),
               {syncRoot(),
                QStringLiteral("-mindepth"),
                QStringLiteral("1"),
                QStringLiteral("-type"),
                QStringLiteral("f"),
                QStringLiteral("-printf"),
                QStringLiteral("%P %s\\n")});
    QVERIFY(find.waitForFinished(30000));
    QStringList sizes =
        QString::fromUtf8(find.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    sizes.sort();
    QCOMPARE(sizes,
             QStringList({"a/b/three.txt 17",
                          "a/b/two.txt 7",
                          "a/one.txt 3",
                          "c/four.txt 70000",
                          "top.txt 9"}));

    // A restart finds nothing to do and transfers nothing.
    const int uploads = m_store.completedUploads().size();
    output = confirm(&code);
    QVERIFY2(code == 0, output.right(6000).constData());
    QVERIFY2(output.contains("UP TO DATE as per : "), output.right(3000).constData());
    QCOMPARE(m_store.completedUploads().size(), uploads);
    // So does the local confirmation, until the disk changes.
    QVERIFY(SyncTest::writeFile(m_folder->filePath(QStringLiteral("confirm")), "local"));
    output = confirm(&code);
    QVERIFY2(code == 0, output.right(6000).constData());
    QVERIFY(QDir().mkpath(local("/later")));
    output = confirm(&code);
    QCOMPARE(code, 1);
    QVERIFY(output.contains("Folder diff.... Fs:5 Db:4"));
    QVERIFY(QDir().rmdir(local("/later")));
    QVERIFY(SyncTest::writeFile(m_folder->filePath(QStringLiteral("confirm")), "full"));

    // While it is stopped: one change of each kind on each side.
    QVERIFY(SyncTest::writeFile(local("/new-here.txt"), "made here"));  // upload
    QVERIFY(QFile::remove(local("/a/one.txt")));                        // delete there
    QVERIFY(QDir().mkpath(local("/folder-here")));                      // folder add
    QVERIFY(putRemote("/new-there.txt", "made there"));                 // download
    QCOMPARE(tree().removePath(Root + "/c/four.txt", Web).status, 200); // delete here
    tree().addFolder(Root + "/folder-there");                           // folder add
    // Renames in letter case only, one on each side: moves, no transfers.
    QVERIFY(QFile::rename(local("/a/b/two.txt"), local("/a/b/Two.txt")));
    QCOMPARE(tree().movePath(Root + "/a/b/three.txt", Root + "/a/b/THREE.txt", Web).status, 200);
    // The same file changed on both sides: both versions are kept.
    QVERIFY(SyncTest::writeFile(local("/top.txt"), "changed here, longer"));
    QVERIFY(putRemote("/top.txt", "changed there"));

    output = confirm(&code);
    QVERIFY2(code == 0, output.right(6000).constData());
    // Both versions of top.txt are on the service: the server's under the
    // conflict name, the local one under its own. The next start brings
    // the conflict copy down.
    QMap<QString, QByteArray> there = tree().liveEntries(Root);
    QCOMPARE(there.value("top.txt"), md5("changed here, longer"));
    QCOMPARE(there.value("top(Conflicted).txt"), md5("changed there"));
    output = confirm(&code);
    QVERIFY2(code == 0, output.right(6000).constData());
    const QMap<QString, QByteArray> here = localEntries();
    there = tree().liveEntries(Root);
    QVERIFY2(lines(here) == lines(there),
             qPrintable(lines(here).join('\n') + "\n----\n" + lines(there).join('\n')));
    QVERIFY(here.contains("new-there.txt") && here.contains("new-here.txt"));
    QCOMPARE(m_store.completedUploads().value(Root + "/new-here.txt"), 1);
    QVERIFY(!here.contains("a/one.txt") && !here.contains("c/four.txt"));
    QVERIFY(here.contains("folder-here") && here.contains("folder-there"));
    QVERIFY(here.contains("a/b/Two.txt") && here.contains("a/b/THREE.txt"));
    QVERIFY(!here.contains("a/b/two.txt") && !here.contains("a/b/three.txt"));
    QCOMPARE(here.value("top.txt"), md5("changed here, longer"));
    QCOMPARE(here.value("top(Conflicted).txt"), md5("changed there"));

    // The uploads are listed where the engine looks: a restart finds
    // nothing to do, transfers nothing and deletes nothing.
    const int afterThreeWay = m_store.completedUploads().size();
    output = confirm(&code);
    QVERIFY2(code == 0, output.right(6000).constData());
    QVERIFY2(output.contains("UP TO DATE as per : "), output.right(3000).constData());
    QCOMPARE(m_store.completedUploads().size(), afterThreeWay);
    QCOMPARE(lines(localEntries()), lines(here));
    QCOMPARE(lines(tree().liveEntries(Root)), lines(there));
}

// A file edited on both sides while the engine is stopped: the engine keeps
// the server's version under the conflict name, then uploads the local
// one. Killed while that upload runs and started again, it ends with both
// versions on both sides, and no half-written file under a final name.
void EventsEndToEnd::conflictKilledDuringItsUploadThenRestarted()
{
    const QByteArray first(300000, 'f');
    QVERIFY(putRemote("/report.txt", first));
    int code = 0;
    QByteArray output = confirm(&code);
    QVERIFY2(code == 0, output.right(6000).constData());
    QCOMPARE(SyncTest::readAll(local("/report.txt")), first);

    const QByteArray mine(4 * 1024 * 1024, 'm');
    const QByteArray theirs(200000, 't');
    QVERIFY(SyncTest::writeFile(local("/report.txt"), mine));
    QVERIFY(putRemote("/report.txt", theirs));

    // Killed once the local version's upload began, slowed to 200 kB/s.
    const auto uploading = [this] {
        for (const auto &request : m_fixture.service.requests()) {
            if (request.path.endsWith("/allocate") && request.body.contains("Sync/report.txt"))
                return true;
        }
        return false;
    };
    output = confirm(&code, uploading, QStringLiteral("200000"));
    QVERIFY2(code == -1, output.right(6000).constData());
    QMap<QString, QByteArray> there = tree().liveEntries(Root);
    QCOMPARE(there.value("report(Conflicted).txt"), md5(theirs));
    QCOMPARE(there.value("report.txt"), md5(theirs));
    QCOMPARE(SyncTest::readAll(local("/report.txt")), mine);

    output = confirm(&code);
    QVERIFY2(code == 0, output.right(6000).constData());
    there = tree().liveEntries(Root);
    QCOMPARE(there.value("report.txt"), md5(mine));
    QCOMPARE(there.value("report(Conflicted).txt"), md5(theirs));
    const QMap<QString, QByteArray> here = localEntries();
    QCOMPARE(here.value("report.txt"), md5(mine));
    for (auto it = here.cbegin(); it != here.cend(); ++it) {
        QVERIFY2(it.value() == md5(mine) || it.value() == md5(theirs), qPrintable(it.key()));
        QVERIFY2(!it.key().endsWith(".mivraclouddownload") && !it.key().startsWith(".~"),
                 qPrintable(it.key()));
    }
    for (auto it = there.cbegin(); it != there.cend(); ++it)
        QVERIFY2(it.value() == md5(mine) || it.value() == md5(theirs), qPrintable(it.key()));
}

void EventsEndToEnd::sameBytesOnBothSides_data()
{
    QTest::addColumn<bool>("synced");
    QTest::addColumn<bool>("killed");
    // What a kill between an upload and the update of its row leaves: the
    // service holds the file's new bytes, the database the last sync's (or
    // no row). Made by hand, or by the kill itself.
    QTest::newRow("edited, the row of the last sync") << true << false;
    QTest::newRow("new, no row") << false << false;
    QTest::newRow("edited, killed after its upload") << true << true;
    QTest::newRow("new, killed after its upload") << false << true;
}

// The same bytes on both sides, different from what the database recorded:
// the restart's confirmation settles the row, with no conflict copy, no
// transfer and nothing deleted.
void EventsEndToEnd::sameBytesOnBothSides()
{
    QFETCH(bool, synced);
    QFETCH(bool, killed);
    int code = 0;
    QByteArray output;
    if (synced) {
        QVERIFY(putRemote("/same.txt", "the last sync's bytes"));
        output = confirm(&code);
        QVERIFY2(code == 0, output.right(6000).constData());
        QCOMPARE(SyncTest::readAll(local("/same.txt")), QByteArray("the last sync's bytes"));
    }
    const QByteArray now(300000, 'n');
    QVERIFY(SyncTest::writeFile(local("/same.txt"), now));
    if (killed) {
        // The upload's answer is held back a while: the driver is stopped as
        // soon as the service has the whole body, and killed once the
        // service stored it, before it could read the answer and update the
        // row however fast it runs.
        const QString upload = m_store.nextUploadPath();
        m_fixture.service.setFault(upload, Fault::delay(1000).forMethod("POST").times(1));
        const int requests = m_fixture.service.requests().size();
        const int before = m_store.completedUploads().size();
        output = confirm(
            &code,
            [&] { return m_store.completedUploads().size() > before; },
            QStringLiteral("0"),
            [&] {
                const QList<TestSupport::RecordedRequest> all = m_fixture.service.requests();
                for (int i = requests; i < all.size(); ++i) {
                    if (QString::fromUtf8(all.at(i).path) == upload)
                        return true;
                }
                return false;
            });
        QVERIFY2(code == -1, output.right(6000).constData());
    } else {
        QVERIFY(putRemote("/same.txt", now));
    }
    QCOMPARE(tree().liveEntries(Root).value(QStringLiteral("same.txt")), md5(now));
    const int uploads = m_store.completedUploads().size();
    const int requests = m_fixture.service.requests().size();

    output = confirm(&code);
    QVERIFY2(code == 0, output.right(6000).constData());
    const QMap<QString, QByteArray> expected{{QStringLiteral("same.txt"), md5(now)}};
    QCOMPARE(localEntries(), expected);
    QCOMPARE(tree().liveEntries(Root), expected);
    QCOMPARE(m_store.completedUploads().size(), uploads);
    for (int i = requests; i < m_fixture.service.requests().size(); ++i)
        QVERIFY2(!m_fixture.service.requests().at(i).path.startsWith("/mfs/u/Mivra/Sync/same"),
                 m_fixture.service.requests().at(i).path.constData());

    // Settled: the next start has nothing to do.
    output = confirm(&code);
    QVERIFY2(code == 0, output.right(6000).constData());
    QVERIFY2(output.contains("UP TO DATE as per : "), output.right(3000).constData());
}

void EventsEndToEnd::everyEventKindLive()
{
    QVERIFY(QFile::remove(m_folder->filePath(QStringLiteral("confirm"))));
    for (const char *folder : {"/a", "/a/b", "/c"})
        tree().addFolder(Root + folder);
    QVERIFY(putRemote("/top.txt", "top level"));
    QVERIFY(putRemote("/a/one.txt", "one"));
    QVERIFY(putRemote("/a/b/two.txt", "two two"));
    QVERIFY(putRemote("/c/four.txt", QByteArray(70000, 'f')));

    // The first start confirms in full and downloads everything.
    QVERIFY(startLive());
    QVERIFY(liveStep({"MConfirmStateEvent"}));

    // Local changes, seen by the watch.
    QVERIFY(SyncTest::writeFile(local("/new-here.txt"), "made here"));
    QVERIFY(liveStep({"MUploadEvent"}));
    QVERIFY(QDir().mkpath(local("/folder-here")));
    QVERIFY(liveStep({"MLocalFolderAdded"}));
    QVERIFY(QFile::remove(local("/a/one.txt")));
    QVERIFY(liveStep({"MLocalDeleteEvent"}));
    // (The watch reports a rename inside one folder as a move; between
    // folders it is a delete and an add.)
    QVERIFY(QFile::rename(local("/top.txt"), local("/renamed.txt")));
    QVERIFY(liveStep({"MLocalMoveEvent"}));

    // Remote changes, told by push notifications.
    QVERIFY(putRemote("/new-there.txt", "made there"));
    QVERIFY(liveStep({"MDownloadEvent"}));
    QCOMPARE(tree().makeFolder(Root + "/folder-there", Web).status, 200);
    QVERIFY(liveStep({"MRemoteFolderAdded"}));
    QCOMPARE(tree().removePath(Root + "/c/four.txt", Web).status, 200);
    QVERIFY(liveStep({"MDeletePathEvent"}));
    QCOMPARE(tree().movePath(Root + "/a/b/two.txt", Root + "/c/two.txt", Web).status, 200);
    QVERIFY(liveStep({"MMoveEvent"}));

    // A folder restored on the service comes down whole.
    quietly([&] {
        QVERIFY(putRemote("/restored/r1.txt", "restored one"));
        QVERIFY(putRemote("/restored/sub/r2.txt", "restored two"));
    });
    RemoteTree::Change restore;
    restore.type = QStringLiteral("RESTORE_DIR");
    restore.from = Root + "/restored";
    notify(restore);
    QVERIFY(liveStep({"MRestoreEvent"}));

    // A folder shared with the user arrives, and goes when the user leaves it.
    quietly([&] { QVERIFY(putRemote("/Shared/s.txt", "shared")); });
    notify(shareChange(QStringLiteral("ACCEPT_SHARE_FOLDER_INVITE"), QStringLiteral("/Shared")));
    QVERIFY(liveStep({"MRestoreEvent"}));
    QVERIFY(localEntries().contains("Shared/s.txt"));
    // Its marker stays the engine's own.
    QVERIFY(QFileInfo::exists(local("/Shared/.mivracloud")));
    QVERIFY(!tree().hasFile(Root + "/Shared/.mivracloud"));
    quietly([&] { QCOMPARE(tree().removePath(Root + "/Shared", Web).status, 200); });
    notify(shareChange(QStringLiteral("LEAVE_SHARE_FOLDER"), QStringLiteral("/Shared")));
    QVERIFY(liveStep({"MDeletePathEvent"}));
    QVERIFY(!QFileInfo::exists(local("/Shared")));

    // A file changed here while its download runs stays; the service's
    // version takes the conflict name.
    const int conflictFrom = liveOutput().size();
    m_fixture.service.setFault("/mfs" + Root + "/edit.txt", Fault::stallAfterHeaders("server's"));
    QVERIFY(putRemote("/edit.txt", "server's"));
    QTRY_VERIFY_WITH_TIMEOUT(m_fixture.service.activeStalls() == 1, 60000);
    QVERIFY(SyncTest::writeFile(local("/edit.txt"), "the user's edit"));
    const QDateTime edited = QFileInfo(local("/edit.txt")).lastModified();
    m_fixture.service.releaseStalls();
    QVERIFY(liveStep({"MConfirmStateEvent"}));
    QCOMPARE(localEntries().value("edit.txt"), md5("the user's edit"));
    QCOMPARE(localEntries().value("edit(Conflicted).txt"), md5("server's"));
    // Nothing took the user's file for the service's version: its time is
    // the user's.
    QCOMPARE(QFileInfo(local("/edit.txt")).lastModified(), edited);
    m_fixture.service.clearFaults();
    // Settled by that one download: the confirmation after it uploads the
    // two versions and plans no download of the server's again.
    QCOMPARE(fetches("/edit.txt"), 1);
    QCOMPARE(liveOutput().mid(conflictFrom).count(" - Download - "), 0);
    // The database says the same: the user's file is the version uploaded,
    // the conflict copy the service's, and no row waits for a download.
    QCOMPARE(fileRow("/edit.txt"), "UpdatedFileState|" + md5("the user's edit"));
    QCOMPARE(fileRow("/edit(Conflicted).txt"), "UpdatedFileState|" + md5("server's"));
    QCOMPARE(fileRowsIn("DownloadingFileState"), QStringLiteral("0"));

    // Switched off and on again with no remote change in between, the
    // engine confirms locally only.
    QVERIFY(caughtUp());
    const int restart = liveOutput().size();
    QCOMPARE(m_live->write("restart\n"), qint64(8));
    QVERIFY(liveStep({"MConfirmLocalStateEvent"}));
    QVERIFY(!m_liveOutput.mid(restart).contains("event MSync::MConfirmStateEvent"));
    // A new run knows no confirmed notification: it confirms in full, and
    // carries out a change made while it was stopped.
    QCOMPARE(stopLive(), 0);
    QVERIFY(SyncTest::writeFile(local("/while-stopped.txt"), "while stopped"));
    QVERIFY(startLive());
    QVERIFY(liveStep({"MConfirmStateEvent"}));
    QVERIFY(tree().hasFile(Root + "/while-stopped.txt"));
    // Nor does that full confirmation download the conflict's file again.
    QCOMPARE(fetches("/edit.txt"), 1);
    QCOMPARE(stopLive(), 0);
    // No echo of the engine's own work was taken for the user's: the remote
    // move between folders left no local delete to fail.
    QCOMPARE(m_liveOutput.count("event MSync::MLocalDeleteEvent failed"), 0);
}

// The user keeps links in the sync folder to folders of the user's outside
// it ("home", "away"); links are never synced. The service moves a synced
// file into "home/autostart", then a folder out of "away/sub" (another
// device has them as folders; only the moves are told here). Each move is
// refused here: nothing comes into or goes out of the folders outside, and
// nothing of them is uploaded. The refusal deletes nothing at the service
// and is not tried again: the full confirmation after it brings down the
// service's tree, each link kept beside the folder of its name as a link in
// the way of any folder the service has.
void EventsEndToEnd::movesThroughALinkLive()
{
    QVERIFY(QFile::remove(m_folder->filePath(QStringLiteral("confirm"))));
    const QString home = m_folder->filePath(QStringLiteral("home"));
    const QString away = m_folder->filePath(QStringLiteral("away"));
    QVERIFY(QDir().mkpath(home + QStringLiteral("/autostart")));
    QVERIFY(QDir().mkpath(away + QStringLiteral("/sub")));
    QVERIFY(SyncTest::writeFile(away + QStringLiteral("/sub/secret.txt"), "the user's secret"));
    QVERIFY(QFile::link(home, local("/home")));
    QVERIFY(QFile::link(away, local("/away")));
    const QMap<QString, QString> homeBefore = TestSupport::treeSnapshot(home);
    const QMap<QString, QString> awayBefore = TestSupport::treeSnapshot(away);
    QVERIFY(putRemote("/x.desktop", "[Desktop Entry]"));
    QVERIFY(startLive());
    QVERIFY(liveStep({"MConfirmStateEvent"}));

    const auto moveTold = [&](const char *type, const QString &from, const QString &to) {
        RemoteTree::Change move;
        move.type = QString::fromLatin1(type);
        move.from = Root + from;
        move.to = Root + to;
        notify(move);
    };
    quietly([&] {
        QCOMPARE(tree().makeFolder(Root + "/home", Web).status, 200);
        QCOMPARE(tree().makeFolder(Root + "/home/autostart", Web).status, 200);
        QCOMPARE(tree()
                     .movePath(Root + "/x.desktop", Root + "/home/autostart/x.desktop", Web)
                     .status,
                 200);
    });
    moveTold("MOVE_FILE", "/x.desktop", "/home/autostart/x.desktop");
    QVERIFY(liveStep({"MConfirmStateEvent"}));
    QCOMPARE(localEntries().value("home/autostart/x.desktop"), md5("[Desktop Entry]"));
    QCOMPARE(QFile::symLinkTarget(local("/home(Conflicted)")), home);

    quietly([&] {
        QVERIFY(putRemote("/away/sub/theirs.txt", "another device's file"));
        QCOMPARE(tree().movePath(Root + "/away/sub", Root + "/loot", Web).status, 200);
    });
    moveTold("MOVE_DIR", "/away/sub", "/loot");
    QVERIFY(liveStep({"MConfirmStateEvent"}));
    QCOMPARE(localEntries().value("loot/theirs.txt"), md5("another device's file"));
    QCOMPARE(QFile::symLinkTarget(local("/away(Conflicted)")), away);
    // Neither move is tried again.
    QVERIFY2(!QTest::qWaitFor([&] { return liveOutput().count("Refused the move ") > 2; }, 5000),
             "a refused move is tried again");

    const QByteArray &output = liveOutput();
    QCOMPARE(output.count("Refused the move "), 2);
    QCOMPARE(output.count(
                 QStringLiteral("Refused the move %1 >> %2: %3 is a link")
                     .arg(local("/x.desktop"), local("/home/autostart/x.desktop"), local("/home"))
                     .toUtf8()),
             1);
    QCOMPARE(output.count(QStringLiteral("Refused the move %1 >> %2: %3 is a link")
                              .arg(local("/away/sub"), local("/loot"), local("/away"))
                              .toUtf8()),
             1);
    QCOMPARE(TestSupport::treeSnapshot(home), homeBefore);
    QCOMPARE(TestSupport::treeSnapshot(away), awayBefore);
    QCOMPARE(SyncTest::postLines(m_fixture.service).filter(QRegularExpression(" dl(Dir)?=")),
             QStringList());
    const QMap<QString, QByteArray> remote = tree().liveEntries(Root);
    QCOMPARE(remote.value("home/autostart/x.desktop"), md5("[Desktop Entry]"));
    QVERIFY(!remote.values().contains(md5("the user's secret")));
    QCOMPARE(stopLive(), 0);
}

QTEST_GUILESS_MAIN(EventsEndToEnd)
#include "tst_eventse2e.moc"
