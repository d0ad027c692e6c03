#pragma once

#include "foundation/log/logger.h"

namespace MDao {

// The sync database's logger, shared by its files.
inline const Log::LoggerRef syncDbLog("MSDB");

} // namespace MDao
