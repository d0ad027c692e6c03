#include "app/reset.h"

#include "foundation/log/logger.h"

namespace {

const Log::LoggerRef logger("MW");

} // namespace

void run_reset_script()
{
    MLOG_WARN(logger, QStringLiteral("Application reset requested: the data folder is gone"));
}
