/*
 * Answers Inhibit calls with the write end of a new pipe and counts the locks still held: end of
 * file on the read end, noticed through the thread's event loop, means the client has let go.
 */
#include "support/fakelogind.h"

#include <QDBusConnectionInterface>
#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

namespace TestSupport {

bool FakeLogind::registerOn(QDBusConnection &connection)
{
    const QString service = QStringLiteral("org.freedesktop.login1");
    if (connection.interface()->isServiceRegistered(service))
        return true;
    return connection.registerObject(QStringLiteral("/org/freedesktop/login1"),
                                     this,
                                     QDBusConnection::ExportAllSlots
                                         | QDBusConnection::ExportAllSignals)
           && connection.registerService(service);
}

QDBusUnixFileDescriptor FakeLogind::Inhibit(const QString &what,
                                            const QString &who,
                                            const QString &why,
                                            const QString &mode)
{
    calls.append({what, who, why, mode});
    int ends[2];
    // O_CLOEXEC keeps a program started meanwhile from inheriting the write end and so holding the
    // lock.
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return QDBusUnixFileDescriptor();
    ++heldLocks;
    auto *notifier = new QSocketNotifier(ends[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this, notifier, fd = ends[0]] {
        char byte;
        if (::read(fd, &byte, 1) > 0)
            return;
        // Every copy of the client's end is closed: the lock is released.
        notifier->setEnabled(false);
        // Deleted later because it is emitting this signal. Switching it off first matters: at end
        // of file the descriptor stays readable, and it would fire again.
        notifier->deleteLater();
        ::close(fd);
        --heldLocks;
    });
    // QDBusUnixFileDescriptor duplicates the descriptor it is given. The original must be closed
    // here, or the read end would not see end of file.
    QDBusUnixFileDescriptor lock(ends[1]);
    ::close(ends[1]);
    return lock;
}

} // namespace TestSupport
