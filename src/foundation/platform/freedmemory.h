#pragma once

#include <functional>

class QObject;

// Hands the heap pages that are free again back to the system. The C
// library keeps freed heap memory in the process for later allocations, so
// a large, short-lived working set (a full confirmation of a big sync
// folder) would otherwise stay in the resident set long after it was
// freed. Costs a walk of the heap: call it after such a working set is
// gone, not in a loop. Any thread may call it.
void release_freed_memory();

// Runs release (which frees a large working set) on a thread started for
// it and waits for that thread to end. Each thread keeps the last few
// blocks of every size it freed for its own next allocations; after a large
// working set those blocks lie scattered over its freed pages, and each
// keeps its page resident and the free pages around it apart, out of
// release_freed_memory's reach. A thread that ends hands its kept blocks
// back. The blocks the calling thread keeps are freed there too, after
// release. When no thread can be started, all runs on the caller's. The
// working set must be safe to free on another thread (no QObject, nothing
// another thread uses meanwhile).
void free_on_passing_thread(const std::function<void()> &release);

// Hands back the blocks the calling thread keeps for its own reuse (see
// free_on_passing_thread), so that release_freed_memory can reach the pages
// they held. Costs a short-lived thread: call it after a burst, not in a loop.
void release_thread_cache();

// Notes a long-lived worker thread whose kept blocks
// release_freed_memory_everywhere also hands back: context is an object
// living on that thread, which runs an event loop; a context destroyed
// drops out by itself. Any thread may call it.
void keep_thread_cache_releasable(QObject *context);

// Hands back the kept blocks of the calling thread and of every thread
// noted above (each on its own thread, in its event loop), then, once the
// last of them is done, the free pages of the heap (release_freed_memory)
// and calls done, on the thread that finished last. A thread that no longer
// runs is skipped; one whose context goes while its call waits counts as
// done then (the call is dropped with it). For the end of a burst whose
// working set the threads shared (requests, replies, records): never on a
// hot path.
void release_freed_memory_everywhere(std::function<void()> done = {});
