// The restore job worker alone: the test answers its batches as the
// download manager would (writing the file under its temporary name first)
// and turns its clock. Batches of ten a step, zero-byte files, retries and
// giving up, targets that would leave the job's folder, aborts, stop and
// start of work, and job files that cannot be read or are gone.
#include "download/jobmanagerworker.h"
#include "restorebed.h"
#include "support/logcapture.h"
#include "support/privileges.h"
#include "support/sqliteprogram.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <memory>

using namespace RestoreBed;

namespace {

constexpr int Wait = 30000;
constexpr qint64 Start = 1700000000;

bool g_permissionBits = false; // whether mode 000 stops this process

// A worker of its own folder with a clock the test turns, active.
struct WorkerRun
{
    WorkerRun()
        : worker(std::make_unique<JobmanagerWorker>(databaseDir()))
    {
        worker->setClock([this] { return now.load(); });
        recorder.listenWorker(worker.get());
        worker->start();
        worker->activate();
    }
    ~WorkerRun() { stop(); }
    void stop()
    {
        if (worker)
            worker->stop(true);
        worker.reset();
    }

    QString databaseDir() const { return dir.path() + QStringLiteral("/db"); }
    QString target() const { return dir.path() + QStringLiteral("/restore"); }
    DownloadJobDescription job(const QString &name, const QList<File> &rows) const
    {
        return makeJob(databaseDir(), target(), name, rows);
    }
    // What the download manager would send back: the file written under the
    // name it was handed out with, then the outcome.
    void succeed(File file, const QByteArray &content = "content")
    {
        QDir().mkpath(QFileInfo(file.localpath).absolutePath());
        QFile out(file.localpath);
        if (!out.open(QIODevice::WriteOnly) || out.write(content) != content.size())
            qFatal("cannot write %s", qPrintable(file.localpath));
        out.close();
        file.attempts = 0;
        file.lastAttempt = false;
        worker->addResult(file, Error());
    }
    void fail(File file, int attempts = 0)
    {
        file.attempts = attempts;
        file.lastAttempt = false;
        worker->addResult(file, Error(Error::FullTransferChecksumFail, QStringLiteral("scripted")));
    }
    int jobRows() const
    {
        return TestSupport::sqlite3(databaseDir() + QStringLiteral("/jobs.db"),
                                    QStringLiteral("SELECT count(*) FROM jobs;"))
            .toInt();
    }

    QTemporaryDir dir;
    std::atomic<qint64> now{Start};
    JobRecorder recorder;
    std::unique_ptr<JobmanagerWorker> worker;
};

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

File named(const QList<File> &files, const QString &relative)
{
    for (const File &file : files) {
        if (file.relativeuri == relative)
            return file;
    }
    return File();
}

} // namespace

