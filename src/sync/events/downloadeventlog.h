#pragma once

#include "foundation/log/logger.h"

namespace MSync {

// The download event's logger, shared by its files.
inline const Log::LoggerRef downloadLog("MDLE");

} // namespace MSync
