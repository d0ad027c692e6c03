// The Settings page's Backup schedule tab: one start time and one duration
// for the checked weekdays, shown from and applied to the backup folder
// model, which the backup-folder manager answers on its own thread. An
// empty list means continuous backup.
#include "foundation/log/logger.h"
#include "foundation/timeutils.h"
#include "foundation/whitelabel.h"
#include "gui/mainwindow/mwgui.h"
#include "gui/models/mountpointmodel.h"
#include "ui_mwgui.h"

#include <QCheckBox>
#include <QMessageBox>
#include <QPushButton>
#include <QSet>
#include <QTimer>

#include <algorithm>
#include <atomic>

namespace {

const Log::LoggerRef logger("GUI");

std::atomic<int> g_scheduleErrorBoxMs{10000};

// The presets of comboBox_2, by index.
enum Preset { Everyday, Weekdays, Weekends, Custom };

bool isWeekend(int box)
{
    return box >= 5; // Saturday and Sunday
}

} // namespace

void mwGui::setScheduleErrorBoxMs(int ms)
{
    g_scheduleErrorBoxMs = ms;
}

void mwGui::setWeekdayTexts()
{
    const QString names[] = {tr("Monday"),
                             tr("Tuesday"),
                             tr("Wednesday"),
                             tr("Thursday"),
                             tr("Friday"),
                             tr("Saturday"),
                             tr("Sunday")};
    for (int box = 0; box < m_weekdayBoxes.size(); ++box)
        m_weekdayBoxes.at(box)->setText(names[box]);
}

void mwGui::toggleSchedulingWigdets(bool enabled)
{
    for (QCheckBox *box : qAsConst(m_weekdayBoxes))
        box->setEnabled(enabled);
    for (QWidget *control : {static_cast<QWidget *>(m_ui->s_p_automaticBackup),
                             static_cast<QWidget *>(m_ui->s_p_scheduledBackup),
                             static_cast<QWidget *>(m_ui->comboBox_2),
                             static_cast<QWidget *>(m_ui->s_ScheduledStartAtTimeEdit),
                             static_cast<QWidget *>(m_ui->s_ScheduledStopAfterNHoursTimeEdit)})
        control->setEnabled(enabled);
}

void mwGui::showSchedules(bool force)
{
    const QList<MScheduler::MSchedulerPeriod> stored = m_mountpointModel->scheduleList();
    m_hasSchedules = force || !stored.isEmpty();
    for (int box = 0; box < m_weekdayBoxes.size(); ++box) {
        m_weekdayBoxes.at(box)->setChecked(false);
        for (const MScheduler::MSchedulerPeriod &period : stored) {
            if (period.startDay != box + 1)
                continue;
            m_weekdayBoxes.at(box)->setChecked(true);
            m_ui->s_ScheduledStartAtTimeEdit->setTime(QTime(period.startHour, period.startMinute));
            int hours = period.endHour - period.startHour;
            int minutes = period.endMinute - period.startMinute;
            if (minutes < 0) {
                minutes += 60;
                --hours;
            }
            if (hours < 0)
                hours += 24;
            // A whole day reads as the longest duration the editor holds.
            if (hours == 0 && period.endDay != period.startDay)
                hours = 23;
            m_ui->s_ScheduledStopAfterNHoursTimeEdit->setTime(
                QTime(qMin(hours, 23), qMin(minutes, 59)));
        }
    }
    if (m_hasSchedules) {
        m_ui->s_ScheduledBackupBox->show();
        m_ui->s_p_scheduledBackup->setChecked(true);
    } else {
        m_ui->s_ScheduledBackupBox->hide();
        m_ui->s_p_automaticBackup->setChecked(true);
    }
    s_UpdateWeekDaySelector(true);
}

void mwGui::s_UpdateWeekDaySelector(bool)
{
    bool workdays = true;
    bool weekend = true;
    bool noWorkday = true;
    bool noWeekend = true;
    for (int box = 0; box < m_weekdayBoxes.size(); ++box) {
        const bool checked = m_weekdayBoxes.at(box)->isChecked();
        if (isWeekend(box)) {
            weekend = weekend && checked;
            noWeekend = noWeekend && !checked;
        } else {
            workdays = workdays && checked;
            noWorkday = noWorkday && !checked;
        }
    }
    Preset preset = Custom;
    if (workdays && weekend)
        preset = Everyday;
    else if (workdays && noWeekend)
        preset = Weekdays;
    else if (weekend && noWorkday)
        preset = Weekends;
    m_ui->comboBox_2->setCurrentIndex(preset);
    checkSetChanged();
}

void mwGui::on_comboBox_2_activated(int index)
{
    if (index == Custom || index < 0)
        return;
    for (int box = 0; box < m_weekdayBoxes.size(); ++box) {
        const bool checked = index == Everyday || (index == Weekends) == isWeekend(box);
        m_weekdayBoxes.at(box)->setChecked(checked);
    }
    // The combo box's activated(int) runs the change check next.
}

void mwGui::checkSetChanged(int)
{
    checkSetChanged();
}

void mwGui::checkSetChanged()
{
    for (QPushButton *button :
         {m_ui->s_ScheduledBackupCancelChangesButton, m_ui->s_ScheduledBackupApplyButton}) {
        if (button->isHidden())
            button->show();
        button->setEnabled(true);
    }
    const bool anyDay = std::any_of(m_weekdayBoxes.cbegin(),
                                    m_weekdayBoxes.cend(),
                                    [](const QCheckBox *box) { return box->isChecked(); });
    m_ui->s_UseScheduleApplyButtonWidget->setVisible(anyDay && scheduleEdited());
}

