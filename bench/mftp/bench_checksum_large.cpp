// One 1 GiB file in the page cache checksummed through Mftp::Checksummer,
// side by side with md5sum on the same file. The file is read once before
// the runs, so both read from memory; the figure is bytes per second.
#include "checksumbench.h"
#include "foundation/filebench.h"
#include "support/benchmain.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>

#include <benchmark/benchmark.h>

namespace {

constexpr int kIterations = 3;

QString g_file;

void BM_Checksummer(benchmark::State &state)
{
    Mftp::Checksummer service;
    for (auto _ : state) {
        if (!ChecksumBench::checksumAll(service, {g_file})) {
            state.SkipWithError("the checksum failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * FileBench::sizeOf(g_file));
}

void BM_Md5sum(benchmark::State &state)
{
    ChecksumBench::md5sumLoop(state, g_file, FileBench::sizeOf(g_file));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    QTemporaryDir folder(FileBench::diskFolder() + QStringLiteral("/mivra-bench-checksum-XXXXXX"));
    g_file = folder.filePath(QStringLiteral("large.bin"));
    if (!folder.isValid() || !FileBench::makeFile(g_file, FileBench::fileBytes())) {
        std::printf("checksum_large: ours=none reference=none ratio=none (no scratch file in %s)\n",
                    qPrintable(FileBench::diskFolder()));
        return 1;
    }
    // Into the page cache, untimed.
    ChecksumBench::md5sum(folder.path(), {QStringLiteral("large.bin")});

    benchmark::RegisterBenchmark("checksum_large/ours", BM_Checksummer)
        ->Iterations(kIterations)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("checksum_large/md5sum", BM_Md5sum)
        ->Iterations(kIterations)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);

    MivraBench::Summary summary;
    summary.name = "checksum_large";
    summary.ours = "checksum_large/ours/iterations:3/real_time";
    summary.reference = "checksum_large/md5sum/iterations:3/real_time";
    summary.figure = MivraBench::Figure::Rate;
    summary.itemUnit = "B";
    return MivraBench::run(argc, argv, summary);
}
