// copy_file of a 1 GiB file beside cp doing the same copy on the same disk.
// Before each copy the target is removed and the system's dirty pages are
// written out (untimed), so every copy starts alike; the source stays in the
// page cache for both. The figure is real time per copy.
#include "filebench.h"
#include "foundation/filesystem.h"
#include "support/benchmain.h"

#include <QTemporaryDir>

#include <cstdio>

#include <benchmark/benchmark.h>

namespace {

constexpr int kIterations = 5;

QString g_source;
QString g_target;

template<typename Copy>
void runCopies(benchmark::State &state, Copy copy)
{
    const qint64 bytes = FileBench::sizeOf(g_source);
    for (auto _ : state) {
        state.PauseTiming();
        QFile::remove(g_target);
        ::sync();
        state.ResumeTiming();
        if (!copy() || FileBench::sizeOf(g_target) != bytes) {
            state.SkipWithError("the copy failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * bytes);
}

void BM_CopyFile(benchmark::State &state)
{
    runCopies(state, [] { return copy_file(g_source, g_target); });
}

void BM_Cp(benchmark::State &state)
{
    runCopies(state, [] { return FileBench::runTool({QStringLiteral("cp"), g_source, g_target}); });
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir folder(FileBench::diskFolder() + QStringLiteral("/mivra-bench-copy-XXXXXX"));
    g_source = folder.filePath(QStringLiteral("source.bin"));
    g_target = folder.filePath(QStringLiteral("target.bin"));
    if (!folder.isValid() || !FileBench::makeFile(g_source, FileBench::fileBytes())) {
        std::printf("copy_file: ours=none reference=none ratio=none (no scratch file in %s)\n",
                    qPrintable(FileBench::diskFolder()));
        return 1;
    }
    // A file just written copies slower the first time: one untimed copy
    // first, so that neither run starts colder than the other.
    copy_file(g_source, g_target);
    benchmark::RegisterBenchmark("copy_file/ours", BM_CopyFile)
        ->Iterations(kIterations)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("copy_file/cp", BM_Cp)
        ->Iterations(kIterations)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);

    MivraBench::Summary summary;
    summary.name = "copy_file";
    summary.ours = "copy_file/ours/iterations:5/real_time";
    summary.reference = "copy_file/cp/iterations:5/real_time";
    return MivraBench::run(argc, argv, summary);
}
