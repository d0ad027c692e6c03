#pragma once

#include "foundation/log/logger.h"

namespace MSync {

// The upload event's logger, shared by its files.
inline const Log::LoggerRef uploadLog("MULE");

} // namespace MSync
