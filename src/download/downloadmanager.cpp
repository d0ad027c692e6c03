#include "download/downloadmanager.h"

#include "foundation/log/logger.h"
#include "mftp/filemetadata.h"
#include "mftp/stub.h"

#include <QFileInfo>
#include <QTimer>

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
    // Cancelled requests never call back; their parts stay for a resume.
    const QHash<quint64, RunningDownload> running = std::exchange(m_running, {});
    for (const RunningDownload &download : running)
        download.handle->cancel();
}

void Downloadmanager::download_please(SyncManagerMessage::SyncFile file)
{
    m_syncQueue.append(file);
    startSyncDownloads();
}

void Downloadmanager::startSyncDownloads()
{
    while (!m_syncQueue.isEmpty() && m_running.size() < qMax(1, m_maxDownloads))
        startSyncDownload(m_syncQueue.takeFirst());
}

void Downloadmanager::startSyncDownload(const SyncManagerMessage::SyncFile &file)
{
    // The folder is the sync engine's to make; one missing means the sync
    // root went away, and writing would make a stray tree in its place.
    if (!QFileInfo(QFileInfo(file.localpath).absolutePath()).isDir()) {
        answerLater(file,
                    Error(Error::RootDisappearedDownloadError,
                          QStringLiteral("No folder for %1").arg(file.localpath)));
        return;
    }
    if (!m_stub)
        m_stub = Mftp::make_stub();
    Mftp::DownloadFileMetadata metadata;
    metadata.remotePath = file.remotepath;
    metadata.localPath = file.localpath;
    metadata.checksum = file.md5;
    metadata.size = file.size;
    metadata.created = file.created;
    metadata.modified = file.modified;
    metadata.revision = file.revision;
    const quint64 serial = ++m_nextDownload;
    // The stub is this manager's: its callbacks end with it.
    auto handle = m_stub->download(metadata, [this, serial](const QByteArray &, Error err) {
        const auto found = m_running.constFind(serial);
        if (found == m_running.cend())
            return;
        const SyncManagerMessage::SyncFile done = found->file;
        m_running.erase(found);
        MLOG_TRACE(logger,
                   QStringLiteral("Sync download %1 : %2").arg(done.remotepath, err.toString()));
        emit download_completed(done, err);
        startSyncDownloads();
    });
    m_running.insert(serial, RunningDownload{file, std::move(handle)});
}

void Downloadmanager::answerLater(const SyncManagerMessage::SyncFile &file, const Error &error)
{
    QTimer::singleShot(0, this, [this, file, error] {
        emit download_completed(file, error);
        startSyncDownloads();
    });
}

void Downloadmanager::processInbox()
{
    while (take()) {
    }
}
