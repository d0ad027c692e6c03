#pragma once

#include "state/clientversion.h"
#include "foundation/count.h"
#include "foundation/error.h"
#include "mftp/xml/channel.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>
#include <vector>

class MNetworkAccessManager;

namespace Mftp {
class CheckUpdateTask;
}

// The network side of the self-update, on the updater's own thread: the
// update check (start_check, answered by done), and the download and
// installation of an offered version. Created by ClientUpdater, moved to its
// thread and deleted when that thread ends; reached only by queued calls.
//
// A download pass fetches the channel's installer and install script into
// the temporary directory: only from the update host over verified TLS, each
// under a plain base name, written to a fresh ".part" file that takes its
// final name once its size and MD5 match the channel's entry. The
// installation checks both files again and starts the script detached, in a
// session of its own, as "/bin/sh <script> <installer>"; the program then
// ends through its normal shut-down (installStarted).
class UpdateWorker : public QObject
{
    Q_OBJECT

public:
    // Why a channel entry cannot be fetched or used (a name that is not one
    // plain file name, an address off the update host, no size or MD5);
    // empty when it can. Any thread.
    static QString refusal(const Mftp::Channel::Entry &entry);
    // Where an accepted entry is written: its name directly in folder.
    static QString targetPath(const QString &folder, const Mftp::Channel::Entry &entry);

    UpdateWorker(const QString &brandId,
                 const QString &channel,
                 const QString &tempDir,
                 const QByteArray &userAgent,
                 const ClientVersion &current,
                 QObject *parent = nullptr);
    ~UpdateWorker() override;

    // The idle limit of a check, in seconds (15 unless a test shortens it).
    void setCheckTimeout(int seconds) { m_checkTimeout = seconds; }
    // The idle limit of one file's download, in ms.
    void setDownloadIdleTimeout(int ms) { m_downloadIdleMs = ms; }

public slots:
    void start_check();
    void finished(int id);
    void start_download(Mftp::Channel channel);
    void start_update();

signals:
    void done(Mftp::Channel c);
    void downloadProgress(Count c, Count t);
    void downloadCompleted(Mftp::Channel c, Error err);
    // The install script runs: the program is to end.
    void installStarted();
    // The installation was refused or could not start; nothing runs.
    void installFailed(Error err);

private:
    struct Download;

    // Checks or fetches one entry of the pass; refusedBefore, when not
    // empty, says why it is not used.
    void startFile(const Mftp::Channel::Entry &entry, const QString &refusedBefore);
    void readAvailable(Download *download);
    void downloadFinished(Download *download);
    // Ends the pass: downloadCompleted with the failed-file count.
    void endPass();
    // Drops the downloads of a pass still running, without a report.
    void abortPass();
    QString targetPath(const Mftp::Channel::Entry &entry) const;
    // Makes the temporary folder this user's alone; false when it is not a
    // folder of this user (a link there is refused).
    bool privateFolder() const;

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

    // The pass: its downloads in flight and its counters.
    std::vector<std::unique_ptr<Download>> m_downloads;
    bool m_passRunning = false;
    Count m_completed;
    Count m_total;
    Count m_failed;
    // The version whose files are downloaded and checked; empty when none.
    QString m_downloadedVersion;
    int m_downloadIdleMs = 60000;
};
