// The local side of a download: the file or part it writes to, made or
// taken up beneath the chosen root without following a link, the room it
// needs on the volume, and the short temporary name a long path falls back
// to.
#include "mftp/download/downloadtask.h"

#include "foundation/filesystem.h"
#include "foundation/log/logger.h"
#include "foundation/platform/beneath.h"
#include "foundation/platform/beneathwrite.h"
#include "foundation/text.h"
#include "mftp/download/partrecord.h"

#include <QCryptographicHash>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Mftp {

namespace {

const Log::LoggerRef downloadTaskLocalLog("MFTPR");

// Room a download wants beyond the file itself.
constexpr qint64 SpareBytes = 10 * 1024 * 1024;

// A restore's part, and the file it becomes, readable by the user alone:
// the service keeps no permissions, and the file may be one the user kept
// private (a key, a password store) in a folder others can read.
constexpr mode_t PartMode = 0600;
// A sync download's part gets what any new file of the user's gets (the
// umask applies), as the file the sync engine writes always has.
constexpr mode_t SyncPartMode = 0666;

} // namespace

Error DownloadTask::prepareLocalFile(bool *exists)
{
    *exists = path_exists(m_localPath);
    if (*exists && (m_flags & StartOver)) {
        if (!remove_path(m_localPath, true)) {
            MLOG_WARN(downloadTaskLocalLog,
                      QStringLiteral("Unable to remove tmp obj before dl %1").arg(m_localPath));
            return Error(Error::AlreadyExists, QString());
        }
        MLOG_TRACE(downloadTaskLocalLog,
                   QStringLiteral("Cleared previous version %1").arg(m_localPath));
        *exists = false;
    }
    if (!*exists) {
        // A bare name has no folder to make: left(-1) would be the name
        // itself, made a folder that the file then cannot be opened over.
        const int slash = m_localPath.lastIndexOf(QLatin1Char('/'));
        const QString folder = slash > 0 ? m_localPath.left(slash) : QString();
        if (!folder.isEmpty() && !path_exists(folder) && !make_path(folder))
            MLOG_WARN(downloadTaskLocalLog,
                      QStringLiteral("unable to create folder %1").arg(folder));
    }
    if (*exists) {
        const qint64 onDisk = QFileInfo(m_localPath).size();
        if (onDisk > m_metadata.size) {
            if (remove_path(m_localPath, true)) {
                MLOG_TRACE(downloadTaskLocalLog,
                           QStringLiteral("Cleared previous invalid version %1").arg(m_localPath));
                *exists = false;
            } else {
                MLOG_WARN(downloadTaskLocalLog,
                          QStringLiteral("Unable to remove invalid previous version of file : "
                                         "%1 > %2 for %3")
                              .arg(onDisk)
                              .arg(m_metadata.size)
                              .arg(m_localPath));
            }
        }
    }

    const qint64 needed = bytesNeeded();
    const qint64 free = free_disk_space(m_localPath);
    if (free != -1 && free < needed) {
        MLOG_WARN(downloadTaskLocalLog,
                  QStringLiteral(
                      "Filesystem only has %1 left. Download [%2][%3] requires at least %4")
                      .arg(format_size(free),
                           m_localPath,
                           m_localPath.section(QLatin1Char('/'), 0, 2),
                           format_size(needed)));
        return Error(Error::NoSpaceOnDevice, QString());
    }
    return Error();
}

qint64 DownloadTask::bytesNeeded() const
{
    qint64 needed = 0;
    if (__builtin_add_overflow(m_metadata.size, SpareBytes, &needed))
        return std::numeric_limits<qint64>::max();
    return needed;
}

