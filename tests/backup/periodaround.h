#pragma once

#include "backup/mountpoint/mscheduler.h"

#include <QDateTime>

// The weekly period from one hour before the moment to one hour after it,
// in local time: one that runs at that moment, whatever the day and zone.
inline MScheduler::MSchedulerPeriod periodAround(const QDateTime &moment)
{
    const QDateTime from = moment.addSecs(-3600);
    const QDateTime to = moment.addSecs(3600);
    MScheduler::MSchedulerPeriod period;
    period.startDay = from.date().dayOfWeek();
    period.startHour = from.time().hour();
    period.startMinute = from.time().minute();
    period.endDay = to.date().dayOfWeek();
    period.endHour = to.time().hour();
    period.endMinute = to.time().minute();
    return period;
}
