// The download pass and the installation of UpdateWorker.
#include "app/updateworker.h"
#include "app/updateworker_p.h"
#include "foundation/filesystem.h"
#include "foundation/log/logger.h"
#include "foundation/platform/privatedir.h"
#include "foundation/whitelabel.h"
#include "mftp/net/mnetworkaccessmanager.h"
#include "mftp/tasks/checkupdatetask.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>

namespace {

const Log::LoggerRef updateWorkerDownloadLog("UW");

// The MD5 of the whole file as lower-case hex; empty when it cannot be read.
QString fileMd5(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        MLOG_WARN(updateWorkerDownloadLog, QStringLiteral("Unable to create file %1").arg(path));
        return QString();
    }
    QCryptographicHash hash(QCryptographicHash::Md5);
    if (!hash.addData(&file))
        return QString();
    return QString::fromLatin1(hash.result().toHex());
}

// Whether the file at path has the entry's size and MD5. A file that does
// not is deleted.
bool fileMatches(const QString &path, const Mftp::Channel::Entry &entry)
{
    QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return false;
    const QString actual =
        info.isFile() && !info.isSymLink() && info.size() == entry.size ? fileMd5(path) : QString();
    if (!actual.isEmpty() && actual.compare(entry.md5, Qt::CaseInsensitive) == 0)
        return true;
    MLOG_WARN(updateWorkerDownloadLog,
              QStringLiteral("Diff %1 != %2 >> %3").arg(entry.md5, actual, path));
    if (!remove_path(path, true))
        MLOG_WARN(updateWorkerDownloadLog, QStringLiteral("Unable to remove %1").arg(path));
    return false;
}

// A name the server gives is used only as one plain entry of the folder.
bool isPlainBaseName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
           && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

} // namespace

UpdateWorker::~UpdateWorker()
{
    // Replies belong to the manager: the downloads and the tasks (children,
    // running or waiting for their deletion) go first.
    abortPass();
    qDeleteAll(findChildren<Mftp::CheckUpdateTask *>(QString(), Qt::FindDirectChildrenOnly));
}

QString UpdateWorker::refusal(const Mftp::Channel::Entry &entry)
{
    if (!isPlainBaseName(entry.name))
        return QStringLiteral("not a plain file name: '%1'").arg(entry.name);
    // Files come only from the update host the channel was read from, over
    // the same verified TLS.
    const QUrl url(entry.url, QUrl::StrictMode);
    const QUrl host(QStringLiteral("https://") + WhiteLabel::instance()->updateHost());
    if (!url.isValid() || url.scheme() != QLatin1String("https") || !url.userInfo().isEmpty()
        || url.host() != host.host() || url.port(443) != host.port(443))
        return QStringLiteral("not an address of the update host: '%1'").arg(entry.url);
    if (entry.size <= 0 || entry.md5.size() != 32)
        return QStringLiteral("no size or MD5 for '%1'").arg(entry.name);
    return QString();
}

bool UpdateWorker::privateFolder() const
{
    // A folder of this user found in place (its parent may be a shared one
    // such as /tmp) is kept, with its group and other bits cleared.
    if (path_exists(m_tempDir))
        return PrivateDir::tighten(m_tempDir);
    return PrivateDir::ensure(m_tempDir);
}

QString UpdateWorker::targetPath(const QString &folder, const Mftp::Channel::Entry &entry)
{
    return QDir::cleanPath(folder) + QLatin1Char('/') + entry.name;
}

QString UpdateWorker::targetPath(const Mftp::Channel::Entry &entry) const
{
    return targetPath(m_tempDir, entry);
}

void UpdateWorker::start_download(Mftp::Channel channel)
{
    MLOG_TRACE(updateWorkerDownloadLog, QStringLiteral("Starting update download"));
    // A newer pass replaces one still running.
    abortPass();
    m_downloadChannel = channel;
    // Downloaded files belong to their version: a newer one is fetched.
    if (!m_downloadedVersion.isEmpty() && m_downloadedVersion == channel.version) {
        endPass();
        return;
    }
    m_downloadedVersion.clear();
    m_completed = Count();
    m_total = Count();
    m_failed = Count();
    m_passRunning = true;

    // The files are run later: only this user may write or swap them, and a
    // link in place of the folder is refused, never followed.
    if (!privateFolder()) {
        MLOG_WARN(updateWorkerDownloadLog,
                  QStringLiteral("unable to create tmpdir: %1").arg(m_tempDir));
        m_failed.files += 2;
        endPass();
        return;
    }
    startFile(channel.windowsInstaller, QString());
    // Two entries under one name would write each other's file.
    startFile(channel.windowsScript,
              channel.windowsScript.name == channel.windowsInstaller.name
                  ? QStringLiteral("the script has the installer's name")
                  : QString());
    if (m_completed == m_total)
        endPass();
    else
        emit downloadProgress(m_completed, m_total);
}

