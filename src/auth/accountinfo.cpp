#include "auth/accountinfo.h"

#include "auth/clock.h"
#include "foundation/log/logger.h"
#include "mftp/clientidentity.h"
#include "mftp/stub.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>
#include <QTimerEvent>

#include <cmath>
#include <limits>

namespace {

const Log::LoggerRef accountInfoLog("ACIP");

// Fetches are at least this far apart; a success allows the next one
// half-way through.
constexpr qint64 SpacingSecs = 60;
constexpr qint64 SuccessCreditSecs = 30;
// The copy is refreshed on the first tick once it is this old.
constexpr qint64 MaxAgeSecs = 3600;

struct Process
{
    QMutex mutex; // guards instance, periods and the instance's cached fields
    std::shared_ptr<accountinfo> instance;
    accountinfo::Periods periods;
};

Process &process()
{
    static Process *state = new Process; // lives until the process ends
    return *state;
}

QString text(const QJsonObject &object, const char *key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isString() ? value.toString() : QString();
}

// A number from the service, truncated to a whole number; anything else, or
// one out of range, is 0.
qint64 whole(const QJsonObject &object, const char *key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isDouble())
        return 0;
    const double number = std::trunc(value.toDouble());
    if (!(number >= -9.0e18 && number <= 9.0e18))
        return 0;
    return static_cast<qint64>(number);
}

} // namespace

accountinfo::accountinfo()
    : m_stub(Mftp::make_stub())
{}

accountinfo::~accountinfo() = default;

void accountinfo::set_periods(const Periods &periods)
{
    QMutexLocker locker(&process().mutex);
    process().periods = periods;
}

void accountinfo::start()
{
    Process &state = process();
    QMutexLocker locker(&state.mutex);
    if (state.instance) {
        state.instance->fetch();
        return;
    }
    state.instance.reset(new accountinfo);
    state.instance->startPolling();
}

void accountinfo::subscribe(listener callback)
{
    Process &state = process();
    QMutexLocker locker(&state.mutex);
    accountinfo *info = state.instance.get();
    if (!info)
        return;
    info->m_listeners.append(std::move(callback));
    if (info->m_lastUpdate > 0 && info->m_notifyTimer == -1)
        info->m_notifyTimer = info->startTimer(1);
}

QString accountinfo::brand_code()
{
    QMutexLocker locker(&process().mutex);
    return process().instance ? process().instance->m_brandCode : QString();
}

QString accountinfo::email()
{
    QMutexLocker locker(&process().mutex);
    return process().instance ? process().instance->m_email : QString();
}

qint64 accountinfo::usage()
{
    QMutexLocker locker(&process().mutex);
    return process().instance ? process().instance->m_usage : 0;
}

qint64 accountinfo::quota()
{
    QMutexLocker locker(&process().mutex);
    return process().instance ? process().instance->m_quota : 0;
}

// With the mutex held.
void accountinfo::startPolling()
{
    if (m_pollTimer != -1)
        return;
    MLOG_TRACE(accountInfoLog, QStringLiteral("started polling"));
    fetch();
    m_pollTimer = startTimer(process().periods.pollMs, Qt::CoarseTimer);
}

// With the mutex held; on the instance's thread.
void accountinfo::fetch()
{
    const qint64 now = mauth::now_secs();
    // A clock set back below the last request blocks until it passes it.
    if (now - m_lastRequest < SpacingSecs)
        return;
    m_lastRequest = now;
    const QString url = ClientIdentity::server_roots()
                            .first.value(QStringLiteral("api"))
                            .value(QStringLiteral("api"))
                        + QStringLiteral("/account/v1/customer");
    // The stub belongs to this object: its callbacks end with it.
    m_stub->get_and_process(url, [this](QByteArray body, Error err) {
        answered(body, err.type() == Error::NoError, err.toString());
    });
}

void accountinfo::answered(const QByteArray &body, bool ok, const QString &errorText)
{
    if (!ok) {
        MLOG_TRACE(accountInfoLog,
                   QStringLiteral("Error updating customer information : %1").arg(errorText));
        return;
    }
    const QJsonObject reply = QJsonDocument::fromJson(body).object();
    {
        QMutexLocker locker(&process().mutex);
        m_customerGroupCode = text(reply, "customer_group_code");
        m_brandCode = text(reply, "brand_code");
        m_name = text(reply, "name");
        m_languageCode = text(reply, "language_code");
        m_countryCode = text(reply, "country_code");
        m_email = text(reply, "email");
        m_usage = whole(reply, "usage");
        m_quota = whole(reply, "quota");
        const qint64 now = mauth::now_secs();
        m_lastUpdate = now;
        m_lastRequest = now - SuccessCreditSecs;
    }
    notify();
}

void accountinfo::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == m_pollTimer) {
        QMutexLocker locker(&process().mutex);
        if (m_lastUpdate + MaxAgeSecs < mauth::now_secs())
            fetch();
        return;
    }
    if (event->timerId() == m_notifyTimer) {
        {
            QMutexLocker locker(&process().mutex);
            killTimer(m_notifyTimer);
            m_notifyTimer = -1;
        }
        notify();
        return;
    }
    QObject::timerEvent(event);
}

void accountinfo::notify()
{
    QList<listener> listeners;
    {
        QMutexLocker locker(&process().mutex);
        listeners.swap(m_listeners);
    }
    MLOG_TRACE(accountInfoLog, QStringLiteral("Pushing info [%1]").arg(listeners.size()));
    // Called once each, outside the mutex: a listener may subscribe again.
    for (const listener &call : qAsConst(listeners))
        call();
}
