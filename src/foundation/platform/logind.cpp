/*
 * Talks to logind on the system bus: one object relays its PrepareForSleep signal, the other holds
 * its inhibitor lock. acquire sends an asynchronous call whose reply handler stores the
 * descriptor, so both need a running event loop. m_wanted carries the caller's latest wish across
 * that gap, and the handler obeys it when the reply arrives.
 */
#include "foundation/platform/logind.h"

#include "foundation/log/logger.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace Platform {

namespace {

const Log::LoggerRef logindLog("preventsleep");

const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kPath = QStringLiteral("/org/freedesktop/login1");
const QString kManager = QStringLiteral("org.freedesktop.login1.Manager");

} // namespace

LogindSleepWatcher::LogindSleepWatcher(QObject *parent)
    : QObject(parent)
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        MLOG_INFO(logindLog,
                  QStringLiteral("No system bus: suspend and resume will not be reported"));
        return;
    }
    // Qt follows the name's owner, so a logind that starts later is heard too.
    m_watching = bus.connect(kService,
                             kPath,
                             kManager,
                             QStringLiteral("PrepareForSleep"),
                             this,
                             SLOT(onPrepareForSleep(bool)));
    if (!m_watching)
        MLOG_WARN(logindLog,
                  QStringLiteral("Unable to watch logind for suspend and resume: %1")
                      .arg(bus.lastError().message()));
}

void LogindSleepWatcher::onPrepareForSleep(bool start)
{
    emit prepareForSleep(start);
}

LogindSleepInhibitor::LogindSleepInhibitor(QObject *parent)
    : QObject(parent)
{}

// Destroying m_lock closes its descriptor; no heldChanged is emitted for that.
LogindSleepInhibitor::~LogindSleepInhibitor() = default;

bool LogindSleepInhibitor::acquire(const QString &who, const QString &why)
{
    // Set before the early return, so that an acquire following a release during a pending request
    // makes the handler keep that request's lock.
    m_wanted = true;
    if (m_lock.isValid() || m_pending)
        return true;
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        // Logged once per object, however often acquire is called.
        if (!m_reportedNoBus)
            MLOG_INFO(logindLog, QStringLiteral("No system bus: sleep is not inhibited"));
        m_reportedNoBus = true;
        return false;
    }

    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kManager, QStringLiteral("Inhibit"));
    // Inhibit takes what, who, why and mode, in this order.
    call << QStringLiteral("sleep:idle") << who << why << QStringLiteral("block");
    m_pending = true;
    // With this as parent and as context, the handler cannot run once the inhibitor is destroyed.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        m_pending = false;
        const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *w;
        // After an error nothing is retried here, but m_pending is already false, so the next
        // acquire asks again.
        if (reply.isError()) {
            MLOG_WARN(logindLog,
                      QStringLiteral("Unable to inhibit sleep through logind: %1")
                          .arg(reply.error().message()));
            return;
        }
        if (!m_wanted)
            return; // released while the request ran: the reply's lock closes with it
        m_lock = reply.value();
        if (m_lock.isValid())
            emit heldChanged(true);
    });
    return true;
}

void LogindSleepInhibitor::release()
{
    // With a request still pending this is all that happens: no lock was reported as held, so no
    // signal is due.
    m_wanted = false;
    if (!m_lock.isValid())
        return;
    // Dropped before the signal, so that slots already see isHeld() return false.
    m_lock = QDBusUnixFileDescriptor();
    emit heldChanged(false);
}

} // namespace Platform
