// The download manager on the bus, against the test service: a sync
// download answered through download_completed, restore job batches
// answered on the bus, job aborts, the availability messages and the
// overall progress of two jobs. A driver program killed in the middle of
// 200 downloads leaves nothing under a final name, and its requests run
// again after the restart.
#include "download/downloadmanager.h"
#include "downloadbed.h"
#include "managers/message.h"
#include "managers/messages/downloadmanagermessage.h"
#include "managers/messages/jobmanagermessage.h"
#include "managers/messages/mountpointmessage.h"
#include "managers/publishsubscribe.h"
#include "support/testpaths.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace DownloadBed;
using TestSupport::Fault;

namespace {

// Upper bound in milliseconds for one QTRY wait, not a delay: the macros poll and go on as soon as
// the condition holds, so only a failing test takes the full minute.
constexpr int Wait = 60000;

// The other managers: publishes mountpoint (1) and job (11) messages and
// records what the download manager publishes.
class Probe : public PublishSubscribe
{
public:
    // What is kept of one received message. kind is the action inside the content, not the type of
    // the bus message, which is the same for all that is recorded here.
    struct Seen
    {
        int kind = 0;
        int value = 0;
        QList<Mftp::FileMetaData> files;
        Error error;
    };

    // Takes ownership of the content and publishes it to the subscribers, so the manager must have
    // been added as one before the first call.
    void send(int type, std::unique_ptr<MessageContent> content)
    {
        publish(std::make_unique<Message>(type, std::move(content)));
    }
    void sendJob(std::unique_ptr<JobmanagerMessage> content)
    {
        send(Message::JobManager, std::move(content));
    }
    void sendWork(int action)
    {
        send(Message::MountpointMessage, std::make_unique<MountpointMessage>(action, 0));
    }

    // Copies in order of arrival: size() tells how many came so far, first() is the oldest. Tests
    // poll the size before they look at single messages.
    QList<Seen> ofKind(int kind) const
    {
        QList<Seen> found;
        for (const Seen &s : seen) {
            if (s.kind == kind)
                found.append(s);
        }
        return found;
    }
    // Finds the first answer for one file. Both numbers are needed, since two jobs may use the
    // same row id. Messages that carry no file or several are passed over. The result is null when
    // nothing matches and points into seen, so don't hold it across a wait that may append to the
    // list.
    const Seen *fileOf(int queue, int id) const
    {
        for (const Seen &s : seen) {
            if (s.kind == DownloadManagerMessage::Downloaded && s.files.size() == 1
                && s.files.first().queue == queue && s.files.first().id == id)
                return &s;
        }
        return nullptr;
    }

    QList<Seen> seen;

protected:
    void processInbox() override
    {
        // Empties the inbox: take() gives null when nothing is left.
        while (const Message *message = take()) {
            const auto *content = message->contentAs<DownloadManagerMessage>();
            // Both the message type and the content class must fit before any field is read; other
            // messages are dropped, so seen and its counts hold download manager messages only.
            if (message->type() != Message::Downloader || !content)
                continue;
            // Filled by position, so this order must stay that of the fields in Seen.
            seen.append({content->action, content->value, content->files, content->error});
        }
    }
};

// A manager of its own folder on the bus with a probe, started.
struct ManagerRun
{
    // databaseDir() is called while the members are still being set up and reads dir, which works
    // because dir is declared ahead of manager.
    explicit ManagerRun(int maxDownloads)
        : manager(maxDownloads, 0, databaseDir(), Downloadmanager::Credentials())
    {
        // Recorder, signal and both bus directions are connected before start(), so nothing the
        // manager reports from its start on is missed. The tests rely on this when they count
        // Started messages and compare the whole list of overall pairs.
        recorder.listen(&manager);
        // The recorder is the context object: the lambda runs in the recorder's thread even if the
        // signal is emitted in another, and the connection ends with the recorder.
        QObject::connect(&manager,
                         &Downloadmanager::download_completed,
                         &recorder,
                         [this](SyncManagerMessage::SyncFile file, Error error) {
                             completed.append({file, error});
                         });
        manager.addSubscriber(&probe);
        probe.addSubscriber(&manager);
        QDir().mkpath(files());
        manager.start();
    }
    // Work is stopped and the manager halted here, while everything it reports to still exists.
    // Members are destroyed in reverse order, so completed, recorder and probe go before manager
    // does.
    ~ManagerRun()
    {
        probe.sendWork(MountpointMessage::StopWork);
        manager.stop(false);
    }

