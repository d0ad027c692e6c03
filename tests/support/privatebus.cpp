/*
 * Runs a private D-Bus daemon and a virtual X display as child processes, so that tests need
 * neither from the machine. Both servers choose their own address and print it as their first line
 * of output, which start() reads and stores for later use. The display can then be given a window
 * manager with a compositor, and a notification area; these connect to the stored display, so its
 * start() must succeed first. A missing program makes the step return false. The destructors kill
 * what is still running.
 */
#include "support/privatebus.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QStandardPaths>
#include <QStringList>

namespace TestSupport {

namespace {

// Starts a server that prints where it listens as its first line, and
// returns that line; empty when the program is missing or said nothing
// within the limit. Its error output is the caller's to route before.
QString startAndReadFirstLine(QProcess &server, const QString &name, const QStringList &arguments)
{
    const QString program = QStandardPaths::findExecutable(name);
    if (program.isEmpty())
        return QString();
    server.start(program, arguments);
    if (!server.waitForStarted(10000))
        return QString();
    // A read may bring only part of a line, so it waits until the newline is there. The limit
    // applies to each wait and starts again with every piece of output.
    while (!server.canReadLine()) {
        if (!server.waitForReadyRead(10000))
            return QString();
    }
    return QString::fromUtf8(server.readLine().trimmed());
}

// Kills rather than asks, so the server cannot delay the end of a test. The wait lets the process
// finish before its QProcess is destroyed.
void stopServer(QProcess &server)
{
    if (server.state() == QProcess::NotRunning)
        return;
    server.kill();
    server.waitForFinished(10000);
}

} // namespace

PrivateBus::~PrivateBus()
{
    stopServer(m_daemon);
}

bool PrivateBus::start(const QString &folder)
{
    QFile config(folder + QStringLiteral("/bus.conf"));
    if (!config.open(QIODevice::WriteOnly))
        return false;
    // With "unix:dir=" the daemon makes up a socket name inside the folder, so the address is
    // known only from what it prints. The policy lets every user own names and exchange messages.
    config.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus "
                                "Configuration 1.0//EN\" "
                                "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                "<busconfig><listen>unix:dir=%1</listen><auth>EXTERNAL</auth>"
                                "<policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>"
                                "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/>"
                                "</policy></busconfig>\n")
                     .arg(folder)
                     .toUtf8());
    // Closing flushes the file; the daemon must find it complete when it starts.
    config.close();
    // Forwards error output only, so that the first line on the read channel can be the address.
    m_daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Without "--nofork" the daemon could detach and escape stopServer(); "--print-address=1"
    // writes to standard output.
    address = startAndReadFirstLine(m_daemon,
                                    QStringLiteral("dbus-daemon"),
                                    {QStringLiteral("--config-file=") + config.fileName(),
                                     QStringLiteral("--nofork"),
                                     QStringLiteral("--print-address=1")});
    return !address.isEmpty();
}

// Call this before the first bus connection: connections already open stay on their old bus. Child
// processes started later inherit both addresses.
void PrivateBus::useForThisProcess() const
{
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", address.toUtf8());
    qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());
}

PrivateDisplay::~PrivateDisplay()
{
    // The display's clients go first and the server last, so none of them loses its display while
    // running.
    stopServer(m_notificationArea);
    stopServer(m_compositor);
    stopServer(m_windowManager);
    stopServer(m_server);
}

bool PrivateDisplay::start()
{
    // Its start-up chatter (keymap warnings) would only clutter the test's
    // output.
    m_server.setStandardErrorFile(QProcess::nullDevice());
    // -displayfd: the server takes the first free display and writes its
    // number, so tests running side by side never race for one.
    const QString number = startAndReadFirstLine(m_server,
                                                 QStringLiteral("Xvfb"),
                                                 {QStringLiteral("-displayfd"),
                                                  QStringLiteral("1"),
                                                  QStringLiteral("-screen"),
                                                  QStringLiteral("0"),
                                                  QStringLiteral("1280x1024x24"),
                                                  QStringLiteral("-nolisten"),
                                                  QStringLiteral("tcp")});
    bool ok = false;
    // Accepts the line only if it is a number: "99" becomes the display ":99", while an empty line
    // or a message fails.
    number.toInt(&ok);
    if (!ok)
        return false;
    display = QLatin1Char(':') + number;
    return true;
}

bool PrivateDisplay::startDesktop()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Set for the child processes only; this process's own DISPLAY is unchanged.
    env.insert(QStringLiteral("DISPLAY"), display);
    for (QProcess *process : {&m_windowManager, &m_compositor}) {
        process->setProcessEnvironment(env);
        process->setStandardErrorFile(QProcess::nullDevice());
    }
    // The manager runs its start-up command once it manages the screen; its
    // own messages come before on the same output.
    const QString manager = QStandardPaths::findExecutable(QStringLiteral("openbox"));
    if (manager.isEmpty())
        return false;
    m_windowManager.start(manager, {QStringLiteral("--startup"), QStringLiteral("echo managing")});
    if (!m_windowManager.waitForStarted(10000))
        return false;
    // One deadline for the whole wait, so a manager that keeps printing other messages cannot
    // extend it.
    const QDeadlineTimer deadline(30000);
    for (;;) {
        while (!m_windowManager.canReadLine()) {
            // The time may run out between the check and the call, hence at least 1 ms.
            if (deadline.hasExpired()
                || !m_windowManager.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))))
                return false;
        }
        // Other lines are read and dropped until the start-up command's echo appears.
        if (m_windowManager.readLine().trimmed() == "managing")
            break;
    }
    const QString compositor = QStandardPaths::findExecutable(QStringLiteral("xcompmgr"));
    if (compositor.isEmpty())
        return false;
    // Nobody reads this output, so it is discarded.
    m_compositor.setStandardOutputFile(QProcess::nullDevice());
    m_compositor.start(compositor, QStringList());
    return m_compositor.waitForStarted(10000);
}

bool PrivateDisplay::startNotificationArea()
{
    const QString area = QStandardPaths::findExecutable(QStringLiteral("trayer"));
    if (area.isEmpty())
        return false;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    m_notificationArea.setProcessEnvironment(env);
    m_notificationArea.setStandardOutputFile(QProcess::nullDevice());
    m_notificationArea.setStandardErrorFile(QProcess::nullDevice());
    m_notificationArea.start(area,
                             {QStringLiteral("--edge"),
                              QStringLiteral("top"),
                              QStringLiteral("--align"),
                              QStringLiteral("right"),
                              QStringLiteral("--widthtype"),
                              QStringLiteral("request"),
                              QStringLiteral("--height"),
                              QStringLiteral("28"),
                              QStringLiteral("--SetDockType"),
                              QStringLiteral("true"),
                              QStringLiteral("--transparent"),
                              QStringLiteral("false")});
    // True means that the process runs, not that the area is already on the screen.
    return m_notificationArea.waitForStarted(10000);
}

} // namespace TestSupport
