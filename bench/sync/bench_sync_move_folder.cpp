// A remote move of a folder of 10,000 files of 1 KiB (100 folders) across
// parents through MSync::MMoveEvent: the folder mover moving file by file
// and the folder cache renaming the folder rows and file rows, beside
// cp -a followed by rm -r of the same tree on the same disk. Each run moves
// the tree back to where the previous run took it from. The figure is the
// time of one move.
#include "foundation/log/logger.h"
#include "movebench.h"
#include "support/benchmain.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstdio>
#include <utility>

#include <benchmark/benchmark.h>

namespace {

constexpr int kIterations = 3;
// Made and ended inside main, while the application lives.
MoveBench::Tree *g_tree = nullptr;
QTemporaryDir *g_folder = nullptr;

void BM_MoveEvent(benchmark::State &state)
{
    g_tree->moveBackAndForth(state, QStringLiteral("p/tree"), QStringLiteral("q/tree"));
}

void BM_CpRm(benchmark::State &state)
{
    // main() made copy-src, a copy of the tree as it was made.
    QString source = g_folder->filePath(QStringLiteral("copy-src"));
    QString target = g_folder->filePath(QStringLiteral("copy-dst"));
    for (auto _ : state) {
        if (!FileBench::runTool({QStringLiteral("cp"), QStringLiteral("-a"), source, target})
            || !FileBench::runTool({QStringLiteral("rm"), QStringLiteral("-r"), source})) {
            state.SkipWithError("cp or rm failed");
            break;
        }
        std::swap(source, target);
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    Log::setRootLevel(static_cast<int>(Log::Level::Warn));
    MoveBench::Tree tree;
    g_tree = &tree;
    QTemporaryDir folder(FileBench::diskFolder() + QStringLiteral("/mivra-bench-move-XXXXXX"));
    g_folder = &folder;
    if (!folder.isValid() || !g_tree->make(folder.path(), QStringLiteral("p/tree"))
        || !QDir().mkpath(g_tree->local("q"))
        || !FileBench::runTool({QStringLiteral("cp"),
                                QStringLiteral("-a"),
                                g_tree->local("p/tree"),
                                folder.filePath(QStringLiteral("copy-src"))})) {
        std::printf("sync_move_folder: ours=none reference=none ratio=none (no tree in %s)\n",
                    qPrintable(FileBench::diskFolder()));
        return 1;
    }
    benchmark::RegisterBenchmark("sync_move_folder/ours", BM_MoveEvent)
        ->Iterations(kIterations)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("sync_move_folder/cp+rm", BM_CpRm)
        ->Iterations(kIterations)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);

    MivraBench::Summary summary;
    summary.name = "sync_move_folder";
    summary.ours = "sync_move_folder/ours/iterations:3/real_time";
    summary.reference = "sync_move_folder/cp+rm/iterations:3/real_time";
    summary.figure = MivraBench::Figure::Time;
    return MivraBench::run(argc, argv, summary);
}
