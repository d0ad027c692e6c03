/*
 * Keeps one WebSocket subscribed to the push service and brings it back after a loss.
 * start_if_not_started asks for credentials, connectToHost opens the socket, and connected sends
 * the subscribe message; the next text is read as its answer, later ones as pongs or events. Lost
 * connections and failed credential requests meet in handleDisconnect, which resets the state and
 * sees that a retry timer runs, whose ticks lead back to start_if_not_started. The mutex guards
 * m_connected alone; all other state relies on the object's own thread.
 */
#include "mftp/mnote/connection.h"

#include "foundation/log/logger.h"
#include "mftp/json/jsonreader.h"
#include "mftp/token/tokensource.h"

#include <QDateTime>
#include <QPointer>
#include <QSslError>
#include <QTimerEvent>
#include <QUrl>
#include <QWebSocket>

namespace MNote {

namespace {

Log::LoggerRef connectionLog("MNOTC");

const QString kPingMessage = QStringLiteral("{\"PING\":\"Ok\"}");
// Compared without regard to case but otherwise character for character; a pong with different
// spacing would go to handleEvent.
const QString kPongMessage = QStringLiteral("{\"PONG\":\"ok\"}");
// This text and the next are matched whole against the "error" member of a refused subscription.
// The first leaves the retries running, the second ends them.
const QString kUnauthorized = QStringLiteral("401 - Unauthorized");
const QString kDisabled = QStringLiteral("483 - Disabled client. Please Upgrade");

qint64 now()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// The user agent as the body of a JSON string: quote, backslash and control
// characters escaped; an ordinary user agent stays as it is.
QString jsonEscaped(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '"':
            out += QLatin1String("\\\"");
            break;
        case '\\':
            out += QLatin1String("\\\\");
            break;
        case '\b':
            out += QLatin1String("\\b");
            break;
        case '\f':
            out += QLatin1String("\\f");
            break;
        case '\n':
            out += QLatin1String("\\n");
            break;
        case '\r':
            out += QLatin1String("\\r");
            break;
        case '\t':
            out += QLatin1String("\\t");
            break;
        default:
            // JSON wants exactly four hex digits here, hence the padding: character 0x1f is
            // written as 001f after the backslash and the u.
            if (c.unicode() < 0x20)
                out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    return out;
}

// A server text as it goes into a log line: at most 512 characters.
QString shown(const QString &text)
{
    constexpr int limit = 512;
    // A text of 600 characters is logged as its first 512 and three dots.
    return text.size() <= limit ? text : text.left(limit) + QStringLiteral("...");
}

} // namespace

// Opens nothing; the first start_if_not_started does. Both times begin in the past and are set
// afresh before the ping timer first runs: m_lastPong in connected, m_lastPing when the
// subscription is accepted.
connection::connection(const QString &userAgent,
                       const QString &baseUrl,
                       bool setupCompleted,
                       const Periods &periods)
    : m_userAgent(userAgent)
    , m_baseUrl(baseUrl)
    , m_periods(periods)
    , m_setupCompleted(setupCompleted)
    , m_lastPing(now() - 10000)
    , m_lastPong(now() - 10000)
{}

connection::~connection()
{
    if (m_socket) {
        // Comes before abort(), whose signals would otherwise call into an object that is being
        // destroyed.
        m_socket->disconnect(this);
        m_socket->abort();
    }
}

bool connection::isConnected() const
{
    QMutexLocker lock(&m_mutex);
    return m_connected;
}

QByteArray connection::subscribeMessage(const QString &userAgent)
{
    // The path "ALL" is also what handleSubscriptionAnswer demands back. Both markers are filled
    // in one pass, so a "%2" in the user agent does no harm.
    return QStringLiteral("{\"SUBSCRIBE\":{\"path\":\"%1\",\"UA\":\"%2\"}}")
        .arg(QStringLiteral("ALL"), jsonEscaped(userAgent))
        .toUtf8();
}

// Does not connect by itself: a start that was deferred is taken up at the next tick of the retry
// timer.
void connection::setup_ok()
{
    m_setupCompleted = true;
}

// Announces the running subscription again, with the newest event seen in place of the id from the
// original answer. m_subscription alone proves nothing, since a refused answer is stored there
// too; m_subscribed decides.
void connection::send_subscription()
{
    if (!m_subscribed || !m_subscription)
        return;
    m_subscription = std::make_shared<subscription>(m_subscription->path(), m_lastEvent);
    emit subscribed(m_subscription);
}

// Called again by timer ticks, so repeated calls must be harmless. While the socket is still
// connecting, m_starting is already false and a call passes the guards; it fetches credentials
// again, and connectToHost counts it as one more attempt.
void connection::start_if_not_started()
{
    if (m_disabled)
        return;
    if (!m_setupCompleted) {
        MLOG_TRACE(connectionLog, QStringLiteral("Setup not finished. deferring mnote connect"));
        // Starting a running timer would push its tick back on each call. The timer keeps this
        // period until connected() stops it, since handleDisconnect starts one only when none
        // runs.
        if (m_retryTimer == -1)
            startTimer(&m_retryTimer, m_periods.setupRetry);
        return;
    }
    if (isConnected() || m_starting) {
        MLOG_TRACE(connectionLog, QStringLiteral("Already started"));
        return;
    }
    MLOG_TRACE(connectionLog, QStringLiteral("start_if_not_started"));
    // The flag tells "asked and got none" from "not asked yet", so a null source is not requested
    // again.
    if (!m_tokenSourceObtained) {
        MLOG_TRACE(connectionLog, QStringLiteral("loading mauth store"));
        m_tokenSource = Mftp::make_token_source();
        m_tokenSourceObtained = true;
    }
    // Set before the request goes out, so that an answer arriving inside get() clears it and is
    // not overwritten.
    m_starting = true;
    if (m_watchdog == -1)
        startTimer(&m_watchdog, m_periods.watchdog);

    // Raising the number voids any request still out. If request 5 is waiting and the watchdog
    // raises the count to 6, the late answer carrying 5 is dropped.
    const quint64 request = ++m_credentialRequest;
    if (!m_tokenSource) {
        // No authentication subsystem registered: nothing can ever connect.
        m_starting = false;
        MLOG_TRACE(connectionLog,
                   QStringLiteral("error getting credentials %1")
                       .arg(QStringLiteral("no token source")));
        handleDisconnect();
        return;
    }
    // Becomes null when the connection is destroyed, so an answer that comes later finds no
    // dangling object.
    QPointer<connection> self(this);
    m_tokenSource->get([self, request](Mftp::TokenSource::Authorizer,
                                       const Error &result,
                                       const Mftp::TokenInfo &info) {
        // A request the watchdog gave up on, or one overtaken by a connect,
        // answers into nothing.
        if (!self || request != self->m_credentialRequest)
            return;
        self->m_starting = false;
        if (result.type() == 0) {
            MLOG_TRACE(connectionLog, QStringLiteral("got credentials"));
            // Stopped on success only. After an error the watchdog runs on, and its tick calls
            // start_if_not_started just as the retry timer's does.
            self->stopTimer(&self->m_watchdog);
            self->connectToHost(Credentials{info.userName, info.accessToken});
        } else {
            MLOG_TRACE(connectionLog,
                       QStringLiteral("error getting credentials %1").arg(result.message()));
            self->handleDisconnect();
        }
    });
}

void connection::connectToHost(const Credentials &credentials)
{
    if (m_disabled) {
        emit client_disabled();
        return;
    }
    // The socket is made once and reused for every reconnect, so its signals are connected only
    // once; connecting them per attempt would run each handler several times.
    if (!m_socket) {
        MLOG_INFO(connectionLog, QStringLiteral("created"));
        m_socket = std::make_unique<QWebSocket>(QString(), QWebSocketProtocol::Version13);
        m_socket->setMaxAllowedIncomingFrameSize(maxMessageSize);
        // Needed beside the frame limit: a message may arrive in many frames, each of them small
        // enough.
        m_socket->setMaxAllowedIncomingMessageSize(maxMessageSize);
        QWebSocket *socket = m_socket.get();
        connect(socket, &QWebSocket::connected, this, &connection::connected);
        connect(socket, &QWebSocket::disconnected, this, &connection::disconnected);
        // In Qt 5 `error` names both a getter and a signal, so the signal has to be picked by its
        // argument type.
        connect(socket,
                QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error),
                this,
                &connection::error);
        connect(socket,
                &QWebSocket::binaryMessageReceived,
                this,
                &connection::binaryMessageReceived);
        connect(socket, &QWebSocket::binaryFrameReceived, this, &connection::binaryFrameReceived);
        connect(socket, &QWebSocket::textMessageReceived, this, &connection::textMessageReceived);
        connect(socket, &QWebSocket::textFrameReceived, this, &connection::textFrameReceived);
        // Certificate errors are logged and never ignored: the handshake
        // fails and the disconnect handling retries later.
        connect(socket, &QWebSocket::sslErrors, this, [this](const QList<QSslError> &errors) {
            for (const QSslError &sslError : errors)
                MLOG_WARN(connectionLog,
                          QStringLiteral("certificate error: %1")
                              .arg(masked(sslError.errorString())));
        });
    }

