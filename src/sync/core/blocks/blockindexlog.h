#pragma once

#include "foundation/log/logger.h"

namespace MSync {

// The block index's logger, shared by its files.
inline const Log::LoggerRef blockLog("BlockedIndex");

} // namespace MSync
