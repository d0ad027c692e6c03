#include "download/downloadmanager.h"

#include "foundation/log/logger.h"

namespace {

const Log::LoggerRef logger("DLM");

} // namespace

Downloadmanager::Downloadmanager(int maxDownloads,
                                 qint64 downloadRate,
                                 const QString &databaseDir,
                                 const Credentials &credentials,
                                 QObject *parent)
    : AbstractManager(nullptr, parent)
    , m_maxDownloads(maxDownloads)
    , m_maxRate(downloadRate)
    , m_databaseDir(databaseDir)
    , m_credentials(credentials)
{
    SyncManagerMessage::registerMetaTypes();
    qRegisterMetaType<DownloadModelItem::Data>("DownloadModelItem::Data");
    Count::registerMetaTypes();
}

void Downloadmanager::setMaxDownloads(int maxDownloads)
{
    m_maxDownloads = maxDownloads;
}

void Downloadmanager::setMaxRate(qint64 downloadRate)
{
    m_maxRate = downloadRate;
}

void Downloadmanager::abort_sync_downloads()
{
    MLOG_TRACE(logger, QLatin1String(Q_FUNC_INFO));
    m_syncQueue.clear();
}

void Downloadmanager::download_please(SyncManagerMessage::SyncFile file)
{
    m_syncQueue.append(file);
}

void Downloadmanager::processInbox()
{
    while (take()) {
    }
}
