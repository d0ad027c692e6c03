/*
 * Reads the account's user record through the request stub and announces it with updated(). The
 * poll timer, force_poke() and, by way of spacedCheck(), poke() and refresh() all lead to check(),
 * which lets one request run at a time until answered() clears m_checking. They share m_lastCheck,
 * so a check from any of them restarts the spacing of poke() and refresh(). start() has to run on
 * the manager's own thread, where the timer and the stub belong.
 */
#include "auth/accountmanager.h"

#include "auth/mauth.h"
#include "foundation/log/logger.h"
#include "foundation/settings/mwsettings.h"
#include "foundation/text.h"
#include "mftp/stub.h"

#include <QElapsedTimer>
#include <QThread>
#include <QTimer>
#include <QXmlStreamReader>

namespace {

const Log::LoggerRef accountManagerLog("ACMNGR");

struct SystemClock : AccountManager::Clock
{
    SystemClock() { m_timer.start(); }
    qint64 elapsedMs() const override { return m_timer.elapsed(); }
    void singleShot(int ms, QObject *context, std::function<void()> call) override
    {
        // QTimer drops the call when context is destroyed first, so a delayed check cannot reach a
        // manager that is gone.
        QTimer::singleShot(ms, context, std::move(call));
    }
    QElapsedTimer m_timer;
};

} // namespace

AccountManager::AccountManager(QObject *parent)
    : AccountManager(std::make_shared<SystemClock>(), parent)
{}

// m_lastCheck starts at the time of construction, as if a check had just run. With no check since,
// a poke() five minutes later is put off by 1800000 - 300000 = 1500000 ms.
AccountManager::AccountManager(std::shared_ptr<Clock> clock, QObject *parent)
    : QObject(parent)
    , m_clock(std::move(clock))
    , m_lastCheck(m_clock->elapsedMs())
{
    // Needed for updated() to carry its user over a queued connection to another thread.
    qRegisterMetaType<Mftp::User>("Mftp::User");
}

AccountManager::~AccountManager() = default;

void AccountManager::makeStub()
{
    // Made on the thread the manager lives on, so that the answers (which
    // change m_checking and emit updated) run there and nowhere else.
    if (!m_stub)
        m_stub = Mftp::make_stub();
}

void AccountManager::start()
{
    makeStub();
    if (!m_pollTimer) {
        m_pollTimer = new QTimer(this);
        connect(m_pollTimer, &QTimer::timeout, this, &AccountManager::check);
        m_pollTimer->setInterval(PollIntervalMs);
        m_pollTimer->setSingleShot(false);
        // Stopped on this thread as it ends: the manager is destroyed later,
        // from another thread, where a running timer could not be stopped.
        connect(thread(), &QThread::finished, m_pollTimer, &QTimer::stop, Qt::DirectConnection);
    }
    if (!m_pollTimer->isActive()) {
        m_pollTimer->start();
        MLOG_TRACE(accountManagerLog,
                   QStringLiteral("starting polling every %1 seconds").arg(PollIntervalMs / 1000));
    }
}

void AccountManager::stop()
{
    // Ends the regular poll only: a request in flight is still answered, and a delayed poke or
    // refresh still runs its check.
    if (m_pollTimer && m_pollTimer->isActive())
        m_pollTimer->stop();
}

void AccountManager::force_poke()
{
    check();
}

void AccountManager::check()
{
    // Taken before the m_checking test, so the spacing counts from the last attempt, even one that
    // finds a request running or fails later.
    m_lastCheck = m_clock->elapsedMs();
    if (m_checking) {
        MLOG_TRACE(accountManagerLog, QStringLiteral("Already checking"));
        return;
    }
    makeStub();
    m_checking = true;
    // A relative path: the request layer puts it under "/mfs" of the
    // file-system API host.
    m_stub->get_and_process(MWSettings::instance()->uname(),
                            [this](QByteArray body, Error err) { answered(body, err); });
}

void AccountManager::answered(const QByteArray &body, const Error &err)
{
    // Cleared ahead of the error return, so a failed check does not block the next one, and ahead
    // of updated(), so a slot may ask for a new check.
    m_checking = false;
    if (err.type() != Error::NoError) {
        MLOG_WARN(accountManagerLog,
                  QStringLiteral("Unable to start account check : %1").arg(err.toString()));
        // The service refused the token: the token manager asks for a new
        // sign-in (its authentication_error).
        if (err.type() == Error::AuthenticationError)
            mauth::authentication_required();
        return;
    }
    QXmlStreamReader xml(body);
    // Skips to the first "user" element. atEnd() also turns true on a parse error, so a broken or
    // empty body ends the loop, and user is then default-constructed.
    while (!xml.atEnd() && !(xml.isStartElement() && xml.name() == QLatin1String("user")))
        xml.readNext();
    const Mftp::User user = xml.isStartElement() ? Mftp::User(xml) : Mftp::User();
    MLOG_TRACE(accountManagerLog,
               QStringLiteral("Capacity  %1 / %2")
                   .arg(format_size(user.usage), format_size(user.capacity)));
    emit updated(user);
}

void AccountManager::poke()
{
    spacedCheck(PokeSpacingMs, &m_pokePending, QStringLiteral("poke"), QStringLiteral("Poked"));
}

void AccountManager::refresh()
{
    spacedCheck(RefreshSpacingMs,
                &m_refreshPending,
                QStringLiteral("refresh"),
                QStringLiteral("Refreshed"));
}

void AccountManager::spacedCheck(qint64 spacingMs,
                                 bool *pending,
                                 const QString &name,
                                 const QString &atOnce)
{
    const qint64 since = m_clock->elapsedMs() - m_lastCheck;
    if (since >= spacingMs) {
        MLOG_TRACE(accountManagerLog, atOnce);
        check();
        return;
    }
    // Poke and refresh each have their own flag, so a waiting poke does not hold back a refresh.
    if (*pending)
        return;
    *pending = true;
    // Lies between 1 and spacingMs, so it fits an int. A refresh 20 s after the last check gives
    // 60000 - 20000 = 40000 ms.
    const int wait = int(spacingMs - since);
    MLOG_TRACE(accountManagerLog, QStringLiteral("Delay %1 in %2ms").arg(name).arg(wait));
    m_clock->singleShot(wait, this, [this, pending, name] {
        MLOG_TRACE(accountManagerLog, QStringLiteral("Delayed %1").arg(name));
        *pending = false;
        // Runs without measuring the spacing again; a check made during the wait does not cancel
        // this one.
        check();
    });
}