void UpdateWorker::startFile(const Mftp::Channel::Entry &entry, const QString &refusedBefore)
{
    m_total += Count(1, entry.size);
    const QString refused = refusedBefore.isEmpty() ? refusal(entry) : refusedBefore;
    if (!refused.isEmpty()) {
        MLOG_WARN(updateWorkerDownloadLog, QStringLiteral("Refused update file: %1").arg(refused));
        m_completed += Count(1, entry.size);
        m_failed += Count(1, entry.size);
        return;
    }
    const QString target = targetPath(entry);
    MLOG_TRACE(updateWorkerDownloadLog, QStringLiteral("Starting check of : %1").arg(target));
    if (fileMatches(target, entry)) {
        MLOG_TRACE(updateWorkerDownloadLog,
                   QStringLiteral("Exists and matched %1 >> %2").arg(entry.md5, target));
        m_completed += Count(1, entry.size);
        return;
    }

    auto download = std::make_unique<Download>();
    download->entry = entry;
    download->target = target;
    // Written fresh, never over an old tail; the final name only once checked.
    const QString partPath = target + QStringLiteral(".part");
    remove_path(partPath, true);
    download->part.setFileName(partPath);
    if (!download->part.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        MLOG_WARN(updateWorkerDownloadLog,
                  QStringLiteral("Unable to open %1 >> %2 [%3]")
                      .arg(entry.md5,
                           partPath,
                           path_exists(partPath) ? QStringLiteral("exists")
                                                 : QStringLiteral("does not exist")));
        download->part.setFileName(QString());
        m_completed += Count(1, entry.size);
        m_failed += Count(1, entry.size);
        return;
    }
    if (!m_manager)
        m_manager = std::make_unique<MNetworkAccessManager>();
    QNetworkRequest request{QUrl(entry.url)};
    request.setRawHeader("User-Agent", m_userAgent);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    Download *raw = download.get();
    raw->owner = this;
    raw->reply = m_manager->get(request);
    MLOG_TRACE(updateWorkerDownloadLog,
               QStringLiteral("Starting download of %1 >> %2").arg(entry.md5, target));
    connect(raw->reply, &QNetworkReply::readyRead, this, [this, raw] { readAvailable(raw); });
    connect(raw->reply, &QNetworkReply::finished, this, [this, raw] { downloadFinished(raw); });
    raw->idle.setSingleShot(true);
    raw->idle.setInterval(m_downloadIdleMs);
    connect(&raw->idle, &QTimer::timeout, this, [raw] {
        MLOG_WARN(updateWorkerDownloadLog,
                  QStringLiteral("Download of %1 stalled").arg(raw->entry.url));
        raw->reply->abort();
    });
    raw->idle.start();
    m_downloads.push_back(std::move(download));
}

void UpdateWorker::readAvailable(Download *download)
{
    download->idle.start();
    const QByteArray bytes = download->reply->readAll();
    if (download->tooLarge || bytes.isEmpty())
        return;
    // Never more than the entry announced: a longer reply is cut off.
    if (download->written + bytes.size() > download->entry.size) {
        download->tooLarge = true;
        download->reply->abort();
        return;
    }
    download->hash.addData(bytes);
    download->written += bytes.size();
    // abort() reports the end at once: downloadFinished() deletes the
    // download before abort() returns.
    if (download->part.write(bytes) != bytes.size())
        download->reply->abort();
}

