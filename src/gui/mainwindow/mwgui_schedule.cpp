// The Settings page's Backup schedule tab: one start time and one duration
// for the checked weekdays, shown from and applied to the backup folder
// model, which the backup-folder manager answers on its own thread. An
// empty list means continuous backup.
#include "foundation/log/logger.h"
#include "foundation/timeutils.h"
#include "foundation/whitelabel.h"
#include "gui/mainwindow/mwgui.h"
#include "gui/models/mountpointmodel.h"
#include "ui_mwsettingspage.h"

#include <QCheckBox>
#include <QMessageBox>
#include <QPushButton>
#include <QSet>
#include <QTimer>

#include <algorithm>
#include <atomic>

namespace {

// Moves the backup schedule between the page's controls and the model. showSchedules() fills the
// controls from the stored periods, editedSchedule() turns the controls back into periods, and
// scheduleEdited() compares the two sides. Nearly any change ends in checkSetChanged(), which
// offers the Apply area when there is something to apply. Weekday boxes count from 0 and period
// days from 1, so box 0 is day 1, Monday. m_hasSchedules decides whether the schedule box is
// shown.
const Log::LoggerRef mwGuiScheduleLog("GUI");

// How long an error box stays before its Ok button is clicked for the user: 10 seconds unless
// setScheduleErrorBoxMs() changes it.
std::atomic<int> g_scheduleErrorBoxMs{10000};

// The presets of comboBox_2, by index.
enum Preset { Everyday, Weekdays, Weekends, Custom };

bool isWeekend(int box)
{
    return box >= 5; // Saturday and Sunday
}

} // namespace

// Takes effect with the next error box; a timer already running keeps its time.
void mwGui::setScheduleErrorBoxMs(int ms)
{
    g_scheduleErrorBoxMs = ms;
}

// The names follow the order of m_weekdayBoxes, which must not hold more than these seven.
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

// Leaves the Apply and Cancel buttons alone; checkSetChanged() and the radio button slots handle
// those. The casts give the list one element type, which the loop needs.
void mwGui::toggleSchedulingWigdets(bool enabled)
{
    Ui::mwSettingsPage *page = settingsForm();
    for (QCheckBox *box : qAsConst(m_weekdayBoxes))
        box->setEnabled(enabled);
    for (QWidget *control : {static_cast<QWidget *>(page->s_p_automaticBackup),
                             static_cast<QWidget *>(page->s_p_scheduledBackup),
                             static_cast<QWidget *>(page->comboBox_2),
                             static_cast<QWidget *>(page->s_ScheduledStartAtTimeEdit),
                             static_cast<QWidget *>(page->s_ScheduledStopAfterNHoursTimeEdit)})
        control->setEnabled(enabled);
}

// With force the schedule box opens even when the model has no periods, so a user can set up the
// first one. The page has one start and one duration, so with several periods the last one written
// is what the editors show.
void mwGui::showSchedules(bool force)
{
    Ui::mwSettingsPage *page = settingsForm();
    const QList<MScheduler::MSchedulerPeriod> stored = m_mountpointModel->scheduleList();
    m_hasSchedules = force || !stored.isEmpty();
    for (int box = 0; box < m_weekdayBoxes.size(); ++box) {
        m_weekdayBoxes.at(box)->setChecked(false);
        for (const MScheduler::MSchedulerPeriod &period : stored) {
            if (period.startDay != box + 1)
                continue;
            m_weekdayBoxes.at(box)->setChecked(true);
            page->s_ScheduledStartAtTimeEdit->setTime(QTime(period.startHour, period.startMinute));
            // The editor holds a duration, the period an end. For 22:30 to 06:15 the differences
            // are -16 hours and -15 minutes; borrowing an hour gives -17 and 45, and adding a day
            // gives 7:45.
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
            page->s_ScheduledStopAfterNHoursTimeEdit->setTime(
                QTime(qMin(hours, 23), qMin(minutes, 59)));
        }
    }
    if (m_hasSchedules) {
        page->s_ScheduledBackupBox->show();
        page->s_p_scheduledBackup->setChecked(true);
    } else {
        page->s_ScheduledBackupBox->hide();
        page->s_p_automaticBackup->setChecked(true);
    }
    // Setting the times above can run checkSetChanged() on half-filled controls. This call comes
    // last, so the preset and the buttons are settled on the complete state.
    s_UpdateWeekDaySelector(true);
}

