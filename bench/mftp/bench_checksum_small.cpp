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
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>
#include <sys/stat.h>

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
    // A request owns an open file and is never copied: one object each.
    std::vector<std::unique_ptr<Mftp::ChecksumRequest>> requests;
    for (const QString &path : qAsConst(g_paths)) {
        struct stat info;
        ::stat(QFile::encodeName(path).constData(), &info);
        auto request = std::make_unique<Mftp::ChecksumRequest>();
        request->id = int(requests.size()) + 2;
        request->path = path;
        request->modified = uint(info.st_mtime);
        request->size = qint64(info.st_size);
        requests.push_back(std::move(request));
    }
    Mftp::ChecksumThread worker;
    QElapsedTimer timer;
    timer.start();
    for (const auto &request : requests)
        worker.startChecksumming(request.get());
    return double(timer.nsecsElapsed()) / 1e9;
}

// Microseconds per file of the timed part of each iteration, as plain
// counters (Google Benchmark would print an inverted rate in seconds).
double microsecondsPerFile(qint64 nanoseconds, benchmark::State &state)
{
    return double(nanoseconds) / 1e3 / double(state.iterations() * kFiles);
}

void BM_Checksummer(benchmark::State &state)
{
    Mftp::Checksummer service;
    qint64 timed = 0;
    double direct = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const bool ok = ChecksumBench::checksumAll(service, g_paths);
        timed += timer.nsecsElapsed();
        if (!ok) {
            state.SkipWithError("a checksum failed");
            break;
        }
        state.PauseTiming();
        direct += directSeconds();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kFiles);
    const double perJob = microsecondsPerFile(timed, state);
    const double directPerJob = microsecondsPerFile(qint64(direct * 1e9), state);
    state.counters["us_per_job"] = perJob;
    state.counters["direct_us_per_job"] = directPerJob;
    state.counters["queue_us_per_job"] = perJob - directPerJob;
}

void BM_Md5sum(benchmark::State &state)
{
    qint64 timed = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const bool ok = ChecksumBench::md5sum(g_folder, g_names);
        timed += timer.nsecsElapsed();
        if (!ok) {
            state.SkipWithError("md5sum failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kFiles);
    state.counters["us_per_job"] = microsecondsPerFile(timed, state);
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
