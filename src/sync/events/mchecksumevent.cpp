/*
 * Checks one local file against an expected MD5 without holding up the event loop. Opening the
 * file records its size, then readBlock queues itself again for each block and feeds the running
 * digest until the end is reached, where compare decides the result. Failures after a successful
 * open and the normal end meet in finishEvent, which closes the file and queues the completion. An
 * abort only sets a flag that the next block's read picks up.
 */
#include "sync/events/mchecksumevent.h"

#include "foundation/filesystem.h"
#include "foundation/log/logger.h"
#include "foundation/text.h"
#include "mftp/upload/md5.h"
#include "sync/core/msynccontext.h"
#include "sync/core/syncsetup.h"

#include <QtDebug>

#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace MSync {

namespace {

const Log::LoggerRef checksumEventLog("MCHKS");

} // namespace

MChecksumEvent::MChecksumEvent(const QFileInfo &file,
                               const QString &expectedChecksum,
                               QObject *parent)
    : MAbstractEvent(QStringLiteral("MChecksumEvent"), parent)
    , m_expectedChecksum(expectedChecksum)
    , m_fileInfo(file)
    , m_path(file.absoluteFilePath())
{}

MChecksumEvent::~MChecksumEvent()
{
    qDebug().noquote() << QStringLiteral("~MChecksumEvent") << text();
}

bool MChecksumEvent::start()
{
    if (hasStarted())
        return false;
    setStarted();
    startAsync();
    return true;
}

bool MChecksumEvent::mayStart()
{
    return m_fileInfo.exists();
}

QString MChecksumEvent::text() const
{
    return QStringLiteral("Checksum %1 '%2'").arg(m_path, m_checksum);
}

void MChecksumEvent::startAsync()
{
    // A file of the sync folder is opened from the folder's root, never
    // through a link below it; anything else from its own folder.
    QString root;
    if (m_context && m_context->data && is_path_inside(m_context->data->local, m_path))
        root = m_context->data->local;
    const int fd = open_file_below(root, m_path);
    OpenFileFacts facts;
    // The order matters: each test needs the one before it to have passed. Once m_file.open
    // succeeds, m_file owns the descriptor and closes it; until then it belongs to this function,
    // hence the close below.
    if (fd < 0 || !open_file_facts(fd, &facts)
        || !m_file.open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFile::AutoCloseHandle)) {
        if (fd >= 0)
            ::close(fd);
        MLOG_TRACE(checksumEventLog,
                   QStringLiteral("Failed to open file for checksum. Ending in error %1")
                       .arg(m_path));
        // m_succeeded is still false, so the event completes as failed. The completion is queued,
        // so start() still returns true first.
        m_finished = true;
        completeLater();
        return;
    }
    m_timer.start();
    m_md5 = std::make_unique<Mftp::Md5>();
    // The size comes from the opened descriptor, not from the path, so it describes the very file
    // being read even if the path is replaced meanwhile.
    m_size = facts.size;
    if (m_size > LoggedBytes)
        MLOG_TRACE(checksumEventLog,
                   QStringLiteral("Starting checksum of file [%2] %1")
                       .arg(m_path, format_size(m_size)));
    QMetaObject::invokeMethod(this, &MChecksumEvent::readBlock, Qt::QueuedConnection);
}

void MChecksumEvent::readBlock()
{
    if (m_finished)
        return;
    // With full reads, a file of 150000 bytes takes blocks of 65536, 65536 and 18928 bytes, and
    // the fourth turn arrives here. An empty regular file arrives on its first turn, with 0 bytes
    // read against a size of 0.
    if (m_file.atEnd()) {
        compare();
        return;
    }
    if (m_buffer.size() != BlockBytes)
        m_buffer.resize(int(BlockBytes));
    // Cleared so that the warning below cannot report an error left by an earlier call.
    errno = 0;
    const qint64 read = m_file.read(m_buffer.data(), BlockBytes);
    if (read < 0) {
        // A failed read is no end of the file.
        MLOG_WARN(checksumEventLog,
                  QStringLiteral("Read failed after %1 bytes %2: %3")
                      .arg(QString::number(m_bytesRead),
                           m_path,
                           QString::fromLocal8Bit(std::strerror(errno))));
        m_succeeded = false;
        finishEvent();
        return;
    }
    m_bytesRead += read;
    m_md5->add(m_buffer.constData(), read);
    if (isAborted()) {
        qDebug().noquote() << QStringLiteral("Aborted!") << m_path;
        m_succeeded = false;
        finishEvent();
        return;
    }
    if (read == 0) {
        // Reached when a read gives nothing although the file did not report its end. Thirty such
        // reads in a row are each followed by a 100 ms wait, about 3 seconds together; the
        // thirty-first ends the event as failed.
        if (++m_zeroReads > ZeroReadLimit) {
            m_succeeded = false;
            MLOG_WARN(checksumEventLog,
                      QStringLiteral("30+ consecutive zero byte reads %1").arg(m_path));
            finishEvent();
            return;
        }
        later(ZeroReadWaitMs, [this] { readBlock(); });
        return;
    }
    // Only consecutive empty reads count, so a block with data starts the count afresh.
    m_zeroReads = 0;
    QMetaObject::invokeMethod(this, &MChecksumEvent::readBlock, Qt::QueuedConnection);
}

void MChecksumEvent::compare()
{
    // Taken before the size test, so text() shows the digest even when the sizes differ.
    m_checksum = m_md5->hexResult();
    // A file that grew or shrank during the read fails here, whatever its digest. m_succeeded
    // starts false and is set in the last branch alone.
    if (m_bytesRead != m_size) {
        MLOG_TRACE(checksumEventLog,
                   QStringLiteral("Read size diff %1 != %2")
                       .arg(QString::number(m_bytesRead), QString::number(m_size)));
    } else if (m_expectedChecksum.compare(m_checksum, Qt::CaseInsensitive) != 0) {
        MLOG_TRACE(checksumEventLog,
                   QStringLiteral("Checksum diff %1 != %2").arg(m_expectedChecksum, m_checksum));
    } else {
        m_succeeded = true;
        if (m_size > LoggedBytes)
            MLOG_TRACE(checksumEventLog,
                       QStringLiteral("Checksum ok in %1ms %2 %3")
                           .arg(QString::number(m_timer.elapsed()), m_checksum, m_path));
    }
    finishEvent();
}

void MChecksumEvent::finishEvent()
{
    m_finished = true;
    qDebug().noquote() << QStringLiteral("Checksum finished") << text();
    // Closed before the completion is queued, so the receiver finds the file already released.
    if (m_file.isOpen())
        m_file.close();
    completeLater();
}

bool MChecksumEvent::abortEvent()
{
    qDebug().noquote() << QStringLiteral("Checksum abort") << text();
    setAborted();
    return false;
}

} // namespace MSync
