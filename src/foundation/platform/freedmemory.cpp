#include "foundation/platform/freedmemory.h"

#include <malloc.h>

void release_freed_memory()
{
    // Every arena, not only the calling thread's; 0 keeps no slack at the
    // top of the main heap.
    ::malloc_trim(0);
}
