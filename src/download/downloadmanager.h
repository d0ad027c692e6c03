#pragma once

#include "download/downloadmodelitem.h"
#include "foundation/count.h"
#include "foundation/error.h"
#include "managers/abstractmanager.h"
#include "managers/messages/downloadjobfile.h"
#include "managers/messages/syncmanagermessage.h"
#include "mftp/filemetadata.h"

#include <QPair>
#include <QString>

class DownloadManagerMessage;
class DownloadmanagerWorker;
class Message;

// The download manager: the one entry point for downloading files from the
// service. The sync engine asks for one file at a time (download_please) and
// hears of each once through download_completed; the restore job manager
// talks to it over the bus only (its type 11 batches in, type 3 outcomes
// out). All the work is its DownloadmanagerWorker's, on the worker's
// thread; the manager hands requests over and turns the outcomes into
// signals or bus messages.
//
// A bus member of type 3 ("Message::Downloader") that lives on the backup
// thread, made by BackupManager and started after the other managers. Its
// start makes downloads available; the backup-folder manager's stop-work
// and start-work messages switch them off and on. Log tag "DLM".
class Downloadmanager : public AbstractManager
{
    Q_OBJECT

public:
    // Kept for the factory's signature; downloads take the signed-in user's
    // token.
    using Credentials = QPair<QString, QString>;
    // Sent with every availability message.
    static constexpr int AnnounceValue = -1;

    Downloadmanager(int maxDownloads,
                    qint64 downloadRate,
                    const QString &databaseDir,
                    const Credentials &credentials,
                    QObject *parent = nullptr);

    // The base's start, then downloads are made available.
    void start() override;

    // The job file's request: queue = its job, caller id = its row, flags 4
    // (keep the part when the check fails) on its last attempt.
    static Mftp::FileMetaData metadataOf(const DownloadJobFile &file);

signals:
    void download_completed(SyncManagerMessage::SyncFile file, Error error);
    void added(DownloadModelItem::Data item);
    void update(DownloadModelItem::Data item);
    void progress(int id, qint64 transferred, qint64 size);
    void progress(Count completed, Count total);
    void all_downloads_completed(Count downloaded, Count errors);
    void removed(int id);

public slots:
    // The settings' limits, stored in the worker, which takes them on its
    // next step.
    void setMaxDownloads(int maxDownloads);
    void setMaxRate(qint64 downloadRate);
    // One sync download, answered once through download_completed.
    void download_please(SyncManagerMessage::SyncFile file);
    // Cancels every sync download; each is answered with Error::Cancelled (14).
    void abort_sync_downloads();
    // The worker's outcome: a sync file through download_completed, a job's
    // file as a kind-2 message.
    void downloaded(Mftp::FileMetaData file, Error error);
    // A kind-1 message (an authentication failure, say).
    void failure(Error error);
    // A kind-3 message when true, else kind 4, with the announce value.
    void availiable(bool available);
    // Publishes the content with type 3; the bus owns it from then on.
    void publishMessage(DownloadManagerMessage *content);

protected:
    void processInbox() override;

private:
    void takeMountpointMessage(const Message &message);
    void takeJobMessage(const Message &message);

    DownloadmanagerWorker *m_worker; // owned by the base
    bool m_available = false;
};