bool mwGui::scheduleEdited() const
{
    const QList<MScheduler::MSchedulerPeriod> stored = m_mountpointModel->scheduleList();
    const QTime start = m_ui->s_ScheduledStartAtTimeEdit->time();
    const QTime duration = m_ui->s_ScheduledStopAfterNHoursTimeEdit->time();
    if (!stored.isEmpty()) {
        const MScheduler::MSchedulerPeriod &first = stored.first();
        if (start.hour() != first.startHour || start.minute() != first.startMinute)
            return true;
        const int dayMinutes = 24 * 60;
        const int end =
            (first.startHour * 60 + first.startMinute + duration.hour() * 60 + duration.minute())
            % dayMinutes;
        if (end != first.endHour * 60 + first.endMinute)
            return true;
    }
    QSet<int> checkedDays;
    for (int box = 0; box < m_weekdayBoxes.size(); ++box) {
        if (m_weekdayBoxes.at(box)->isChecked())
            checkedDays.insert(box + 1);
    }
    QSet<int> storedDays;
    for (const MScheduler::MSchedulerPeriod &period : stored)
        storedDays.insert(period.startDay);
    return checkedDays != storedDays;
}

void mwGui::on_s_ScheduledStartAtTimeEdit_timeChanged(const QTime &)
{
    checkSetChanged();
}

void mwGui::on_s_ScheduledStopAfterNHoursTimeEdit_timeChanged(const QTime &)
{
    checkSetChanged();
}

QList<MScheduler::MSchedulerPeriod> mwGui::editedSchedule() const
{
    const QTime start = m_ui->s_ScheduledStartAtTimeEdit->time();
    const QTime duration = m_ui->s_ScheduledStopAfterNHoursTimeEdit->time();
    QList<MScheduler::MSchedulerPeriod> periods;
    for (int box = 0; box < m_weekdayBoxes.size(); ++box) {
        if (!m_weekdayBoxes.at(box)->isChecked())
            continue;
        const WeeklyTime from{box + 1, start.hour(), start.minute()};
        const WeeklyTime to = add_time_to_weekly_time(from, duration);
        periods.append(MScheduler::MSchedulerPeriod::between({from.day, from.hour, from.minute},
                                                             {to.day, to.hour, to.minute}));
    }
    return periods;
}

void mwGui::on_s_ScheduledBackupApplyButton_clicked()
{
    const QList<MScheduler::MSchedulerPeriod> periods = editedSchedule();
    for (const MScheduler::MSchedulerPeriod &period : periods)
        MLOG_TRACE(logger,
                   QStringLiteral("Schedule %1 - %2")
                       .arg(weekdayTimeToString(period.startDay,
                                                period.startHour,
                                                period.startMinute),
                            weekdayTimeToString(period.endDay, period.endHour, period.endMinute)));
    disconnect(m_mountpointModel, &MountpointModel::schedules, this, &mwGui::schedules);
    m_mountpointModel->setSchedules(periods);
    connect(m_mountpointModel, &MountpointModel::schedules, this, &mwGui::schedules);
}

void mwGui::on_s_ScheduledBackupCancelChangesButton_clicked()
{
    showSchedules(false);
}

void mwGui::on_s_p_automaticBackup_clicked()
{
    if (!m_mountpointModel->clearSchedules()) {
        m_ui->s_p_automaticBackup->setEnabled(false);
        m_ui->s_p_scheduledBackup->setEnabled(false);
        m_ui->s_ScheduledBackupApplyButton->setEnabled(false);
    }
    m_hasSchedules = false;
    showSchedules(false);
    m_ui->s_ScheduleStatusNextScheduledLabel->hide();
    m_ui->s_ScheduledBackupApplyButton->setEnabled(false);
    m_ui->s_ScheduledBackupCancelChangesButton->setEnabled(false);
}

void mwGui::on_s_p_scheduledBackup_clicked()
{
    m_ui->s_ScheduledBackupApplyButton->setEnabled(false);
    if (!m_hasSchedules)
        m_ui->s_UseScheduleApplyButtonWidget->show();
    m_hasSchedules = true;
    showSchedules(true);
    m_ui->s_ScheduleStatusNextScheduledLabel->hide();
    m_ui->s_ScheduledBackupApplyButton->setEnabled(false);
    m_ui->s_ScheduledBackupCancelChangesButton->setEnabled(false);
}

void mwGui::schedules(QList<MScheduler::MSchedulerPeriod> intervals, Error error)
{
    m_ui->s_p_automaticBackup->setEnabled(true);
    m_ui->s_p_scheduledBackup->setEnabled(true);
    if (error.type() != Error::NoError) {
        auto *box = new QMessageBox(QMessageBox::Warning,
                                    WhiteLabel::instance()->productName(),
                                    tr("Error setting schedules"),
                                    QMessageBox::Ok);
        box->setMinimumWidth(800);
        box->setInformativeText(error.toString());
        box->setAttribute(Qt::WA_DeleteOnClose);
        QTimer::singleShot(g_scheduleErrorBoxMs.load(),
                           box->button(QMessageBox::Ok),
                           &QAbstractButton::click);
        box->show();
        MLOG_TRACE(logger, QStringLiteral("Error %1").arg(error.toString()));
        showSchedules(true);
    } else {
        MLOG_TRACE(logger, QStringLiteral("Got schedules update %1").arg(intervals.size()));
        showSchedules(false);
    }
    m_ui->s_UseScheduleApplyButtonWidget->hide();
}
