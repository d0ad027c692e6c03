// The job committer: rows of a restore job into the job's file, on a thread
// of its own, with its failures, its stop and a kill in the middle.
#include "download/downloadjobcomitter.h"
#include "foundation/log/logger.h"
#include "jobrows.h"
#include "support/logcapture.h"
#include "support/sqliteprogram.h"
#include "support/testpaths.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QProcess>
#include <QSemaphore>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <csignal>
#include <memory>

using File = DownloadJobDatabase::File;

namespace {

// A committer on a thread of its own, as the parser runs it, with a record
// of what it signalled, in order.
class CommitterRun
{
public:
    explicit CommitterRun(const QString &databasepath)
    {
        DownloadJobDescription job;
        job.name = QStringLiteral("dljdb.%1.db").arg(++s_jobs);
        job.databasepath = databasepath;
        name = job.name;
        committer = new DownloadJobComitter(new DownloadJobCommitContext(job));
        committer->moveToThread(&thread);
        QObject::connect(committer, &DownloadJobComitter::failure, &context, [this](Error error) {
            events << QStringLiteral("failure %1 %2").arg(error.type()).arg(error.message());
        });
        QObject::connect(committer,
                         &DownloadJobComitter::committed,
                         &context,
                         [this](Count stored, Count dropped, int adds) {
                             events << QStringLiteral("committed %1 %2")
                                           .arg(stored.files)
                                           .arg(dropped.files);
                             answered += adds;
                             storedFiles += stored.files;
                             droppedFiles += dropped.files;
                         });
        QObject::connect(committer, &DownloadJobComitter::finished, &context, [this] {
            events << QStringLiteral("finished");
        });
        QObject::connect(&thread, &QThread::finished, committer, &QObject::deleteLater);
        thread.start();
    }
    ~CommitterRun()
    {
        thread.quit();
        thread.wait();
    }

    void add(const QList<File> &files)
    {
        QMetaObject::invokeMethod(committer, [c = committer, files] { c->add(files); });
    }
    void stop(bool keep)
    {
        QMetaObject::invokeMethod(committer, [c = committer, keep] { c->stop(keep); });
    }
    // Waits for the events to number count.
    bool waitFor(int count)
    {
        return QTest::qWaitFor([&] { return events.size() >= count; }, 60000);
    }

    // Holds the committer's thread until the returned semaphore is
    // released, so that the calls made meanwhile queue up behind it.
    std::shared_ptr<QSemaphore> hold()
    {
        auto gate = std::make_shared<QSemaphore>();
        QMetaObject::invokeMethod(committer, [gate] { gate->acquire(); });
        return gate;
    }

    QObject context;
    QThread thread;
    QString name; // the job's, its connection's name
    DownloadJobComitter *committer = nullptr;
    QStringList events;
    int answered = 0; // adds answered by committed
    int storedFiles = 0;
    int droppedFiles = 0;
    static int s_jobs;
};

int CommitterRun::s_jobs = 0;

// The warnings Qt's SQL module prints while it is installed (a connection
// name added twice replaces the first connection under its user's feet).
class SqlWarnings
{
public:
    SqlWarnings() { s_previous = qInstallMessageHandler(&SqlWarnings::handle); }
    ~SqlWarnings() { qInstallMessageHandler(s_previous); }
    static QStringList lines()
    {
        QMutexLocker locker(&s_mutex);
        return s_lines;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        if (type != QtDebugMsg && text.contains(QLatin1String("QSqlDatabase"))) {
            QMutexLocker locker(&s_mutex);
            s_lines << text;
        }
        s_previous(type, context, text);
    }
    static QtMessageHandler s_previous;
    static QMutex s_mutex;
    static QStringList s_lines;
};

QtMessageHandler SqlWarnings::s_previous = nullptr;
QMutex SqlWarnings::s_mutex;
QStringList SqlWarnings::s_lines;

} // namespace

