#pragma once

#include "support/testcertificate.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUuid>

class QWebSocket;
class QWebSocketServer;

namespace TestSupport {

// The loopback stand-in for the service's push server: a secure WebSocket
// server on 127.0.0.1 at a port the system picks, with a certificate of the
// run's authority. A client must ask for "/ws/<user>/<token>" with the user
// and token set here (any, while none is set); another path is closed at
// once with code 1008. It answers SUBSCRIBE with the scripted subscription
// or refusal and PING with PONG (unless told not to), records every text
// message and every close code that clients send, and sends events to the
// subscribed clients when told. Lives on the thread that created it, which
// must run an event loop.
class PushServer : public QObject
{
    Q_OBJECT

public:
    explicit PushServer(QObject *parent = nullptr);
    ~PushServer() override;

    // Without an identity, a new authority and a certificate for 127.0.0.1.
    void setIdentity(const TestCertificate &authority, const TlsIdentity &identity);
    bool start(quint16 port = 0);
    void stop();
    bool isRunning() const { return m_server != nullptr; }

    quint16 port() const;
    // "wss://127.0.0.1:<port>": what MNote::setup takes.
    QString address() const;
    TestCertificate authority() const { return m_authority; }

    // The user name and access token the path must carry; empty: any.
    void setCredentials(const QString &user, const QString &token);
    // The subscription answer: PATH (default "ALL") and LAST_UUID (a null
    // uuid leaves the member out).
    void setSubscription(const QString &path, const QUuid &lastUuid);
    // Only the LAST_UUID of the subscription answer (see PushFeed).
    void setLastUuid(const QUuid &lastUuid) { m_lastUuid = lastUuid; }
    // Answers the next subscriptions with {"error": text} instead; empty
    // turns refusals off.
    void setRefusal(const QString &text);
    // Answers the next subscriptions with this text as it is; empty turns
    // it off.
    void setRawAnswer(const QString &text) { m_rawAnswer = text; }
    void setPongs(bool on) { m_pongs = on; }

    // Sends a text to every client that subscribed; returns how many.
    int sendToSubscribers(const QString &text);
    // Cuts every client off without a close frame.
    void dropClients();

    QStringList messages() const { return m_messages; }
    int count(const QString &message) const { return m_messages.count(message); }
    QStringList paths() const { return m_paths; }
    QList<int> closeCodes() const { return m_closeCodes; }
    int connectionCount() const { return m_paths.size(); }
    int subscriberCount() const { return m_subscribers.size(); }
    void clearRecord();

signals:
    void messageReceived(const QString &message);
    void clientConnected();
    void clientClosed(int code);

private:
    void accept();
    void onText(QWebSocket *socket, const QString &text);

    QWebSocketServer *m_server = nullptr;
    TestCertificate m_authority;
    TlsIdentity m_identity;
    QString m_user;
    QString m_token;
    QString m_path = QStringLiteral("ALL");
    QUuid m_lastUuid = QUuid::createUuid();
    QString m_refusal;
    QString m_rawAnswer;
    bool m_pongs = true;
    QList<QWebSocket *> m_clients;
    QList<QWebSocket *> m_subscribers;
    QStringList m_messages;
    QStringList m_paths;
    QList<int> m_closeCodes;
};

} // namespace TestSupport
