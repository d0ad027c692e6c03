// The program behind bench/download_manager_small.sh and
// bench/download_manager_large.sh: files fetched through the download
// manager (its worker, request database, window and verified download
// tasks) from a running test service, as sync downloads.
//   download_manager_fetch BASE CA_FILE TOKEN LIST DB_DIR OUT
// LIST holds one file a line: "<remote path> <relative path> <size> <md5>";
// each is written to OUT/<relative path>.mivraclouddownload (the folders are
// made first, as the sync engine makes them). Prints the seconds from the
// manager's start until every file arrived whole; exits 1 when one failed.
#include "download/downloadmanager.h"
#include "support/testtoken.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 7) {
        std::fprintf(stderr, "usage: download_manager_fetch BASE CA_FILE TOKEN LIST DB_DIR OUT\n");
        return 2;
    }
    if (!TestSupport::useRunningService(args[1], args[2], args[3]))
        return 2;
    QFile list(args[4]);
    if (!list.open(QIODevice::ReadOnly))
        return 2;
    Downloadmanager manager(6, 0, args[5], Downloadmanager::Credentials());
    int left = 0;
    while (!list.atEnd()) {
        const QList<QByteArray> fields = list.readLine().trimmed().split(' ');
        if (fields.size() != 4)
            continue;
        SyncManagerMessage::SyncFile file;
        file.id = left++;
        file.remotepath = QString::fromUtf8(fields[0]);
        file.localpath = args[6] + QLatin1Char('/') + QString::fromUtf8(fields[1])
                         + QStringLiteral(".mivraclouddownload");
        QDir().mkpath(QFileInfo(file.localpath).absolutePath());
        file.size = fields[2].toLongLong();
        file.md5 = QString::fromLatin1(fields[3]);
        manager.download_please(file);
    }
    int failed = 0;
    QObject::connect(&manager,
                     &Downloadmanager::download_completed,
                     &app,
                     [&](SyncManagerMessage::SyncFile file, Error error) {
                         if (error.type() != Error::NoError) {
                             ++failed;
                             std::fprintf(stderr,
                                          "%s: %s\n",
                                          qPrintable(file.localpath),
                                          qPrintable(error.toString()));
                         }
                         if (--left == 0)
                             app.quit();
                     });
    QElapsedTimer timer;
    timer.start();
    manager.start();
    if (left > 0)
        app.exec();
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    manager.stop(true);
    if (failed != 0)
        return 1;
    std::printf("%.3f\n", seconds);
    return 0;
}
