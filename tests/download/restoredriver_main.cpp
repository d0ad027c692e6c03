// A client of the restore job manager for the test that kills it: the job
// manager and the download manager on one bus, with the data folder
// FOLDER/db, restoring from a test service that runs in the test's process.
// On its first run it starts the job FOLDER/job describes ("uri", "name",
// "path", "databasepath", files and bytes, a line each) and leaves
// FOLDER/added; later runs resume what the job list holds. Prints
// "completed <files> <errors>" and exits 0 when the job ended.
//   download-restore-driver BASE CA_FILE TOKEN FOLDER
#include "download/downloadmanager.h"
#include "download/jobmanager.h"
#include "support/testtoken.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 5) {
        std::fprintf(stderr, "usage: download-restore-driver BASE CA_FILE TOKEN FOLDER\n");
        return 2;
    }
    if (!TestSupport::useRunningService(args[1], args[2], args[3]))
        return 2;
    const QString folder = args[4];
    const QString db = folder + QStringLiteral("/db");
    Downloadmanager downloads(4, 0, db, Downloadmanager::Credentials());
    Jobmanager jobs(db);
    downloads.addSubscriber(&jobs);
    jobs.addSubscriber(&downloads);
    QObject::connect(&jobs,
                     &Jobmanager::download_job_completed,
                     &app,
                     [&](Count completed, Count errors, DownloadJobDescription) {
                         std::printf("completed %d %d\n", completed.files, errors.files);
                         std::fflush(stdout);
                         app.exit(0);
                     });
    downloads.start();
    jobs.start();

    QFile added(folder + QStringLiteral("/added"));
    if (!added.exists()) {
        QFile description(folder + QStringLiteral("/job"));
        if (!description.open(QIODevice::ReadOnly))
            return 2;
        const QStringList lines = QString::fromUtf8(description.readAll()).split(QLatin1Char('\n'));
        if (lines.size() < 6)
            return 2;
        DownloadJobDescription job;
        job.uri = lines[0];
        job.name = lines[1];
        job.path = lines[2];
        job.databasepath = lines[3];
        job.files = lines[4].toInt();
        job.bytes = lines[5].toLongLong();
        jobs.addDownloadJob(job);
        if (!added.open(QIODevice::WriteOnly))
            return 2;
        added.close();
    }
    const int code = app.exec();
    jobs.stop(true);
    downloads.stop(true);
    return code;
}
