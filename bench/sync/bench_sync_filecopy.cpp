// One 1 GiB verified copy through MSync::MFileCopy (copy and MD5 in one
// read), beside cp followed by md5sum of the copy, the same work done by the
// standard tools. The source is read once before the runs, so both start
// from the page cache; each run writes a fresh copy, removed untimed. The
// figure is bytes per second.
#include "foundation/filebench.h"
#include "foundation/log/logger.h"
#include "support/benchmain.h"
#include "sync/core/local/mfilecopy.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

#include <benchmark/benchmark.h>

namespace {

constexpr int kIterations = 3;

MSync::CopyFileInstance g_job;

void BM_VerifiedCopy(benchmark::State &state)
{
    for (auto _ : state) {
        MSync::MFileCopy copy(&g_job);
        if (!copy.copy().ok) {
            state.SkipWithError("the verified copy failed");
            break;
        }
        state.PauseTiming();
        QFile::remove(g_job.target);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * g_job.size);
}

// md5sum of the file, its output dropped.
bool md5sum(const QString &file)
{
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(QStringLiteral("md5sum"), {QStringLiteral("--"), file});
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit
           && process.exitCode() == 0;
}

void BM_CpMd5sum(benchmark::State &state)
{
    for (auto _ : state) {
        if (!FileBench::runTool({QStringLiteral("cp"), g_job.source, g_job.target})
            || !md5sum(g_job.target)) {
            state.SkipWithError("cp or md5sum failed");
            break;
        }
        state.PauseTiming();
        QFile::remove(g_job.target);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * g_job.size);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    Log::setRootLevel(static_cast<int>(Log::Level::Warn));
    QTemporaryDir folder(FileBench::diskFolder() + QStringLiteral("/mivra-bench-filecopy-XXXXXX"));
    g_job.source = folder.filePath(QStringLiteral("large.bin"));
    g_job.target = folder.filePath(QStringLiteral("copy.bin"));
    g_job.temporary = folder.filePath(QStringLiteral("copy.bin.part"));
    g_job.modified = 1600000000;
    g_job.size = FileBench::fileBytes();
    QFile source(g_job.source);
    QCryptographicHash md5(QCryptographicHash::Md5);
    // Made, then read once untimed: into the page cache, and its checksum.
    if (!folder.isValid() || !FileBench::makeFile(g_job.source, g_job.size)
        || !source.open(QIODevice::ReadOnly) || !md5.addData(&source)) {
        std::printf("sync_filecopy: ours=none reference=none ratio=none (no scratch file in %s)\n",
                    qPrintable(FileBench::diskFolder()));
        return 1;
    }
    g_job.checksum = QString::fromLatin1(md5.result().toHex());
    source.close();

    benchmark::RegisterBenchmark("sync_filecopy/ours", BM_VerifiedCopy)
        ->Iterations(kIterations)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("sync_filecopy/cp+md5sum", BM_CpMd5sum)
        ->Iterations(kIterations)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);

    MivraBench::Summary summary;
    summary.name = "sync_filecopy";
    summary.ours = "sync_filecopy/ours/iterations:3/real_time";
    summary.reference = "sync_filecopy/cp+md5sum/iterations:3/real_time";
    summary.figure = MivraBench::Figure::Rate;
    summary.itemUnit = "B";
    return MivraBench::run(argc, argv, summary);
}
