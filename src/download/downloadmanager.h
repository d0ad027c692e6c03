#pragma once

#include "download/downloadmodelitem.h"
#include "foundation/count.h"
#include "foundation/error.h"
#include "managers/abstractmanager.h"
#include "managers/messages/syncmanagermessage.h"

#include <QList>
#include <QPair>
#include <QString>

// The download manager: downloads the files that the sync engine and the
// restore jobs ask for, and reports them to the download list. A bus member
// (message type 3) on the backup thread. So far it keeps the sync engine's
// requests queued and drops them on abort_sync_downloads; the downloading
// itself comes with the downloads.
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
    // Drops every queued sync download.
    void abort_sync_downloads();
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
    int m_maxDownloads;
    qint64 m_maxRate;
    QString m_databaseDir;
    Credentials m_credentials;
    QList<SyncManagerMessage::SyncFile> m_syncQueue;
};
