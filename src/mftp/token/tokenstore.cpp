/*
 * Collects token requests from any thread and answers them in batches from one createToken fetch
 * at a time. Requests wait in m_pending; push() moves them to m_inFlight on the store's thread
 * and, when no fetch runs, asks for the bearer token, after which bearerArrived() sends the GET
 * and finished() reads the reply. Success and failure alike end in answerInFlight(), which clears
 * m_busy; a path that skipped it would leave later requests waiting.
 */
#include "mftp/token/tokenstore.h"

#include "foundation/log/logger.h"
#include "mftp/net/mnetworkaccessmanager.h"
#include "mftp/request/requestcore.h"
#include "mftp/token/tokensource.h"
#include "mftp/xml/xmlinput.h"

#include <QDateTime>
#include <QMutexLocker>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>
#include <QXmlStreamReader>

namespace {

const Log::LoggerRef tokenStoreLog("TStore");
// How long a createToken reply may take from its send.
constexpr qint64 ReplyLimitMs = 10000;

QMutex g_mutex; // guards g_store's creation
TokenStore *g_store = nullptr;

// "https://" + the API host (with its port, if any) + the createToken path.
QUrl createTokenUrl(const QString &userName)
{
    const Mftp::ServerRoots roots = Mftp::server_roots();
    const QUrl api(roots.value(QStringLiteral("api")).value(QStringLiteral("api")));
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(api.host());
    url.setPort(api.port());
    // setPath() takes decoded text, so a "?" in the user name is encoded instead of starting a
    // query.
    url.setPath(QStringLiteral("/rest/token/%1/createToken").arg(userName));
    return url;
}

} // namespace

TokenStore::TokenStore(username_func username, authorize_func authorize)
    : m_username(std::move(username))
    , m_authorize(std::move(authorize))
    , m_manager(new MNetworkAccessManager)
    , m_timer(new QTimer(this))
    , m_now([] { return QDateTime::currentMSecsSinceEpoch(); })
{
    qRegisterMetaType<MToken>("MToken");
    m_manager->setParent(this);
    m_timer->setTimerType(Qt::CoarseTimer);
    m_timer->setInterval(1000);
    connect(m_timer, &QTimer::timeout, this, &TokenStore::tick);
    m_timer->start();
}

void TokenStore::create(username_func username, authorize_func authorize)
{
    QMutexLocker lock(&g_mutex);
    if (!g_store) // lives until the process ends
        g_store = new TokenStore(std::move(username), std::move(authorize));
}

TokenStore *TokenStore::instance()
{
    QMutexLocker lock(&g_mutex);
    return g_store;
}

void TokenStore::setClock(std::function<qint64()> now)
{
    QMutexLocker locker(&m_mutex);
    m_now = std::move(now);
}

void TokenStore::setTokenSource(std::shared_ptr<Mftp::TokenSource> source)
{
    m_tokenSource = std::move(source);
}

MToken TokenStore::currentToken() const
{
    QMutexLocker locker(&m_mutex);
    return m_current;
}

// Only m_pending is searched for duplicates, so a requester already in flight may register again.
void TokenStore::request(const void *requester, Callback callback)
{
    {
        QMutexLocker locker(&m_mutex);
        if (m_pending.contains(requester)) {
            locker.unlock();
            MLOG_WARN(tokenStoreLog, QString::asprintf("Duplicate token request : %p", requester));
            return;
        }
        m_pending.insert(requester, std::make_shared<Request>(Request{std::move(callback)}));
    }
    // Queued, so the fetch starts on the store's thread and no callback runs inside request().
    // Three calls in a row queue three pushes: the first can take all three requests, and the
    // others then find m_pending empty.
    QMetaObject::invokeMethod(this, &TokenStore::push, Qt::QueuedConnection);
}

void TokenStore::withdraw(const void *requester)
{
    QMutexLocker locker(&m_mutex);
    m_pending.remove(requester);
    m_inFlight.remove(requester);
}

