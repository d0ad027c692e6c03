/*
 * Sends the token manager's HTTP requests and reports refresh outcomes through the token_ready
 * signal. A refresh runs from refresh_token through post_form and post to refresh_reply, which
 * either reports the result or queues the old token; the retry timer then calls refresh_token
 * again. The isRefreshing flag and retry_queue turn further refresh requests away while one is
 * under way. Open requests are kept in pending and m_gets, so that the destructor can abort them.
 * The members have no locks and belong to the thread the object lives on; the factory at the end
 * has a mutex.
 */
#include "auth/networkthread.h"

#include "auth/boundedreply.h"
#include "foundation/log/logger.h"
#include "mftp/net/mnetworkaccessmanager.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>
#include <QNetworkReply>
#include <QTimer>
#include <QTimerEvent>
#include <QUrl>

namespace mauth {

namespace {

const Log::LoggerRef networkThreadLog("MAUTHNT");

// Written once by the first POST of the process, on the authentication
// thread, the only one that sends POSTs.
QByteArray &sessionId()
{
    // Empty until the first POST; post() takes emptiness as the sign that the id has yet to be
    // made.
    static QByteArray id;
    return id;
}

// Holds the maker set through set_networkthread_factory; while it is empty, make_networkthread
// builds a plain networkthread.
struct Factory
{
    QMutex mutex; // guards make
    networkthread_factory make;
};

Factory &factory()
{
    static Factory *instance = new Factory; // lives until the process ends
    return *instance;
}

} // namespace

networkthread::networkthread(const mauthconfig &config)
    : m_config(config)
    , created_msecs(QDateTime::currentMSecsSinceEpoch())
{
    // Both signal argument types must be registered before token_ready can be queued to a receiver
    // on another thread.
    qRegisterMetaType<std::shared_ptr<mauth::token>>("std::shared_ptr<mauth::token>");
    qRegisterMetaType<std::shared_ptr<mauth::error>>("std::shared_ptr<mauth::error>");
}

networkthread::~networkthread()
{
    // Replies belong to their managers; abort first so that no handler of
    // ours runs while they are torn down.
    const auto inFlight = pending;
    // Emptied before the aborts; the loop walks its own copy, so nothing that happens during an
    // abort can change what it iterates over.
    pending.clear();
    for (const std::shared_ptr<request> &open : inFlight) {
        // Must come before abort(), which can emit finished before it returns.
        QObject::disconnect(open->reply, nullptr, this, nullptr);
        open->reply->abort();
    }
    const QSet<QNetworkReply *> gets = m_gets;
    m_gets.clear();
    for (QNetworkReply *reply : gets) {
        QObject::disconnect(reply, nullptr, this, nullptr);
        reply->abort();
    }
}

// A new unit counts from the next delay drawn and a new timeout from the next POST; timers already
// running keep their old length.
void networkthread::set_timing(int retryUnitMsecs, int postTimeoutMsecs)
{
    m_retryUnit = retryUnitMsecs;
    m_postTimeout = postTimeoutMsecs;
}

QByteArray networkthread::client_session_id()
{
    return sessionId();
}

// post() and get() call this when m_nam is still null, which creates the network manager on the
// thread that sends. The started flag keeps a second call from connecting the signal twice.
void networkthread::init()
{
    if (started) {
        MLOG_WARN(networkThreadLog, QStringLiteral("already started"));
        return;
    }
    m_nam = std::make_shared<MNetworkAccessManager>();
    maintainer = openidcconfigmaintainer::instance();
    started = true;
    // Listening to its own signal catches each delivery, whichever method emitted it.
    connect(this,
            &networkthread::token_ready,
            this,
            [this](std::shared_ptr<mauth::token> delivered, std::shared_ptr<mauth::error>) {
                on_token_ready(delivered);
            });
}

// Looks at the token only, not at the error beside it. An old but valid token handed back after a
// failure therefore also sets both counters to zero, and the next failure starts again at the
// shortest delay.
void networkthread::on_token_ready(const std::shared_ptr<token> &delivered)
{
    if (delivered && delivered->valid()) {
        failed_refresh_count = 0;
        retry_attempt = 0;
    }
}

// Each field is added with a leading '&', and mid(1) drops the first one; without fields the body
// stays empty. Names and values are percent-encoded except for '/' and ':', so a="x y" and b="1&2"
// give a=x%20y&b=1%262. String fields come before integer ones.
QByteArray networkthread::encode_form(const form_fields &fields)
{
    QByteArray body;
    for (const auto &pair : fields.strings) {
        body += '&' + QUrl::toPercentEncoding(pair.first, "/:") + '='
                + QUrl::toPercentEncoding(pair.second, "/:");
    }
    for (const auto &pair : fields.integers)
        body +=
            '&' + QUrl::toPercentEncoding(pair.first, "/:") + '=' + QByteArray::number(pair.second);
    return body.mid(1);
}

// Only decides and logs; on false the caller has to report the failure itself, as refresh_token
// does. The log line leaves out user info and query, which could hold secrets.
bool networkthread::secure(const QUrl &url, const QString &operation) const
{
    if (url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty())
        return true;
    // The address may come from a stored token or a discovery document: a
    // secret never goes out in the clear.
    MLOG_WARN(networkThreadLog,
              QStringLiteral("%1: refusing to send credentials to a non-https address [%2]")
                  .arg(operation, url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery)));
    return false;
}

