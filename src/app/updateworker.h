#pragma once

#include "app/clientversion.h"
#include "foundation/count.h"
#include "foundation/error.h"
#include "mftp/xml/channel.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>

class MNetworkAccessManager;

namespace Mftp {
class CheckUpdateTask;
}

// The network side of the self-update, on the updater's own thread: the
// update check (start_check, answered by done), and the download and
// installation of an offered version. Created by ClientUpdater, moved to its
// thread and deleted when that thread ends; reached only by queued calls.
//
// So far a download pass ends at once as completed and the installation is
// only logged; fetching and starting the installer come with the installer
// work.
class UpdateWorker : public QObject
{
    Q_OBJECT

public:
    UpdateWorker(const QString &brandId,
                 const QString &channel,
                 const QString &tempDir,
                 const QByteArray &userAgent,
                 const ClientVersion &current,
                 QObject *parent = nullptr);
    ~UpdateWorker() override;

    // The idle limit of a check, in seconds (15 unless a test shortens it).
    void setCheckTimeout(int seconds) { m_checkTimeout = seconds; }

public slots:
    void start_check();
    void finished(int id);
    void start_download(Mftp::Channel channel);
    void start_update();

signals:
    void done(Mftp::Channel c);
    void downloadProgress(Count c, Count t);
    void downloadCompleted(Mftp::Channel c, Error err);

private:
    QString m_brandId;
    QString m_channel;
    QString m_tempDir;
    QByteArray m_userAgent;
    ClientVersion m_current;
    int m_checkTimeout = 15;
    std::unique_ptr<MNetworkAccessManager> m_manager;
    // The manager answered "Network access is disabled": the next check
    // starts with a fresh one.
    bool m_stuck = false;
    Mftp::CheckUpdateTask *m_task = nullptr;
    Mftp::Channel m_downloadChannel;
};
