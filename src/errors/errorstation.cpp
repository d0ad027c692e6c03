/*
 * Turns lock reports and a deleted device into stop and start requests, and shows the matching
 * warning or dialog. Each stop signal carries a continuation, so nothing is presented until the
 * receiver has stopped the work and runs it. The pop-up's closed signal leads to
 * warning_dismissed, which either records the dismissal in the history or clears it, depending on
 * whether a lock still holds. The windows and usage events come from hooks shared by the whole
 * process, while lock, pop-up and history belong to the station.
 */
#include "errors/errorstation.h"

#include "errors/geometrytext.h"
#include "errors/warninghistory.h"
#include "foundation/log/logger.h"

#include <QMutex>
#include <QPointer>

namespace {

const Log::LoggerRef errorStationLog("ES");

// The hooks the program installs at start-up, one per function type (the
// four types differ). Set and read under one mutex (guards every hook's
// function); a copy is called, outside the lock.
QMutex &hookMutex()
{
    static QMutex mutex;
    return mutex;
}

// The function type is the key: each instantiation has its own static, so installing a second
// function of the same type replaces the first.
template<typename Function>
Function &hook()
{
    static Function function;
    return function;
}

template<typename Function>
void setHook(Function function)
{
    QMutexLocker locker(&hookMutex());
    hook<Function>() = std::move(function);
}

// Returns a copy so that the mutex is free while the hook runs. The device dialog may stay open
// for long, and a hook may install another one without a deadlock.
template<typename Function>
Function currentHook()
{
    QMutexLocker locker(&hookMutex());
    return hook<Function>();
}

void reportUsage(const QString &event)
{
    if (const errorstation::UsageReporter report = currentHook<errorstation::UsageReporter>())
        report(event);
}

} // namespace

void errorstation::setDeviceDeletedDialog(DeviceDeletedDialog dialog)
{
    setHook(std::move(dialog));
}

void errorstation::setWarningPopupFactory(WarningPopupFactory factory)
{
    setHook(std::move(factory));
}

void errorstation::setUsageReporter(UsageReporter reporter)
{
    setHook(std::move(reporter));
}

void errorstation::setDeviceDeletedNotice(DeviceDeletedNotice notice)
{
    setHook(std::move(notice));
}

errorstation::errorstation(const QString &appDataDir, QObject *parent)
    : QObject(parent)
    , m_appDataDir(appDataDir)
    , m_history(std::make_shared<WarningHistory>())
{}

// The closed handlers capture this. The pop-up is shared and its deleter may free it late, so it
// can outlive the station and must not call back into it.
errorstation::~errorstation()
{
    for (const QMetaObject::Connection &connection : std::as_const(m_popupConnections))
        disconnect(connection);
}

void errorstation::setClock(Clock clock)
{
    m_history->setClock(std::move(clock));
}

void errorstation::report_lock_error(const Error &lock, const Mftp::User &user)
{
    if (lock.type() != Error::NoError) {
        MLOG_TRACE(errorStationLog,
                   QStringLiteral("%4 next: %1 current: %2 (%3)")
                       .arg(lock.type())
                       .arg(m_currentLock.type())
                       .arg(m_popup ? QStringLiteral("active") : QStringLiteral("inactive"),
                            QString::fromLatin1(Q_FUNC_INFO)));
        // The step that presents the warning once the stop is carried out.
        QPointer<errorstation> self(this);
        // The receiver may run this much later, so lock and user are captured as copies and the
        // station through a QPointer; if the station is gone, the step does nothing.
        const after_func present = [self, lock, user] {
            if (self)
                self->present_warning(lock, user);
        };
        if (lock.isReadLocked())
            emit stop_everything(present);
        else
            emit stop_only_sync(present);
        // Repeated reports of a lock ask for the stop again each time, whereas a report of type 0
        // acts only if a lock was stored here.
        m_currentLock = lock;
    } else if (m_currentLock.type() != Error::NoError) {
        MLOG_TRACE(errorStationLog, QStringLiteral("clearing warning"));
        // Cleared before the pop-up closes: warning_dismissed reads it, and with the old lock
        // still set it would record a dismissal by the user instead of clearing the history.
        m_currentLock = Error();
        // The local copy keeps the pop-up alive through closePopup(), because the dismissal
        // handler resets m_popup during that call.
        if (const std::shared_ptr<WarningPopup> popup = m_popup) {
            // Its closed signal runs the dismissal handler at once, which
            // clears the history (no lock any more) and lets go of it.
            popup->closePopup();
            reportUsage(QStringLiteral("warningwidget.resolved"));
        } else {
            m_history->clear();
        }
        emit start_everything([] {});
    }
}

