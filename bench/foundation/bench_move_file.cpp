// move_file of a 1 GiB file from a tmpfs (/dev/shm) to the disk beside mv
// doing the same move: both copy across file systems and remove the source.
// move_file also flushes the copy to disk before the source goes, which mv
// does not; a third run, mv followed by sync of the moved file, shows what
// that flush costs on its own. Before each move the source is made afresh
// and the system's dirty pages are written out (untimed). The figure is
// real time per move.
#include "filebench.h"
#include "foundation/filesystem.h"
#include "support/benchmain.h"

#include <QTemporaryDir>

#include <cstdio>

#include <benchmark/benchmark.h>

namespace {

constexpr int kIterations = 5;

QString g_master;
QString g_source;
QString g_target;

template<typename Move>
void runMoves(benchmark::State &state, Move move)
{
    const qint64 bytes = FileBench::sizeOf(g_master);
    for (auto _ : state) {
        state.PauseTiming();
        QFile::remove(g_target);
        QFile::remove(g_source);
        const bool ready = copy_file(g_master, g_source);
        ::sync();
        state.ResumeTiming();
        if (!ready || !move() || FileBench::sizeOf(g_target) != bytes || QFile::exists(g_source)) {
            state.SkipWithError("the move failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * bytes);
}

void BM_MoveFile(benchmark::State &state)
{
    runMoves(state, [] { return move_file(g_source, g_target); });
}

void BM_Mv(benchmark::State &state)
{
    runMoves(state, [] { return FileBench::runTool({QStringLiteral("mv"), g_source, g_target}); });
}

void BM_MvThenSync(benchmark::State &state)
{
    runMoves(state, [] {
        return FileBench::runTool({QStringLiteral("mv"), g_source, g_target})
               && FileBench::runTool({QStringLiteral("sync"), g_target});
    });
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir memory(QStringLiteral("/dev/shm/mivra-bench-move-XXXXXX"));
    QTemporaryDir disk(FileBench::diskFolder() + QStringLiteral("/mivra-bench-move-XXXXXX"));
    if (!memory.isValid() || !disk.isValid()
        || FileBench::deviceOf(memory.path()) == FileBench::deviceOf(disk.path())) {
        std::printf("move_file: ours=none reference=none ratio=none (needs a tmpfs at /dev/shm "
                    "and %s on another file system)\n",
                    qPrintable(FileBench::diskFolder()));
        return 1;
    }
    g_master = memory.filePath(QStringLiteral("master.bin"));
    g_source = memory.filePath(QStringLiteral("source.bin"));
    g_target = disk.filePath(QStringLiteral("target.bin"));
    if (!FileBench::makeFile(g_master, FileBench::fileBytes())) {
        std::printf("move_file: ours=none reference=none ratio=none (no room in /dev/shm)\n");
        return 1;
    }
    for (const auto &[name, function] : {std::make_pair("move_file/ours", BM_MoveFile),
                                         std::make_pair("move_file/mv", BM_Mv),
                                         std::make_pair("move_file/mv_then_sync", BM_MvThenSync)}) {
        benchmark::RegisterBenchmark(name, function)
            ->Iterations(kIterations)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    }

    MivraBench::Summary summary;
    summary.name = "move_file";
    summary.ours = "move_file/ours/iterations:5/real_time";
    summary.reference = "move_file/mv/iterations:5/real_time";
    return MivraBench::run(argc, argv, summary);
}
