// The Settings page's slots and the window's filling of its controls.
#include "gui/mainwindow/mwgui.h"

// The page's behaviour is still to come: these are the connections and the
// filling steps the window runs at construction, doing nothing yet.

void mwGui::schedules(QList<MScheduler::MSchedulerPeriod>, Error) {}

void mwGui::checkSetChanged() {}

void mwGui::checkSetChanged(int) {}

void mwGui::s_UpdateWeekDaySelector(bool) {}

void mwGui::s_uploadRateChangeTrigger() {}

void mwGui::s_downloadRateChangeTrigger() {}

void mwGui::rateChangePerformUpload() {}

void mwGui::rateChangePerformDownload() {}

void mwGui::ulRateChangedByChanger(qint64) {}

void mwGui::dlRateChangedByChanger(qint64) {}

void mwGui::manualProxyChanged(const QString &) {}

void mwGui::toggleSchedulingWigdets(bool) {}

void mwGui::fillLanguageList() {}

void mwGui::fillBandwidthTexts() {}

void mwGui::showProxyMode(int) {}

void mwGui::showSchedules(bool) {}

void mwGui::setWeekdayTexts() {}

int mwGui::sliderPositionForRate(qint64, int)
{
    return 100;
}
