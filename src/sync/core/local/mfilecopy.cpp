#include "sync/core/local/mfilecopy.h"

#include "foundation/filesystem.h"
#include "foundation/log/logger.h"
#include "foundation/platform/beneath.h"
#include "foundation/platform/beneathwrite.h"
#include "mftp/upload/md5.h"

#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace MSync {

namespace {

const Log::LoggerRef fileCopyLog("FileCopy");

constexpr qint64 kChunk = 65536;

// Opens the temporary file for writing, created when missing and emptied
// when left by an earlier copy; a link planted at its name is refused, never
// followed, and so is anything but a regular file of this user's with no
// other name: a named pipe is not waited on (the open does not block), a
// second name of another file is not emptied (the emptying comes after the
// check).
bool openTemporary(QFile &file, int folder, const QByteArray &name)
{
    const int fd = ::openat(folder,
                            name.constData(),
                            O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                            0666);
    if (fd < 0)
        return false;
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()
        || info.st_nlink != 1 || ::ftruncate(fd, 0) != 0
        || !file.open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered, QFile::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    return true;
}

} // namespace

MFileCopy::MFileCopy(const CopyFileInstance *job)
    : m_job(job)
{}

QString MFileCopy::describe() const
{
    if (!m_job)
        return QStringLiteral("Copy (none)");
    return QStringLiteral("Copy %1 >> %2").arg(m_job->source, m_job->target);
}

CopyResult MFileCopy::copy()
{
    m_result = run();
    CopyResult result;
    result.ok = m_result;
    return result;
}

bool MFileCopy::run()
{
    if (!m_job)
        return false;
    QFile source;
    const int sourceFd = open_file_below(m_job->root, m_job->source);
    if (sourceFd < 0
        || !source.open(sourceFd,
                        QIODevice::ReadOnly | QIODevice::Unbuffered,
                        QFile::AutoCloseHandle)) {
        if (sourceFd >= 0)
            ::close(sourceFd);
        MLOG_TRACE(fileCopyLog,
                   QStringLiteral("Could not open source file for local copy %1").arg(describe()));
        return false;
    }
    // The temporary file and the target in one folder, opened once below the
    // sync root.
    const Platform::FolderBeneath place(m_job->root, m_job->target);
    const int slash = m_job->temporary.lastIndexOf(QLatin1Char('/'));
    const QByteArray temporaryName = QFile::encodeName(m_job->temporary.mid(slash + 1));
    QFile temporary;
    if (!place.isOpen()
        || m_job->temporary.left(slash)
               != m_job->target.left(m_job->target.lastIndexOf(QLatin1Char('/')))
        || !Platform::isEntryName(temporaryName)
        || !openTemporary(temporary, place.fd(), temporaryName)) {
        MLOG_ERROR(fileCopyLog,
                   QStringLiteral("Could not open dest file for local copy %1 (%2)")
                       .arg(describe(),
                            place.isOpen() ? Platform::errorText(errno) : place.failure().text()));
        return false;
    }

    Mftp::Md5 md5;
    QByteArray buffer(int(kChunk), Qt::Uninitialized);
    qint64 total = 0;
    bool failed = false;
    for (;;) {
        const qint64 read = source.read(buffer.data(), kChunk);
        if (read == 0)
            break;
        // A read error is not the end of the file.
        if (read < 0) {
            MLOG_TRACE(fileCopyLog, QStringLiteral("No data from dest... %1").arg(m_job->target));
            failed = true;
            break;
        }
        total += read;
        if (temporary.write(buffer.constData(), read) != read) {
            MLOG_ERROR(fileCopyLog, QStringLiteral("Problem writing data..."));
            failed = true;
            break;
        }
        md5.add(buffer.constData(), read);
    }
    source.close();

    if (!failed && total == m_job->size) {
        if (md5.hexResult().compare(m_job->checksum, Qt::CaseInsensitive) != 0) {
            MLOG_ERROR(fileCopyLog, QStringLiteral("Checksum fail after copy %1").arg(describe()));
            failed = true;
        }
    } else if (!failed) {
        MLOG_ERROR(fileCopyLog,
                   QStringLiteral("Size fail ( %2 != %3 ) after copy %1")
                       .arg(describe(), QString::number(m_job->size), QString::number(total)));
        failed = true;
    }
    // What does not match is no copy of the file: it never takes the
    // destination's name.
    if (failed) {
        temporary.close();
        if (::unlinkat(place.fd(), temporaryName.constData(), 0) != 0)
            MLOG_WARN(fileCopyLog,
                      QStringLiteral("Unable to remove the failed copy %1").arg(m_job->temporary));
        return false;
    }

    if (!set_file_mtime(temporary, m_job->modified))
        MLOG_ERROR(fileCopyLog, QStringLiteral("Unable to set modified date after copy"));
    temporary.close();
    const Platform::OsResult placed =
        Platform::renameNoReplaceAt(place.fd(), temporaryName, place.name());
    if (!placed.ok()) {
        MLOG_ERROR(fileCopyLog,
                   QStringLiteral("Unable to move the copy into place %1: %2")
                       .arg(describe(), placed.text()));
        // The copy was for this target only: nothing else takes it up.
        if (::unlinkat(place.fd(), temporaryName.constData(), 0) != 0)
            MLOG_WARN(fileCopyLog,
                      QStringLiteral("Unable to remove the copy %1").arg(m_job->temporary));
        return false;
    }
    return true;
}

} // namespace MSync