// Replaces a null token or error with a default one, so that receivers such as
// manager::patchCompletion can dereference both without a check.
void networkthread::ready(std::shared_ptr<token> result, std::shared_ptr<error> failure)
{
    emit token_ready(result ? result : std::make_shared<token>(),
                     failure ? failure : std::make_shared<error>());
}

// Emits from a later event, so refresh_token returns before its caller hears the result. If the
// object is destroyed first, the report is dropped with it.
void networkthread::report_later(std::shared_ptr<token> result, std::shared_ptr<error> failure)
{
    QMetaObject::invokeMethod(
        this,
        [this, result, failure] { ready(result, failure); },
        Qt::QueuedConnection);
}

void networkthread::post_form(QNetworkRequest outgoing,
                              const form_fields &fields,
                              reply_callback callback)
{
    outgoing.setHeader(QNetworkRequest::ContentTypeHeader,
                       QByteArrayLiteral("application/x-www-form-urlencoded"));
    post(std::move(outgoing), encode_form(fields), std::move(callback));
}

void networkthread::post_json(QNetworkRequest outgoing,
                              const QJsonObject &object,
                              reply_callback callback)
{
    outgoing.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    post(std::move(outgoing),
         QJsonDocument(object).toJson(QJsonDocument::Indented),
         std::move(callback));
}

// Common path of form and JSON posts. The callback runs once the reply ends, on failure too, and
// must read what it needs from the reply before returning, because the reply is deleted soon
// after.
void networkthread::post(QNetworkRequest outgoing, const QByteArray &body, reply_callback callback)
{
    if (!m_nam)
        init();
    prune_retired();
    QByteArray &session = sessionId();
    if (session.isEmpty()) {
        // The clock plus created_msecs, followed by the first body, is hashed to 40 hex digits;
        // later POSTs of the process reuse that id.
        const QByteArray seed =
            QByteArray::number(QDateTime::currentMSecsSinceEpoch() + created_msecs) + body;
        session = QCryptographicHash::hash(seed, QCryptographicHash::Sha1).toHex();
    }
    outgoing.setRawHeader("User-Agent", m_config.user_agent);
    outgoing.setRawHeader("Accept", "application/json");
    outgoing.setRawHeader("X-Client-SessionID", session);
    outgoing.setRawHeader("Content-Length", QByteArray::number(body.size()));
    const QUrl url = outgoing.url();
    MLOG_TRACE(networkThreadLog, QStringLiteral("POST %1").arg(url.toString(QUrl::RemoveQuery)));
    auto sent = std::make_shared<QElapsedTimer>();
    sent->start();
    auto open = std::make_shared<networkthread::request>();
    open->nam = m_nam;
    open->reply = m_nam->post(outgoing, body);
    const int id = ++request_counter;
    pending.insert(id, open);
    watch_reply(open->reply,
                this,
                [this, id, url, sent, callback](int status,
                                                const QByteArray &answer,
                                                QNetworkReply *reply) {
                    // Removed before the callback runs, so that queue_retry, called from there,
                    // finds pending empty when no other POST is open.
                    pending.remove(id);
                    MLOG_TRACE(networkThreadLog,
                               QStringLiteral("POSTED %1 %2 (in %3ms)")
                                   .arg(status)
                                   .arg(url.toString(QUrl::RemoveQuery))
                                   .arg(sent->elapsed()));
                    if (reply->error() != QNetworkReply::NoError) {
                        MLOG_DEBUG(networkThreadLog,
                                   QStringLiteral("POST failed: %1 %2 (in %3ms)")
                                       .arg(status)
                                       .arg(reply->errorString())
                                       .arg(sent->elapsed()));
                    }
                    callback(status, answer, reply);
                    reply->deleteLater();
                });
    // This timer is not cancelled when the reply arrives. It looks the request up by id, since the
    // reply may be deleted by then, and a finished request is no longer in pending. An abort ends
    // the reply with OperationCanceledError, which refresh_reply treats as a timeout.
    QTimer::singleShot(m_postTimeout, Qt::CoarseTimer, this, [this, id] {
        const std::shared_ptr<networkthread::request> late = pending.value(id);
        if (!late)
            return;
        MLOG_WARN(networkThreadLog, QStringLiteral("Timeout refresh_token: %1").arg(id));
        late->reply->abort();
    });
}

