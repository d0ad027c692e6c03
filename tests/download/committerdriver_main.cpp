// Commits 1,000,000 rows of a restore job in batches of 100 through the job
// committer, as the changelog parser hands them, each batch's commit run
// before the next is added, printing "batch N" after each: the committer
// test kills it with SIGKILL in the middle.
//   tst_download-committer-driver <job file>
#include "download/downloadjobcomitter.h"
#include "foundation/log/logger.h"
#include "jobrows.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2)
        return 2;
    Log::setRootLevel(static_cast<int>(Log::Level::Error));
    DownloadJobDescription job;
    job.databasepath = QString::fromLocal8Bit(argv[1]);
    job.name = QFileInfo(job.databasepath).completeBaseName();
    DownloadJobComitter committer(new DownloadJobCommitContext(job));
    int failures = 0;
    QObject::connect(&committer, &DownloadJobComitter::failure, [&failures](Error) { ++failures; });
    for (int batch = 0; batch < 10000 && failures == 0; ++batch) {
        committer.add(JobRows::rows(batch * 100, 100));
        QCoreApplication::processEvents(); // a commit the add queued or timed
        std::printf("batch %d\n", batch + 1);
        std::fflush(stdout);
    }
    committer.stop(true);
    return failures == 0 ? 0 : 1;
}
