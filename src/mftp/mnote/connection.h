#pragma once

#include "mftp/mnote/mnotification.h"

#include <QAbstractSocket>
#include <QMetaType>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QUuid>

#include <memory>

class QWebSocket;

namespace Mftp {
class TokenSource;
}

namespace MNote {

// Who the push channel connects as: the signed-in user's name and the
// current access token (a secret, never logged). Travels in queued calls as
// the meta type "Credentials".
struct Credentials
{
    QString user;
    QString token;
};

// The channel's periods, in milliseconds. Tests may shorten them.
struct Periods
{
    int pingTick = 1000;     // the ping tick (repeating)
    int pingSpacing = 10000; // a PING leaves only when more than this passed
    int pongTimeout = 30000; // closes the socket when no PONG came for longer
    int setupRetry = 5000;   // retry while the set-up is not completed
    int retry = 10000;       // retry after a disconnect
    int watchdog = 30000;    // recovers a credential request that never answers
};

// The one process-wide client of the service's push server. Keeps a
// WebSocket to "<base>/ws/<user>/<token>", subscribes to every change event
// of the user, keeps the link alive with PING and PONG texts, reconnects
// after every loss and emits each valid event. Lives on the channel's thread
// (made by MNote::setup); other threads invoke its slots queued and receive
// its signals queued. Only isConnected() may be called from another thread.
class connection : public QObject
{
    Q_OBJECT

public:
    // The largest message or frame the server may send; a bigger one is
    // refused by the socket, which then closes.
    static constexpr quint64 maxMessageSize = 1024 * 1024;
    // Calls of connectToHost tolerated while connecting; the next aborts.
    static constexpr int maxConnectAttempts = 3;
    // Disconnects after a good connect that stay quiet.
    static constexpr int quietFailures = 2;

    connection(const QString &userAgent,
               const QString &baseUrl,
               bool setupCompleted,
               const Periods &periods = Periods());
    ~connection() override;

    // The channel's connected flag; any thread.
    bool isConnected() const;

    // "{"SUBSCRIBE":{"path":"ALL","UA":"<ua>"}}" with the user agent escaped
    // as a JSON string.
    static QByteArray subscribeMessage(const QString &userAgent);

signals:
    void client_disabled();
    void missed_events(QUuid last, QUuid now);
    void disconnected_from_host();
    void reconnected_to_host();
    void new_event(std::shared_ptr<MNote::MNotification> event);
    void subscribed(std::shared_ptr<MNote::subscription> sub);

public slots:
    void setup_ok();
    void send_subscription();
    void start_if_not_started();
    void connectToHost(const Credentials &credentials);

    void connected();
    void disconnected();
    void error(QAbstractSocket::SocketError error);
    void binaryMessageReceived(const QByteArray &data);
    void binaryFrameReceived(const QByteArray &data, bool lastFrame);
    void textMessageReceived(const QString &data);
    void textFrameReceived(const QString &data, bool lastFrame);

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    void handleDisconnect();
    void handleSubscriptionAnswer(const QString &data);
    void handleEvent(const QString &data);
    void closeSocket();
    void startTimer(int *id, int period);
    void stopTimer(int *id);
    void setConnected(bool connected);
    // The text with the current token, plain or percent-encoded, masked.
    QString masked(const QString &text) const;
    QString socketErrorText() const;

    const QString m_userAgent;
    const QString m_baseUrl;
    const Periods m_periods;
    bool m_setupCompleted;
    std::unique_ptr<QWebSocket> m_socket;
    std::shared_ptr<Mftp::TokenSource> m_tokenSource;
    bool m_tokenSourceObtained = false;
    // Tells the answer of the current credential request from one the
    // watchdog gave up on.
    quint64 m_credentialRequest = 0;
    QString m_token; // the access token in use, to mask it in log lines
    bool m_disabled = false;
    bool m_starting = false;
    bool m_connecting = false;
    mutable QMutex m_mutex; // guards m_connected
    bool m_connected = false;
    bool m_subscribed = false;
    bool m_reconnectPending = false;
    int m_failures = 3;
    int m_attempts = 0;
    qint64 m_lastPing;
    qint64 m_lastPong;
    std::shared_ptr<subscription> m_subscription;
    QUuid m_lastEvent;
    int m_pingTimer = -1;
    int m_retryTimer = -1;
    int m_watchdog = -1;
};

} // namespace MNote

Q_DECLARE_METATYPE(MNote::Credentials)
Q_DECLARE_METATYPE(std::shared_ptr<MNote::MNotification>)
Q_DECLARE_METATYPE(std::shared_ptr<MNote::subscription>)