class TestCommitter : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    QString count(const QString &file)
    {
        return TestSupport::sqlite3(file, QStringLiteral("SELECT count(*) FROM files;"));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        Count::registerMetaTypes();
        qRegisterMetaType<Error>("Error");
        Log::setRootLevel(static_cast<int>(Log::Level::Trace));
    }

    // An empty add stores nothing, makes no file and reports no failure.
    void emptyAddDoesNothing()
    {
        const QString file = m_dir.filePath(QStringLiteral("empty/db/jobs/a.db"));
        CommitterRun run(file);
        run.add({});
        QVERIFY(run.waitFor(1));
        QCOMPARE(run.events, QStringList{QStringLiteral("committed 0 0")});
        QVERIFY(!QFile::exists(file));
        QVERIFY(!QFile::exists(QFileInfo(file).path()));
    }

    // The missing folder is made; a stop that keeps stores what is pending
    // and keeps the file, one that does not removes it.
    void stopKeepsOrRemoves_data()
    {
        QTest::addColumn<bool>("keep");
        QTest::newRow("keep") << true;
        QTest::newRow("cancel") << false;
    }
    void stopKeepsOrRemoves()
    {
        QFETCH(bool, keep);
        const QString file =
            m_dir.filePath(QStringLiteral("stop-%1/db/jobs/dljdb.1.db.db").arg(keep));
        TestSupport::LogCapture log;
        CommitterRun run(file);
        run.add(JobRows::rows(0, 100));
        QVERIFY(run.waitFor(1));
        QCOMPARE(count(file), QStringLiteral("100"));
        run.add(JobRows::rows(100, 50));
        run.stop(keep);
        QVERIFY(run.waitFor(3));
        QCOMPARE(run.events.last(), QStringLiteral("finished"));
        QVERIFY(!run.events.join(QLatin1Char(',')).contains(QLatin1String("failure")));
        if (keep) {
            // Left as the job worker opens it: in WAL mode, no journal beside.
            QCOMPARE(QDir(QFileInfo(file).path()).entryList(QDir::Files),
                     QStringList{QFileInfo(file).fileName()});
            QCOMPARE(TestSupport::sqlite3(file, QStringLiteral("PRAGMA journal_mode;")),
                     QStringLiteral("wal"));
            QCOMPARE(count(file), QStringLiteral("150"));
            QCOMPARE(log.count(QStringLiteral("TRACE DJC - Commit completed to ") + file), 1);
        } else {
            QVERIFY(!QFile::exists(file));
            QCOMPARE(log.count(QStringLiteral("TRACE DJC - Cancelled commit. Cleaning up")), 1);
        }
    }

    // A folder that cannot be made: error 9, the rows stay pending and go in
    // with a later add once the folder can be made.
    void folderThatCannotBeMade()
    {
        const QString blocker = m_dir.filePath(QStringLiteral("blocked"));
        QFile block(blocker);
        QVERIFY(block.open(QIODevice::WriteOnly));
        block.close();
        const QString file = blocker + QStringLiteral("/db/jobs/dljdb.2.db.db");
        TestSupport::LogCapture log;
        CommitterRun run(file);
        run.add(JobRows::rows(0, 10));
        QVERIFY(run.waitFor(2));
        QCOMPARE(run.events,
                 QStringList({QStringLiteral("failure 9 The database folder did not exist"),
                              QStringLiteral("committed 0 0")}));
        QCOMPARE(log.count(QStringLiteral(
                     "ERROR DJC - Unable to commit job The database folder did not exist")),
                 1);
        QVERIFY(QFile::remove(blocker));
        run.add({});
        QVERIFY(run.waitFor(3));
        QCOMPARE(run.events.last(), QStringLiteral("committed 10 0"));
        QCOMPARE(count(file), QStringLiteral("10"));
        run.stop(true);
        QVERIFY(run.waitFor(4));
    }

    // A uri the job holds already (two overlapping folders) is dropped from
    // pending and not counted as stored, whether the two adds share a
    // commit or not.
    void repeatedUriIsDropped()
    {
        const QString file = m_dir.filePath(QStringLiteral("repeat/dljdb.3.db.db"));
        CommitterRun run(file);
        run.add(JobRows::rows(0, 3));
        run.add(JobRows::rows(2, 3));
        QVERIFY(QTest::qWaitFor([&] { return run.answered >= 2; }, 60000));
        QCOMPARE(run.answered, 2);
        QCOMPARE(run.storedFiles, 5);
        QCOMPARE(run.droppedFiles, 1);
        run.stop(true);
        QVERIFY(QTest::qWaitFor([&] { return run.events.contains(QStringLiteral("finished")); },
                                60000));
        QCOMPARE(count(file), QStringLiteral("5"));
    }

    // The adds that queue up while the committer is busy go in with one
    // commit, which answers all of them; an add after it gets its own.
    void queuedAddsShareOneCommit()
    {
        const QString file = m_dir.filePath(QStringLiteral("fold/dljdb.6.db.db"));
        CommitterRun run(file);
        const std::shared_ptr<QSemaphore> gate = run.hold();
        for (int batch = 0; batch < 5; ++batch)
            run.add(JobRows::rows(batch * 100, 100));
        gate->release();
        QVERIFY(run.waitFor(1));
        QCOMPARE(run.events, QStringList{QStringLiteral("committed 500 0")});
        QCOMPARE(run.answered, 5);
        QCOMPARE(count(file), QStringLiteral("500"));
        run.add(JobRows::rows(500, 100));
        QVERIFY(run.waitFor(2));
        QCOMPARE(run.events.last(), QStringLiteral("committed 100 0"));
        QCOMPARE(run.answered, 6);
        run.stop(true);
        QVERIFY(run.waitFor(3));
        QCOMPARE(count(file), QStringLiteral("600"));
    }

    // Two restores in a row: each job's file is written by its committer and
    // then opened under the job's name by the job worker on another thread,
    // as the job manager loads it. The committer's connection is gone once
    // it finished, so that no connection is opened twice under one name, and
    // the worker's goes when it closes the file.
    void connectionsEndWithEachJob()
    {
        const SqlWarnings warnings;
        for (int job = 0; job < 2; ++job) {
            const QString file =
                m_dir.filePath(QStringLiteral("twice/db/jobs/dljdb.%1.db.db").arg(job));
            CommitterRun run(file);
            const QString name = run.name;
            run.add(JobRows::rows(0, 3));
            run.stop(true);
            QVERIFY(QTest::qWaitFor([&] { return run.events.contains(QStringLiteral("finished")); },
                                    60000));
            QVERIFY2(!QSqlDatabase::contains(name), qPrintable(name));

            QThread worker;
            int completed = -1;
            QObject *context = new QObject;
            context->moveToThread(&worker);
            QObject::connect(&worker, &QThread::finished, context, &QObject::deleteLater);
            worker.start();
            QMetaObject::invokeMethod(
                context,
                [&] {
                    DownloadJobDatabase database(name, file);
                    if (database.open().type() != Error::NoError)
                        return;
                    completed = database.countCompleted().count.files;
                    database.close();
                },
                Qt::BlockingQueuedConnection);
            worker.quit();
            QVERIFY(worker.wait(20000));
            QCOMPARE(completed, 0);
            QVERIFY2(!QSqlDatabase::contains(name), qPrintable(name));
        }
        QVERIFY2(warnings.lines().isEmpty(), qPrintable(warnings.lines().join(QLatin1Char('\n'))));
    }

    // The last commit of a kept job fails (another writer holds the file):
    // the failure is reported before finished.
    void failedFinalCommitIsReported()
    {
        const QString file = m_dir.filePath(QStringLiteral("final/dljdb.4.db.db"));
        CommitterRun run(file);
        run.add(JobRows::rows(0, 5));
        QVERIFY(run.waitFor(1));
        {
            QProcess writer;
            writer.start(QStringLiteral("sqlite3"), {QStringLiteral("-batch"), file});
            QVERIFY(writer.waitForStarted(20000));
            writer.write("BEGIN IMMEDIATE; SELECT 'held';\n");
            QByteArray output;
            while (!output.contains("held") && writer.waitForReadyRead(20000))
                output += writer.readAllStandardOutput();
            QVERIFY(output.contains("held"));
            run.add(JobRows::rows(5, 1));
            QVERIFY(run.waitFor(3));
            QVERIFY2(run.events.at(1).startsWith(QLatin1String("failure 12")),
                     qPrintable(run.events.at(1)));
            run.stop(true);
            QVERIFY(run.waitFor(5));
            writer.write("ROLLBACK;\n");
            writer.closeWriteChannel();
            QVERIFY(writer.waitForFinished(20000));
        }
        QVERIFY2(run.events.at(3).startsWith(QLatin1String("failure 12")),
                 qPrintable(run.events.join(QLatin1Char(','))));
        QCOMPARE(run.events.at(4), QStringLiteral("finished"));
        QCOMPARE(count(file), QStringLiteral("5"));
    }

    // A program committing 1,000,000 rows killed in the middle: the job file
    // opens, whole, with whole batches.
    void killedDriverLeavesWholeBatches()
    {
        const QString file = m_dir.filePath(QStringLiteral("killed/dljdb.5.db.db"));
        QProcess driver;
        driver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        driver.start(TestPaths::fromEnvironment("COMMITTER_DRIVER"), {file});
        QVERIFY(driver.waitForStarted(20000));
        QByteArray output;
        QVERIFY(QTest::qWaitFor(
            [&] {
                driver.waitForReadyRead(100);
                output += driver.readAllStandardOutput();
                // Rows wait up to 2000 at a time for their commit.
                return output.count('\n') >= 40;
            },
            120000));
        ::kill(static_cast<pid_t>(driver.processId()), SIGKILL);
        QVERIFY(driver.waitForFinished(20000));
        QCOMPARE(driver.exitStatus(), QProcess::CrashExit);

        QCOMPARE(TestSupport::sqlite3(file, QStringLiteral("PRAGMA integrity_check;")),
                 QStringLiteral("ok"));
        bool ok = false;
        const int rows = count(file).toInt(&ok);
        QVERIFY(ok);
        QVERIFY(rows >= 2000);
        QCOMPARE(rows % 100, 0);
    }
};

QTEST_GUILESS_MAIN(TestCommitter)
#include "tst_committer.moc"
