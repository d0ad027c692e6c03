// The sync thread's cost of a save of a file with a second name (a hard
// link) outside a sync tree of 100,000 files (1,000 folders of 100), beside
// one lstat of the file: its other names are taken from the last whole walk
// of the tree, each looked up again. The walk itself, which the first save
// of a burst starts off the sync thread, is timed apart (sync_linked_walk:
// the whole tree, for a file whose other name is outside it). Both read
// from the page cache, warmed by an untimed walk.
#include "foundation/filebench.h"
#include "foundation/log/logger.h"
#include "support/benchmain.h"
#include "sync/core/local/linkednames.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QTimer>
#include <QTemporaryDir>

#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

namespace {

constexpr int kFolders = 1000;
constexpr int kFilesPerFolder = 100;

QString g_root;
QString g_linked;
MSync::LinkedNamesSearch *g_search = nullptr;

bool makeTree(const QString &root, const QString &outside)
{
    for (int folder = 0; folder < kFolders; ++folder) {
        const QString path = root + QStringLiteral("/folder %1").arg(folder);
        if (!QDir().mkpath(path))
            return false;
        for (int file = 0; file < kFilesPerFolder; ++file) {
            QFile out(path + QStringLiteral("/report %1.txt").arg(file));
            if (!out.open(QIODevice::WriteOnly))
                return false;
        }
    }
    g_linked = root + QStringLiteral("/folder 500/report 50.txt");
    return ::link(QFile::encodeName(g_linked).constData(), QFile::encodeName(outside).constData())
           == 0;
}

void BM_Save(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(g_search->written(g_linked, g_root));
    if (g_search->walks() != 1)
        state.SkipWithError("a save walked the tree");
}

void BM_Stat(benchmark::State &state)
{
    const QByteArray path = QFile::encodeName(g_linked);
    struct stat status;
    for (auto _ : state)
        benchmark::DoNotOptimize(::lstat(path.constData(), &status));
}

void BM_Walk(benchmark::State &state)
{
    for (auto _ : state) {
        if (!MSync::otherLinkedNames(g_linked, g_root).isEmpty()) {
            state.SkipWithError("a name found inside");
            break;
        }
    }
}

} // namespace

BENCHMARK(BM_Save);
BENCHMARK(BM_Stat);
BENCHMARK(BM_Walk)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    Log::setRootLevel(static_cast<int>(Log::Level::Warn));
    QTemporaryDir folder(FileBench::diskFolder() + QStringLiteral("/mivra-bench-linked-XXXXXX"));
    g_root = folder.filePath(QStringLiteral("Sync"));
    if (!folder.isValid() || !makeTree(g_root, folder.filePath(QStringLiteral("outside.txt")))) {
        std::printf("sync_linked_save: ours=none reference=none ratio=none (no tree in %s)\n",
                    qPrintable(FileBench::diskFolder()));
        return 1;
    }
    // The first save of the burst: its walk, untimed, also warms the cache.
    MSync::LinkedNamesSearch search;
    g_search = &search;
    search.setQuietMs(0);
    QEventLoop loop;
    bool walked = false;
    QObject::connect(&search, &MSync::LinkedNamesSearch::walkEnded, &loop, [&] {
        walked = true;
        loop.quit();
    });
    search.written(g_linked, g_root);
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    loop.exec();
    if (!walked) {
        std::printf("sync_linked_save: ours=none reference=none ratio=none (no walk)\n");
        return 1;
    }
    MivraBench::Summary walk;
    walk.name = "sync_linked_walk";
    walk.ours = "BM_Walk";
    MivraBench::Summary save;
    save.name = "sync_linked_save";
    save.ours = "BM_Save";
    save.reference = "BM_Stat";
    return MivraBench::run(argc, argv, {walk, save});
}
