// One 1 GiB copy through the sync copy event (the verified copy on Qt's
// global pool, through "<target>.mivraclouddownload", put in place), beside
// cp followed by md5sum of the copy, the same work done by the standard
// tools. The source is read once before the runs, so both start from the
// page cache; each run writes a fresh copy, removed untimed. The figure is
// bytes per second.
#include "copybench.h"
#include "foundation/log/logger.h"
#include "support/benchmain.h"
#include "sync/events/mcopyevent.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <cstdio>

#include <benchmark/benchmark.h>

namespace {

CopyBench::Fixture g_fixture;

void BM_CopyEvent(benchmark::State &state)
{
    SyncManagerMessage::SyncFile file;
    file.localpath = g_fixture.target;
    file.size = g_fixture.size;
    file.md5 = g_fixture.checksum;
    file.modified = 1600000000;
    for (auto _ : state) {
        MSync::MCopyEvent event(file, g_fixture.source, g_fixture.target);
        QEventLoop loop;
        QObject::connect(&event, &MSync::MAbstractEvent::eventCompleted, &loop, &QEventLoop::quit);
        event.start();
        loop.exec();
        if (!event.succeeded()) {
            state.SkipWithError("the copy event failed");
            break;
        }
        state.PauseTiming();
        QFile::remove(g_fixture.target);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * g_fixture.size);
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
    if (!g_fixture.make(QStringLiteral("copy"))) {
        std::printf("sync_copy: ours=none reference=none ratio=none (no scratch file in %s)\n",
                    qPrintable(FileBench::diskFolder()));
        return 1;
    }
    return MivraBench::runRatePair(argc,
                                   argv,
                                   "sync_copy",
                                   "ours",
                                   BM_CopyEvent,
                                   "cp+md5sum",
                                   BM_CpMd5sum,
                                   "B");
}
