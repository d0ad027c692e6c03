#include "foundation/platform/freedmemory.h"

#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QThread>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include <malloc.h>

namespace {

// The blocks the C library keeps for a thread's reuse: up to seven of each
// size from 24 to 1,032 bytes, in steps of 16.
constexpr std::size_t SmallestKept = 24;
constexpr std::size_t LargestKept = 1032;
constexpr std::size_t KeptStep = 16;
constexpr int KeptEach = 7;

// Allocates as many blocks of each kept size as a thread keeps: they are
// the kept ones first, so that the calling thread keeps none afterwards.
std::vector<void *> takeKeptBlocks()
{
    std::vector<void *> blocks;
    blocks.reserve(((LargestKept - SmallestKept) / KeptStep + 1) * KeptEach);
    for (std::size_t size = SmallestKept; size <= LargestKept; size += KeptStep) {
        for (int i = 0; i < KeptEach; ++i)
            blocks.push_back(std::malloc(size));
    }
    return blocks;
}

// The contexts of the threads noted by keep_thread_cache_releasable.
struct Releasable
{
    QMutex mutex; // guards contexts
    std::vector<QObject *> contexts;
};

// Never destroyed: worker threads may note or drop a context until the end.
Releasable &releasable()
{
    static Releasable *instance = new Releasable;
    return *instance;
}

// What one release_freed_memory_everywhere waits for: each call posted to a
// thread holds it, so that the heap is handed back once the last call has
// run or was dropped with its context.
class PendingRelease
{
public:
    explicit PendingRelease(std::function<void()> done)
        : m_done(std::move(done))
    {}
    ~PendingRelease()
    {
        release_freed_memory();
        if (m_done)
            m_done();
    }
    PendingRelease(const PendingRelease &) = delete;
    PendingRelease &operator=(const PendingRelease &) = delete;

private:
    std::function<void()> m_done;
};

} // namespace

void release_freed_memory()
{
    // Every arena, not only the calling thread's; 0 keeps no slack at the
    // top of the main heap.
    ::malloc_trim(0);
}

void free_on_passing_thread(const std::function<void()> &release)
{
    // The calling thread's kept blocks are those it freed last, scattered
    // over the working set it freed before: they go the same way.
    const std::vector<void *> kept = takeKeptBlocks();
    const auto work = [&release, &kept] {
        release();
        for (void *block : kept)
            std::free(block);
    };
    bool done = false;
    const std::unique_ptr<QThread> thread(QThread::create([&work, &done] {
        work();
        done = true;
    }));
    thread->start();
    thread->wait();
    if (!done)
        work();
}

void release_thread_cache()
{
    free_on_passing_thread([] {});
}

void keep_thread_cache_releasable(QObject *context)
{
    if (!context)
        return;
    Releasable &all = releasable();
    QMutexLocker lock(&all.mutex);
    if (std::find(all.contexts.begin(), all.contexts.end(), context) != all.contexts.end())
        return;
    all.contexts.push_back(context);
    // Emitted before the context's posted calls are dropped: a release that
    // holds the lock meanwhile still reaches it, or finds it gone.
    QObject::connect(context, &QObject::destroyed, [context] {
        Releasable &noted = releasable();
        QMutexLocker guard(&noted.mutex);
        noted.contexts.erase(std::remove(noted.contexts.begin(), noted.contexts.end(), context),
                             noted.contexts.end());
    });
}

void release_freed_memory_everywhere(std::function<void()> done)
{
    auto pending = std::make_shared<PendingRelease>(std::move(done));
    {
        Releasable &all = releasable();
        QMutexLocker lock(&all.mutex);
        for (QObject *context : all.contexts) {
            QThread *const thread = context->thread();
            if (!thread || thread == QThread::currentThread() || !thread->isRunning())
                continue;
            QMetaObject::invokeMethod(
                context,
                [pending] { release_thread_cache(); },
                Qt::QueuedConnection);
        }
    }
    release_thread_cache();
}
