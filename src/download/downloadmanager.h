#pragma once

#include "download/downloadmodelitem.h"
#include "foundation/count.h"
#include "foundation/error.h"
#include "managers/abstractmanager.h"
#include "managers/messages/syncmanagermessage.h"

#include <QHash>
#include <QList>
#include <QPair>
#include <QString>

#include <memory>

namespace Mftp {
class cancellable;
class stub;
} // namespace Mftp

// The download manager: downloads the files that the sync engine and the
// restore jobs ask for, and reports them to the download list. A bus member
// (message type 3) on the backup thread. The sync engine's requests are
// fetched by the request layer's download (at most maxDownloads at once,
// verified against size and MD5) into the record's local path, and each is
// answered once with download_completed: 9 when the service has no such
// file, 5 when the disk is full, 38 when the folder to write into is gone
// (it is never made here). abort_sync_downloads drops the queued requests
// and the running ones, which are answered no more.
class Downloadmanager : public AbstractManager
{
    Q_OBJECT

public:
    using Credentials = QPair<QString, QString>;

    Downloadmanager(int maxDownloads,
                    qint64 downloadRate,
                    const QString &databaseDir,
                    const Credentials &credentials,
                    QObject *parent = nullptr);

    int maxDownloads() const { return m_maxDownloads; }
    qint64 maxRate() const { return m_maxRate; }
    QString databaseDir() const { return m_databaseDir; }
    // The sync downloads asked for and not yet begun.
    QList<SyncManagerMessage::SyncFile> queuedSyncDownloads() const { return m_syncQueue; }

public slots:
    void setMaxDownloads(int maxDownloads);
    void setMaxRate(qint64 downloadRate);
    // Drops every queued and running sync download, unanswered.
    void abort_sync_downloads();
    // Queues one sync download; the answer comes through download_completed.
    void download_please(SyncManagerMessage::SyncFile file);

signals:
    void added(DownloadModelItem::Data item);
    void update(DownloadModelItem::Data item);
    void progress(int id, qint64 transferred, qint64 size);
    void removed(int id);
    void progress(Count done, Count total);
    void download_completed(SyncManagerMessage::SyncFile file, Error error);

protected:
    void processInbox() override;

private:
    // Starts queued sync downloads while fewer than maxDownloads run.
    void startSyncDownloads();
    void startSyncDownload(const SyncManagerMessage::SyncFile &file);
    void answerLater(const SyncManagerMessage::SyncFile &file, const Error &error);

    struct RunningDownload
    {
        SyncManagerMessage::SyncFile file;
        std::shared_ptr<Mftp::cancellable> handle;
    };

    int m_maxDownloads;
    qint64 m_maxRate;
    QString m_databaseDir;
    Credentials m_credentials;
    QList<SyncManagerMessage::SyncFile> m_syncQueue;
    std::shared_ptr<Mftp::stub> m_stub; // made on first use, on this thread
    QHash<quint64, RunningDownload> m_running;
    quint64 m_nextDownload = 0;
};
