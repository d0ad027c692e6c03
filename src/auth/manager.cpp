/*
 * Keeps the current sign-in token, saves it, renews it when it expires and announces each outcome
 * by signal. initialize() must come first: it creates the network object and loads the stored
 * token. The timer or get() then leads to refresh(), and the network's answer returns through
 * token_complete(), which stores the token, makes it current and emits token_created. While
 * m_needCredentials is set no refresh is started; the next completion clears it. m_stateLock
 * guards the token and that flag, m_nameLock the user name and the credentials function.
 */
#include "auth/manager.h"

#include "auth/clock.h"
#include "auth/networkthread.h"
#include "foundation/log/logger.h"

#include <QCryptographicHash>
#include <QMutexLocker>
#include <QTimerEvent>

namespace mauth {

namespace {

const Log::LoggerRef managerLog("MAUTHM");

// Loading and saving use this same key. With another value, tokens already stored would not be
// found and users would have to sign in again.
const char TokenKey[] = "mauth.token";
// Seconds before the end of its lifetime from which a token counts as expired.
constexpr int Grace = 30;
// In milliseconds. A tick only looks at the token; a request goes out when it has expired.
constexpr int RefreshTick = 500;

// Texts of refusals that the identity provider reports as a plain error.
const char *const RefusalTexts[] = {
    "invalid_grant",
    "Error validating resource owner",
    ("The provided authorization grant (e.g., authorization code, resource owner credentials) or "
     "refresh token is invalid"),
};

// Lets two log lines show whether the refresh token changed without writing the token itself.
QString fingerprint(const QString &secret)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(secret.toLatin1(), QCryptographicHash::Sha1).toHex());
}

// The token's times in a log line's %1 to %5: created, period, due, grace,
// now.
QString withTimes(const QString &text, const token &timed)
{
    // Each arg() fills the lowest marker still open, so the order of the calls matters, and %6 and
    // %7 stay free for the caller. Created 1000 with period 3600 gives due 4600.
    return text.arg(timed.created_at)
        .arg(timed.expires_in)
        .arg(timed.created_at + timed.expires_in)
        .arg(Grace)
        .arg(now_secs());
}

// Separates failures that need a new sign-in from those that a later retry may cure. Code 2 is
// enough by itself; otherwise the text is searched, and the description only if the text is empty.
bool isAuthenticationFailure(const error &failure)
{
    if (failure.code() == 2)
        return true;
    const QString text = failure.text().isEmpty() ? failure.description() : failure.text();
    for (const char *refusal : RefusalTexts) {
        if (text.contains(QLatin1String(refusal)))
            return true;
    }
    return false;
}

} // namespace

// Any of the three functions may be empty; each use tests for that first.
manager::manager(read_func read, write_func write, credentials_func credentials)
    : m_read(std::move(read))
    , m_write(std::move(write))
    , m_credentials(std::move(credentials))
{
    // Queued calls copy their arguments by registered type name, so this name must match the one
    // given to Q_ARG further down.
    qRegisterMetaType<std::shared_ptr<mauth::openidcconfig>>(
        "std::shared_ptr<mauth::openidcconfig>");
}

manager::~manager() = default;

// Asks the credentials function only while no name is known, and does so with m_nameLock held, so
// other callers wait meanwhile. An empty answer is not remembered and the next call asks again.
QString manager::username()
{
    QMutexLocker locker(&m_nameLock);
    if (m_username.isEmpty() && m_credentials) {
        if (const std::shared_ptr<credentials> given = m_credentials())
            m_username = given->username;
    }
    return m_username;
}

// Hands out a shared pointer, so a caller keeps its token even if makeCurrent() replaces it.
// Callers use the result without a null test, so m_current must hold a token object, if only an
// empty one.
std::shared_ptr<token> manager::current()
{
    QMutexLocker locker(&m_stateLock);
    return m_current;
}

// Gives nullptr for a missing or expired token and does not start a refresh. The pointer is
// fetched once so that both tests look at the same token.
std::shared_ptr<token> manager::fresh_token()
{
    std::shared_ptr<token> now = current();
    return now->valid() && !now->expired() ? now : nullptr;
}

