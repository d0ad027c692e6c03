/*
 * Downloads one remote file, resuming a part already on disk, and checks its size and MD5. start()
 * opens the local file; prepareDownload() hashes an existing part in slices, and sendFrom() then
 * asks for the missing bytes. Chunks pass through addData() to write(), which keeps m_hash and
 * m_position in step with the file, until parseData() closes it and verify() settles the outcome.
 * A write failure is kept in m_writeError until afterReply() reports it. When a resumed part fails
 * its checksum, retry() and renew() run the transfer again from the start.
 */
#include "mftp/download/downloadtask.h"

#include "foundation/filesystem.h"
#include "foundation/log/logger.h"
#include "foundation/platform/beneath.h"
#include "foundation/platform/beneathwrite.h"
#include "foundation/text.h"
#include "mftp/download/partrecord.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QNetworkReply>
#include <QThread>
#include <QTimerEvent>

#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Mftp {

namespace {

const Log::LoggerRef downloadTaskLog("MFTPR");

// Pieces of an existing part hashed per event: the event loop runs between
// them, so an abort arrives while a large part is hashed.
constexpr qint64 PieceBytes = 65536;
// 16 pieces of 64 KiB make 1 MiB per event, so a 5 MiB part is hashed in five events.
constexpr int PiecesPerEvent = 16;

} // namespace

DownloadTask::DownloadTask(const QString &remotePath,
                           const FileMetaData &metadata,
                           MNetworkAccessManager *manager,
                           DownloadRateController *rateController,
                           int flags,
                           QObject *parent)
    : NetworkRequest(ServerPath(), manager, parent, 2, rateController)
    , m_metadata(metadata)
    , m_localPath(metadata.localPath)
    , m_flags(flags)
    , m_remotePath(remotePath)
{}

DownloadTask::~DownloadTask()
{
    m_file.close();
}

QString DownloadTask::remotePath() const
{
    return m_remotePath;
}

QString DownloadTask::describe() const
{
    return QStringLiteral("Download %1").arg(remotePath());
}

// The returned error covers only what fails before hashing or the request begins. After NoError
// the outcome comes later, through finish().
Error DownloadTask::start()
{
    // Refused without touching the outcome of the transfer in flight.
    if (hasReply())
        return Error(Error::AlreadyStarted, QString());
    if (remotePath().isEmpty())
        return setError(Error(Error::InvalidRequest,
                              QStringLiteral("No remote path to download %1").arg(m_localPath)));
    // Outside input: a negative size would remove any part and make a bad
    // range, a huge one overflow the sums below.
    if (m_metadata.size < 0 || m_metadata.size > MaxFileSize) {
        MLOG_WARN(downloadTaskLog,
                  QStringLiteral("Refusing download of %1 with invalid size %2")
                      .arg(remotePath())
                      .arg(m_metadata.size));
        return setError(Error(Error::InvalidRequest,
                              QStringLiteral("Invalid size %1 for %2: not between 0 and %3 bytes")
                                  .arg(m_metadata.size)
                                  .arg(remotePath())
                                  .arg(MaxFileSize)));
    }
    // renew() runs start() again on the same object. A leftover write error would make write()
    // drop all data, and a set m_rangeChecked would skip the check on the new reply.
    m_writeError = Error();
    m_rangeChecked = false;
    m_file.close();

    // A second round when the name proves too long: the decisions on an
    // existing part are taken again for the short name.
    bool exists = false;
    for (;;) {
        // With a root, a name already taken also leads to the short name; by plain path, only a
        // name that is too long does.
        if (!m_metadata.root.isEmpty()) {
            bool nameTooLong = false;
            bool nameTaken = false;
            const Error opened = openBeneathRoot(&exists, &nameTooLong, &nameTaken);
            // When useShortName() declines, control falls through to the error from opening, so
            // the loop does not go round again for nothing.
            if ((nameTooLong || nameTaken) && useShortName(nameTaken))
                continue;
            if (opened.type() != Error::NoError)
                return setError(opened);
            break;
        }
        const Error prepared = prepareLocalFile(&exists);
        if (prepared.type() != Error::NoError)
            return setError(prepared);
        bool nameTooLong = false;
        const Error opened = openLocalFile(exists, &nameTooLong);
        if (nameTooLong && useShortName(false))
            continue;
        if (opened.type() != Error::NoError)
            return setError(opened);
        break;
    }

    // Both start from zero even with a part on disk: prepareDownload() rebuilds them from its
    // bytes, so the final hash covers the whole file and not just what this attempt received.
    m_position = 0;
    m_hash.reset();
    if (exists) {
        // Queued, so start() returns before any hashing is done.
        QMetaObject::invokeMethod(this, &DownloadTask::prepareDownload, Qt::QueuedConnection);
        return Error();
    }
    return sendFrom(0);
}

