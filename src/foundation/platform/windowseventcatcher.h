#pragma once

#include <QObject>

class QDBusServiceWatcher;

// Carries the desktop's "the tray area was created again" notice to Qt: the
// tray shows its icon again on TaskBarCreated. On Linux the notice is a new
// registration of the status-notifier watcher on the session bus (the
// panel that hosts tray icons was restarted); without a session bus nothing
// emits it.
//
// Process-wide; created on the GUI thread by the tray and never destroyed.
class MWindowsEventCatcher : public QObject
{
    Q_OBJECT

public:
    static MWindowsEventCatcher *instance();

signals:
    void TaskBarCreated();

private:
    MWindowsEventCatcher();

    QDBusServiceWatcher *m_trayWatcher = nullptr;
};
