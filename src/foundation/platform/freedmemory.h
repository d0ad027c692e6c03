#pragma once

#include <functional>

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