// Tracks its replies in m_gets, not in pending, so an open GET does not stop queue_retry from
// asking for a new network manager.
void networkthread::get(QNetworkRequest outgoing, reply_callback callback)
{
    if (!m_nam)
        init();
    prune_retired();
    outgoing.setRawHeader("User-Agent", m_config.user_agent);
    QNetworkReply *issued = m_nam->get(outgoing);
    m_gets.insert(issued);
    // The manager is kept until its reply is gone (see m_retired).
    watch_reply(issued,
                this,
                [this, callback](int status, const QByteArray &answer, QNetworkReply *reply) {
                    m_gets.remove(reply);
                    callback(status, answer, reply);
                    reply->deleteLater();
                });
}

// Returns without any signal while a retry is queued or a refresh is in flight; the outcome of
// that run is the answer. Unusable input is reported through report_later. The registration
// matters only for a legacy token, which takes its client id and secret from there.
void networkthread::refresh_token(std::shared_ptr<token> old, std::shared_ptr<registration> reg)
{
    if (!retry_queue.isEmpty()) {
        MLOG_TRACE(networkThreadLog, QStringLiteral("waiting to retry failed refresh"));
        return;
    }
    if (!old || !old->valid()) {
        MLOG_WARN(networkThreadLog, QStringLiteral("Invalid token for refresh"));
        report_later(old ? old : std::make_shared<token>(), std::make_shared<error>(2));
        return;
    }
    if (!old->is_openid() && (!reg || reg->client_id.isEmpty())) {
        MLOG_TRACE(networkThreadLog, QStringLiteral("uninitialized token for refresh"));
        report_later(std::make_shared<token>(), std::make_shared<error>(1));
        return;
    }
    // Tested after the input checks, so an unusable token is reported even while another refresh
    // runs.
    if (isRefreshing) {
        MLOG_TRACE(networkThreadLog, QStringLiteral("waiting for existing refresh to complete"));
        return;
    }
    form_fields form;
    if (old->is_openid()) {
        // Without a provider configuration the client fields go out empty, and the provider's
        // answer decides the outcome.
        const std::shared_ptr<openidcconfig> cfg = old->openidcfg;
        form.add(QStringLiteral("client_id"), cfg ? cfg->clientid : QString());
        form.add(QStringLiteral("client_secret"), cfg ? cfg->clientsecret : QString());
        form.add(QStringLiteral("grant_type"), QStringLiteral("refresh_token"));
    } else {
        MLOG_TRACE(networkThreadLog,
                   QStringLiteral("Refreshing old mauth token %1").arg(old->expiry_text()));
        // text() shows the client secret and the access token as "***".
        MLOG_TRACE(networkThreadLog, QStringLiteral("Reg %1").arg(reg->text()));
        form.add(QStringLiteral("client_id"), reg->client_id);
        form.add(QStringLiteral("client_secret"), reg->client_secret);
        // The legacy form sends this value in upper case, the OpenID form in lower case as OAuth
        // 2.0 defines it, so the two branches cannot share the line.
        form.add(QStringLiteral("grant_type"), QStringLiteral("REFRESH_TOKEN"));
    }
    form.add(QStringLiteral("refresh_token"), old->refresh_token);
    const QUrl url(old->token_endpoint());
    if (!secure(url, QStringLiteral("refresh_token"))) {
        report_later(std::make_shared<token>(),
                     std::make_shared<error>(
                         QStringLiteral("Refusing a non-https token endpoint")));
        return;
    }
    // Set only after the last early return; a rejected call would otherwise block later refreshes,
    // as only a reply or the retry timer clears it.
    isRefreshing = true;
    post_form(QNetworkRequest(url),
              form,
              [this, old, reg](int status, QByteArray body, QNetworkReply *reply) {
                  refresh_reply(status, body, reply, old, reg);
              });
}

