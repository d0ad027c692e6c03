// Backup news turned into user notices: finished uploads and backup folders
// become notifications, and uploads refused because the account is full a
// tray reminder that repeats about once a day while they last. GUI thread.
#include "app/mivraworld.h"
#include "foundation/log/logger.h"
#include "foundation/timeutils.h"
#include "gui/models/uploaderrormodel.h"
#include "gui/windowmanager.h"
#include "notifications/notificationcenter.h"

#include <QCoreApplication>
#include <QPointer>

namespace {

const Log::LoggerRef mivraWorldNoticesLog("MW");

constexpr int kCapacityReminderIntervalMs = 86400000;
// A tick up to a minute early still counts as the next day.
constexpr qint64 kCapacityReminderMinGapSecs = 86340;

void post_backup_notice(Count count)
{
    notifications::post(std::make_shared<notifications::notification>(
        0,
        2,
        count,
        [](std::shared_ptr<notifications::notification>) {
            MLOG_TRACE(mivraWorldNoticesLog, QStringLiteral("Clicked on notification"));
        }));
}

} // namespace

void MivraWorld::UploadFinishedReport(Count completed, Count errors)
{
    if (completed.files > errors.files)
        post_backup_notice(completed);
}

void MivraWorld::backup_finished(const QString &mountpointname, Count count)
{
    Q_UNUSED(mountpointname)
    // The count is what the service stored as new versions: a backup that
    // found every file held already uploaded nothing, and the notice's text
    // for no file would read "1 file was uploaded."
    if (count.files > 0)
        post_backup_notice(count);
    account_work_ended();
}

void MivraWorld::upload_error_model_updated(int errorcount)
{
    if (errorcount < 1 || !m_uploadErrorModel)
        return;
    if (m_uploadErrorModel->errorCount(Error::CapacityError) < 1
        || m_capacityWarningTimer.isActive())
        return;
    m_capacityWarningTimer.setInterval(kCapacityReminderIntervalMs);
    m_capacityWarningTimer.start();
    connect(&m_capacityWarningTimer,
            &QTimer::timeout,
            this,
            &MivraWorld::show_capacity_error_dialog,
            Qt::UniqueConnection);
    show_capacity_error_dialog();
}

void MivraWorld::show_capacity_error_dialog()
{
    const int count = m_uploadErrorModel ? m_uploadErrorModel->errorCount(Error::CapacityError) : 0;
    if (count == 0) {
        m_lastCapacityReminder = 0;
        m_capacityWarningTimer.stop();
        disconnect(&m_capacityWarningTimer,
                   &QTimer::timeout,
                   this,
                   &MivraWorld::show_capacity_error_dialog);
        return;
    }
    const qint64 now = m_clock ? m_clock() : current_secs_since_epoch();
    if (m_lastCapacityReminder >= now - kCapacityReminderMinGapSecs)
        return;
    m_lastCapacityReminder = now;
    Mivra::ApplicationState::showTrayMessage(Mivra::TrayMessage(
        QCoreApplication::translate("mwGui", "Your account is full"),
        QCoreApplication::translate(
            "mwGui",
            "%n files could not be uploaded.\n\nUpgrade your account to complete backup.",
            "",
            count),
        [self = QPointer<MivraWorld>(this)] {
            if (self && self->m_windowManager)
                self->m_windowManager->showMainWindow();
        }));
}
