#pragma once

#include "foundation/log/logger.h"

namespace MSync {

// The folder cache's logger, shared by its files.
inline const Log::LoggerRef folderCacheLog("MSFC");

} // namespace MSync