    // The user name and the token are path segments of their own, whatever
    // they hold.
    const QByteArray address = m_baseUrl.toUtf8() + "/ws/"
                               + QUrl::toPercentEncoding(credentials.user) + "/"
                               + QUrl::toPercentEncoding(credentials.token);
    // The address is already encoded and is taken as such: a user "a/b" stays the single segment
    // a%2Fb.
    const QUrl url = QUrl::fromEncoded(address, QUrl::StrictMode);

    // An earlier open() has not ended yet. The first maxConnectAttempts calls are let pass; the
    // one after them aborts the socket and clears m_connecting, so that a later call can open it
    // afresh.
    if (m_connecting) {
        ++m_attempts;
        if (m_attempts > maxConnectAttempts) {
            m_connecting = false;
            m_attempts = 0;
            MLOG_TRACE(connectionLog, QStringLiteral("Failed connect. Disconnecting"));
            m_socket->abort();
        } else {
            MLOG_TRACE(connectionLog, QStringLiteral("Already connecting"));
        }
        return;
    }
    m_connecting = true;
    m_attempts = 0;
    // Kept for masked(), which cuts the token out of error texts before they are logged.
    m_token = credentials.token;
    // The address holds the token: never logged.
    MLOG_TRACE(connectionLog, QStringLiteral("Connecting to websocket"));
    m_socket->open(url);
}

