#include "errors/errorstation.h"

#include "foundation/log/logger.h"

#include <QMutex>
#include <QPointer>

namespace {

const Log::LoggerRef logger("ES");

QMutex &dialogMutex()
{
    static QMutex mutex;
    return mutex;
}

errorstation::DeviceDeletedDialog &deviceDeletedDialog()
{
    static errorstation::DeviceDeletedDialog dialog;
    return dialog;
}

} // namespace

void errorstation::setDeviceDeletedDialog(DeviceDeletedDialog dialog)
{
    QMutexLocker locker(&dialogMutex());
    deviceDeletedDialog() = std::move(dialog);
}

errorstation::errorstation(const QString &appDataDir, QObject *parent)
    : QObject(parent)
    , m_appDataDir(appDataDir)
{}

void errorstation::report_lock_error(const Error &lock, const Mftp::User &user)
{
    Q_UNUSED(user)
    if (lock.type() != Error::NoError) {
        MLOG_TRACE(logger,
                   QStringLiteral("%4 next: %1 current: %2 (%3)")
                       .arg(lock.type())
                       .arg(m_currentLock.type())
                       .arg(QStringLiteral("inactive"), QString::fromLatin1(Q_FUNC_INFO)));
        // The step that presents the warning once the stop is carried out.
        const after_func present = [lock] {
            MLOG_TRACE(logger,
                       QStringLiteral("stopped everything after => %2").arg(lock.toString()));
        };
        if (lock.isReadLocked())
            emit stop_everything(present);
        else
            emit stop_only_sync(present);
        m_currentLock = lock;
    } else if (m_currentLock.type() != Error::NoError) {
        MLOG_TRACE(logger, QStringLiteral("clearing warning"));
        m_currentLock = Error();
        emit start_everything([] {});
    }
}

void errorstation::report_device_deleted()
{
    QPointer<errorstation> self(this);
    emit stop_everything([self] {
        if (!self || self->m_deviceDialogShown)
            return;
        self->m_deviceDialogShown = true;
        MLOG_WARN(logger, QStringLiteral("Device was deleted; everything stopped"));
        DeviceDeletedDialog dialog;
        {
            QMutexLocker locker(&dialogMutex());
            dialog = deviceDeletedDialog();
        }
        if (!dialog)
            return;
        const bool reset = dialog();
        // The dialog ran its own event loop: the station may be gone.
        if (!self)
            return;
        if (reset) {
            MLOG_WARN(logger, QStringLiteral("Starting reset after everything closed"));
            emit self->reset_application();
        } else {
            MLOG_WARN(logger, QStringLiteral("Stopping application after everything closed"));
            emit self->kill_application();
        }
    });
}