class JobWorkerTest : public QObject
{
    Q_OBJECT

private slots:
    // 100 files: never more than ten handed out a step, each to its
    // temporary name; once all arrived the job ends and leaves nothing.
    void batchesOfTenThenTheEnd()
    {
        WorkerRun run;
        QList<File> rows;
        for (int i = 0; i < 100; ++i)
            rows.append(row(QStringLiteral("d/f%1.bin").arg(i), 7));
        const DownloadJobDescription job = run.job(QStringLiteral("dljdb.1"), rows);
        QVERIFY(!job.name.isEmpty());
        run.worker->addJob(job);
        run.worker->activate();

        int seen = 0;
        while (run.recorder.handedOut().size() < 100) {
            QTRY_VERIFY_WITH_TIMEOUT(run.recorder.batches.size() > seen, Wait);
            seen = run.recorder.batches.size();
            // Rows go Sent a batch at a time: at most ten for each batch so far.
            // The worker goes on while the query runs (longer on a loaded
            // machine), so the batches it handed out meanwhile are taken in
            // before the count is judged.
            const int sent = TestSupport::sqlite3(job.databasepath,
                                                  QStringLiteral("SELECT count(*) FROM files "
                                                                 "WHERE status = 2;"))
                                 .toInt();
            QCoreApplication::processEvents();
            const int delivered = run.recorder.batches.size();
            QVERIFY2(sent <= 10 * (delivered + 1),
                     qPrintable(QStringLiteral("%1 sent, %2 batches").arg(sent).arg(delivered)));
        }
        for (const QList<File> &batch : qAsConst(run.recorder.batches))
            QVERIFY(batch.size() <= JobmanagerWorker::FeedSize);
        QCOMPARE(run.recorder.started.first().second, (CountPair{Count(), Count(100, 700)}));
        for (const File &file : run.recorder.handedOut()) {
            QCOMPARE(file.jobid, 1);
            QCOMPARE(file.localpath,
                     run.target() + QLatin1Char('/') + file.relativeuri + ".mivraclouddownload");
            run.succeed(file, "1234567");
        }
        QTRY_COMPARE_WITH_TIMEOUT(run.recorder.ended.size(), 1, Wait);
        QCOMPARE(run.recorder.ended.first().completed, Count(100, 700));
        QCOMPARE(run.recorder.ended.first().errors, Count());
        QCOMPARE(run.recorder.updated.last().second, (CountPair{Count(100, 700), Count(100, 700)}));
        QCOMPARE(run.jobRows(), 0);
        QVERIFY(!QFileInfo::exists(job.databasepath));
        for (const File &file : rows) {
            const QString target = run.target() + QLatin1Char('/') + file.relativeuri;
            QCOMPARE(QFileInfo(target).size(), qint64(7));
            QVERIFY(!QFileInfo::exists(target + ".mivraclouddownload"));
        }
    }

    // Zero-byte files are written empty with their time; a job of only such
    // files ends in the step that feeds it. A file already at a target is
    // the user's and stays: an empty revision over one with content goes
    // beside it under the conflict name, over an empty one it adds nothing.
    void zeroByteJobEndsWhereItIsFed()
    {
        WorkerRun run;
        const QString kept = run.target() + QStringLiteral("/a/full.txt");
        const QString emptyAlready = run.target() + QStringLiteral("/a/empty.txt");
        QVERIFY(QDir().mkpath(run.target() + QStringLiteral("/a")));
        {
            QFile file(kept);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("old content");
            QFile empty(emptyAlready);
            QVERIFY(empty.open(QIODevice::WriteOnly));
        }
        const DownloadJobDescription job =
            run.job(QStringLiteral("dljdb.2"),
                    {row(QStringLiteral("a/full.txt"), 0),
                     row(QStringLiteral("a/empty.txt"), 0),
                     row(QStringLiteral("b/new.txt"), 0)});
        run.worker->addJob(job);
        QTRY_COMPARE_WITH_TIMEOUT(run.recorder.ended.size(), 1, Wait);
        QCOMPARE(run.recorder.ended.first().completed, Count(3, 0));
        QCOMPARE(run.recorder.ended.first().errors, Count());
        QCOMPARE(readAll(kept), QByteArray("old content"));
        for (const QString &path : {run.target() + QStringLiteral("/a/full(Conflicted).txt"),
                                    run.target() + QStringLiteral("/b/new.txt")}) {
            QVERIFY2(QFileInfo(path).isFile(), qPrintable(path));
            QCOMPARE(QFileInfo(path).size(), qint64(0));
            QCOMPARE(QFileInfo(path).lastModified().toSecsSinceEpoch(), qint64(1650000000));
        }
        QCOMPARE(QDir(run.target() + QStringLiteral("/a"))
                     .entryList(QDir::Files | QDir::Hidden | QDir::System),
                 (QStringList{QStringLiteral("empty.txt"),
                              QStringLiteral("full(Conflicted).txt"),
                              QStringLiteral("full.txt")}));
        const int fed = run.recorder.events.indexOf(QStringLiteral("download 0"));
        QVERIFY(fed > 0);
        QCOMPARE(run.recorder.events.value(fed + 1), QStringLiteral("completed 1 3 0"));
        QCOMPARE(run.jobRows(), 0);
        QVERIFY(!QFileInfo::exists(job.databasepath));
    }