// Sorts the outcome in a fixed order: a refusal, a success and an unresolved host or proxy are
// reported at once, while other failures, such as timeouts or dropped connections, are retried if
// network_retry is set. The token and registration sent are passed along so that a retry can
// repeat the same request.
void networkthread::refresh_reply(int status,
                                  const QByteArray &body,
                                  QNetworkReply *reply,
                                  const std::shared_ptr<token> &old,
                                  const std::shared_ptr<registration> &reg)
{
    // Cleared before any report, because a receiver of token_ready may ask for the next refresh
    // straight away.
    isRefreshing = false;
    auto next = std::make_shared<token>(body);
    if (old->is_openid()) {
        next->identityobj = old->identityobj;
        // The next refresh takes its client id and secret from here, and the reply does not supply
        // them.
        next->openidcfg = old->openidcfg;
        // A refresh reply need not carry a new id token: the grant stays an
        // OpenID one, refreshed at its provider.
        if (!next->access_token.isEmpty() && next->id_token.isEmpty())
            next->id_token = old->id_token;
    }
    // A provider need not rotate the refresh token: the old one stays good.
    if (!next->access_token.isEmpty() && next->refresh_token.isEmpty())
        next->refresh_token = old->refresh_token;
    std::shared_ptr<error> result = error::from_reply(body);
    const QNetworkReply::NetworkError failure = reply->error();
    // The status is tested as well because Qt reports a 400 under a different error code. Standing
    // ahead of the retry branch, this keeps a refused refresh token from being sent again.
    if (failure == QNetworkReply::AuthenticationRequiredError || status == 400 || status == 401) {
        ready(next, std::make_shared<error>(2));
        return;
    }
    if (failure == QNetworkReply::NoError) {
        // A success without tokens is no success (and does not start the
        // retry schedule over: only a delivered token does).
        if (result->ok() && !next->valid())
            result = std::make_shared<error>(QStringLiteral("No valid token in the refresh reply"));
        ready(next, result);
        return;
    }
    if (failure == QNetworkReply::HostNotFoundError
        || failure == QNetworkReply::ProxyNotFoundError) {
        ready(next, std::make_shared<error>(3));
        return;
    }
    // The body named no error although the request failed; the transport's text takes its place so
    // that the failure is not reported as a success.
    if (result->ok())
        result = std::make_shared<error>(reply->errorString());
    // Without retries the old token goes back with the error, not the token parsed from the failed
    // reply.
    if (!m_config.network_retry) {
        ready(old, result);
        return;
    }
    if (failure == QNetworkReply::OperationCanceledError) {
        MLOG_TRACE(networkThreadLog,
                   QStringLiteral("Detected and counted timeout %1")
                       .arg(reinterpret_cast<quintptr>(reply), 0, 16));
        // Marks the failure as a timeout, which queue_retry needs to see before it asks for a new
        // network manager.
        result = std::make_shared<error>(true);
    }
    queue_retry(old, reg, result);
}