    QString databaseDir() const { return dir.path() + QStringLiteral("/db"); }
    QString files() const { return dir.path() + QStringLiteral("/files"); }
    // Builds a job file as the job manager would send it. The answer carries the job as its queue
    // and the row as its id, which is what fileOf() looks for. Job 8 and row 100 give the local
    // name job8-100.bin. Checksum and size come from the real content, so the download passes its
    // check unless a test changes them.
    DownloadJobFile jobFile(int job, int row, const Remote &remote) const
    {
        DownloadJobFile file;
        file.id = row;
        file.jobid = job;
        file.uri = remote.path;
        file.localpath = files() + QStringLiteral("/job%1-%2.bin").arg(job).arg(row);
        file.checksum = md5Of(remote.content);
        file.bytes = remote.content.size();
        file.modified = 1600000000;
        file.revision = 3;
        file.status = DownloadJobFile::Sent;
        return file;
    }

    // Must stay the first member: manager takes its database path from it, and the folder is
    // removed only after the manager has been destroyed.
    QTemporaryDir dir;
    Downloadmanager manager;
    Probe probe;
    Recorder recorder;
    QList<QPair<SyncManagerMessage::SyncFile, Error>> completed;
};

// File counts with zero bytes, so any bytes in a later total come from the downloads of the test
// itself.
CountPair pair(int doneFiles, int totalFiles)
{
    return {Count(doneFiles, 0), Count(totalFiles, 0)};
}

// The file counts of progress pairs; bytes are checked where they matter.
QList<QPair<int, int>> fileCounts(const QList<CountPair> &pairs)
{
    QList<QPair<int, int>> counts;
    for (const CountPair &p : pairs)
        counts.append({p.completed.files, p.total.files});
    return counts;
}

} // namespace

