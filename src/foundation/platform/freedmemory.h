#pragma once

// Hands the heap pages that are free again back to the system. The C
// library keeps freed heap memory in the process for later allocations, so
// a large, short-lived working set (a full confirmation of a big sync
// folder) would otherwise stay in the resident set long after it was
// freed. Costs a walk of the heap: call it after such a working set is
// gone, not in a loop. Any thread may call it.
void release_freed_memory();