    // A downloaded file over one already at its target: the same bytes leave
    // the user's file alone (no copy), other bytes keep it and put the
    // restored version beside it; the next one takes the next free name.
    void downloadOverAnExistingFile()
    {
        WorkerRun run;
        QVERIFY(QDir().mkpath(run.target() + QStringLiteral("/d")));
        const QString same = run.target() + QStringLiteral("/d/same.bin");
        const QString other = run.target() + QStringLiteral("/d/other.bin");
        const QString taken = run.target() + QStringLiteral("/d/other(Conflicted).bin");
        for (const auto &[path, content] : {std::pair<QString, QByteArray>{same, "1234567"},
                                           {other, "the user's"},
                                           {taken, "earlier copy"}}) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        run.worker->addJob(run.job(QStringLiteral("dljdb.x"),
                                   {row(QStringLiteral("d/same.bin"), 7),
                                    row(QStringLiteral("d/other.bin"), 7)}));
        QTRY_COMPARE_WITH_TIMEOUT(run.recorder.handedOut().size(), 2, Wait);
        for (const File &file : run.recorder.handedOut())
            run.succeed(file, "1234567");
        QTRY_COMPARE_WITH_TIMEOUT(run.recorder.ended.size(), 1, Wait);
        QCOMPARE(run.recorder.ended.first().completed, Count(2, 14));
        QCOMPARE(run.recorder.ended.first().errors, Count());
        QCOMPARE(readAll(same), QByteArray("1234567"));
        QCOMPARE(readAll(other), QByteArray("the user's"));
        QCOMPARE(readAll(taken), QByteArray("earlier copy"));
        QCOMPARE(readAll(run.target() + QStringLiteral("/d/other(Conflicted 1).bin")),
                 QByteArray("1234567"));
        QCOMPARE(QDir(run.target() + QStringLiteral("/d"))
                     .entryList(QDir::Files | QDir::Hidden | QDir::System)
                     .size(),
                 4);
    }

