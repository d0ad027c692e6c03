// The program behind bench/restore_large.sh and bench/restore_small.sh: one
// restore job run through the job manager and the download manager on one
// bus, from a running test service, as the program runs it.
//   download_restore_fetch BASE CA_FILE TOKEN LIST DATA_DIR TARGET
// LIST holds one file a line: "<remote path> <relative path> <size> <md5>".
// The job's file database is written first (untimed); then the job is
// started and the seconds until it ended are printed. Exits 1 when a file
// failed.
#include "download/downloadjobdatabase.h"
#include "download/downloadmanager.h"
#include "download/jobmanager.h"
#include "support/testtoken.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 7) {
        std::fprintf(stderr,
                     "usage: download_restore_fetch BASE CA_FILE TOKEN LIST DATA_DIR TARGET\n");
        return 2;
    }
    if (!TestSupport::useRunningService(args[1], args[2], args[3]))
        return 2;
    const QString db = args[5] + QStringLiteral("/db");
    DownloadJobDescription job;
    job.uri = QStringLiteral("/bench");
    job.name = QStringLiteral("dljdb.bench");
    job.path = args[6];
    job.databasepath = db + QStringLiteral("/jobs/dljdb.bench.db");
    QDir().mkpath(db + QStringLiteral("/jobs"));
    {
        QFile list(args[4]);
        if (!list.open(QIODevice::ReadOnly))
            return 2;
        QList<DownloadJobDatabase::File> rows;
        while (!list.atEnd()) {
            const QList<QByteArray> fields = list.readLine().trimmed().split(' ');
            if (fields.size() != 4)
                continue;
            DownloadJobDatabase::File file;
            file.uri = QString::fromUtf8(fields[0]);
            file.relativeuri = QString::fromUtf8(fields[1]);
            file.bytes = fields[2].toLongLong();
            file.checksum = QString::fromLatin1(fields[3]);
            file.modified = 1600000000;
            rows.append(file);
            job.files += 1;
            job.bytes += file.bytes;
        }
        DownloadJobDatabase files(QStringLiteral("bench-maker"), job.databasepath);
        if (files.open().type() != Error::NoError
            || files.insert(&rows).error.type() != Error::NoError)
            return 2;
        files.close();
    }

    Downloadmanager downloads(6, 0, db, Downloadmanager::Credentials());
    Jobmanager jobs(db);
    downloads.addSubscriber(&jobs);
    jobs.addSubscriber(&downloads);
    int failed = 0;
    QElapsedTimer timer;
    QObject::connect(&jobs,
                     &Jobmanager::download_job_completed,
                     &app,
                     [&](Count, Count errors, DownloadJobDescription) {
                         failed = errors.files;
                         app.quit();
                     });
    downloads.start();
    jobs.start();
    timer.start();
    jobs.addDownloadJob(job);
    app.exec();
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    jobs.stop(true);
    downloads.stop(true);
    if (failed != 0) {
        std::fprintf(stderr, "%d files failed\n", failed);
        return 1;
    }
    std::printf("%.3f\n", seconds);
    return 0;
}
