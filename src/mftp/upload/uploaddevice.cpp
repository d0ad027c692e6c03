#include "mftp/upload/uploaddevice.h"

#include "foundation/filesystem.h"
#include "foundation/log/logger.h"
#include "mftp/upload/ratecontroller.h"

#include <QDateTime>
#include <QDebug>
#include <QFile>

#include <fcntl.h>
#include <unistd.h>

namespace Mftp {

namespace {

const Log::LoggerRef uploadDeviceLog("MUD");

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

} // namespace

UploadDevice::UploadDevice(const QString &path, qint64 size)
    : UploadDevice(path, size, RateController::instance())
{}

UploadDevice::UploadDevice(const QString &path, qint64 size, RateController *controller)
    : m_size(size)
    , m_controller(controller)
    , m_file(std::make_unique<QFile>(path))
    , m_path(path)
{
    if (m_controller)
        m_controllerId = m_controller->registerDevice(this);
    upload_device_registry::insert(m_path);
}

UploadDevice::UploadDevice(int fd, const QString &path, qint64 size)
    : UploadDevice(path, size, RateController::instance())
{
    // An offset of its own: an earlier device of the same upload may still
    // be read by the network layer.
    m_fd = reopen_for_reading(fd);
}

UploadDevice::~UploadDevice()
{
    if (m_fd >= 0)
        ::close(m_fd);
    upload_device_registry::remove(m_path);
    // After this the controller's tick no longer wakes the device; a wake it
    // queued already is dropped with the object.
    if (m_controller)
        m_controller->removeStarved(m_controllerId);
    m_file->close();
}

bool UploadDevice::isSequential() const
{
    return m_file->isSequential();
}

bool UploadDevice::open(OpenMode mode)
{
    m_lastActivity = nowMs();
    // The user's file is only ever read: a mode that could truncate or
    // write it is a caller's mistake.
    if (mode & (WriteOnly | Append | Truncate)) {
        MLOG_WARN(uploadDeviceLog, QStringLiteral("Refused to open %1 for writing").arg(m_path));
        return false;
    }
    if (m_fd >= 0) {
        const int fd = m_fd;
        m_fd = -1;
        if (!m_file->open(fd, mode, QFileDevice::AutoCloseHandle)) {
            ::close(fd);
            return false;
        }
        // The checksum read the same open file before.
        if (!m_file->seek(0))
            return false;
    } else if (!open_file_any_normalization(*m_file, mode)) {
        return false;
    }
    // Unbuffered: every read goes to readData and through the controller,
    // and the device's position is the file's.
    return QIODevice::open(mode | Unbuffered);
}

void UploadDevice::close()
{
    if (m_controller)
        m_controller->removeStarved(m_controllerId);
    m_file->close();
}

qint64 UploadDevice::pos() const
{
    return m_file->pos();
}

qint64 UploadDevice::size() const
{
    return m_size;
}

bool UploadDevice::seek(qint64 pos)
{
    // The base class keeps its own position in step.
    return m_file->seek(pos) && QIODevice::seek(pos);
}

bool UploadDevice::atEnd() const
{
    return m_file->atEnd();
}

bool UploadDevice::reset()
{
    return seek(0);
}

qint64 UploadDevice::bytesAvailable() const
{
    return m_file->size() - m_file->pos();
}

bool UploadDevice::waitForReadyRead(int msecs)
{
    return m_file->waitForReadyRead(msecs);
}

bool UploadDevice::fileIsOpen() const
{
    return m_file->isOpen();
}

void UploadDevice::wakeReader()
{
    // A device refused since the last wake is always told: its reader waits
    // for this signal, whatever it delivered before (a refusal right after a
    // wake would otherwise leave it waiting for good).
    const bool refused = m_refusedSinceWake.exchange(false);
    if (!refused && m_bytesRead == m_lastWokenTotal)
        return;
    m_lastWokenTotal = m_bytesRead;
    emit readyRead();
}

qint64 UploadDevice::readData(char *data, qint64 maxlen)
{
    if (m_closed)
        qDebug() << "Read after close...";
    m_lastActivity = nowMs();
    // -1 ends the upload with an error; 0 would make the HTTP layer wait
    // for a readyRead that never comes.
    if (!upload_device_registry::contains(m_path)) {
        MLOG_WARN(uploadDeviceLog, QStringLiteral("Illegal read by guard"));
        return -1;
    }
    if (!m_file) {
        MLOG_WARN(uploadDeviceLog, QStringLiteral("Illegal read by ptr"));
        return -1;
    }
    if (maxlen == 0)
        return 0;
    qint64 allowed = maxlen;
    if (m_controller) {
        allowed = m_controller->allowance(m_controllerId, maxlen);
        if (allowed <= 0) {
            m_refusedSinceWake = true;
            m_controller->starvedNotification(this);
            return 0;
        }
    }
    if (allowed > maxlen) {
        MLOG_WARN(uploadDeviceLog,
                  QStringLiteral("Illegal handling of starve %1 / %2").arg(allowed).arg(maxlen));
        allowed = maxlen;
    }
    if (m_controller)
        m_controller->usedNotification(this);
    const qint64 got = m_file->read(data, allowed);
    const qint64 now = nowMs();
    if (m_timing.firstRead == 0) {
        m_timing.firstRead = now;
        m_timing.firstReadBytes = got;
    } else if (m_timing.secondRead == 0) {
        m_timing.secondRead = now;
    }
    if (got < 0)
        MLOG_WARN(uploadDeviceLog, QStringLiteral("Invalid read by child"));
    else
        m_bytesRead += got;
    if (m_bytesRead >= m_size && m_timing.lastByte == 0)
        m_timing.lastByte = now;
    return got;
}

qint64 UploadDevice::writeData(const char *, qint64)
{
    return -1;
}

} // namespace Mftp
