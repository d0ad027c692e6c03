// One 1 GiB verified copy through MSync::MFileCopy (copy and MD5 in one
// read), beside cp followed by md5sum of the copy, the same work done by the
// standard tools. The source is read once before the runs, so both start
// from the page cache; each run writes a fresh copy, removed untimed. The
// figure is bytes per second.
#include "copybench.h"
#include "foundation/log/logger.h"
#include "support/benchmain.h"
#include "sync/core/local/mfilecopy.h"

#include <QCoreApplication>

#include <cstdio>

#include <benchmark/benchmark.h>

namespace {

constexpr int kIterations = 3;

CopyBench::Fixture g_fixture;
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

void BM_CpMd5sum(benchmark::State &state)
{
    CopyBench::cpThenMd5sum(state, g_fixture);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    Log::setRootLevel(static_cast<int>(Log::Level::Warn));
    if (!g_fixture.make(QStringLiteral("filecopy"))) {
        std::printf("sync_filecopy: ours=none reference=none ratio=none (no scratch file in %s)\n",
                    qPrintable(FileBench::diskFolder()));
        return 1;
    }
    g_job.source = g_fixture.source;
    g_job.target = g_fixture.target;
    g_job.temporary = g_fixture.target + QStringLiteral(".part");
    g_job.modified = 1600000000;
    g_job.size = g_fixture.size;
    g_job.checksum = g_fixture.checksum;

    return MivraBench::runRatePair(argc,
                                   argv,
                                   "sync_filecopy",
                                   "ours",
                                   BM_VerifiedCopy,
                                   "cp+md5sum",
                                   BM_CpMd5sum,
                                   "B",
                                   kIterations);
}