void connection::connected()
{
    stopTimer(&m_retryTimer);
    // A credential request that a retry tick made while the socket was
    // connecting must not open the socket again when it answers now.
    ++m_credentialRequest;
    stopTimer(&m_watchdog);
    // Sent only when the loss was announced, so listeners never hear of a reconnect after failures
    // that were merely logged.
    if (m_reconnectPending) {
        m_reconnectPending = false;
        emit reconnected_to_host();
    }
    // Counts as a sign of life: the pong timeout is measured from here until the first real pong.
    m_lastPong = now();
    m_starting = false;
    m_connecting = false;
    m_failures = 0;
    setConnected(true);
    MLOG_INFO(connectionLog, QStringLiteral("connected"));
    // m_subscribed is false at this point, so the next text message is taken as the answer to this
    // one.
    m_socket->sendTextMessage(QString::fromUtf8(subscribeMessage(m_userAgent)));
}

void connection::disconnected()
{
    // The socket tells its error (a refused connection, for one) only after
    // the disconnect: handle the loss once that has arrived.
    QMetaObject::invokeMethod(this, &connection::handleDisconnect, Qt::QueuedConnection);
}

// Also runs for failed or timed-out credential requests, when there may be no socket at all.
void connection::handleDisconnect()
{
    ++m_failures;
    // With a quietFailures of 2, failures 1 and 2 are only logged and each one from the third on
    // is announced. A refused connection is announced at once. connected() sets the count back to
    // zero.
    if (m_failures > quietFailures) {
        MLOG_TRACE(connectionLog, QStringLiteral("disconnected %1").arg(socketErrorText()));
        emit disconnected_from_host();
        m_reconnectPending = true;
    } else if (m_socket && m_socket->error() == QAbstractSocket::ConnectionRefusedError) {
        MLOG_INFO(connectionLog, QStringLiteral("disconnected: connection refused"));
        m_reconnectPending = true;
        emit disconnected_from_host();
    } else if (m_socket) {
        MLOG_TRACE(connectionLog,
                   QStringLiteral("socket disconnnected [%1/%2] => %3")
                       .arg(m_failures)
                       .arg(quietFailures + 1)
                       .arg(socketErrorText()));
    } else {
        MLOG_TRACE(connectionLog,
                   QStringLiteral("no socket to disconnect. Probably an auth error"));
    }
    m_lastPong = now();
    m_connecting = false;
    m_starting = false;
    // The next connection must subscribe anew. m_lastEvent is kept on purpose: comparing it with
    // the new answer shows whether events were missed.
    m_subscribed = false;
    setConnected(false);
    stopTimer(&m_pingTimer);
    if (m_retryTimer == -1)
        startTimer(&m_retryTimer, m_periods.retry);
}