void errorstation::present_warning(const Error &lock, const Mftp::User &user)
{
    MLOG_TRACE(errorStationLog,
               QStringLiteral("stopped everything after => %2").arg(lock.toString()));
    // The pop-up on screen stays as it is, even when the new lock differs from the one it was made
    // for.
    if (m_popup) {
        MLOG_TRACE(errorStationLog, QStringLiteral("already a warning displayed"));
        return;
    }
    if (m_history->should_delay(lock)) {
        MLOG_TRACE(errorStationLog, QStringLiteral("delaying warning: %1").arg(lock.toString()));
        return;
    }
    const WarningPopupFactory factory = currentHook<WarningPopupFactory>();
    if (!factory)
        return;
    reportUsage(QStringLiteral("warningwidget.presented"));
    std::shared_ptr<WarningPopup> popup = factory(lock, user);
    if (!popup)
        return;
    // Stored before present(), so a call that comes back here while the window is being shown
    // finds it and makes no second one.
    m_popup = popup;
    popup->present();
    MLOG_WARN(errorStationLog,
              QStringLiteral("presenting warning widget for %1 @ %2")
                  .arg(lock.toString(), rectText(popup->popupGeometry())));
    // The handler keeps the lock the pop-up was made for. If it was shown for lock A and the
    // account has since moved to lock B, closing it records a dismissal of A.
    m_popupConnections.append(popup->onClosed(this, [this, lock] { warning_dismissed(lock); }));
}

void errorstation::warning_dismissed(const Error &lock)
{
    MLOG_WARN(errorStationLog, QStringLiteral("warning widget dismissed"));
    reportUsage(QStringLiteral("warningwidget.dismissed"));
    if (m_currentLock.type() != Error::NoError)
        m_history->add_dismissal(lock);
    else
        m_history->clear();
    // The pop-up is still inside its closed signal: disconnect first, and
    // its deleter frees it only once that emission has returned.
    for (const QMetaObject::Connection &connection : std::as_const(m_popupConnections))
        disconnect(connection);
    m_popupConnections.clear();
    m_popup.reset();
}

void errorstation::report_device_deleted()
{
    QPointer<errorstation> self(this);
    emit stop_everything([self] {
        if (self)
            self->run_device_deleted_dialog();
    });
}

void errorstation::run_device_deleted_dialog()
{
    if (m_deviceDialogShown)
        return;
    // Set before the dialog opens, because its event loop can deliver another deletion report,
    // which must not open a second dialog.
    m_deviceDialogShown = true;
    MLOG_WARN(errorStationLog, QStringLiteral("Device was deleted; everything stopped"));
    // Runs ahead of the modal dialog, which would otherwise hold the notice back until the user
    // answered; it also goes out when no dialog is installed.
    if (const DeviceDeletedNotice notice = currentHook<DeviceDeletedNotice>())
        notice();
    const DeviceDeletedDialog dialog = currentHook<DeviceDeletedDialog>();
    if (!dialog)
        return;
    QPointer<errorstation> self(this);
    const bool reset = dialog();
    // The dialog ran its own event loop: the station may be gone.
    if (!self)
        return;
    if (reset) {
        MLOG_WARN(errorStationLog, QStringLiteral("Starting reset after everything closed"));
        emit reset_application();
    } else {
        MLOG_WARN(errorStationLog, QStringLiteral("Stopping application after everything closed"));
        emit kill_application();
    }
}