void DownloadTask::prepareDownload()
{
    // The task may have finished while this call was waiting in the event queue.
    if (isFinished())
        return;
    for (int piece = 0; piece < PiecesPerEvent && !isAborted() && !m_file.atEnd(); ++piece) {
        const QByteArray data = m_file.read(PieceBytes);
        // The loop has just seen that the file is not at its end, so an empty read here means a
        // read error.
        if (data.isEmpty()) {
            const QString reason = m_file.errorString();
            MLOG_WARN(downloadTaskLog,
                      QStringLiteral("Unable to read %1 : %2").arg(m_localPath, reason));
            m_file.close();
            setError(Error(Error::UnkownError, reason));
            finish();
            return;
        }
        m_hash.add(data);
        m_position += data.size();
        reportProgress();
    }
    // Tested before the end of the file is looked at, so an abort during the last slice does not
    // still send a request.
    if (isAborted()) {
        MLOG_WARN(downloadTaskLog, QStringLiteral("Aborted while preparing download"));
        m_file.close();
        setError(Error::Cancelled);
        finish();
        return;
    }
    if (!m_file.atEnd()) {
        QMetaObject::invokeMethod(this, &DownloadTask::prepareDownload, Qt::QueuedConnection);
        return;
    }
    if (m_position == m_metadata.size) {
        // Already complete: only the verification is left.
        parseData(QByteArray());
        finish();
        return;
    }
    // Hashing has read the part to its end, so m_position is the first missing byte and the file
    // stands where new data must be appended.
    const Error sent = sendFrom(m_position);
    if (sent.type() != Error::NoError) {
        MLOG_WARN(downloadTaskLog,
                  QStringLiteral("Unable to start request @ %1 : %2")
                      .arg(m_position)
                      .arg(sent.message()));
        setError(sent);
        abort();
        // abort() may already have finished the task; the test avoids a second finish().
        if (!isFinished())
            finish();
    }
}

Error DownloadTask::sendFrom(qint64 offset)
{
    // Remembered because the range check and verify() use it to tell a resumed transfer from a
    // full one.
    m_resumeOffset = offset;
    QStringHash parameters;
    parameters.insert(QStringLiteral("mode"), QStringLiteral("bin"));
    parameters.insert(QStringLiteral("revision"), QString::number(m_metadata.revision));
    QNetworkRequest request = makeRequest(remotePath(), parameters, true);
    if (offset > 0) {
        // Both ends of a byte range are inclusive, hence size - 1: with 400 of 1000 bytes on disk
        // this asks for "bytes=400-999".
        request.setRawHeader("Range",
                             QByteArray("bytes=") + QByteArray::number(offset) + '-'
                                 + QByteArray::number(m_metadata.size - 1));
        MLOG_TRACE(downloadTaskLog,
                   QStringLiteral("resuming %1 @ %2").arg(remotePath()).arg(offset));
    }
    return sendAuthorizedGet(request);
}

// Must run before the first byte of a reply is written. addData() and parseData() both call it,
// and m_rangeChecked lets only the first call per attempt act.
void DownloadTask::restartIfRangeIgnored(int status)
{
    if (m_rangeChecked)
        return;
    m_rangeChecked = true;
    // A reply that honours the range has status 206; 200 to a request with an offset means the
    // body starts at byte 0.
    if (m_resumeOffset <= 0 || status != 200)
        return;
    // The whole file follows: appending it to the part on disk would corrupt it.
    MLOG_WARN(downloadTaskLog,
              QStringLiteral("Range @ %1 ignored by the service, starting %2 over")
                  .arg(m_resumeOffset)
                  .arg(m_localPath));
    // With the offset at 0, verify() reports a bad checksum as a failed full transfer, not a
    // partial one.
    m_resumeOffset = 0;
    m_position = 0;
    m_hash.reset();
    if (!m_file.resize(0) || !m_file.seek(0)) {
        m_writeError = Error(Error::UnkownError,
                             QStringLiteral("Unable to start %1 over : %2")
                                 .arg(m_localPath, m_file.errorString()));
        abort();
    }
}

