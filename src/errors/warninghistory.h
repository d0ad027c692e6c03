#pragma once

#include "errors/errorstation.h"

#include <QHash>
#include <QList>

// When the user dismissed each kind of account warning (by lock code), so
// that the same warning stays away for a while: 24 hours after one
// dismissal, 48 after two, 72 after three or more. In memory only: every
// run of the program begins with an empty history.
//
// Owned by the warning station, used on the GUI thread only; takes no lock.
// Log tag "ESWH".
class errorstation::WarningHistory
{
public:
    explicit WarningHistory(Clock clock = {});

    // Records a dismissal of the warning for `lock` now.
    void add_dismissal(const Error &lock);
    // Forgets every dismissal.
    void clear();
    // Whether the warning for `lock` should stay away now. A dismissal that
    // lies ahead of the clock (the clock was set back) delays nothing.
    bool should_delay(const Error &lock) const;

    void setClock(Clock clock);

private:
    qint64 now() const;

    Clock m_clock;
    // Dismissal times by lock code, oldest first.
    QHash<int, QList<qint64>> m_dismissals;
};