// Each private slot but initTestCase and init is a test of its own, with a fresh ManagerRun or
// driver folder. The fixture is shared, and init resets it before each test; the exact request
// counts rest on that.
class DownloadManagerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(m_fixture.start()); }
    void init() { m_fixture.reset(); }

    // Follows one sync request from download_please to the signal and checks the answer, the file
    // on disk and the request that the service received.
    void syncDownloadIsAnsweredBySignal()
    {
        ManagerRun run(2);
        QTRY_COMPARE_WITH_TIMEOUT(run.probe.ofKind(DownloadManagerMessage::Started).size(),
                                  1,
                                  Wait);
        // The wait above guarantees that there is a first message.
        QCOMPARE(run.probe.seen.first().value, -1);
        const Remote remote = putRemote(m_fixture.service, QStringLiteral("sync.bin"), 70000);
        SyncManagerMessage::SyncFile file;
        file.id = 42;
        file.size = remote.content.size();
        file.md5 = md5Of(remote.content);
        file.revision = 7;
        file.modified = 1600000000;
        file.localpath = run.files() + QStringLiteral("/sync.bin.mivraclouddownload");
        file.remotepath = remote.path;
        file.name = QStringLiteral("sync.bin");
        run.manager.download_please(file);
        QTRY_COMPARE_WITH_TIMEOUT(run.completed.size(), 1, Wait);

        const SyncManagerMessage::SyncFile &done = run.completed.first().first;
        QCOMPARE(run.completed.first().second.type(), int(Error::NoError));
        QCOMPARE(done.id, 42);
        QCOMPARE(done.localpath, file.localpath);
        QCOMPARE(done.md5, file.md5);
        QCOMPARE(done.size, file.size);
        QCOMPARE(done.revision, 7);
        QCOMPARE(done.modified, qint64(1600000000));
        // The answer leaves the remote path and the name empty, so a receiver has to find its file
        // by id or local path.
        QVERIFY(done.remotepath.isEmpty());
        QVERIFY(done.name.isEmpty());
        // Read without a wait: the whole content must be at the local path by the time the signal
        // is seen.
        QCOMPARE(md5Of(readFile(file.localpath)), file.md5);
        const TestSupport::RecordedRequest get = m_fixture.service.lastRequest();
        QCOMPARE(get.query().queryItemValue(QStringLiteral("mode")), QStringLiteral("bin"));
        // The 7 is the revision set in the request above, passed on to the service.
        QCOMPARE(get.query().queryItemValue(QStringLiteral("revision")), QStringLiteral("7"));
        QCOMPARE(get.header("Authorization"), QByteArray("Bearer token-1"));
        // Polled, as the row may leave the database only after the signal was sent.
        QTRY_COMPARE_WITH_TIMEOUT(rowsInState(run.databaseDir()), 0, Wait);
        // A sync outcome never reaches the bus.
        QVERIFY(run.probe.ofKind(DownloadManagerMessage::Downloaded).isEmpty());
    }

    // A batch of job files: each answered on the bus with its row id and
    // job; the last attempt keeps its part when the check fails. The
    // worker's activation messages change nothing.
    void jobBatchIsAnsweredOnTheBus()
    {
        ManagerRun run(2);
        run.probe.sendJob(std::make_unique<JobmanagerMessage>(JobmanagerMessage::Deactivated));
        run.probe.sendJob(std::make_unique<JobmanagerMessage>(JobmanagerMessage::Activated));
        QList<DownloadJobFile> batch;
        for (int i = 0; i < 3; ++i) {
            const Remote remote =
                putRemote(m_fixture.service, QStringLiteral("job%1.bin").arg(i), 10000 + i);
            batch.append(run.jobFile(8, 100 + i, remote));
        }
        // Same remote file as the first of the batch, so the service sends good bytes and only the
        // expected checksum is wrong. Id and local path have to differ, because a second request
        // for a path in use is refused.
        DownloadJobFile last = batch.first();
        last.id = 200;
        last.localpath = run.files() + QStringLiteral("/last.bin");
        last.checksum = md5Of("not these bytes");
        last.lastAttempt = true;
        // Copied after the checksum was spoiled: it differs from last in id, path and lastAttempt
        // only, so the flag alone decides whether the part stays on disk.
        DownloadJobFile notLast = last;
        notLast.id = 201;
        notLast.localpath = run.files() + QStringLiteral("/notlast.bin");
        notLast.lastAttempt = false;
        run.probe.sendJob(
            JobmanagerMessage::download(batch + QList<DownloadJobFile>{last, notLast}));
        // Three good files and the two with a wrong checksum. Waiting for all five comes first,
        // since the lookups below expect the answers to be there.
        QTRY_COMPARE_WITH_TIMEOUT(run.probe.ofKind(DownloadManagerMessage::Downloaded).size(),
                                  5,
                                  Wait);

        for (const DownloadJobFile &file : batch) {
            const Probe::Seen *seen = run.probe.fileOf(8, file.id);
            QVERIFY(seen);
            QCOMPARE(seen->files.size(), 1);
            QCOMPARE(seen->error.type(), int(Error::NoError));
            QCOMPARE(seen->files.first().remotepath, file.uri);
            QCOMPARE(seen->files.first().localPath, file.localpath);
            QCOMPARE(seen->files.first().md5, file.checksum);
            QCOMPARE(md5Of(readFile(file.localpath)), file.checksum);
        }
        QCOMPARE(run.probe.fileOf(8, 200)->error.type(), int(Error::FullTransferChecksumFail));
        QVERIFY(QFileInfo::exists(last.localpath));
        QCOMPARE(run.probe.fileOf(8, 201)->error.type(), int(Error::FullTransferChecksumFail));
        QVERIFY(!QFileInfo::exists(notLast.localpath));
        // Job outcomes never go to the sync engine; nothing came of 2 and 3.
        QVERIFY(run.completed.isEmpty());
        // One request per file: a failed checksum is reported, and the manager does not fetch the
        // file again by itself.
        QCOMPARE(m_fixture.service.requestCount(), 5);
        QCOMPARE(run.probe.ofKind(DownloadManagerMessage::Started).size(), 1);
    }

    // An authentication failure: a kind-1 message for the other managers,
    // and the file answered with 11.
    void authenticationFailureOnTheBus()
    {
        ManagerRun run(2);
        const Remote remote = putRemote(m_fixture.service, QStringLiteral("auth.bin"), 1000);
        // Set before the job is sent, or the download could get the real content first.
        m_fixture.service.setFault(remote.servicePath(), Fault::status(401));
        run.probe.sendJob(JobmanagerMessage::download({run.jobFile(4, 9, remote)}));
        QTRY_COMPARE_WITH_TIMEOUT(run.probe.ofKind(DownloadManagerMessage::Downloaded).size(),
                                  1,
                                  Wait);
        QCOMPARE(run.probe.fileOf(4, 9)->error.type(), int(Error::AuthenticationError));
        const QList<Probe::Seen> failures = run.probe.ofKind(DownloadManagerMessage::Failure);
        // Compared without a wait after the Downloaded message was seen, so the failure has to be
        // published no later than the answer for the file.
        QCOMPARE(failures.size(), 1);
        QCOMPARE(failures.first().error.type(), int(Error::AuthenticationError));
        // This message speaks of the manager as a whole; the file concerned is named only in the
        // Downloaded message.
        QVERIFY(failures.first().files.isEmpty());
    }

    // A job aborted on the bus: its files are answered 14, a sync download
    // goes on.
    void jobAbort()
    {
        // With a limit of one, the first held file runs and the other two wait, so a single abort
        // has to reach both kinds.
        ManagerRun run(1);
        QList<DownloadJobFile> batch;
        const QList<Remote> held = putHeld(m_fixture.service, QStringLiteral("ab"), 3, 4000);
        for (int i = 0; i < held.size(); ++i)
            batch.append(run.jobFile(12, 10 + i, held[i]));
        run.probe.sendJob(JobmanagerMessage::download(batch));
        // Makes sure that a transfer is really under way before the abort. The held files are
        // never released here, so their answers can come only from the abort.
        QTRY_COMPARE_WITH_TIMEOUT(m_fixture.service.activeStalls(), 1, Wait);
        // Not held back, unlike the job's files: it completes as soon as it gets the single slot,
        // which the abort of job 12 frees.
        const Remote syncRemote = putRemote(m_fixture.service, QStringLiteral("on.bin"), 900);
        SyncManagerMessage::SyncFile file;
        file.id = 5;
        file.size = syncRemote.content.size();
        file.md5 = md5Of(syncRemote.content);
        file.localpath = run.files() + QStringLiteral("/on.bin.mivraclouddownload");
        file.remotepath = syncRemote.path;
        run.manager.download_please(file);

        run.probe.sendJob(JobmanagerMessage::abort(12));
        QTRY_COMPARE_WITH_TIMEOUT(run.probe.ofKind(DownloadManagerMessage::Downloaded).size(),
                                  3,
                                  Wait);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(run.probe.fileOf(12, 10 + i)->error.type(), int(Error::Cancelled));
        QTRY_COMPARE_WITH_TIMEOUT(run.completed.size(), 1, Wait);
        QCOMPARE(run.completed.first().second.type(), int(Error::NoError));
        QCOMPARE(run.completed.first().first.id, 5);
    }

    // Stop of work with two running: downloads are unavailable (kind 4)
    // only after both were answered; start of work gives kind 3.
    void availabilityOnTheBus()
    {
        // Two slots for four held files: two are running and two waiting when work stops.
        ManagerRun run(2);
        QTRY_COMPARE_WITH_TIMEOUT(run.probe.ofKind(DownloadManagerMessage::Started).size(),
                                  1,
                                  Wait);
        QList<DownloadJobFile> batch;
        const QList<Remote> held = putHeld(m_fixture.service, QStringLiteral("w"), 4, 800);
        for (int i = 0; i < held.size(); ++i)
            batch.append(run.jobFile(3, i, held[i]));
        run.probe.sendJob(JobmanagerMessage::download(batch));
        QTRY_COMPARE_WITH_TIMEOUT(m_fixture.service.activeStalls(), 2, Wait);

        run.probe.sendWork(MountpointMessage::StopWork);
        QTRY_COMPARE_WITH_TIMEOUT(run.probe.ofKind(DownloadManagerMessage::Stopped).size(),
                                  1,
                                  Wait);
        // Every file was answered before the kind-4 message.
        int downloadedBefore = 0;
        // Relies on seen being in order of arrival: only answers ahead of the first Stopped
        // message are counted, and each must be a cancellation.
        for (const Probe::Seen &s : run.probe.seen) {
            if (s.kind == DownloadManagerMessage::Stopped)
                break;
            if (s.kind == DownloadManagerMessage::Downloaded) {
                ++downloadedBefore;
                QCOMPARE(s.error.type(), int(Error::Cancelled));
            }
        }
        QCOMPARE(downloadedBefore, 4);
        QCOMPARE(run.probe.ofKind(DownloadManagerMessage::Stopped).first().value, -1);
        QCOMPARE(run.recorder.overall.last(), CountPair());

        run.probe.sendWork(MountpointMessage::AllStarted);
        // Two, because the message from the manager's first start is still in the list.
        QTRY_COMPARE_WITH_TIMEOUT(run.probe.ofKind(DownloadManagerMessage::Started).size(),
                                  2,
                                  Wait);
        // The last message is the new Started one: all four files were answered before, so nothing
        // else is left to report.
        QCOMPARE(run.probe.seen.last().value, -1);
    }

    // Two jobs with the counts their manager reported: the overall pair after
    // each outcome, then every queue done with the failed file among the
    // errors, and the zero pair once work stops.
    void progressOfTwoJobs()
    {
        // One download at a time, so the outcomes come in a fixed order and the list of overall
        // pairs can be compared as a whole.
        ManagerRun run(1);
        const Remote a1 = putRemote(m_fixture.service, QStringLiteral("p1.bin"), 1000);
        const Remote a2 = putRemote(m_fixture.service, QStringLiteral("p2.bin"), 2000);
        const Remote b1 = putRemote(m_fixture.service, QStringLiteral("p3.bin"), 4000);
        m_fixture.service.setFault(b1.servicePath(), Fault::status(404));
        // The counts are sent ahead of the files, so that the first overall pair already includes
        // the three files finished earlier.
        run.probe.sendJob(JobmanagerMessage::started(21, DownloadJobDescription(), pair(3, 5)));
        run.probe.sendJob(JobmanagerMessage::started(22, DownloadJobDescription(), pair(0, 1)));
        // Row 1 appears in both jobs on purpose: only job and row together name a file.
        run.probe.sendJob(JobmanagerMessage::download(
            {run.jobFile(21, 1, a1), run.jobFile(21, 2, a2), run.jobFile(22, 1, b1)}));
        QTRY_COMPARE_WITH_TIMEOUT(run.recorder.completedAll.size(), 1, Wait);

        // Stored: (3 before, 5 of A) + (0, 1 of B); A's two, then B's one.
        const QList<QPair<int, int>> expected{{3, 6}, {4, 6}, {0, 1}, {0, 0}};
        // The sums are 3+0 of 5+1, then 4 of 6 after the first file. The second makes job 21
        // complete with 5 of 5, so its counts drop out and 0 of 1 is left for job 22. The failed
        // file completes that one too, which leaves zero.
        QCOMPARE(fileCounts(run.recorder.overall), expected);
        const CountPair all = run.recorder.completedAll.first();
        // The failed file counts as completed as well: 1000 + 2000 + 4000 bytes. The reported
        // files add to the number but not to the bytes.
        QCOMPARE(all.completed, Count(6, 7000)); // 3 reported (0 bytes) + the 3 of this run
        QCOMPARE(all.total, Count(1, 4000));     // the errors: B's file
        QCOMPARE(run.probe.fileOf(22, 1)->error.type(), int(Error::DoesNotExist));

        run.probe.sendWork(MountpointMessage::StopWork);
        QTRY_COMPARE_WITH_TIMEOUT(run.probe.ofKind(DownloadManagerMessage::Stopped).size(),
                                  1,
                                  Wait);
        QCOMPARE(fileCounts(run.recorder.overall).last(), (QPair<int, int>{0, 0}));
    }

    // A driver downloading 200 files, killed: after its restart "dl.db" is
    // emptied, the requests it makes again complete, and no file ever was
    // under its final name.
    void killedAndRestarted()
    {
        // Kept for both runs of the driver, so the second one finds the database and the files
        // that the killed one left.
        QTemporaryDir dir;
        QStringList manifest;
        QList<Remote> remotes;
        for (int i = 0; i < 200; ++i) {
            remotes.append(
                putRemote(m_fixture.service, QStringLiteral("k/%1.bin").arg(i), 20000 + 37 * i));
            // Slow enough that the kill finds work under way.
            m_fixture.service.setFault(remotes[i].servicePath(),
                                       Fault::trickle(remotes[i].content, 4096, 20)
                                           .withHeader("Content-Type", "application/octet-stream"));
            // One line per file with number, remote path, checksum and size, parted by spaces.
            // File 2 ends in 20074, from 20000 + 37 * 2.
            manifest << QStringLiteral("%1 %2 %3 %4")
                            .arg(i)
                            .arg(remotes[i].path, md5Of(remotes[i].content))
                            .arg(remotes[i].content.size());
        }
        QFile list(dir.filePath(QStringLiteral("manifest")));
        QVERIFY(list.open(QIODevice::WriteOnly));
        list.write(manifest.join(QLatin1Char('\n')).toUtf8());
        // Closed before the driver starts, so that the buffered text is in the file when it is
        // read.
        list.close();

        // Counts finished downloads by the line ends in the driver's file "done". A missing file
        // counts as 0, and a last line without its line end is not counted.
        const auto done = [&] {
            QFile file(dir.filePath(QStringLiteral("done")));
            return file.open(QIODevice::ReadOnly) ? file.readAll().count('\n') : 0;
        };
        QProcess driver;
        // The driver's output goes straight to that of the test, where it helps to explain a
        // failure.
        driver.setProcessChannelMode(QProcess::ForwardedChannels);
        const QStringList args{m_fixture.base(),
                               m_fixture.service.authorityFile(),
                               QStringLiteral("token-1"),
                               dir.path()};
        driver.start(TestPaths::fromEnvironment("DOWNLOAD_DRIVER"), args);
        QVERIFY(driver.waitForStarted(10000));
        // At least 20 finished downloads, so the kill meets a state with some files complete and
        // others still to come.
        QVERIFY(QTest::qWaitFor([&] { return done() >= 20; }, 120000));
        driver.kill();
        QVERIFY(driver.waitForFinished(10000));
        // Shows that the driver was ended by the kill and did not leave by itself before it.
        QCOMPARE(driver.exitStatus(), QProcess::CrashExit);
        // Read only after the process is gone, so the number can't grow any more.
        const int before = done();
        QVERIFY2(before < 200, "the kill came after the end");
        // Without rows left behind, the restart would have nothing to empty and the rest of the
        // test would prove nothing.
        const int left = rowsInState(dir.filePath(QStringLiteral("db")));
        QVERIFY2(left > 0, qPrintable(QString::number(left)));

        // Takes away the slow answers; the second run only has to finish.
        m_fixture.service.clearFaults();
        driver.start(TestPaths::fromEnvironment("DOWNLOAD_DRIVER"), args);
        QVERIFY(driver.waitForFinished(240000));
        QCOMPARE(driver.exitStatus(), QProcess::NormalExit);
        QCOMPARE(driver.exitCode(), 0);
        // Has to be exactly 200, however many the first run had reached.
        QCOMPARE(done(), 200);
        QCOMPARE(rowsInState(dir.filePath(QStringLiteral("db"))), 0);
        for (int i = 0; i < 200; ++i) {
            // The final name must be absent even after success: the content stays at the suffixed
            // path, and putting it in place is not done here.
            const QString target = dir.filePath(QStringLiteral("files/%1.bin").arg(i));
            QVERIFY(!QFileInfo::exists(target));
            QCOMPARE(md5Of(readFile(target + QStringLiteral(".mivraclouddownload"))),
                     md5Of(remotes[i].content));
        }
    }

private:
    ServiceFixture m_fixture;
};

// A main() with a QCoreApplication: the tests need an event loop but no display.
QTEST_GUILESS_MAIN(DownloadManagerTest)
#include "tst_downloadmanager.moc"