    // A failed file is handed out again only more than 30 s after its
    // failure and once nothing else of the job is out; its fifth try keeps
    // its part, its fifth failure gives it up, and the job's other failed
    // file is still tried after that.
    void retriesAndGivingUp()
    {
        TestSupport::LogCapture log;
        WorkerRun run;
        const DownloadJobDescription job = run.job(QStringLiteral("dljdb.3"),
                                                   {row(QStringLiteral("a.bin"), 7),
                                                    row(QStringLiteral("b.bin"), 7),
                                                    row(QStringLiteral("c.bin"), 7)});
        run.worker->addJob(job);
        QTRY_COMPARE_WITH_TIMEOUT(run.recorder.batches.size(), 1, Wait);
        const QList<File> first = run.recorder.batches.first();
        QCOMPARE(first.size(), 3);
        // a.bin comes back on its fourth try, b.bin on its first.
        run.fail(named(first, QStringLiteral("a.bin")), 3);
        run.fail(named(first, QStringLiteral("b.bin")));
        QTRY_COMPARE_WITH_TIMEOUT(log.count(QStringLiteral("Download error [")), 2, Wait);

        // c.bin still out: nothing is handed out again, however late.
        // (An empty job's end shows that the worker took a step; waiting
        // for it keeps that end out of the count below.)
        run.now = Start + 100;
        const int endedBefore = run.recorder.ended.size();
        run.worker->addJob(run.job(QStringLiteral("dljdb.empty"), {}));
        QTRY_COMPARE_WITH_TIMEOUT(run.recorder.ended.size(), endedBefore + 1, Wait);
        QCOMPARE(run.recorder.batches.size(), 1);

        run.now = Start;
        run.succeed(named(first, QStringLiteral("c.bin")));
        // 30 s after the failures is not yet more than 30 s.
        run.now = Start + 30;
        const int ended = run.recorder.ended.size();
        run.worker->addJob(run.job(QStringLiteral("dljdb.empty2"), {}));
        QTRY_COMPARE_WITH_TIMEOUT(run.recorder.ended.size(), ended + 1, Wait);
        QCOMPARE(run.recorder.batches.size(), 1);

        run.now = Start + 31;
        QTRY_COMPARE_WITH_TIMEOUT(run.recorder.batches.size(), 2, Wait);
        const QList<File> again = run.recorder.batches.at(1);
        QCOMPARE(again.size(), 2);
        QVERIFY(named(again, QStringLiteral("a.bin")).lastAttempt);
        QVERIFY(!named(again, QStringLiteral("b.bin")).lastAttempt);
        QCOMPARE(named(again, QStringLiteral("a.bin")).localpath,
                 run.target() + QStringLiteral("/a.bin.mivraclouddownload"));
        run.fail(named(again, QStringLiteral("a.bin")));
        run.fail(named(again, QStringLiteral("b.bin")));
        QTRY_COMPARE_WITH_TIMEOUT(log.count(QStringLiteral("Download error - giving up [")),
                                  1,
                                  Wait);
        QTRY_COMPARE_WITH_TIMEOUT(log.count(QStringLiteral("Download error [")), 3, Wait);
        QVERIFY(log.matching(QStringLiteral("giving up"))
                    .first()
                    .contains(QStringLiteral("attempt: 5")));

        // a.bin given up: b.bin goes out once more.
        run.now = Start + 62;
        QTRY_COMPARE_WITH_TIMEOUT(run.recorder.batches.size(), 3, Wait);
        QCOMPARE(run.recorder.batches.at(2).size(), 1);
        QCOMPARE(run.recorder.batches.at(2).first().relativeuri, QStringLiteral("b.bin"));
        run.succeed(run.recorder.batches.at(2).first());
        QTRY_VERIFY_WITH_TIMEOUT(!run.recorder.ended.isEmpty() && run.recorder.ended.last().id == 1,
                                 Wait);
        QCOMPARE(run.recorder.ended.last().completed, Count(2, 14));
        QCOMPARE(run.recorder.ended.last().errors, Count(1, 7));
        QVERIFY(!QFileInfo::exists(run.target() + QStringLiteral("/a.bin")));
    }

    // Rows whose target would leave the job's folder fail at once, are
    // counted as errors and never handed out.
    void targetsStayInsideTheFolder()
    {
        WorkerRun run;
        File outside = row(QStringLiteral("stored.bin"), 7);
        outside.localpath = run.dir.path() + QStringLiteral("/elsewhere/stored.bin");
        File inside = row(QStringLiteral("kept.bin"), 7);
        inside.localpath = run.target() + QStringLiteral("/chosen/kept.bin");
        const DownloadJobDescription job = run.job(QStringLiteral("dljdb.4"),
                                                   {row(QStringLiteral("good.bin"), 7),
                                                    row(QStringLiteral("../../evil"), 7),
                                                    row(QStringLiteral("/abs/x"), 7),
                                                    row(QStringLiteral("a/./b"), 7),
                                                    outside,
                                                    inside});
        run.worker->addJob(job);
        QTRY_COMPARE_WITH_TIMEOUT(run.recorder.batches.size(), 1, Wait);
        const QList<File> batch = run.recorder.batches.first();
        QCOMPARE(batch.size(), 2);
        QCOMPARE(named(batch, QStringLiteral("good.bin")).localpath,
                 run.target() + QStringLiteral("/good.bin.mivraclouddownload"));
        QCOMPARE(named(batch, QStringLiteral("kept.bin")).localpath,
                 inside.localpath + QStringLiteral(".mivraclouddownload"));
        QVERIFY(QDir().mkpath(run.target() + QStringLiteral("/chosen")));
        for (const File &file : batch)
            run.succeed(file);
        QTRY_COMPARE_WITH_TIMEOUT(run.recorder.ended.size(), 1, Wait);
        QCOMPARE(run.recorder.ended.first().completed, Count(2, 14));
        QCOMPARE(run.recorder.ended.first().errors, Count(4, 28));
        QCOMPARE(run.recorder.batches.size(), 1);
        QVERIFY(QFileInfo::exists(inside.localpath));
        QVERIFY(!QFileInfo::exists(run.dir.path() + QStringLiteral("/evil")));
        QVERIFY(!QFileInfo::exists(outside.localpath));
        QVERIFY(!QFileInfo::exists(QStringLiteral("/abs/x")));
    }

