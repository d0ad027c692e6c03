// The event queue's own cost: 100,000 empty events queued behind a running
// one, then run one by one as the sync manager runs them (eventFinished
// deletes the event and asks pushNextEvent for the next), each completing on
// its own turn of the event loop. Gives events a second and the resident
// bytes each waiting event holds. No standard tool does this work, so the
// line reads reference=none.
#include "foundation/log/logger.h"
#include "mftp/stub.h"
#include "support/benchmain.h"
#include "support/procstatus.h"
#include "sync/core/msynccontext.h"
#include "sync/core/syncsetup.h"
#include "sync/events/memptyevent.h"
#include "sync/events/msynceventqueue.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>

#include <cstdio>

#include <benchmark/benchmark.h>

namespace {

constexpr int kEvents = 100000;

// The event in front: runs until it is told to complete.
class Blocker : public MSync::MAbstractEvent
{
public:
    Blocker()
        : MAbstractEvent(QStringLiteral("Blocker"))
    {}
    bool start() override
    {
        if (hasStarted())
            return false;
        setStarted();
        return true;
    }
    bool abortEvent() override { return true; }
    QString text() const override { return QStringLiteral("Blocker"); }
    int type() const override { return MSync::UploadEventType; }
    bool isLocal() const override { return true; }
    MUuid notificationUuid() const override { return MUuid(); }
    bool succeeded() const override { return true; }
    void complete() { emit eventCompleted(); }
};

// The sync manager's part: deletes each finished event and starts the next;
// ends the loop after the last.
struct Run
{
    MSync::MSyncEventQueue queue;
    QEventLoop loop;
    int finished = 0;
    Blocker *blocker = new Blocker;

    explicit Run(std::shared_ptr<MSync::msynccontext> context)
        : queue(std::move(context))
    {
        QObject::connect(&queue,
                         &MSync::MSyncEventQueue::eventFinished,
                         &loop,
                         [this](MSync::MAbstractEvent *event) {
                             delete event;
                             if (++finished == kEvents + 1)
                                 loop.quit();
                             else
                                 queue.pushNextEvent();
                         });
    }
    // The blocker runs; every empty event waits behind it.
    void fill()
    {
        queue.addEvent(blocker);
        for (int i = 0; i < kEvents; ++i)
            queue.addEvent(new MSync::MEmptyEvent(MUuid()));
    }
    // True when every event finished.
    bool drain()
    {
        blocker->complete();
        if (finished < kEvents + 1)
            loop.exec();
        return finished == kEvents + 1 && !queue.hasQueued();
    }
};

std::shared_ptr<MSync::msynccontext> g_context;

void BM_Drain(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto run = std::make_unique<Run>(g_context);
        run->fill();
        state.ResumeTiming();
        const bool drained = run->drain();
        state.PauseTiming();
        run.reset();
        state.ResumeTiming();
        if (!drained) {
            state.SkipWithError("not every event finished");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kEvents);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Every added and completed event logs at TRACE; the program runs with
    // a higher root level.
    Log::setRootLevel(static_cast<int>(Log::Level::Warn));
    QTemporaryDir folder;
    auto data = std::make_shared<MSync::syncdata>(QStringLiteral("/user/Mivra/Sync"),
                                                  folder.filePath(QStringLiteral("Sync")),
                                                  QStringLiteral("user"),
                                                  folder.path(),
                                                  folder.filePath(QStringLiteral("dlsq.db")));
    g_context = std::make_shared<MSync::msynccontext>(data);
    MSync::context_instance::install(g_context);

    // The memory of the first fill, before later runs reuse freed pages.
    qint64 resident = -1;
    {
        Run first(g_context);
        const qint64 before = MivraBench::statusBytes("VmRSS");
        first.fill();
        resident = MivraBench::statusBytes("VmRSS") - before;
        if (!first.drain()) {
            std::printf("sync_queue: ours=none reference=none ratio=none (not drained)\n");
            return 1;
        }
    }
    std::printf("sync_queue memory: resident=%.1f MiB for %d waiting events (%.0f B each)\n",
                double(resident) / 1048576.0,
                kEvents,
                double(resident) / kEvents);
    benchmark::RegisterBenchmark("sync_queue/drain", BM_Drain)
        ->Repetitions(5)
        ->Iterations(1)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);

    MivraBench::Summary summary;
    summary.name = "sync_queue";
    summary.ours = "sync_queue/drain/iterations:1/repeats:5/real_time";
    summary.figure = MivraBench::Figure::Rate;
    summary.itemUnit = "events";
    const int status = MivraBench::run(argc, argv, summary);
    MSync::context_instance::release();
    g_context.reset();
    return status;
}