Error DownloadTask::openLocalFile(bool resume, bool *nameTooLong)
{
    m_file.setFileName(m_localPath);
    // Unbuffered: every chunk goes straight to the file, and a failed write
    // is seen at once with the system's reason. Emptied unless resuming:
    // bytes left from an earlier file must never follow the new ones.
    QIODevice::OpenMode mode = QIODevice::ReadWrite | QIODevice::Unbuffered;
    if (!resume)
        mode |= QIODevice::Truncate;
    if (m_file.open(mode))
        return Error();
    const QString reason = m_file.errorString();
    m_file.unsetError();
    MLOG_TRACE(downloadTaskLocalLog, QStringLiteral("Error creating file %1").arg(reason));
    if (reason == QLatin1String("Permission denied")) {
        MLOG_TRACE(downloadTaskLocalLog,
                   QStringLiteral("Unable to create file: %1 [%2]").arg(m_localPath, reason));
        return Error(Error::PermissionDenied, QString());
    }
    if (reason == QLatin1String("No space left on device")) {
        MLOG_TRACE(downloadTaskLocalLog,
                   QStringLiteral("Unable to create file: %1 [%2]").arg(m_localPath, reason));
        return Error(Error::NoSpaceOnDevice, QString());
    }
    *nameTooLong = reason == QLatin1String("File name too long");
    MLOG_WARN(downloadTaskLocalLog,
              QStringLiteral("Unable to prepare tmp obj before dl %1 [%2]")
                  .arg(m_localPath, reason));
    return Error(Error::CannotCreate, reason);
}

Error DownloadTask::refuse(const QString &why)
{
    MLOG_WARN(downloadTaskLocalLog, QStringLiteral("Refused %1 : %2").arg(m_localPath, why));
    return Error(Error::PermissionDenied, QStringLiteral("Refused %1 : %2").arg(m_localPath, why));
}

Error DownloadTask::openBeneathRoot(bool *exists, bool *nameTooLong, bool *nameTaken)
{
    *exists = false;
    m_folder.reset(-1);
    QStringList names;
    if (!Platform::namesBelow(m_metadata.root, m_localPath, &names) || names.isEmpty())
        return refuse(QStringLiteral("not inside %1").arg(m_metadata.root));
    // A write the folder refuses (no permission, a read-only or full
    // volume) fails the same at every try: the error names the folder and
    // the system's reason, and is not one to try again. A restore's folder
    // is the one its job opened when it started, never a link; a sync
    // folder is the user's own choice, and never made here: one gone is the
    // sync's to tell.
    int rootFd = -1;
    if (!m_metadata.rootIdentity.isEmpty())
        rootFd = Platform::openTargetRoot(m_metadata.root, m_metadata.rootIdentity);
    else if (m_flags & InSyncFolder)
        rootFd = Platform::openRoot(m_metadata.root);
    else
        rootFd = Platform::openOrMakeTargetRoot(m_metadata.root);
    const Platform::Descriptor root(rootFd);
    if (root.get() < 0) {
        const Error error = Platform::targetRootError(m_metadata.root, errno);
        MLOG_WARN(downloadTaskLocalLog, error.message());
        return error;
    }
    m_name = QFile::encodeName(names.takeLast());
    int reached = 0;
    m_folder.reset(Platform::makeFoldersBeneath(root.get(), names, &reached));
    if (m_folder.get() < 0) {
        const int error = errno;
        if (error == ELOOP || error == ENOTDIR)
            return refuse(QStringLiteral("a link or a file is in the way of its folder"));
        QString folder = m_metadata.root;
        for (int i = 0; i < reached; ++i)
            folder += QLatin1Char('/') + names.at(i);
        return Platform::writeError(folder,
                                    error,
                                    QStringLiteral("Unable to make the folder of %1 : %2")
                                        .arg(m_localPath, Platform::errorText(error)));
    }
    const QString folder = m_localPath.left(m_localPath.lastIndexOf(QLatin1Char('/')));

    int fd = -1;
    // A later start of this task (a retry) takes up the file it made; in a
    // sync folder the part's own record tells whether this program made it.
    const bool inSync = m_flags & InSyncFolder;
    if ((m_flags & Resume) || m_madePart || inSync) {
        fd = ::openat(m_folder.get(), m_name.constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 && errno != ENOENT) {
            const int error = errno;
            *nameTooLong = error == ENAMETOOLONG;
            // A link, a folder, or a file this user may not write (another
            // account's): not this program's part, gone around in a sync
            // folder.
            *nameTaken =
                inSync && (error == ELOOP || error == EISDIR || error == EACCES || error == EPERM);
            if (error == ELOOP)
                return refuse(QStringLiteral("a link is at its name"));
            return Platform::writeError(folder, error, Platform::errorText(error));
        }
    }
    if (fd >= 0) {
        // Only a part this user's own tries can have left is taken up: a
        // file of someone else's, a second name of another file or anything
        // but a regular file stays as it is.
        struct stat info;
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()
            || info.st_nlink != 1) {
            ::close(fd);
            *nameTaken = inSync;
            return refuse(QStringLiteral("the entry at its name is not a part of this download"));
        }
        // A part in a sync folder that this program has no record of making
        // (one an older version left, say) is the user's own file in the
        // program's name space: its bytes are not taken up, it starts over.
        const bool startOver = (m_flags & StartOver) || info.st_size > m_metadata.size
                               || (inSync && !m_madePart && !PartRecord::isMade(fd));
        // A restore's part left by an earlier version may be open to others.
        if (!inSync && (info.st_mode & 07777) != PartMode && ::fchmod(fd, PartMode) != 0) {
            const int error = errno;
            ::close(fd);
            return Error(Error::CannotCreate, Platform::errorText(error));
        }
        if (startOver && ::ftruncate(fd, 0) != 0) {
            const int error = errno;
            ::close(fd);
            return Error(Error::CannotCreate, Platform::errorText(error));
        }
        if (inSync && startOver)
            PartRecord::recordMade(fd);
        *exists = !startOver;
    } else {
        fd = ::openat(m_folder.get(),
                      m_name.constData(),
                      O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      inSync ? SyncPartMode : PartMode);
        if (fd < 0) {
            const int error = errno;
            *nameTooLong = error == ENAMETOOLONG;
            *nameTaken = inSync && error == EEXIST;
            if (error == EEXIST)
                return refuse(QStringLiteral("an entry this download did not write is at its name"));
            return Platform::writeError(folder, error, Platform::errorText(error));
        }
        if (inSync)
            PartRecord::recordMade(fd);
    }
    m_madePart = true;
    m_file.setFileName(QString());
    if (!m_file.open(fd, QIODevice::ReadWrite | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return Error(Error::CannotCreate, m_file.errorString());
    }
    const qint64 free = free_disk_space(m_metadata.root);
    if (free != -1 && free < bytesNeeded()) {
        MLOG_WARN(downloadTaskLocalLog,
                  QStringLiteral("Filesystem only has %1 left. Download [%2] requires at least %3")
                      .arg(format_size(free), m_localPath, format_size(bytesNeeded())));
        m_file.close();
        return Error(Error::NoSpaceOnDevice,
                     QStringLiteral("Not enough free space in %1 : %2 left, %3 needed")
                         .arg(folder, format_size(free), format_size(bytesNeeded())));
    }
    return Error();
}