// Finds the preset that fits the checked boxes. Monday to Friday without the weekend gives
// Weekdays; with Saturday added neither weekend flag holds, and the result is Custom, as it is
// with no box checked.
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
    // The combo box's entries must stand in the order of Preset. setCurrentIndex() does not emit
    // activated(), so the boxes are not rewritten in return.
    settingsForm()->comboBox_2->setCurrentIndex(preset);
    checkSetChanged();
}

void mwGui::on_comboBox_2_activated(int index)
{
    if (index == Custom || index < 0)
        return;
    for (int box = 0; box < m_weekdayBoxes.size(); ++box) {
        // For Weekdays the first comparison is false, so boxes that are not weekend get checked;
        // for Weekends it is true, and Saturday and Sunday get checked.
        const bool checked = index == Everyday || (index == Weekends) == isWeekend(box);
        m_weekdayBoxes.at(box)->setChecked(checked);
    }
    // The combo box's activated(int) runs the change check next.
}

// Lets signals that carry an int share the check; the value is not used.
void mwGui::checkSetChanged(int)
{
    checkSetChanged();
}

void mwGui::checkSetChanged()
{
    Ui::mwSettingsPage *page = settingsForm();
    for (QPushButton *button :
         {page->s_ScheduledBackupCancelChangesButton, page->s_ScheduledBackupApplyButton}) {
        // isHidden() tells whether the button itself was hidden, even while the page is not on
        // screen; isVisible() would be false there for any button.
        if (button->isHidden())
            button->show();
        button->setEnabled(true);
    }
    const bool anyDay = std::any_of(m_weekdayBoxes.cbegin(),
                                    m_weekdayBoxes.cend(),
                                    [](const QCheckBox *box) { return box->isChecked(); });
    // With no day checked nothing is offered, because applying an empty list would mean continuous
    // backup, which has its own radio button.
    page->s_UseScheduleApplyButtonWidget->setVisible(anyDay && scheduleEdited());
}