// Only logs; the state changes when the disconnect is handled.
void connection::error(QAbstractSocket::SocketError error)
{
    MLOG_TRACE(connectionLog,
               QStringLiteral("error from socket: [%1] %2").arg(int(error)).arg(socketErrorText()));
}

void connection::binaryMessageReceived(const QByteArray &) {}

void connection::binaryFrameReceived(const QByteArray &, bool) {}

// Whole texts are handled in textMessageReceived; acting on their frames as well would process the
// same data twice.
void connection::textFrameReceived(const QString &, bool) {}

void connection::textMessageReceived(const QString &data)
{
    if (!m_subscribed)
        handleSubscriptionAnswer(data);
    else if (data.compare(kPongMessage, Qt::CaseInsensitive) == 0)
        m_lastPong = now();
    else
        handleEvent(data);
}

void connection::handleSubscriptionAnswer(const QString &data)
{
    const QByteArray bytes = data.toUtf8();
    m_subscription = std::make_shared<subscription>(bytes);
    const QUuid last = m_subscription->last_uuid();
    // Accepted only with a valid last event id and the path that was asked for; anything else is
    // treated as a refusal below.
    if (!last.isNull() && m_subscription->path() == QLatin1String("ALL")) {
        m_subscribed = true;
        startTimer(&m_pingTimer, m_periods.pingTick);
        // Holds the first ping back until pingSpacing has passed.
        m_lastPing = now();
        MLOG_INFO(connectionLog, QStringLiteral("subscribed"));
        // Null until a first subscription succeeded, when there is nothing to have missed.
        if (!m_lastEvent.isNull()) {
            if (m_lastEvent == last) {
                MLOG_TRACE(connectionLog, QStringLiteral("Reconnected @ %1").arg(last.toString()));
            } else {
                MLOG_TRACE(connectionLog,
                           QStringLiteral("Reconnected @ %1 but last was %2")
                               .arg(last.toString(), m_lastEvent.toString()));
                // Comes before m_lastEvent moves on and before subscribed(). If A was the last
                // event seen and the answer names C, listeners first get the gap from A to C, then
                // the new subscription.
                emit missed_events(m_lastEvent, last);
            }
        }
        m_lastEvent = last;
        emit subscribed(m_subscription);
        return;
    }

    const QString refusal = Mftp::jsonText(Mftp::parseJson(bytes), "error");
    if (refusal == kUnauthorized) {
        MLOG_WARN(connectionLog, QStringLiteral("Invalid credentials"));
    } else if (refusal == kDisabled) {
        MLOG_WARN(connectionLog, QStringLiteral("Client has beed disabled. No further "));
        // Makes every later start_if_not_started return at once, so retry ticks after the close
        // below do nothing.
        m_disabled = true;
        emit client_disabled();
    } else {
        MLOG_WARN(connectionLog, QStringLiteral("Invalid subscription %1").arg(shown(data)));
    }
    // The resulting disconnect leads to handleDisconnect and its retry, so after invalid
    // credentials the next start asks the token source again.
    closeSocket();
}