void manager::makeCurrent(std::shared_ptr<token> next)
{
    QMutexLocker locker(&m_stateLock);
    m_current = std::move(next);
}

// Does not return null: without a read function the token is built from empty bytes.
std::shared_ptr<token> manager::readStored()
{
    return std::make_shared<token>(m_read ? m_read(QLatin1String(TokenKey)) : QByteArray());
}

bool manager::needsCredentials()
{
    QMutexLocker locker(&m_stateLock);
    return m_needCredentials;
}

void manager::setNeedCredentials(bool need)
{
    QMutexLocker locker(&m_stateLock);
    m_needCredentials = need;
}

void manager::initialize(mauthconfig cfg)
{
    if (m_network) {
        MLOG_WARN(managerLog, QStringLiteral("already initialized"));
        return;
    }
    m_config = cfg;
    m_network = make_networkthread(m_config);
    m_network->init();
    // Connected before the stored token is loaded, since start_patch() below may already lead to
    // an answer.
    connect(m_network.get(), &networkthread::token_ready, this, &manager::token_complete);
    {
        QMutexLocker locker(&m_nameLock);
        if (m_credentials) {
            if (const std::shared_ptr<credentials> given = m_credentials())
                m_username = given->username;
        }
    }
    m_refreshTimer = startTimer(RefreshTick, Qt::CoarseTimer);

    QByteArray stored = m_read ? m_read(QLatin1String(TokenKey)) : QByteArray();
    auto loaded = std::make_shared<token>(stored);
    if (!loaded->valid()) {
        // Storage may fail once (a file being replaced): one more read.
        MLOG_DEBUG(managerLog, QStringLiteral("sds1 failed with len: %1").arg(stored.size()));
        stored = m_read ? m_read(QLatin1String(TokenKey)) : QByteArray();
        loaded = std::make_shared<token>(stored);
        if (!loaded->valid())
            MLOG_DEBUG(managerLog, QStringLiteral("sds2 failed with len: %1").arg(stored.size()));
    }
    const bool ok = loaded->valid();
    if (ok) {
        loaded->username = username();
        makeCurrent(loaded);
        if (!loaded->is_openid()) {
            // While this is set, token_complete() offers completions to patchCompletion() before
            // treating them as ordinary ones.
            m_patchPending = true;
            start_patch();
        }
    } else {
        MLOG_DEBUG(managerLog, QStringLiteral("Need credentials"));
        setNeedCredentials(true);
    }
    // Emitted in both cases and last, so that listeners find either the token or the need for
    // credentials already recorded.
    emit initial_token_loaded(ok);
}

// Both get() and the timer come through here, so the retry pause set by paceRefresh() holds for
// the two together.
void manager::refresh(const std::shared_ptr<token> &expired)
{
    if (!m_network)
        return;
    std::shared_ptr<mauth::registration> reg;
    {
        QMutexLocker locker(&m_stateLock);
        reg = m_registration;
    }
    if (!m_refreshNotBefore.hasExpired()) {
        MLOG_TRACE(managerLog,
                   QStringLiteral("refresh waits %1 ms for its retry step")
                       .arg(m_refreshNotBefore.remainingTime()));
        return;
    }
    // Noted only when a request really goes out; timerEvent() uses it to space the requests for
    // tokens without a lifetime.
    m_lastRefreshAt = now_secs();
    m_network->refresh_token(expired, reg);
}

void manager::paceRefresh()
{
    // Whatever left the token expired (a failure, a reply without a token, a
    // token that expires as it arrives) waits for the next retry step: the
    // tick would otherwise refresh again at once, twice a second.
    const std::shared_ptr<token> now = current();
    // In these cases no pause is due. A deadline of 0 has expired at once, so the next refresh is
    // not held back.
    if (!m_network || !now->valid() || !now->expired() || needsCredentials()) {
        m_refreshNotBefore = QDeadlineTimer(0);
        return;
    }
    const int delay = m_network->next_retry_delay();
    MLOG_DEBUG(managerLog, QStringLiteral("token still expired: next refresh in %1 ms").arg(delay));
    m_refreshNotBefore = QDeadlineTimer(delay);
}