void DownloadTask::addData(const QByteArray &chunk)
{
    QNetworkReply *reply = currentReply();
    // While the reply is still held, the status is read from it directly; httpStatus() serves once
    // it is gone.
    restartIfRangeIgnored(reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt()
                                : httpStatus());
    write(chunk);
}

// Repeats until all of the data is in the file or too many writes in a row have failed. The data
// is taken by value because the written front is cut off after a partial write.
void DownloadTask::write(QByteArray data)
{
    // After a failed write, chunks that still arrive are dropped; writing them would leave a gap
    // in the file.
    if (m_writeError.type() != Error::NoError || data.isEmpty())
        return;
    int failures = 0;
    while (!data.isEmpty()) {
        const qint64 written = m_file.write(data);
        if (written < 0) {
            ++failures;
            // The text and the error code are read first because unsetError() clears both.
            const QString reason = m_file.errorString();
            const bool volumeFull = m_file.error() == QFileDevice::ResourceError;
            m_file.unsetError();
            if (failures > WriteAttempts) {
                // Bounded: a file that cannot be written must not hold the
                // thread (and every request on it) for good.
                const qint64 needed = bytesNeeded();
                const qint64 free = free_disk_space(m_localPath);
                // A free space of -1 is not compared; then only the file's own ResourceError
                // counts as a full volume.
                const bool noSpace = volumeFull || (free != -1 && free < needed);
                MLOG_WARN(downloadTaskLog,
                          QStringLiteral("%1 consecutive write errors. Aborting [%2] [%3 < %4]")
                              .arg(WriteAttempts)
                              .arg(reason)
                              .arg(free)
                              .arg(needed));
                m_writeError =
                    Error(noSpace ? Error::NoSpaceOnDevice : Error::UnkownError,
                          QStringLiteral("Unable to write %1 : %2").arg(m_localPath, reason));
                abort();
                return;
            }
            // Logs failures 1, 11, 21 and so on, which keeps a run of errors from flooding the
            // log.
            if (failures % 10 == 1) {
                MLOG_WARN(downloadTaskLog,
                          QStringLiteral("%1 consecutive write errors. [%2]")
                              .arg(failures)
                              .arg(reason));
            }
            QThread::msleep(5);
            continue;
        }
        // Only bytes that reached the file are hashed: if 100 of 300 are written, those 100 are
        // added here and the other 200 go round again.
        m_hash.add(written == data.size() ? data : data.left(int(written)));
        m_position += written;
        if (written == data.size())
            break;
        MLOG_WARN(downloadTaskLog,
                  QStringLiteral("Unable to write all %1 != %2 for %3")
                      .arg(written)
                      .arg(data.size())
                      .arg(m_localPath));
        data.remove(0, int(written));
        // The limit is on consecutive failures, so a partial write starts the count afresh.
        failures = 0;
        QThread::msleep(5);
    }
    reportProgress();
}

void DownloadTask::reportProgress()
{
    // Not one report per chunk: at 64 KiB a chunk that is 16,384 signals a
    // GiB, each handed on by the download manager to another thread as a
    // queued call, which cost a full-speed download about a twentieth of
    // its processor time.
    if (m_progressInterval.isActive()) {
        // Noted so that timerEvent() sends one report with the newest position when the interval
        // ends.
        m_progressDue = true;
        return;
    }
    // The first report goes out at once and opens an interval; all further calls within it shrink
    // to a single report.
    m_progressDue = false;
    m_progressInterval.start(ProgressIntervalMs, this);
    emit progress(m_position, m_metadata.size);
}

// Goes past the interval, so the last position is reported even if a report was sent a moment ago.
void DownloadTask::reportFinalProgress()
{
    m_progressInterval.stop();
    m_progressDue = false;
    emit progress(m_position, m_metadata.size);
}