void UpdateWorker::downloadFinished(Download *download)
{
    download->idle.stop();
    if (download->reply->error() == QNetworkReply::NoError)
        readAvailable(download);
    const bool flushed = download->part.flush();
    download->part.close();
    const QString actual = QString::fromLatin1(download->hash.result().toHex());
    MLOG_TRACE(updateWorkerDownloadLog,
               QStringLiteral("Finished download of %1 > %2").arg(actual, download->target));

    const Mftp::Channel::Entry &entry = download->entry;
    bool ok = false;
    if (download->reply->error() != QNetworkReply::NoError) {
        MLOG_WARN(updateWorkerDownloadLog,
                  QStringLiteral("Download of %1 failed: %2")
                      .arg(entry.url, download->reply->errorString()));
    } else if (!flushed || download->tooLarge || download->written != entry.size
               || actual.compare(entry.md5, Qt::CaseInsensitive) != 0) {
        MLOG_WARN(updateWorkerDownloadLog,
                  QStringLiteral("Download of %1 does not match its entry: %2 bytes, MD5 %3; "
                                 "expected %4 bytes, MD5 %5")
                      .arg(entry.url)
                      .arg(download->written)
                      .arg(actual)
                      .arg(entry.size)
                      .arg(entry.md5));
    } else {
        remove_path(download->target, true);
        ok = QFile::rename(download->part.fileName(), download->target);
        if (ok)
            download->part.setFileName(QString());
        else
            MLOG_WARN(updateWorkerDownloadLog,
                      QStringLiteral("Unable to move %1 into place").arg(download->target));
    }
    m_completed += Count(1, entry.size);
    if (!ok)
        m_failed += Count(1, entry.size);

    // The part file, if still named, goes with the download.
    for (auto it = m_downloads.begin(); it != m_downloads.end(); ++it) {
        if (it->get() == download) {
            m_downloads.erase(it);
            break;
        }
    }
    emit downloadProgress(m_completed, m_total);
    if (m_completed == m_total && m_downloads.empty())
        endPass();
}

void UpdateWorker::abortPass()
{
    m_downloads.clear();
    m_passRunning = false;
}

void UpdateWorker::endPass()
{
    m_passRunning = false;
    Error error;
    if (m_failed.files > 0)
        error = Error(Error::UnkownError,
                      QStringLiteral("Unable to download all required files. %1 error")
                          .arg(m_failed.files));
    else
        m_downloadedVersion = m_downloadChannel.version;
    emit downloadCompleted(m_downloadChannel, error);
}

void UpdateWorker::start_update()
{
    MLOG_TRACE(updateWorkerDownloadLog,
               QStringLiteral("Starting update : %1").arg(m_downloadChannel.toString()));
    const Mftp::Channel::Entry &installer = m_downloadChannel.windowsInstaller;
    const Mftp::Channel::Entry &script = m_downloadChannel.windowsScript;
    // The files may have changed since the pass: nothing unchecked runs. The
    // folder is checked again first, so that the checked files are the ones
    // started: nobody else can swap them between the check and the start.
    const bool folderOk = privateFolder();
    for (const Mftp::Channel::Entry *entry : {&installer, &script}) {
        const QString refused = refusal(*entry);
        if (!folderOk || m_downloadedVersion.isEmpty() || !refused.isEmpty()
            || !fileMatches(targetPath(*entry), *entry)) {
            m_downloadedVersion.clear();
            const Error error(Error::UnkownError,
                              QStringLiteral("The downloaded update %1 does not match its channel")
                                  .arg(entry->name));
            MLOG_WARN(updateWorkerDownloadLog, error.message());
            emit installFailed(error);
            return;
        }
    }
    // A session of its own: the script outlives this program's end.
    const QString setsid = QStandardPaths::findExecutable(QStringLiteral("setsid"));
    QStringList arguments = {QStringLiteral("/bin/sh"), targetPath(script), targetPath(installer)};
    QString program = QStringLiteral("/bin/sh");
    if (!setsid.isEmpty())
        program = setsid;
    else
        arguments.removeFirst();
    qint64 pid = 0;
    if (!QProcess::startDetached(program, arguments, m_tempDir, &pid)) {
        const Error error(Error::UnkownError, QStringLiteral("Unable to start the install script"));
        MLOG_WARN(updateWorkerDownloadLog, error.message());
        emit installFailed(error);
        return;
    }
    MLOG_INFO(updateWorkerDownloadLog, QStringLiteral("Install script started, pid %1").arg(pid));
    emit installStarted();
}
