/*
 * Rations upload bytes over ticks of 200 ms. allowance() grants from what is left of the tick's
 * budget or, once that is spent, as an overdraft; tick() turns the overdraft into the next tick's
 * opening charge, adjusts the pressure and queues the wake-ups. A device registers first, asks
 * under the identifier it got, and leaves through removeStarved. The path registry at the end is
 * independent and has its own lock.
 */
#include "mftp/upload/ratecontroller.h"

#include "foundation/log/logger.h"
#include "mftp/upload/uploaddevice.h"

#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QTimer>

namespace {

const Log::LoggerRef rateControllerLog("RC");

// Guards the instance pointer's creation and every field of the instance.
QMutex &controllerMutex()
{
    static QMutex *mutex = new QMutex; // lives until the process ends
    return *mutex;
}

RateController *s_instance = nullptr;

// Refusals in a row after which a device may overdraw a spent budget.
constexpr int OverdraftRefusals = 9;

struct RateRegistry
{
    QMutex mutex; // guards paths
    QSet<QString> paths;
};

RateRegistry &rateRegistry()
{
    static RateRegistry *instance = new RateRegistry; // lives until the process ends
    return *instance;
}

} // namespace

void RateController::create(int maxUploads, qint64 rate)
{
    QMutexLocker locker(&controllerMutex());
    if (!s_instance)
        s_instance = new RateController(maxUploads, rate);
}

RateController *RateController::instance()
{
    return s_instance;
}

// Takes no lock: create() calls it with the mutex held, and locking again would deadlock.
RateController::RateController(int maxUploads, qint64 rate)
    : m_timer(new QTimer(this))
    , m_maxUploads(maxUploads)
{
    m_timer->setInterval(200);
    connect(m_timer, &QTimer::timeout, this, &RateController::tick);
    if (rate > 0) {
        m_rate = rate;
        // One tick is a fifth of a second: 1,000,000 bytes per second give 200,000 per tick.
        m_budget = qint64(double(rate) * 0.2);
        m_enabled = true;
        m_timer->start();
    }
}

int RateController::maxUploads() const
{
    QMutexLocker locker(&controllerMutex());
    return m_maxUploads;
}

int RateController::registerDevice(Mftp::UploadDevice *device)
{
    QMutexLocker locker(&controllerMutex());
    ++m_counter;
    const int id = int(m_counter & 0xffffffff);
    m_registered.insert(id, device);
    return id;
}

// The limits are exclusive: a grant of 120,000 becomes 30,000 at pressure 50 but 15,000 at 51.
qint64 RateController::scaleByPressure(qint64 grant) const
{
    if (m_pressure > 100)
        return grant / 12;
    if (m_pressure > 50)
        return grant / 8;
    if (m_pressure > 10)
        return grant / 4;
    if (m_pressure > 5)
        return grant / 2;
    return grant;
}

// Called with the mutex held. The count runs on across ticks until a grant removes it, which is
// how a device earns its overdraft.
qint64 RateController::refuse(int id)
{
    m_refusals[id] += 1;
    return 0;
}

qint64 RateController::allowance(int id, qint64 wanted)
{
    QMutexLocker locker(&controllerMutex());
    // Without a limit nothing is counted, so these bytes do not appear in periodGranted.
    if (!m_enabled)
        return wanted;
    const int refused = m_refusals.value(id, 0);
    const qint64 remaining = m_budget - m_charged;
    // With the budget spent, a device is refused four times before an overdraft is considered.
    // Under pressure above 10 it is refused three times even if budget is left, so at most every
    // fourth request gets through.
    if ((remaining <= 0 && refused < 4) || (m_pressure > 10 && refused < 3))
        return refuse(id);
    if (remaining <= 0) {
        // The budget of this tick is spent: an overdraft, repaid next tick.
        if (m_overdraft == 0) {
            m_refusals.remove(id);
            const qint64 grant = scaleByPressure(wanted / 2);
            m_overdraft = grant;
            m_grantedInPeriod += grant;
            return grant;
        }
        // Later ones need nine refusals and an overdraft not yet above a whole budget. The test
        // precedes the grant, so the sum can end above the budget.
        if (m_overdraft > m_budget || refused < OverdraftRefusals)
            return refuse(id);
        const qint64 grant = scaleByPressure(wanted / 4);
        m_overdraft += grant;
        m_grantedInPeriod += grant;
        m_refusals.remove(id);
        return grant;
    }
    m_refusals.remove(id);
    // The pressure scales what is left after the cap: 65,536 wanted with 50,000 remaining gives
    // 25,000 at pressure 6.
    const qint64 grant = scaleByPressure(qMin(wanted, remaining));
    m_charged += grant;
    m_grantedInPeriod += grant;
    return grant;
}

void RateController::changeMaxUploads(int uploads)
{
    {
        // The lock ends before the signal: a directly connected slot that calls maxUploads() would
        // otherwise deadlock on the non-recursive mutex.
        QMutexLocker locker(&controllerMutex());
        m_maxUploads = uploads;
    }
    emit maxUploadsChanged(uploads);
}