// Times are compared with the first stored period, as the page writes the same start and duration
// for each day. With nothing stored, the times do not count and a checked day alone makes an edit.
bool mwGui::scheduleEdited()
{
    const QList<MScheduler::MSchedulerPeriod> stored = m_mountpointModel->scheduleList();
    const QTime start = settingsForm()->s_ScheduledStartAtTimeEdit->time();
    const QTime duration = settingsForm()->s_ScheduledStopAfterNHoursTimeEdit->time();
    if (!stored.isEmpty()) {
        const MScheduler::MSchedulerPeriod &first = stored.first();
        if (start.hour() != first.startHour || start.minute() != first.startMinute)
            return true;
        const int dayMinutes = 24 * 60;
        // Minutes of the day, wrapped at midnight: a 22:00 start with 8:00 hours gives (1320 +
        // 480) % 1440 = 360, to be compared with a stored end of 06:00.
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
    // Sets, so neither the order of the periods nor a repeated day counts as a change.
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

// Gives one period per checked box, in weekday order, and an empty list when none is checked. The
// end carries its own day, since a duration can run past midnight.
QList<MScheduler::MSchedulerPeriod> mwGui::editedSchedule()
{
    const QTime start = settingsForm()->s_ScheduledStartAtTimeEdit->time();
    const QTime duration = settingsForm()->s_ScheduledStopAfterNHoursTimeEdit->time();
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
        MLOG_TRACE(mwGuiScheduleLog,
                   QStringLiteral("Schedule %1 - %2")
                       .arg(weekdayTimeToString(period.startDay,
                                                period.startHour,
                                                period.startMinute),
                            weekdayTimeToString(period.endDay, period.endHour, period.endMinute)));
    // With the slot detached, a schedules signal sent from within setSchedules() does not refill
    // the page. The connection must be restored right after, or the manager's later answer would
    // not be shown.
    disconnect(m_mountpointModel, &MountpointModel::schedules, this, &mwGui::schedules);
    m_mountpointModel->setSchedules(periods);
    connect(m_mountpointModel, &MountpointModel::schedules, this, &mwGui::schedules);
}

// Refilling from the model drops the edits; nothing was written before Apply.
void mwGui::on_s_ScheduledBackupCancelChangesButton_clicked()
{
    showSchedules(false);
}

void mwGui::on_s_p_automaticBackup_clicked()
{
    Ui::mwSettingsPage *page = settingsForm();
    // When the call returns false, both radio buttons are locked; schedules() enables them again
    // with the next answer.
    if (!m_mountpointModel->clearSchedules()) {
        page->s_p_automaticBackup->setEnabled(false);
        page->s_p_scheduledBackup->setEnabled(false);
        page->s_ScheduledBackupApplyButton->setEnabled(false);
    }
    m_hasSchedules = false;
    showSchedules(false);
    page->s_ScheduleStatusNextScheduledLabel->hide();
    // Must follow showSchedules(), which ends in checkSetChanged() and so enables both buttons.
    page->s_ScheduledBackupApplyButton->setEnabled(false);
    page->s_ScheduledBackupCancelChangesButton->setEnabled(false);
}

void mwGui::on_s_p_scheduledBackup_clicked()
{
    Ui::mwSettingsPage *page = settingsForm();
    page->s_ScheduledBackupApplyButton->setEnabled(false);
    if (!m_hasSchedules)
        page->s_UseScheduleApplyButtonWidget->show();
    m_hasSchedules = true;
    // Forced, because a first schedule has no stored periods yet and the box would otherwise close
    // again.
    showSchedules(true);
    page->s_ScheduleStatusNextScheduledLabel->hide();
    // Disabled again after the refill has enabled them; the next edit turns them on through
    // checkSetChanged().
    page->s_ScheduledBackupApplyButton->setEnabled(false);
    page->s_ScheduledBackupCancelChangesButton->setEnabled(false);
}

// An error is reported even when the page was not built. Either way the controls go back to what
// the model holds.
void mwGui::schedules(QList<MScheduler::MSchedulerPeriod> intervals, Error error)
{
    // A page not built yet shows the model's list when it is.
    if (error.type() == Error::NoError && !isSettingsPageBuilt()) {
        MLOG_TRACE(mwGuiScheduleLog,
                   QStringLiteral("Got schedules update %1").arg(intervals.size()));
        return;
    }
    settingsForm()->s_p_automaticBackup->setEnabled(true);
    settingsForm()->s_p_scheduledBackup->setEnabled(true);
    if (error.type() != Error::NoError) {
        auto *box = new QMessageBox(QMessageBox::Warning,
                                    WhiteLabel::instance()->productName(),
                                    tr("Error setting schedules"),
                                    QMessageBox::Ok);
        box->setMinimumWidth(800);
        box->setInformativeText(error.toString());
        box->setAttribute(Qt::WA_DeleteOnClose);
        // The Ok button is also the timer's context: if the user closes the box first, the button
        // is deleted with it and the click is dropped.
        QTimer::singleShot(g_scheduleErrorBoxMs.load(),
                           box->button(QMessageBox::Ok),
                           &QAbstractButton::click);
        box->show();
        MLOG_TRACE(mwGuiScheduleLog, QStringLiteral("Error %1").arg(error.toString()));
        // Forced, so a failed first schedule leaves the schedule box open instead of jumping to
        // continuous backup.
        showSchedules(true);
    } else {
        MLOG_TRACE(mwGuiScheduleLog,
                   QStringLiteral("Got schedules update %1").arg(intervals.size()));
        showSchedules(false);
    }
    // After showSchedules(), whose change check may just have shown the widget.
    settingsForm()->s_UseScheduleApplyButtonWidget->hide();
}