QString DownloadTask::shortTemporaryPath(const QString &temporaryPath)
{
    const int slash = temporaryPath.lastIndexOf(QLatin1Char('/'));
    QString target = temporaryPath.mid(slash + 1);
    if (target.endsWith(temporarySuffix()))
        target.chop(temporarySuffix().size());
    const QByteArray digest =
        QCryptographicHash::hash(target.toUtf8(), QCryptographicHash::Md5).toHex();
    return temporaryPath.left(slash + 1) + QStringLiteral(".~") + QString::fromLatin1(digest)
           + temporarySuffix();
}

bool DownloadTask::useShortName(bool nameTaken)
{
    if (m_suffixDropped || !m_localPath.endsWith(temporarySuffix()))
        return false;
    // Hidden, still ending in the suffix (skipped by the ignore patterns and
    // renamed as a download), and the same for the same target, so that a
    // later download resumes it. Never the target itself: that may be the
    // user's older file.
    const int slash = m_localPath.lastIndexOf(QLatin1Char('/'));
    const QString shortPath = shortTemporaryPath(m_localPath);
    if (nameTaken)
        MLOG_WARN(downloadTaskLocalLog,
                  QStringLiteral("An entry this program did not write is at %1, writing to %2")
                      .arg(m_localPath, shortPath));
    else
        MLOG_WARN(downloadTaskLocalLog,
                  QStringLiteral("dl-suffix makes the name too long (%1 characters), writing to %2")
                      .arg(m_localPath.size() - slash - 1)
                      .arg(shortPath));
    m_localPath = shortPath;
    m_metadata.localPath = m_localPath;
    m_suffixDropped = true;
    return true;
}

} // namespace Mftp
