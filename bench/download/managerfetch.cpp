// The program behind bench/download_manager_small.sh and
// bench/download_manager_large.sh: files fetched through the download
// manager (its worker, request database, window and verified download
// tasks) from a running test service, as sync downloads.
//   download_manager_fetch BASE CA_FILE TOKEN LIST DB_DIR
// LIST holds one file a line: "<remote path> <local path> <size> <md5>";
// the local folders must exist. Exits 0 once every file arrived whole, 1
// when one failed.
#include "download/downloadmanager.h"
#include "support/testtoken.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 6) {
        std::fprintf(stderr, "usage: download_manager_fetch BASE CA_FILE TOKEN LIST DB_DIR\n");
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
        file.localpath = QString::fromUtf8(fields[1]);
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
    manager.start();
    if (left > 0)
        app.exec();
    manager.stop(true);
    return failed == 0 ? 0 : 1;
}