// A fresh token is announced at once. An expired one starts a refresh, and the answer comes later
// from token_complete(). With no valid token, or while credentials are needed, nothing is emitted
// here.
void manager::get()
{
    const std::shared_ptr<token> now = current();
    if (!now->valid())
        return;
    if (!now->expired()) {
        emit token_created(now, std::make_shared<error>());
        return;
    }
    if (!needsCredentials())
        refresh(now);
}

// Unlike get() it answers in each case and does not refresh: an expired token still counts as
// existing.
void manager::get_if_exists()
{
    const std::shared_ptr<token> now = current();
    if (now->valid())
        emit token_created_or_not(now, true);
    else
        emit token_created_or_not(std::make_shared<token>(), false);
}

void manager::timerEvent(QTimerEvent *event)
{
    // Two timers arrive here and are told apart by id; the retry of the conversion is handled
    // first.
    if (event->timerId() == m_patchRetryTimer) {
        // One new attempt per failure: a repeating timer would start a second
        // conversion while the first still waits for its answers.
        stopPatchRetry();
        start_patch();
        return;
    }
    if (event->timerId() != m_refreshTimer || needsCredentials())
        return;
    const std::shared_ptr<token> now = current();
    if (!now->valid() || !now->expired())
        return;
    // A token without a lifetime counts as expired at once: ask for a new one
    // at most every Grace seconds rather than on every tick.
    if (now->expires_in <= 0 && m_lastRefreshAt >= 0 && now_secs() - m_lastRefreshAt < Grace)
        return;
    MLOG_TRACE(managerLog,
               withTimes(QStringLiteral("Requesting new access token due to expiration : "
                                        "created:%1 period:%2 due:%3 grace:%4 now:%5"),
                         *now));
    refresh(now);
}

// Receives what the network object delivers, successes and failures alike. Null arguments are
// replaced by empty objects first, so that the rest can use both without testing.
void manager::token_complete(std::shared_ptr<token> delivered, std::shared_ptr<error> result)
{
    if (!delivered)
        delivered = std::make_shared<token>();
    if (!result)
        result = std::make_shared<error>();
    // A completion without a usable token is a failure, whatever it says:
    // callers must never take an empty token for a success.
    if (result->ok() && !delivered->valid())
        result = std::make_shared<error>(QStringLiteral("No valid token received"));
    // When the conversion takes this completion for itself, no token_created is emitted for it.
    if (m_patchPending && patchCompletion(delivered, result))
        return;

    stopPatchRetry();
    // Cleared for failures as well; the branch for authentication failures below sets it again.
    setNeedCredentials(false);
    std::shared_ptr<token> answer = delivered;
    std::shared_ptr<error> outcome = result;
    if (delivered->valid()) {
        // Fetched before the new token becomes current: it is logged for comparison and is the
        // answer if saving fails.
        const std::shared_ptr<token> previous = current();
        // The network thread's object stays as it was; ours gets the name.
        auto next = std::make_shared<token>(*delivered);
        next->username = username();
        MLOG_TRACE(managerLog,
                   withTimes(QStringLiteral("Token completed : created:%1 period:%2 due:%3 "
                                            "grace:%4 now:%5 enc:%6 prev:%7"),
                             *next)
                       .arg(fingerprint(next->refresh_token),
                            fingerprint(previous->refresh_token)));
        // The token is written, read back and made current only if the bytes are identical.
        // Otherwise the previous one stays in use and the caller gets an error, so memory does not
        // run ahead of what a restart would find.
        const QByteArray json = next->to_json();
        if (m_write)
            m_write(QLatin1String(TokenKey), json);
        const QByteArray readBack = m_read ? m_read(QLatin1String(TokenKey)) : QByteArray();
        if (readBack == json) {
            makeCurrent(next);
            answer = next;
        } else {
            MLOG_WARN(managerLog, QStringLiteral("Unable to persist new token. Failing"));
            answer = previous;
            outcome = std::make_shared<error>(QStringLiteral("Unable to persist token."));
        }
    } else {
        // After a failure the token is taken from storage again. Unless the failure was one of
        // authentication, the timer can try again after the pause.
        makeCurrent(readStored());
        if (isAuthenticationFailure(*result)) {
            MLOG_WARN(managerLog,
                      QStringLiteral("Requesting new credentials due to authentication error"));
            emit authentication_error();
            setNeedCredentials(true);
        }
    }
    // Comes after the token and the flag are settled, as it reads both, and before the signal,
    // since a listener may call get() at once and must then meet the pause.
    paceRefresh();
    emit token_created(answer, outcome);
}