    // An abort ends a loaded job, and removes a job not loaded: neither runs
    // after a restart.
    void aborts()
    {
        WorkerRun run;
        QList<File> rows;
        for (int i = 0; i < 20; ++i)
            rows.append(row(QStringLiteral("f%1.bin").arg(i), 7));
        const DownloadJobDescription loaded = run.job(QStringLiteral("dljdb.5"), rows);
        run.worker->addJob(loaded);
        // A slow machine may see a second step's batch before the abort.
        QTRY_VERIFY_WITH_TIMEOUT(!run.recorder.batches.isEmpty(), Wait);
        run.worker->abortJob(1);
        QTRY_COMPARE_WITH_TIMEOUT(run.recorder.ended.size(), 1, Wait);
        const int batchesAtTheEnd = run.recorder.batches.size();
        QVERIFY(!QFileInfo::exists(loaded.databasepath));
        // Its late outcomes are dropped.
        run.succeed(run.recorder.batches.first().first());

        run.worker->deactivate();
        QTRY_COMPARE_WITH_TIMEOUT(run.recorder.activations, (QList<bool>{true, false}), Wait);
        const DownloadJobDescription waiting = run.job(QStringLiteral("dljdb.6"), rows);
        run.worker->addJob(waiting);
        QTRY_COMPARE_WITH_TIMEOUT(run.jobRows(), 1, Wait);
        run.worker->abortJob(2);
        QTRY_COMPARE_WITH_TIMEOUT(run.jobRows(), 0, Wait);
        QVERIFY(!QFileInfo::exists(waiting.databasepath));
        const int batches = run.recorder.batches.size();
        run.stop();
        QCOMPARE(batches, batchesAtTheEnd);

        // A new run over the same folder: nothing to load.
        JobRecorder after;
        JobmanagerWorker again(run.databaseDir());
        after.listenWorker(&again);
        again.start();
        again.activate();
        QTRY_COMPARE_WITH_TIMEOUT(after.activations, QList<bool>{true}, Wait);
        again.addJob(run.job(QStringLiteral("dljdb.empty"), {}));
        QTRY_COMPARE_WITH_TIMEOUT(after.ended.size(), 1, Wait);
        QCOMPARE(after.started.size(), 1); // the empty job only
        QVERIFY(after.batches.isEmpty());
        again.stop(true);
    }

    // Stop of work drops the loaded jobs; start of work resets their rows
    // and rebuilds their counts from the files already done.
    void stopAndStartOfWork()
    {
        TestSupport::LogCapture log;
        WorkerRun run;
        QList<File> rows;
        for (int i = 0; i < 30; ++i)
            rows.append(row(QStringLiteral("s%1.bin").arg(i), 7));
        const DownloadJobDescription job = run.job(QStringLiteral("dljdb.7"), rows);
        run.worker->addJob(job);
        QTRY_VERIFY_WITH_TIMEOUT(!run.recorder.batches.isEmpty(), Wait);
        const QList<File> first = run.recorder.batches.first();
        for (int i = 0; i < 5; ++i)
            run.succeed(first.at(i));
        QTRY_COMPARE_WITH_TIMEOUT(run.recorder.updated.size(), 5, Wait);

        run.worker->deactivate();
        QTRY_COMPARE_WITH_TIMEOUT(run.recorder.activations, (QList<bool>{true, false}), Wait);
        QCOMPARE(log.count(QStringLiteral("Clearing 1 jobs")), 1);
        const int batches = run.recorder.batches.size();
        const int handedOut = run.recorder.handedOut().size();
        // Late outcomes of a dropped job change nothing.
        run.succeed(first.at(5));

        run.worker->activate();
        QTRY_COMPARE_WITH_TIMEOUT(run.recorder.activations, (QList<bool>{true, false, true}), Wait);
        QCOMPARE(log.count(QStringLiteral("Reset 25 files for queue 1 @ ") + job.databasepath), 1);
        QTRY_VERIFY_WITH_TIMEOUT(run.recorder.batches.size() > batches, Wait);
        QCOMPARE(run.recorder.started.last().second, (CountPair{Count(5, 35), Count(30, 210)}));
        // The 25 not done, the late one among them, go out again.
        QTRY_COMPARE_WITH_TIMEOUT(run.recorder.handedOut().size(), handedOut + 25, Wait);
    }

