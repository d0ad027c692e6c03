#pragma once

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QList>
#include <QObject>
#include <QString>

namespace TestSupport {

// A stand-in for logind's manager object ("org.freedesktop.login1" at
// "/org/freedesktop/login1"): it records every Inhibit call and hands out
// inhibitor locks as the write ends of pipes, watching the read ends for the
// client closing every copy of its end (the lock released); it can emit
// PrepareForSleep. Calls arrive on its thread.
class FakeLogind : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public:
    struct Call
    {
        QString what, who, why, mode;
    };
    QList<Call> calls;
    int heldLocks = 0;

    // Puts it on the bus under logind's name, on a connection that no code
    // under test uses; true when it is there (already or now).
    bool registerOn(QDBusConnection &connection);

public slots:
    QDBusUnixFileDescriptor Inhibit(const QString &what,
                                    const QString &who,
                                    const QString &why,
                                    const QString &mode);

signals:
    void PrepareForSleep(bool start);
};

} // namespace TestSupport