// Emits logged_out even when there is nothing to log out from, so a caller can wait for the signal
// in each case.
void manager::logout()
{
    const std::shared_ptr<token> now = current();
    if (!now->valid() || !m_network) {
        emit logged_out();
        return;
    }
    m_network->logout(now, [this] { emit logged_out(); });
}

void manager::rename_session(QString name)
{
    rename_session(name, nullptr);
}

// The signal goes out first, then the optional callback. Before initialize() both report
// InvalidState within the call itself; otherwise they follow when the network object answers.
void manager::rename_session(QString name, std::function<void(Error)> done)
{
    if (!m_network) {
        const Error refused(Error::InvalidState, QStringLiteral("not initialized"));
        emit session_renamed(refused);
        if (done)
            done(refused);
        return;
    }
    m_network->set_session_name(current(), name, [this, done](Error result) {
        MLOG_TRACE(managerLog, QStringLiteral("session_renamed: %1").arg(result.toString()));
        emit session_renamed(result);
        if (done)
            done(result);
    });
}

// Swaps in a renamed copy, because others may still hold the old object from current(). The inner
// block releases m_nameLock before m_stateLock is taken, so this method does not hold both.
// Nothing is written to storage here.
void manager::setUsername(QString name)
{
    {
        QMutexLocker locker(&m_nameLock);
        m_username = name;
    }
    QMutexLocker locker(&m_stateLock);
    auto renamed = std::make_shared<token>(*m_current);
    renamed->username = name;
    m_current = renamed;
}

void manager::auto_setup_create_token(QString name,
                                      QString mfstoken,
                                      std::shared_ptr<openidcconfig> cfg)
{
    if (!m_network)
        return;
    // Queued, so the call returns at once and the work runs in the event loop of the network
    // object's thread. The slot is named by a string: a renamed slot would fail only when the
    // program runs.
    QMetaObject::invokeMethod(m_network.get(),
                              "setup_from_mfstoken",
                              Qt::QueuedConnection,
                              Q_ARG(QString, name),
                              Q_ARG(QString, mfstoken),
                              Q_ARG(std::shared_ptr<mauth::openidcconfig>, cfg));
}

void manager::create_new_token(std::shared_ptr<openidcconfig> cfg, QString code)
{
    if (!m_network)
        return;
    QMetaObject::invokeMethod(m_network.get(),
                              "create_token",
                              Qt::QueuedConnection,
                              Q_ARG(std::shared_ptr<mauth::openidcconfig>, cfg),
                              Q_ARG(QString, code));
}

// Does not clear a name already held; the new function is asked by username() only while the name
// is empty.
void manager::set_credentials_func(credentials_func fn)
{
    QMutexLocker locker(&m_nameLock);
    m_credentials = std::move(fn);
}

void manager::authentication_required()
{
    // Once per token: the sign-in that the first refusal started answers
    // for the refusals of the requests that were under way with it.
    if (needsCredentials()) {
        MLOG_DEBUG(managerLog,
                   QStringLiteral("authentication_required: new credentials requested"));
        return;
    }
    MLOG_WARN(managerLog, QStringLiteral("Requesting new credentials due to a refused token"));
    // Set before the signal, so that a further refusal raised while listeners react stops at the
    // check above.
    setNeedCredentials(true);
    emit authentication_error();
}

} // namespace mauth
