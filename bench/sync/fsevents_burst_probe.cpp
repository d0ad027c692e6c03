// Our side of bench/fsevents_burst.sh: the sync engine's file-system event
// adapter on a folder, on this thread (the sync thread), until it has handed
// the engine an added event for each of COUNT files. Prints "armed" once it
// watches, then "done cpu_ns=<N> callbacks=<C>": the CPU time this thread
// spent from then (idle until the first event) to the last callback.
#include "sync/events/fsevents.h"

#include <QCoreApplication>
#include <QSet>

#include <cstdio>
#include <ctime>

namespace {

qint64 threadCpuNs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s FOLDER COUNT\n", argv[0]);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const int count = QByteArray(argv[2]).toInt();

    MSync::FSEvents adapter;
    QSet<QString> added;
    int callbacks = 0;
    qint64 armedCpuNs = 0;
    const Error error = adapter.start(folder, [&](std::shared_ptr<Event> event) {
        ++callbacks;
        if (event->type == Event::Added && !event->isDir)
            added.insert(event->path);
        if (added.size() < count)
            return;
        std::printf("done cpu_ns=%lld callbacks=%d\n",
                    static_cast<long long>(threadCpuNs() - armedCpuNs),
                    callbacks);
        std::fflush(stdout);
        adapter.stop();
        app.quit();
    });
    if (error.type() != Error::NoError) {
        std::fprintf(stderr, "cannot watch %s: %s\n", argv[1], qPrintable(error.toString()));
        return 1;
    }
    armedCpuNs = threadCpuNs();
    std::printf("armed\n");
    std::fflush(stdout);
    return app.exec();
}
