#pragma once

#include "foundation/log/logger.h"

namespace MSync {

// The conflicted-file event's logger, shared by its files.
inline const Log::LoggerRef conflictLog("MCONFLICTE");

} // namespace MSync