    // A job file that cannot be read is kept and never called complete; a
    // job file that is gone ends its job with every file failed.
    void unreadableOrMissingJobFile()
    {
        TestSupport::LogCapture log;
        QTemporaryDir dir;
        const QString db = dir.path() + QStringLiteral("/db");
        const QString target = dir.path() + QStringLiteral("/restore");
        const DownloadJobDescription locked =
            makeJob(db, target, QStringLiteral("dljdb.8"), {row(QStringLiteral("l.bin"), 7)});
        const DownloadJobDescription gone =
            makeJob(db, target, QStringLiteral("dljdb.9"), {row(QStringLiteral("g.bin"), 7)});
        {
            JobmanagerWorker worker(db);
            JobRecorder recorder;
            recorder.listenWorker(&worker);
            worker.start();
            worker.addJob(locked);
            worker.addJob(gone);
            QTRY_COMPARE_WITH_TIMEOUT(TestSupport::sqlite3(db + QStringLiteral("/jobs.db"),
                                                           QStringLiteral(
                                                               "SELECT count(*) FROM jobs;")),
                                      QStringLiteral("2"),
                                      Wait);
            worker.stop(true);
        }
        if (!g_permissionBits)
            QSKIP("mode 000 does not stop this process");
        QVERIFY(QFile::setPermissions(locked.databasepath, QFileDevice::Permissions()));
        QVERIFY(QFile::remove(gone.databasepath));

        JobmanagerWorker worker(db);
        JobRecorder recorder;
        recorder.listenWorker(&worker);
        worker.start();
        worker.activate();
        QTRY_COMPARE_WITH_TIMEOUT(recorder.ended.size(), 1, Wait);
        QCOMPARE(recorder.ended.first().id, 2);
        QCOMPARE(recorder.ended.first().completed, Count());
        QCOMPARE(recorder.ended.first().errors, Count(1, 7));
        QTRY_VERIFY_WITH_TIMEOUT(log.count(QStringLiteral("Unable to open database ")
                                           + locked.databasepath)
                                     >= 1,
                                 Wait);
        worker.stop(true);
        QCOMPARE(recorder.ended.size(), 1);
        QVERIFY(recorder.batches.isEmpty());
        QVERIFY(QFileInfo::exists(locked.databasepath));
        QVERIFY(!QFileInfo::exists(target + QStringLiteral("/l.bin")));
        QVERIFY(QFile::setPermissions(locked.databasepath,
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        QCOMPARE(TestSupport::sqlite3(db + QStringLiteral("/jobs.db"),
                                      QStringLiteral("SELECT id FROM jobs;")),
                 QStringLiteral("1"));
    }
};

int main(int argc, char **argv)
{
    // Before any thread: every thread of the process then meets the
    // permission bits, root's too (their capabilities are inherited).
    PermissionBitsApply permissionBits;
    g_permissionBits = permissionBits.applies();
    QCoreApplication app(argc, argv);
    JobWorkerTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_jobworker.moc"