// Nine failures in a row are queued; the tenth hands back the old token with its error and starts
// the count over. From attempt 0 the nine waits are 1, 2, 3, 6, 11, 12, 13, 14 and 15 units, 77 in
// all.
void networkthread::queue_retry(const std::shared_ptr<token> &old,
                                const std::shared_ptr<registration> &reg,
                                const std::shared_ptr<error> &failure)
{
    if (++failed_refresh_count >= 10) {
        failed_refresh_count = 0;
        ready(old, failure);
        return;
    }
    MLOG_TRACE(networkThreadLog,
               QStringLiteral("queing refresh (%3) retry o: %1 f: %2")
                   .arg(pending.size())
                   .arg(retry_queue.size())
                   .arg(failure->timed_out() ? QStringLiteral("timeout")
                                             : QStringLiteral("other")));
    // Only a timeout with no other POST open asks for a new network manager; the swap itself waits
    // for timerEvent.
    if (pending.isEmpty() && failure->timed_out()) {
        reset_network_manager = true;
        MLOG_WARN(networkThreadLog,
                  QStringLiteral("network access manager will be reset before the retry"));
    }
    arm_retry_timer();
    emit retried();
    // While this entry waits, refresh_token turns new requests away, so the retry is not overtaken
    // by a second refresh.
    retry_queue.append(
        std::make_shared<QPair<std::shared_ptr<token>, std::shared_ptr<registration>>>(old, reg));
}

// Each call uses up one step of the schedule. Attempts 0 to 3 give 1, 2, 3 and 6 units, attempt 4
// gives 4 + 7 = 11, and from attempt 17 on the wait stays at 24. With a unit of 1000 ms, attempt 4
// waits 11 s.
int networkthread::next_retry_delay()
{
    const int a = retry_attempt++;
    static const int first[] = {1, 2, 3, 6};
    const qint64 units = a < 4 ? first[a] : qMin<qint64>(a + 7, 24);
    const int delay = static_cast<int>(units * m_retryUnit);
    m_lastRetryDelay = delay;
    return delay;
}

// A timer that is already running is kept, and no step of the schedule is drawn for it.
void networkthread::arm_retry_timer()
{
    if (retry_timer_id != -1)
        return;
    const int delay = next_retry_delay();
    MLOG_TRACE(networkThreadLog, QStringLiteral("retry timer set to %1ms").arg(delay));
    retry_timer_id = startTimer(delay, Qt::CoarseTimer);
}

void networkthread::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != retry_timer_id || retry_timer_id == -1) {
        QObject::timerEvent(event);
        return;
    }
    if (!retry_queue.isEmpty()) {
        if (reset_network_manager) {
            reset_network_manager = false;
            replace_network_manager();
            MLOG_WARN(networkThreadLog, QStringLiteral("reset auth nam"));
        }
        // Taken out and cleared before the call below, as refresh_token returns at once while the
        // queue holds anything.
        const retry_entry last = retry_queue.last();
        retry_queue.clear();
        MLOG_TRACE(networkThreadLog, QStringLiteral("retrying failed refresh"));
        if (isRefreshing) {
            MLOG_WARN(networkThreadLog,
                      QStringLiteral("reset invalid state for value: isRefreshing"));
            // Left set, the flag would make refresh_token return without sending, and the entry
            // just taken off the queue would be lost.
            isRefreshing = false;
        }
        refresh_token(last->first, last->second);
    }
    // Qt timers repeat until killed. The timer stays only if something was queued again during the
    // call above.
    if (retry_queue.isEmpty() && retry_timer_id != -1) {
        killTimer(retry_timer_id);
        retry_timer_id = -1;
    }
}

// Replies are children of their network manager and would be destroyed with it, so a manager with
// open replies is parked in m_retired; an idle one can go at once.
void networkthread::replace_network_manager()
{
    if (m_nam && m_nam->pendingCount() > 0)
        m_retired.append(m_nam);
    m_nam = std::make_shared<MNetworkAccessManager>();
}

// Called at the start of each POST and GET, so a retired manager is released at the first request
// after its last reply has ended. Walking backwards keeps removeAt from shifting entries not yet
// visited.
void networkthread::prune_retired()
{
    for (int i = m_retired.size() - 1; i >= 0; --i) {
        if (m_retired.at(i)->pendingCount() == 0)
            m_retired.removeAt(i);
    }
}

// Affects only later make_networkthread calls; an empty function brings back the plain class.
void set_networkthread_factory(networkthread_factory make)
{
    QMutexLocker locker(&factory().mutex);
    factory().make = std::move(make);
}

std::shared_ptr<networkthread> make_networkthread(const mauthconfig &config)
{
    // The maker is copied under the lock but called without it, so it may itself use
    // set_networkthread_factory without a deadlock.
    networkthread_factory make;
    {
        QMutexLocker locker(&factory().mutex);
        make = factory().make;
    }
    if (make)
        return make(config);
    return std::make_shared<networkthread>(config);
}

} // namespace mauth
