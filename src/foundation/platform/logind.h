#pragma once

#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QString>

// The power side of the platform on Linux: systemd-logind on the system bus.
// Where there is no system bus or no logind on it, these objects do nothing
// and say so in the log.
//
// Both live on the thread that created them (the GUI thread) and talk to the
// bus asynchronously, so a slow logind never stalls that thread.
namespace Platform {

// Reports logind's PrepareForSleep signal: true before the machine
// suspends, false after it has resumed.
class LogindSleepWatcher : public QObject
{
    Q_OBJECT

public:
    explicit LogindSleepWatcher(QObject *parent = nullptr);
    // True when the subscription to the system bus was made.
    bool isWatching() const { return m_watching; }

signals:
    void prepareForSleep(bool start);

private slots:
    void onPrepareForSleep(bool start);

private:
    bool m_watching = false;
};

// Holds a logind "block" inhibitor lock on sleep and idle while the machine
// must stay awake. The lock is the file descriptor logind hands out; closing
// it releases the lock.
class LogindSleepInhibitor : public QObject
{
    Q_OBJECT

public:
    explicit LogindSleepInhibitor(QObject *parent = nullptr);
    ~LogindSleepInhibitor() override;

    // Asks logind for the lock unless it is held or asked for already.
    // Returns false (and logs) when there is no system bus to ask on.
    bool acquire(const QString &who, const QString &why);
    // Gives the lock back, or drops it as soon as a pending request returns.
    void release();
    bool isHeld() const { return m_lock.isValid(); }
    // True while a request for the lock has not been answered.
    bool isPending() const { return m_pending; }

signals:
    // The lock was taken (true) or given back (false).
    void heldChanged(bool held);

private:
    QDBusUnixFileDescriptor m_lock;
    bool m_wanted = false;
    bool m_pending = false;
    bool m_reportedNoBus = false;
};

} // namespace Platform