void DownloadTask::timerEvent(QTimerEvent *event)
{
    // Timers other than the progress interval are left to the base class.
    if (event->timerId() != m_progressInterval.timerId()) {
        NetworkRequest::timerEvent(event);
        return;
    }
    m_progressInterval.stop();
    // Nothing after the end: the owner may already have the outcome.
    if (m_progressDue && !isFinished())
        reportProgress();
}

void DownloadTask::parseData(const QByteArray &body)
{
    restartIfRangeIgnored(httpStatus());
    write(body);
    reportFinalProgress();
    // Closing flushes what is still buffered, so the size verify() reads from disk is complete.
    m_file.close();
    if (m_writeError.type() != Error::NoError)
        return; // the part stays for a later resume; afterReply reports why
    verify();
}

// The size on disk must first equal m_position, else the result is InvalidState. If it also equals
// the announced size, a wrong checksum gives PartialTransferChecksumFail after a resume and
// FullTransferChecksumFail otherwise. If the announced size differs, the checksum decides: 990
// bytes with the expected MD5 are accepted although 1000 were announced, while a mismatch is
// InvalidState.
void DownloadTask::verify()
{
    const QString actual = m_hash.hexResult();
    const QString expected = m_metadata.md5.toLower();
    qint64 modified = 0;
    // What is on disk, not what this attempt wrote: the hash describes the
    // file only when the two agree.
    qint64 onDisk = -1;
    if (m_folder.get() >= 0) {
        struct stat info;
        // A link at this name is not followed and is no regular file, so onDisk stays -1 and the
        // size test below fails.
        if (::fstatat(m_folder.get(), m_name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0
            && S_ISREG(info.st_mode)) {
            onDisk = info.st_size;
            modified = info.st_mtim.tv_sec;
        }
    } else if (struct stat info; ::stat(QFile::encodeName(m_localPath).constData(), &info) == 0) {
        // From stat itself: a local date-time costs a time-zone look-up a file.
        onDisk = info.st_size;
        modified = info.st_mtim.tv_sec;
    }
    bool setTime = false;
    if (onDisk != m_position) {
        MLOG_WARN(downloadTaskLog,
                  QStringLiteral("Size on disk %1 != %2 written for %3")
                      .arg(onDisk)
                      .arg(m_position)
                      .arg(m_localPath));
        setError(Error(Error::InvalidState,
                       QStringLiteral("Size diff %1 != %2").arg(onDisk).arg(m_metadata.size)));
    } else if (onDisk == m_metadata.size) {
        if (actual != expected && m_resumeOffset > 0) {
            setError(Error::PartialTransferChecksumFail);
        } else if (actual != expected) {
            setError(Error(Error::FullTransferChecksumFail,
                           QStringLiteral("Checksum diff %1 != %2").arg(actual, expected)));
        } else {
            // A time that is already right spares reopening the file.
            setTime = modified != m_metadata.modified;
        }
    } else if (actual != expected) {
        MLOG_WARN(downloadTaskLog,
                  QStringLiteral("Invalid download size actual: %1 != expected: %2 and checksum "
                                 "a: %3 != e: %4")
                      .arg(m_position)
                      .arg(m_metadata.size)
                      .arg(actual, expected));
        setError(Error(Error::InvalidState,
                       QStringLiteral("Size diff %1 != %2").arg(m_position).arg(m_metadata.size)));
    } else {
        MLOG_WARN(downloadTaskLog,
                  QStringLiteral(
                      "Size diff, but checksum match %1 != %2 :: %3 is the correct answer")
                      .arg(m_position)
                      .arg(m_metadata.size)
                      .arg(actual));
        setTime = true;
    }
    if (setTime)
        setModificationTime();
    // The error is read again here because setModificationTime() can set one; the part record is
    // then left in place.
    if (requestError().type() == Error::NoError && (m_flags & InSyncFolder)
        && m_folder.get() >= 0) {
        // Whole and verified: a part no longer, and the file it becomes
        // carries no record of one.
        const Platform::Descriptor done(
            ::openat(m_folder.get(), m_name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (done.get() >= 0)
            PartRecord::forget(done.get());
    }
    // Unless KeepOnFailure is set, a file that failed is removed, so a later attempt does not
    // resume from bad data.
    if (requestError().type() != Error::NoError && !(m_flags & KeepOnFailure)) {
        if (!removePart()) {
            MLOG_WARN(downloadTaskLog,
                      QStringLiteral("Unable to remove file after invalid dl %1").arg(m_localPath));
        } else {
            MLOG_TRACE(downloadTaskLog,
                       QStringLiteral("Removed file after error1 %1 : %2")
                           .arg(m_localPath, requestError().toString()));
        }
    }
}

// A file that is already gone (ENOENT) counts as removed, since that is the state the callers
// want.
bool DownloadTask::removePart()
{
    if (m_folder.get() < 0)
        return remove_path(m_localPath, true);
    // The name in the folder opened at the start: a link planted above it
    // since then is not followed.
    return ::unlinkat(m_folder.get(), m_name.constData(), 0) == 0 || errno == ENOENT;
}

void DownloadTask::setModificationTime()
{
    QFile file(QFileInfo(m_localPath).absoluteFilePath());
    const int fd = m_folder.get() < 0
                       ? -1
                       : ::openat(m_folder.get(), m_name.constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    const bool opened = m_folder.get() < 0
                            ? file.open(QIODevice::ReadWrite)
                            : fd >= 0
                                  && file.open(fd, QIODevice::ReadWrite, QFileDevice::AutoCloseHandle);
    if (!opened) {
        // A successful open with AutoCloseHandle hands the descriptor to the QFile, which closes
        // it; after a failed one it is closed here.
        if (fd >= 0)
            ::close(fd);
        MLOG_WARN(downloadTaskLog,
                  QStringLiteral("File closed and unable to open %1 => %2")
                      .arg(file.fileName(), file.errorString()));
        setError(Error(Error::UnkownError, file.errorString()));
        return;
    }
    bool done = false;
    // Up to six tries, 10 ms apart. If none works, that is only logged and the outcome stands,
    // whereas the failed open above sets an error.
    for (int attempt = 0; attempt < 6 && !done; ++attempt) {
        done = set_file_mtime(file, m_metadata.modified);
        if (!done)
            QThread::msleep(10);
    }
    if (!done)
        MLOG_WARN(downloadTaskLog,
                  QStringLiteral("unable to set modified date to %1").arg(m_metadata.modified));
    file.close();
}

void DownloadTask::afterReply()
{
    // A report still due would come after the outcome.
    m_progressInterval.stop();
    m_progressDue = false;
    m_file.close();
    // The reason for the failed write is reported here, not the abort() it led to, and the return
    // leaves the part on disk.
    if (m_writeError.type() != Error::NoError) {
        setError(m_writeError);
        return;
    }
    // For a file reported as nonexistent the part is removed whatever KeepOnFailure says.
    if (requestError().type() == Error::DoesNotExist
        && (m_folder.get() >= 0 || QFile::exists(m_localPath)))
        removeLocalFile(QStringLiteral("error2"));
}

void DownloadTask::removeLocalFile(const QString &why)
{
    if (!removePart()) {
        MLOG_WARN(downloadTaskLog,
                  QStringLiteral("Unable to remove downloaded data after error %1 %2")
                      .arg(m_localPath, requestError().toString()));
        return;
    }
    MLOG_TRACE(downloadTaskLog,
               QStringLiteral("Removed file after %1 %2 : %3")
                   .arg(why, m_localPath, requestError().toString()));
}

bool DownloadTask::retry()
{
    // A resumed part that does not add up to the file: once more from byte 0.
    if (requestError().type() == Error::PartialTransferChecksumFail) {
        // A transfer from byte 0 has no resume offset, so another mismatch becomes
        // FullTransferChecksumFail and this branch is not taken again.
        m_flags |= StartOver;
        return true;
    }
    return NetworkRequest::retry();
}

void DownloadTask::renew()
{
    // Comes before start(), which returns AlreadyStarted for as long as a reply is held.
    NetworkRequest::renew();
    m_hash.reset();
    m_position = 0;
    const Error started = start();
    // No caller receives the error from this start(), so it is stored and the task is ended here.
    if (started.type() != Error::NoError) {
        MLOG_WARN(downloadTaskLog, QStringLiteral("Error restarting..."));
        setError(started);
        finish();
    }
}

} // namespace Mftp
