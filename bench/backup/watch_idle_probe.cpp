// The watcher side of bench/watch-idle.sh:
//   watch_idle_probe make-tree DIR FOLDERS FILES   makes FILES empty files spread over FOLDERS folders
//   watch_idle_probe watch DIR                     watches DIR until ended, printing "armed <ms>"
#include "backup/watcher/filesystemwatcher.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Ten folders a level, so the tree has depth as real trees do.
int makeTree(const QByteArray &root, int folders, int files)
{
    QList<QByteArray> made;
    made.reserve(folders);
    for (int i = 0; i < folders; ++i) {
        const QByteArray parent = i < 10 ? root : made.at(i / 10 - 1);
        const QByteArray dir = parent + "/d" + QByteArray::number(i);
        if (::mkdir(dir.constData(), 0755) != 0)
            return 1;
        made.append(dir);
    }
    for (int i = 0; i < files; ++i) {
        const QByteArray file = made.at(i % folders) + "/f" + QByteArray::number(i);
        const int fd = ::open(file.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        if (fd < 0)
            return 1;
        ::close(fd);
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 5 && qstrcmp(argv[1], "make-tree") == 0)
        return makeTree(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    if (argc != 3 || qstrcmp(argv[1], "watch") != 0) {
        std::fprintf(stderr, "usage: %s make-tree DIR FOLDERS FILES | watch DIR\n", argv[0]);
        return 2;
    }
    QCoreApplication app(argc, argv);
    FilesystemWatcher watcher;
    QElapsedTimer arming;
    arming.start();
    Error error;
    if (!watcher.add(QFile::decodeName(argv[2]), 1, error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error.toString()));
        return 1;
    }
    std::printf("armed %lld\n", static_cast<long long>(arming.elapsed()));
    std::fflush(stdout);
    return app.exec();
}
