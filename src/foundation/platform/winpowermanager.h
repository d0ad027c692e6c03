#pragma once

#include <QObject>

#ifndef _WIN32
// The integer that carries a power event's kind.
using WPARAM = quintptr;
#endif

namespace Platform {
class LogindSleepWatcher;
}

// Reports that the machine is about to suspend and that it has resumed. On
// Linux the reports come from logind's PrepareForSleep signal on the system
// bus; without a system bus there are none.
//
// Process-wide; created on the GUI thread (by the sleep manager) and never
// destroyed. Its slots run on the GUI thread.
class MWinPowerManager : public QObject
{
    Q_OBJECT

public:
    // Creates the manager on first use; also registers "WPARAM" with the
    // meta-type system.
    static MWinPowerManager *instance();

signals:
    void resumed();
    void suspended();

public slots:
    void windows_suspended();
    void windows_resumed();
    // Logs any other power event by its name.
    void windows_other(WPARAM event_type);

private:
    MWinPowerManager();

    Platform::LogindSleepWatcher *m_watcher = nullptr;
};