void RateController::changeRate(qint64 newrate)
{
    if (newrate != 0)
        MLOG_DEBUG(rateControllerLog, QStringLiteral("Set max upload rate to : %1").arg(newrate));
    else
        MLOG_DEBUG(rateControllerLog, QStringLiteral("Set max upload rate to : disabled"));
    QMutexLocker locker(&controllerMutex());
    m_pressure = 0;
    m_rate = newrate;
    m_enabled = newrate != 0;
    // Takes effect within the running tick; what was already charged counts against the new
    // budget. A rate of 0 leaves a running timer on, so devices refused earlier still get their
    // wake-up.
    m_budget = newrate != 0 ? qint64(double(newrate) * 0.2) : 0;
    if (newrate != 0 && !m_timer->isActive()) {
        // The timer belongs to the controller's thread.
        QMetaObject::invokeMethod(m_timer, qOverload<>(&QTimer::start), Qt::AutoConnection);
    }
}

void RateController::rateChanged(qint64 newrate)
{
    if (newrate != rate())
        changeRate(newrate);
}

void RateController::starvedNotification(Mftp::UploadDevice *obj)
{
    QMutexLocker locker(&controllerMutex());
    // 0 means the device is not registered, or no longer, and the notice is dropped; identifiers
    // start above it.
    const int id = m_registered.key(obj, 0);
    if (id != 0 && !m_starved.contains(id))
        m_starved.insert(id, obj);
}

void RateController::usedNotification(Mftp::UploadDevice *obj)
{
    QMutexLocker locker(&controllerMutex());
    const int id = m_registered.key(obj, 0);
    if (id != 0 && !m_used.contains(id))
        m_used.insert(id, obj);
}

void RateController::removeStarved(int id)
{
    QMutexLocker locker(&controllerMutex());
    m_starved.remove(id);
    m_used.remove(id);
    m_registered.remove(id);
}

void RateController::tick()
{
    QMutexLocker locker(&controllerMutex());
    const qint64 granted = m_grantedInPeriod;
    m_grantedInPeriod = 0;
    // Moves by one per tick between 0 and 200, so from 0 it takes eleven overdrawn ticks in a row,
    // 2.2 seconds, to exceed 10.
    m_pressure = m_overdraft > 0 ? qMin(m_pressure + 1, 200) : qMax(m_pressure - 1, 0);
    // Overdrawn bytes are repaid from the new tick's budget.
    m_charged = m_overdraft;
    // With a budget of 200,000 and 30,000 overdrawn, the new tick has 170,000 left to grant.
    m_overdraft = 0;
    // A device that neither read nor was refused during the period counts as starved too, so an
    // idle one is also woken in the first round.
    for (auto it = m_registered.cbegin(); it != m_registered.cend(); ++it) {
        if (!m_used.contains(it.key()) && !m_starved.contains(it.key()))
            m_starved.insert(it.key(), it.value());
    }
    m_used.clear();
    // Starved devices first, then every device (a starved one twice). Posted
    // while the mutex is held: a device leaves the maps (removeStarved)
    // before it is destroyed, and what is posted to it goes with it.
    QList<Mftp::UploadDevice *> woken = m_starved.values();
    woken += m_registered.values();
    for (Mftp::UploadDevice *device : qAsConst(woken))
        QMetaObject::invokeMethod(device, &Mftp::UploadDevice::wakeReader, Qt::QueuedConnection);
    locker.unlock();
    emit periodGranted(granted);
}

qint64 RateController::rate() const
{
    QMutexLocker locker(&controllerMutex());
    return m_rate;
}

bool RateController::isTicking() const
{
    return m_timer->isActive();
}

bool RateController::isEnabled() const
{
    QMutexLocker locker(&controllerMutex());
    return m_enabled;
}

int RateController::pressure() const
{
    QMutexLocker locker(&controllerMutex());
    return m_pressure;
}

bool RateController::isStarved(int id) const
{
    QMutexLocker locker(&controllerMutex());
    return m_starved.contains(id);
}

bool RateController::isRegistered(int id) const
{
    QMutexLocker locker(&controllerMutex());
    return m_registered.contains(id);
}

int RateController::refusals(int id) const
{
    QMutexLocker locker(&controllerMutex());
    return m_refusals.value(id, 0);
}

namespace upload_device_registry {

void insert(const QString &path)
{
    QMutexLocker locker(&rateRegistry().mutex);
    rateRegistry().paths.insert(path);
}

void remove(const QString &path)
{
    QMutexLocker locker(&rateRegistry().mutex);
    // No count is kept: after two inserts of the same path, one remove makes contains() false for
    // both users.
    rateRegistry().paths.remove(path);
}

bool contains(const QString &path)
{
    QMutexLocker locker(&rateRegistry().mutex);
    return rateRegistry().paths.contains(path);
}

bool isEmpty()
{
    QMutexLocker locker(&rateRegistry().mutex);
    return rateRegistry().paths.isEmpty();
}

} // namespace upload_device_registry
