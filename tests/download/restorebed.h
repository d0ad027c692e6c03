#pragma once

// What the restore job tests share: a job made as the changelog parser and
// the committer make one (its file database under "<db>/jobs", its rows
// Queued), a party on the managers' bus, and the job worker's (or
// manager's) signals recorded on the test thread.

#include "download/downloadjobdatabase.h"
#include "managers/message.h"
#include "managers/messages/downloadjobdescription.h"
#include "managers/messages/jobmanagermessage.h"
#include "managers/publishsubscribe.h"
#include "support/sqliteprogram.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

namespace RestoreBed {

using File = DownloadJobDatabase::File;

// A file row of a job: its remote path below /u/dev/, its place below the
// job's folder, its bytes and MD5.
inline File row(const QString &relative, qint64 bytes, const QString &md5 = QString())
{
    File file;
    file.filename = QFileInfo(relative).fileName();
    file.relativeuri = relative;
    file.uri = QStringLiteral("/u/dev/") + relative;
    file.checksum = md5;
    file.bytes = bytes;
    file.modified = 1650000000;
    file.created = 1640000000;
    file.revision = 4;
    return file;
}

// Writes the job's file database (rows Queued) under databaseDir + "/jobs"
// and describes the job; an empty description when the rows cannot be stored.
inline DownloadJobDescription makeJob(const QString &databaseDir,
                                      const QString &target,
                                      const QString &name,
                                      QList<File> rows)
{
    DownloadJobDescription job;
    job.uri = QStringLiteral("/u/dev");
    job.name = name;
    job.path = target;
    job.databasepath = databaseDir + QStringLiteral("/jobs/") + name + QStringLiteral(".db");
    QDir().mkpath(databaseDir + QStringLiteral("/jobs"));
    for (const File &file : rows) {
        job.files += 1;
        job.bytes += file.bytes;
    }
    {
        DownloadJobDatabase database(name + QStringLiteral("-maker"), job.databasepath);
        if (database.open().type() != Error::NoError)
            return {};
        const bool stored = database.insert(&rows).error.type() == Error::NoError && rows.isEmpty();
        database.close();
        if (!stored)
            return {};
    }
    return job;
}

// Leaves the job for the restore driver in its folder: "<folder>/job" with
// the uri, name, path, database path, files and bytes, a line each. False
// when the file cannot be written.
inline bool handToDriver(const QString &folder, const DownloadJobDescription &job)
{
    QFile description(folder + QStringLiteral("/job"));
    const QByteArray lines = QStringList{job.uri,
                                         job.name,
                                         job.path,
                                         job.databasepath,
                                         QString::number(job.files),
                                         QString::number(job.bytes)}
                                 .join(QLatin1Char('\n'))
                                 .toUtf8();
    return description.open(QIODevice::WriteOnly) && description.write(lines) == lines.size();
}

// The rows of a job file marked done, read from outside the process that
// writes them (waiting out its locks).
inline int doneRows(const QString &jobDatabase)
{
    return TestSupport::sqlite3(jobDatabase,
                                QStringLiteral("SELECT count(*) FROM files WHERE status = 3;"),
                                20000)
        .toInt();
}

// Starts the restore driver and kills it (SIGKILL) once at least `rows` rows
// of the job file are done. False when it did not start, did not get there
// within two minutes, or did not die of the kill.
inline bool killDriverAfter(QProcess &driver,
                            const QString &program,
                            const QStringList &args,
                            const QString &jobDatabase,
                            int rows)
{
    driver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    driver.start(program, args);
    if (!driver.waitForStarted(10000))
        return false;
    const bool reached = QTest::qWaitFor([&] { return doneRows(jobDatabase) >= rows; }, 120000);
    driver.kill();
    return driver.waitForFinished(10000) && reached && driver.exitStatus() == QProcess::CrashExit;
}

// The backup-folder manager's part (type 1) and a third party that sends
// the download manager's kind of message (type 3); records the job
// manager's messages.
class BusProbe : public PublishSubscribe
{
public:
    void send(int type, std::unique_ptr<MessageContent> content)
    {
        publish(std::make_unique<Message>(type, std::move(content)));
    }
    QList<int> jobActions;

protected:
    void processInbox() override
    {
        while (const Message *message = take()) {
            if (const auto *job = message->contentAs<JobmanagerMessage>())
                jobActions.append(job->action);
        }
    }
};

// The job worker's or the job manager's signals, kept on the test thread
// with one line a signal in `events`, in the order they came.
class JobRecorder : public QObject
{
    Q_OBJECT

public:
    struct Ended
    {
        int id = 0;
        Count completed;
        Count errors;
    };

    template<typename Source>
    void listenWorker(Source *source)
    {
        connect(source, &Source::download, this, [this](QList<File> files) {
            batches.append(files);
            events << QStringLiteral("download %1").arg(files.size());
        });
        connect(source,
                &Source::startedQueue,
                this,
                [this](int id, DownloadJobDescription, CountPair c) {
                    started.append({id, c});
                    events << QStringLiteral("started %1 %2/%3")
                                  .arg(id)
                                  .arg(c.completed.files)
                                  .arg(c.total.files);
                });
        connect(source, &Source::updated_queue, this, [this](int id, CountPair c) {
            updated.append({id, c});
            events << QStringLiteral("updated %1 %2/%3")
                          .arg(id)
                          .arg(c.completed.files)
                          .arg(c.total.files);
        });
        connect(source, &Source::activated, this, [this](bool active) {
            activations.append(active);
            events << QStringLiteral("activated %1").arg(active);
        });
        connect(source,
                &Source::completed_job,
                this,
                [this](int id, Count completed, Count errors, DownloadJobDescription) {
                    ended.append({id, completed, errors});
                    events << QStringLiteral("completed %1 %2 %3")
                                  .arg(id)
                                  .arg(completed.files)
                                  .arg(errors.files);
                });
        connect(source, &Source::failure, this, [this](Error error) { failures.append(error); });
    }

    // The files handed out so far, every batch after another.
    QList<File> handedOut() const
    {
        QList<File> all;
        for (const QList<File> &batch : batches)
            all += batch;
        return all;
    }

    QStringList events;
    QList<QList<File>> batches;
    QList<QPair<int, CountPair>> started;
    QList<QPair<int, CountPair>> updated;
    QList<bool> activations;
    QList<Ended> ended;
    QList<Error> failures;
};

} // namespace RestoreBed
