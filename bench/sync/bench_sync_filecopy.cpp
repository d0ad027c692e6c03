// One 1 GiB verified copy through MSync::MFileCopy (copy and MD5 in one
// read), beside cp followed by md5sum of the copy, the same work done by the
// standard tools. The source is read once before the runs, so both start
// from the page cache; each run writes a fresh copy, removed untimed. The
// figure is bytes per second.
#include "copybench.h"
#include "sync/core/local/mfilecopy.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

namespace {

void BM_VerifiedCopy(benchmark::State &state)
{
    const CopyBench::Fixture &fixture = CopyBench::fixture();
    MSync::CopyFileInstance job;
    job.source = fixture.source;
    job.target = fixture.target;
    job.temporary = fixture.target + QStringLiteral(".part");
    job.modified = 1600000000;
    job.size = fixture.size;
    job.checksum = fixture.checksum;
    for (auto _ : state) {
        if (!MSync::MFileCopy(&job).copy().ok) {
            state.SkipWithError("the verified copy failed");
            break;
        }
        state.PauseTiming();
        QFile::remove(job.target);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * job.size);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    return CopyBench::run(argc, argv, "sync_filecopy", BM_VerifiedCopy);
}
