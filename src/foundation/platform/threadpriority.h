#pragma once

#include "foundation/error.h"

// Puts the calling thread at the back of the queue for the processor and the
// disk, so that background work (the scanner's walks) does not compete with
// the user's programs: nice value 19 and the lowest best-effort I/O priority.
// Thread priorities of QThread do nothing under Linux's default scheduler,
// which is why this goes to the kernel by thread id. Affects the calling
// thread only; any thread may call it.
//
// The first failing step's errno text in the Error (type 3); both steps are
// tried either way.
Error lower_current_thread_priority();
