// 20,000 files of 4 KiB checksummed one job after another through
// Mftp::Checksummer, side by side with one md5sum over the same files; the
// figure is files per second. The files are read once before the runs, so
// both read from memory. The service's run also reports what the queue adds
// per job: its time per job less that of the worker checksumming the same
// files on the calling thread, without queue or thread hand-over.
#include "checksumbench.h"
#include "support/benchmain.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

#include <benchmark/benchmark.h>

namespace {

constexpr int kFiles = 20000;
constexpr int kFileBytes = 4096;
constexpr int kIterations = 3;

QString g_folder;
QStringList g_names; // relative to g_folder
QStringList g_paths;

bool makeFiles()
{
    QByteArray content(kFileBytes, '\0');
    for (int i = 0; i < kFiles; ++i) {
        const QString name = QStringLiteral("f%1").arg(i, 5, 10, QLatin1Char('0'));
        for (int j = 0; j < content.size(); j += 64)
            content[j] = char(i + j);
        QFile file(QDir(g_folder).filePath(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            return false;
        g_names.append(name);
        g_paths.append(file.fileName());
    }
    return true;
}

// Seconds the worker needs for every file on the calling thread.
double directSeconds()
{
    Mftp::ChecksumThread worker;
    QElapsedTimer timer;
    timer.start();
    int id = 0;
    for (const QString &path : qAsConst(g_paths)) {
        QFileInfo info(path);
        Mftp::ChecksumRequest request{++id,
                                      path,
                                      uint(info.lastModified().toSecsSinceEpoch()),
                                      info.size()};
        worker.startChecksumming(&request);
    }
    return double(timer.nsecsElapsed()) / 1e9;
}

void BM_Checksummer(benchmark::State &state)
{
    Mftp::Checksummer service;
    double direct = 0;
    for (auto _ : state) {
        if (!ChecksumBench::checksumAll(service, g_paths)) {
            state.SkipWithError("a checksum failed");
            break;
        }
        state.PauseTiming();
        direct += directSeconds();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kFiles);
    state.counters["us_per_job"] =
        benchmark::Counter(double(state.iterations() * kFiles) / 1e6,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["direct_us_per_job"] = direct * 1e6 / double(state.iterations() * kFiles);
}

void BM_Md5sum(benchmark::State &state)
{
    for (auto _ : state) {
        if (!ChecksumBench::md5sum(g_folder, g_names)) {
            state.SkipWithError("md5sum failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kFiles);
    state.counters["us_per_job"] =
        benchmark::Counter(double(state.iterations() * kFiles) / 1e6,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/mivra-bench-checksums-XXXXXX"));
    g_folder = folder.path();
    if (!folder.isValid() || !makeFiles()) {
        std::printf(
            "checksum_small: ours=none reference=none ratio=none (no scratch files in %s)\n",
            qPrintable(QDir::tempPath()));
        return 1;
    }
    // Into the page cache, untimed.
    ChecksumBench::md5sum(g_folder, g_names);

    benchmark::RegisterBenchmark("checksum_small/ours", BM_Checksummer)
        ->Iterations(kIterations)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("checksum_small/md5sum", BM_Md5sum)
        ->Iterations(kIterations)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);

    MivraBench::Summary summary;
    summary.name = "checksum_small";
    summary.ours = "checksum_small/ours/iterations:3/real_time";
    summary.reference = "checksum_small/md5sum/iterations:3/real_time";
    summary.figure = MivraBench::Figure::Rate;
    summary.itemUnit = "files";
    summary.alsoCompare = {{"us_per_job", "per job", "us"}};
    return MivraBench::run(argc, argv, summary);
}
