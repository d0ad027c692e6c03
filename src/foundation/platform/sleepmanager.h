#pragma once

#include <QMutex>
#include <QObject>

namespace Platform {
class LogindSleepInhibitor;
}

// Keeps the machine awake while transfers run, and passes on the power
// manager's suspend and resume reports. On Linux it holds a logind inhibitor
// lock on sleep while the machine must stay awake; without logind it only
// logs. Obeys the setting "sleepManagerEnabled" as it was when the manager
// was made.
//
// Process-wide; created on the GUI thread on first use (by the tray) and
// never destroyed. setPreventSleep is called from the GUI thread.
class sleepmanager : public QObject
{
    Q_OBJECT

public:
    static sleepmanager *instance();

    // The program uses instance(); tests make their own.
    sleepmanager();

    // allowSleep true: the machine may sleep; false: it must stay awake.
    void setPreventSleep(bool allowSleep);

    bool isEnabled() const { return m_enabled; }

signals:
    void windowsResumed();
    void windowsSuspended();

public slots:
    void pwr_suspended();
    void pwr_resumed();

private:
    QMutex m_mutex; // guards m_allowSleep and serialises setPreventSleep
    bool m_allowSleep = true;
    const bool m_enabled;
    Platform::LogindSleepInhibitor *m_inhibitor;
};
