// A client of the download manager for the test that kills it: downloads
// the files listed in FOLDER/manifest ("<id> <remote path> <md5> <size>" a
// line) as sync downloads into FOLDER/files/<id>.bin.mivraclouddownload,
// with its request database in FOLDER/db, from a test service that runs in
// the test's process. Each file that arrives whole is appended to
// FOLDER/done ("<id>" a line); files already listed there are not asked
// for again. Exits 0 once every file is done, 1 on a failed download.
//   download-driver BASE CA_FILE TOKEN FOLDER
#include "download/downloadmanager.h"
#include "support/testtoken.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSet>

#include <cstdio>

namespace {

QString md5Of(const QString &path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Md5);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return QString();
    return QString::fromLatin1(hash.result().toHex());
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 5) {
        std::fprintf(stderr, "usage: download-driver BASE CA_FILE TOKEN FOLDER\n");
        return 2;
    }
    if (!TestSupport::useRunningService(args[1], args[2], args[3]))
        return 2;
    const QString folder = args[4];
    QDir().mkpath(folder + QStringLiteral("/files"));

    QSet<int> done;
    QFile doneList(folder + QStringLiteral("/done"));
    if (doneList.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : doneList.readAll().split('\n')) {
            if (!line.isEmpty())
                done.insert(line.toInt());
        }
        doneList.close();
    }
    if (!doneList.open(QIODevice::Append))
        return 2;

    Downloadmanager manager(4, 0, folder + QStringLiteral("/db"), Downloadmanager::Credentials());
    QFile manifest(folder + QStringLiteral("/manifest"));
    if (!manifest.open(QIODevice::ReadOnly))
        return 2;
    int wanted = 0;
    while (!manifest.atEnd()) {
        const QStringList fields = QString::fromUtf8(manifest.readLine()).trimmed().split(' ');
        if (fields.size() != 4 || done.contains(fields[0].toInt()))
            continue;
        SyncManagerMessage::SyncFile file;
        file.id = fields[0].toInt();
        file.remotepath = fields[1];
        file.md5 = fields[2];
        file.size = fields[3].toLongLong();
        file.localpath = folder + QStringLiteral("/files/%1.bin.mivraclouddownload").arg(file.id);
        manager.download_please(file);
        ++wanted;
    }
    if (wanted == 0)
        return 0;
    QObject::connect(&manager,
                     &Downloadmanager::download_completed,
                     &app,
                     [&](SyncManagerMessage::SyncFile file, Error error) {
                         if (error.type() != Error::NoError || md5Of(file.localpath) != file.md5) {
                             std::fprintf(stderr,
                                          "download %d failed: %s\n",
                                          file.id,
                                          qPrintable(error.toString()));
                             app.exit(1);
                             return;
                         }
                         doneList.write(QByteArray::number(file.id) + '\n');
                         doneList.flush();
                         if (--wanted == 0)
                             app.exit(0);
                     });
    manager.start();
    const int code = app.exec();
    manager.stop(true);
    return code;
}