void connection::handleEvent(const QString &data)
{
    auto event = std::make_shared<MNotification>(data.toUtf8());
    if (!event->isValid()) {
        MLOG_TRACE(connectionLog, QStringLiteral("Invalid event : %1").arg(shown(data)));
        return;
    }
    // Read before the move below empties the pointer, and stored only for valid events, so a
    // broken message does not shift the point from which missed events are judged.
    m_lastEvent = event->uuid();
    emit new_event(std::move(event));
}

void connection::timerEvent(QTimerEvent *event)
{
    const int id = event->timerId();
    if (id == m_pingTimer) {
        const qint64 time = now();
        // Ticks may come more often than pings. With a spacing of 10000 and the last ping at
        // 50000, a tick at 60000 returns and one at 60001 goes on.
        if (time - m_periods.pingSpacing <= m_lastPing)
            return;
        m_lastPing = time;
        // Checked only when a ping is due, so a silent connection is closed at the first such
        // moment after pongTimeout has run out.
        if (time > m_lastPong + m_periods.pongTimeout) {
            MLOG_INFO(connectionLog, QStringLiteral("ping timeout"));
            closeSocket();
        } else if (m_socket) {
            m_socket->sendTextMessage(kPingMessage);
        }
    } else if (id == m_watchdog && m_starting) {
        // The credential request never answered: give it up, so that the
        // start below asks again instead of waiting for ever.
        MLOG_TRACE(connectionLog, QStringLiteral("credential request timed out"));
        ++m_credentialRequest;
        m_starting = false;
        handleDisconnect();
        // Asks again at once instead of waiting for the retry timer. The watchdog was not stopped
        // and so covers the new request too.
        start_if_not_started();
    } else if (id == m_retryTimer || id == m_watchdog) {
        start_if_not_started();
    }
}

void connection::closeSocket()
{
    if (m_socket)
        m_socket->close(QWebSocketProtocol::CloseCodeNormal, QString());
}

// Hides QObject::startTimer, hence the qualified call inside. An id of -1 means that the timer is
// not running, which callers test before they start one.
void connection::startTimer(int *id, int period)
{
    stopTimer(id);
    *id = QObject::startTimer(period, Qt::CoarseTimer);
}

// The id goes back to -1 because Qt may give a killed timer's number to another timer, which
// timerEvent would then mistake for this one.
void connection::stopTimer(int *id)
{
    if (*id != -1) {
        killTimer(*id);
        *id = -1;
    }
}

void connection::setConnected(bool connected)
{
    QMutexLocker lock(&m_mutex);
    m_connected = connected;
}

QString connection::masked(const QString &text) const
{
    // Replacing an empty text would insert the mark between all characters.
    if (m_token.isEmpty())
        return text;
    QString out = text;
    out.replace(m_token, QStringLiteral("<token>"));
    // The address carries the token percent-encoded, so an error text may quote that form: "a/b"
    // would appear as a%2Fb and slip past the first replacement.
    out.replace(QString::fromLatin1(QUrl::toPercentEncoding(m_token)), QStringLiteral("<token>"));
    return out;
}

QString connection::socketErrorText() const
{
    return m_socket ? masked(m_socket->errorString()) : QString();
}

} // namespace MNote