void TokenStore::push()
{
    {
        QMutexLocker locker(&m_mutex);
        if (m_pending.isEmpty())
            return;
        // A later request of a requester replaces its earlier one in flight.
        for (auto it = m_pending.cbegin(); it != m_pending.cend(); ++it)
            m_inFlight.insert(it.key(), it.value());
        m_pending.clear();
        if (m_busy)
            return; // the running fetch answers them too
        // Set under the same lock as the test above, so two pushes cannot both start a fetch.
        m_busy = true;
    }
    // Made here rather than in the constructor: the handle answers on the thread that made it, and
    // a factory registered late is still found, since a null result is tried again on the next
    // push.
    if (!m_tokenSource)
        m_tokenSource = Mftp::make_token_source();
    if (!m_tokenSource) {
        bearerArrived(nullptr, Error(Error::UnkownError, QStringLiteral("no token store")));
        return;
    }
    QPointer<TokenStore> self(this);
    m_tokenSource->get([self](const Mftp::TokenSource::Authorizer &authorize,
                              const Error &result,
                              const Mftp::TokenInfo &) {
        if (self)
            self->bearerArrived(authorize, result);
    });
}

void TokenStore::bearerArrived(const std::function<void(QNetworkRequest &)> &authorize,
                               const Error &result)
{
    if (result.type() != Error::NoError || !authorize) {
        MLOG_WARN(tokenStoreLog, QStringLiteral("Error getting token : %1").arg(result.message()));
        answerInFlight(MToken(), Error(Error::UnkownError, result.message()));
        return;
    }
    const QString userName = m_username ? m_username() : QString();
    if (userName.isEmpty()) {
        answerInFlight(MToken(), Error(Error::UnkownError, QStringLiteral("No username detected")));
        return;
    }
    QNetworkRequest request(createTokenUrl(userName));
    request.setRawHeader("User-Agent", Mftp::user_agent().toLatin1());
    authorize(request);
    QNetworkReply *reply = m_manager->get(request);
    int receivers = 0;
    {
        QMutexLocker locker(&m_mutex);
        m_reply = reply;
        m_aborted = false;
        // The limit starts at the send, so the wait for the bearer token does not count. Sent at
        // 5000, the reply is due by 15000; tick() aborts it from 15001 on.
        m_deadline = m_now() + ReplyLimitMs;
        receivers = m_inFlight.size();
    }
    connect(reply, &QNetworkReply::finished, this, &TokenStore::finished);
    // The signal may have come before the connect above; without this call m_busy would then stay
    // set.
    if (reply->isFinished()) // failed before it was sent
        QMetaObject::invokeMethod(this, &TokenStore::finished, Qt::QueuedConnection);
    MLOG_TRACE(tokenStoreLog, QStringLiteral("Getting token for %1 receivers").arg(receivers));
}

void TokenStore::finished()
{
    QNetworkReply *reply = nullptr;
    MToken answer;
    Error error;
    {
        QMutexLocker locker(&m_mutex);
        reply = m_reply.data();
        m_reply = nullptr;
        m_aborted = false;
        if (!reply)
            return;
        // Without an HTTP status, as when no connection was made, this is 0 and the error branch
        // is taken.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status == 200) {
            QXmlStreamReader reader;
            Mftp::setReplyBody(reader, reply->readAll());
            const MToken read(reader);
            // A reply that holds no token must not look like one: no share
            // request goes out with an empty token.
            if (read.valid && !read.authToken.isEmpty())
                m_current = read;
            else
                error = Error(Error::UnkownError, QStringLiteral("The token reply holds no token"));
        } else {
            error =
                Error(Error::UnkownError, Mftp::withoutQuery(reply->errorString(), reply->url()));
        }
        // After a failure this is still the last good token, or an invalid one if there was none,
        // so a callback has to look at the error first.
        answer = m_current;
    }
    reply->disconnect(this);
    // Deleted later, since this may run inside the reply's own finished signal, for example during
    // abort() in tick().
    reply->deleteLater();
    answerInFlight(answer, error);
}

void TokenStore::answerInFlight(const MToken &token, const Error &error)
{
    Requests served;
    {
        QMutexLocker locker(&m_mutex);
        // Swapped out whole, so a callback that registers again does not alter the table being
        // walked; m_busy is cleared under the same lock, so the new request gets a new fetch.
        served.swap(m_inFlight);
        m_busy = false;
    }
    for (const std::shared_ptr<Request> &request : qAsConst(served))
        request->callback(token, error);
}

void TokenStore::tick()
{
    push();
    QNetworkReply *overdue = nullptr;
    {
        QMutexLocker locker(&m_mutex);
        if (m_reply && !m_aborted && m_now() > m_deadline) {
            // Set before abort(), so later ticks leave this reply alone.
            m_aborted = true;
            overdue = m_reply.data();
        }
    }
    // Aborting ends the reply at once: finished() takes the mutex itself.
    if (overdue)
        overdue->abort();
}
