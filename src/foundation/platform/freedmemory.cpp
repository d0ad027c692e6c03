#include "foundation/platform/freedmemory.h"

#include <QThread>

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
