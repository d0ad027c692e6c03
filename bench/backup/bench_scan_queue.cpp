// The scanner's task queue after a burst: 10,000 FolderScans (one per folder
// of ten backup folders) and 1,000 full scans nested inside those folders
// wait; the first take sorts them in, keeps one task per (backup folder,
// path), drops the covered full scans (looking at each full scan's folder on
// disk) and returns one task. Beside it, sort -u over the same (backup
// folder, path) keys, as a process started and run to its end. Rates are
// keys per second. The table also shows the later takes, each of which
// returns the next task of the sorted lists after looking at its folder on
// disk: the slowest one (later_take_max_us, system hiccups included), how
// many took over 1 ms, and the slowest position when each position counts
// its fastest iteration (later_take_worst_best_us: the queue's own cost).
#include "backup/scan/scantaskqueue.h"
#include "support/benchmain.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

namespace {

constexpr int kBackupFolders = 10;
constexpr int kFoldersPerBackupFolder = 1000; // below each backup folder's root
constexpr int kFullScansPerBackupFolder = 100;

struct Key
{
    int mountpointId;
    QString path;
    bool full;
};

std::vector<Key> g_keys;
QString g_keyFile;

// root/mX/bY/cZ: per backup folder mX, 10 folders bY with 99 folders cZ
// each (1,000 folders), all made on disk. The full scans are the root mX,
// its bY and the first cZ folders, nested in one another.
bool makeTree(const QString &root)
{
    for (int m = 0; m < kBackupFolders; ++m) {
        const QString top = QStringLiteral("%1/m%2").arg(root).arg(m);
        QStringList folders;
        for (int b = 0; b < 10; ++b) {
            const QString middle = QStringLiteral("%1/b%2").arg(top).arg(b);
            folders << middle;
            for (int c = 0; c < 99; ++c)
                folders << QStringLiteral("%1/c%2").arg(middle).arg(c);
        }
        QStringList full{top};
        for (const QString &path : folders) {
            if (!QDir().mkpath(path))
                return false;
            g_keys.push_back({m + 1, path, false});
            if (full.size() < kFullScansPerBackupFolder)
                full << path;
        }
        for (const QString &path : full)
            g_keys.push_back({m + 1, path, true});
    }
    return int(g_keys.size())
           == kBackupFolders * (kFoldersPerBackupFolder + kFullScansPerBackupFolder);
}

bool writeKeys(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    for (const Key &key : g_keys)
        file.write(QStringLiteral("%1\t%2\n").arg(key.mountpointId).arg(key.path).toUtf8());
    return file.error() == QFile::NoError;
}

void BM_Take(benchmark::State &state)
{
    // Per position of a later take, its fastest time over the iterations:
    // a cost of the queue's own (a rehash, a re-sort) shows at its position
    // in every iteration, the system's hiccups (another program, the
    // hypervisor) do not.
    std::vector<double> bestPerPosition;
    double slowestLater = 0;
    qint64 overOneMs = 0;
    qint64 taken = 0;
    for (auto _ : state) {
        ScanTaskQueue queue;
        for (const Key &key : g_keys) {
            auto task = std::make_unique<ScanTask>();
            task->kind = key.full ? ScanTask::Scan : ScanTask::FolderScan;
            task->scanType = key.full ? Scan::Full : Scan::Partial;
            task->mountpointId = key.mountpointId;
            task->path = key.path;
            task->forced = true;
            queue.append(std::move(task));
        }
        QElapsedTimer timer;
        timer.start();
        auto first = queue.take();
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        if (!first) {
            state.SkipWithError("nothing taken");
            break;
        }
        for (size_t position = 0;; ++position) {
            timer.restart();
            auto next = queue.take();
            const double micros = double(timer.nsecsElapsed()) / 1e3;
            slowestLater = std::max(slowestLater, micros);
            overOneMs += micros > 1000;
            if (position >= bestPerPosition.size())
                bestPerPosition.push_back(micros);
            else
                bestPerPosition[position] = std::min(bestPerPosition[position], micros);
            if (!next)
                break;
            ++taken;
        }
    }
    state.SetItemsProcessed(state.iterations() * qint64(g_keys.size()));
    state.counters["later_takes"] = double(taken) / double(state.iterations());
    state.counters["later_take_max_us"] = slowestLater;
    state.counters["later_takes_over_1ms"] = double(overOneMs);
    state.counters["later_take_worst_best_us"] =
        bestPerPosition.empty() ? 0.0
                                : *std::max_element(bestPerPosition.begin(), bestPerPosition.end());
}

void BM_SortUnique(benchmark::State &state)
{
    for (auto _ : state) {
        QProcess sort;
        sort.setStandardInputFile(g_keyFile);
        sort.setStandardOutputFile(QProcess::nullDevice());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
        sort.setProcessEnvironment(environment);
        QElapsedTimer timer;
        timer.start();
        sort.start(QStringLiteral("sort"), {QStringLiteral("-u")});
        if (!sort.waitForFinished(60000) || sort.exitCode() != 0) {
            state.SkipWithError("sort failed");
            break;
        }
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
    }
    state.SetItemsProcessed(state.iterations() * qint64(g_keys.size()));
}

// Memory-backed when the system offers it, as a burst's folders sit in the
// page cache anyway.
QString scratchTemplate()
{
    const QFileInfo shm(QStringLiteral("/dev/shm"));
    const QString root = shm.isDir() && shm.isWritable() ? shm.filePath() : QDir::tempPath();
    return root + QStringLiteral("/bench_scan_queue-XXXXXX");
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir folder(scratchTemplate());
    g_keyFile = folder.filePath(QStringLiteral("keys.txt"));
    if (!folder.isValid() || !makeTree(folder.path()) || !writeKeys(g_keyFile)) {
        std::printf("scan-queue: ours=none reference=none ratio=none (no scratch tree)\n");
        return 1;
    }
    benchmark::RegisterBenchmark("scan-queue/take", BM_Take)
        ->Iterations(20)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("scan-queue/sort-u", BM_SortUnique)
        ->Iterations(20)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);

    MivraBench::Summary summary;
    summary.name = "scan-queue";
    summary.ours = "scan-queue/take/iterations:20/manual_time";
    summary.reference = "scan-queue/sort-u/iterations:20/manual_time";
    summary.figure = MivraBench::Figure::Rate;
    summary.itemUnit = "keys";
    return MivraBench::run(argc, argv, summary);
}
