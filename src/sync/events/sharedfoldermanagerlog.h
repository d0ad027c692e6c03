#pragma once

#include "foundation/log/logger.h"

namespace MSync {

// The shared-folder manager's logger, shared by its files.
inline const Log::LoggerRef sfmLog("SFM");

} // namespace MSync
