// A remote move of a folder of 10,000 files of 1 KiB (100 folders) within
// its parent through MSync::MMoveEvent: one rename on disk and the folder
// cache renaming the folder rows and file rows. Each run renames the tree
// back. The figure is the time of one rename; there is no reference.
#include "foundation/log/logger.h"
#include "movebench.h"
#include "support/benchmain.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstdio>

#include <benchmark/benchmark.h>

namespace {

// Made and ended inside main, while the application lives.
MoveBench::Tree *g_tree = nullptr;

void BM_RenameEvent(benchmark::State &state)
{
    g_tree->moveBackAndForth(state, QStringLiteral("p/tree"), QStringLiteral("p/renamed"));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    Log::setRootLevel(static_cast<int>(Log::Level::Warn));
    MoveBench::Tree tree;
    g_tree = &tree;
    QTemporaryDir folder(FileBench::diskFolder() + QStringLiteral("/mivra-bench-rename-XXXXXX"));
    if (!folder.isValid() || !g_tree->make(folder.path(), QStringLiteral("p/tree"))) {
        std::printf("sync_rename_folder: ours=none reference=none ratio=none (no tree in %s)\n",
                    qPrintable(FileBench::diskFolder()));
        return 1;
    }
    benchmark::RegisterBenchmark("sync_rename_folder/ours", BM_RenameEvent)
        ->Iterations(3)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);

    MivraBench::Summary summary;
    summary.name = "sync_rename_folder";
    summary.ours = "sync_rename_folder/ours/iterations:3/real_time";
    summary.figure = MivraBench::Figure::Time;
    return MivraBench::run(argc, argv, summary);
}
