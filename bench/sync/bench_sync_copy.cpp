// One 1 GiB copy through the sync copy event (the verified copy on Qt's
// global pool, through "<target>.mivraclouddownload", put in place), beside
// cp followed by md5sum of the copy, the same work done by the standard
// tools. The source is read once before the runs, so both start from the
// page cache; each run writes a fresh copy, removed untimed. The figure is
// bytes per second.
#include "copybench.h"
#include "sync/events/mcopyevent.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <benchmark/benchmark.h>

namespace {

void BM_CopyEvent(benchmark::State &state)
{
    const CopyBench::Fixture &fixture = CopyBench::fixture();
    SyncManagerMessage::SyncFile file;
    file.localpath = fixture.target;
    file.size = fixture.size;
    file.md5 = fixture.checksum;
    file.modified = 1600000000;
    for (auto _ : state) {
        MSync::MCopyEvent event(file, fixture.source, fixture.target);
        QEventLoop loop;
        QObject::connect(&event, &MSync::MAbstractEvent::eventCompleted, &loop, &QEventLoop::quit);
        event.start();
        loop.exec();
        if (!event.succeeded()) {
            state.SkipWithError("the copy event failed");
            break;
        }
        state.PauseTiming();
        QFile::remove(fixture.target);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * fixture.size);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    return CopyBench::run(argc, argv, "sync_copy", BM_CopyEvent);
}
