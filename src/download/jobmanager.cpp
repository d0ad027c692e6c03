#include "download/jobmanager.h"

#include "foundation/log/logger.h"
#include "managers/messages/jobmanagermessage.h"

namespace {

const Log::LoggerRef logger("JM");

} // namespace

Jobmanager::Jobmanager(const QString &databaseDir, QObject *parent)
    : AbstractManager(nullptr, parent)
    , m_databaseDir(databaseDir)
{
    JobmanagerMessage::registerMetaTypes();
    Count::registerMetaTypes();
}

void Jobmanager::addDownloadJob(DownloadJobDescription job)
{
    m_jobs.append(job);
}

void Jobmanager::abortDownloadJob(int id)
{
    MLOG_TRACE(logger, QStringLiteral("abort job %1").arg(id));
}

void Jobmanager::processInbox()
{
    while (take()) {
    }
}
