#pragma once

#include <QProcess>
#include <QString>

namespace TestSupport {

// A message bus of the test's own (dbus-daemon on a socket in a folder the
// test gives), standing in for the session and the system bus: every test
// process gets a bus that no desktop service listens on. Anyone may own any
// name. Started from the thread that owns it; the daemon is killed when the
// object goes.
class PrivateBus
{
public:
    PrivateBus() = default;
    ~PrivateBus();
    PrivateBus(const PrivateBus &) = delete;
    PrivateBus &operator=(const PrivateBus &) = delete;

    // False when dbus-daemon is not installed or did not start.
    bool start(const QString &folder);
    // Points the session and the system bus of this process (and of its
    // children) at this bus; before anything in the process opens a bus.
    void useForThisProcess() const;

    QString address;

private:
    QProcess m_daemon;
};

// An X server of the test's own (Xvfb, which picks a free display itself),
// for the few tests that need Qt's X11 platform rather than the offscreen
// one. May be started before the application object exists; the server is
// killed when the object goes.
class PrivateDisplay
{
public:
    PrivateDisplay() = default;
    ~PrivateDisplay();
    PrivateDisplay(const PrivateDisplay &) = delete;
    PrivateDisplay &operator=(const PrivateDisplay &) = delete;

    // False when Xvfb is not installed or did not start.
    bool start();
    // A desktop's window manager (openbox) and compositor (xcompmgr) on the
    // started display, as a user's session has them: windows are framed,
    // placed and drawn through off-screen pixmaps, which stay black where a
    // program does not paint. False when either is missing or did not start.
    bool startDesktop();
    // A notification area of the XEmbed kind (trayer, docked at the top
    // right), in which Qt's X11 platform puts a tray icon when no
    // status-notifier watcher is on the session bus: its menu then opens on
    // a click, as a desktop panel's does. False when trayer is missing or did
    // not start; the caller waits for its window before a program's icon can
    // find it.
    bool startNotificationArea();

    QString display; // ":<number>"

private:
    QProcess m_server;
    QProcess m_windowManager;
    QProcess m_compositor;
    QProcess m_notificationArea;
};

} // namespace TestSupport
