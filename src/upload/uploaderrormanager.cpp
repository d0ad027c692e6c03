#include "upload/uploaderrormanager.h"

#include "foundation/log/logger.h"

namespace {

const Log::LoggerRef logger("UEM");

} // namespace

UploadErrorManager::UploadErrorManager()
    : AbstractManager(nullptr)
{
    qRegisterMetaType<UploadError>("UploadErrorManager::UploadError");
    qRegisterMetaType<force_retry_func>("UploadErrorManager::force_retry_func");
}

void UploadErrorManager::retry_requested(UploadErrorManager::force_retry_func retry)
{
    Q_UNUSED(retry)
    MLOG_TRACE(logger, QStringLiteral("retry requested"));
}

void UploadErrorManager::retryRequested(int folderId)
{
    MLOG_TRACE(logger, QStringLiteral("retry requested for %1").arg(folderId));
}

void UploadErrorManager::processInbox()
{
    while (take()) {
    }
}
