/*
 * Runs a TLS WebSocket server on the loopback address and answers its clients from scripted
 * settings. Each new connection passes through accept, which records its path, wires its signals
 * and checks the path; its messages then go to onText, which picks the answer and adds the socket
 * to the subscribers after a normal subscription answer. sendToSubscribers reaches those sockets
 * only. The disconnected handler takes a socket out of both lists, so the lists hold no pointer to
 * a deleted one.
 */
#include "support/pushserver.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslConfiguration>
#include <QSslKey>
#include <QUrl>
#include <QWebSocket>
#include <QWebSocketServer>

namespace TestSupport {

PushServer::PushServer(QObject *parent)
    : QObject(parent)
{}

PushServer::~PushServer()
{
    stop();
}

void PushServer::setIdentity(const TestCertificate &authority, const TlsIdentity &identity)
{
    m_authority = authority;
    m_identity = identity;
}

bool PushServer::start(quint16 port)
{
    // Made once and kept, so a server stopped and started again still shows a certificate from the
    // authority its clients already trust.
    if (m_identity.leaf.isNull()) {
        m_authority = TestCertificate::authority(QStringLiteral("Mivra Push Test Authority"));
        m_identity.leaf = TestCertificate::issued(m_authority,
                                                  QStringLiteral("127.0.0.1"),
                                                  {QStringLiteral("localhost")},
                                                  {QStringLiteral("127.0.0.1")});
    }
    m_server =
        new QWebSocketServer(QStringLiteral("mivra-push"), QWebSocketServer::SecureMode, this);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(m_identity.leaf.toQt());
    // The key is read as an elliptic-curve one; an identity with an RSA key would give a null key
    // here.
    tls.setPrivateKey(QSslKey(m_identity.leaf.privateKeyPem(), QSsl::Ec));
    QList<QSslCertificate> chain;
    for (const TestCertificate &certificate : m_identity.chain)
        chain.append(certificate.toQt());
    // Setting a chain replaces the local certificate set above, so the leaf has to be put in front
    // again: a leaf with one intermediate is sent as two certificates.
    if (!chain.isEmpty())
        tls.setLocalCertificateChain(QList<QSslCertificate>{m_identity.leaf.toQt()} + chain);
    // Clients are not asked for a certificate of their own.
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    m_server->setSslConfiguration(tls);
    connect(m_server, &QWebSocketServer::newConnection, this, &PushServer::accept);
    return m_server->listen(QHostAddress::LocalHost, port);
}

void PushServer::stop()
{
    if (!m_server)
        return;
    // The sockets are children of this object, not of the server, so deleting the server would not
    // end them. Settings and records survive a stop.
    dropClients();
    m_server->close();
    delete m_server;
    m_server = nullptr;
}

quint16 PushServer::port() const
{
    return m_server ? m_server->serverPort() : 0;
}

QString PushServer::address() const
{
    return QStringLiteral("wss://127.0.0.1:%1").arg(port());
}

void PushServer::setCredentials(const QString &user, const QString &token)
{
    m_user = user;
    m_token = token;
}

void PushServer::setSubscription(const QString &path, const QUuid &lastUuid)
{
    m_path = path;
    m_lastUuid = lastUuid;
}

void PushServer::setRefusal(const QString &text)
{
    m_refusal = text;
}

// The count is of the sockets the text was handed to, not of deliveries confirmed; it is 0 when
// nobody subscribed.
int PushServer::sendToSubscribers(const QString &text)
{
    for (QWebSocket *socket : qAsConst(m_subscribers))
        socket->sendTextMessage(text);
    return m_subscribers.size();
}

void PushServer::dropClients()
{
    // abort leads to the disconnected handler, which removes the socket from m_clients, so the
    // loop needs a copy.
    const auto clients = m_clients;
    for (QWebSocket *socket : clients)
        socket->abort();
}

// connectionCount() counts the recorded paths and so restarts at 0 here, while open connections
// and subscriptions stay.
void PushServer::clearRecord()
{
    m_messages.clear();
    m_paths.clear();
    m_closeCodes.clear();
}

void PushServer::accept()
{
    // Takes every connection that is waiting, as one signal may find several.
    while (QWebSocket *socket = m_server->nextPendingConnection()) {
        // A pending connection belongs to the server and would be deleted with it; as a child of
        // this object it lives until its own deleteLater.
        socket->setParent(this);
        // Limits one incoming message to 65536 bytes; a longer one makes the socket close the
        // connection.
        socket->setMaxAllowedIncomingMessageSize(64 * 1024);
        m_clients.append(socket);
        // The path as sent, still percent-encoded.
        const QString path =
            QString::fromLatin1(socket->requestUrl().path(QUrl::FullyEncoded).toLatin1());
        m_paths.append(path);
        connect(socket,
                &QWebSocket::textMessageReceived,
                this,
                [this, socket](const QString &text) { onText(socket, text); });
        connect(socket, &QWebSocket::disconnected, this, [this, socket] {
            m_clients.removeAll(socket);
            m_subscribers.removeAll(socket);
            const int code = socket->closeCode();
            m_closeCodes.append(code);
            // Deferred, because this runs inside a signal of the socket itself.
            socket->deleteLater();
            emit clientClosed(code);
        });
        // Emitted before the path is checked, so a client about to be turned away is announced and
        // counted too.
        emit clientConnected();

        // Both sides are compared percent-encoded, which keeps a slash inside a token apart from
        // the separators: user "a b" with token "t/1" gives "/ws/a%20b/t%2F1".
        const QString expected =
            QStringLiteral("/ws/") + QString::fromLatin1(QUrl::toPercentEncoding(m_user))
            + QLatin1Char('/') + QString::fromLatin1(QUrl::toPercentEncoding(m_token));
        if (!m_user.isEmpty() && path != expected)
            socket->close(QWebSocketProtocol::CloseCodePolicyViolated,
                          QStringLiteral("unknown path"));
    }
}

void PushServer::onText(QWebSocket *socket, const QString &text)
{
    // Recorded and announced before it is answered, so a slot can still change the answer. Text
    // that is not a JSON object is recorded but gets no reply.
    m_messages.append(text);
    emit messageReceived(text);
    const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
    if (message.contains(QLatin1String("SUBSCRIBE"))) {
        // A raw answer goes before a refusal, and a refusal before the normal answer. After either
        // of the first two, the socket is not added to the subscribers.
        if (!m_rawAnswer.isEmpty()) {
            socket->sendTextMessage(m_rawAnswer);
            return;
        }
        if (!m_refusal.isEmpty()) {
            QJsonObject refusal;
            refusal.insert(QStringLiteral("error"), m_refusal);
            socket->sendTextMessage(
                QString::fromUtf8(QJsonDocument(refusal).toJson(QJsonDocument::Compact)));
            return;
        }
        QJsonObject answer;
        answer.insert(QStringLiteral("PATH"), m_path);
        if (!m_lastUuid.isNull())
            answer.insert(QStringLiteral("LAST_UUID"), m_lastUuid.toString(QUuid::WithoutBraces));
        QJsonObject reply;
        reply.insert(QStringLiteral("SUBSCRIBE"), answer);
        socket->sendTextMessage(
            QString::fromUtf8(QJsonDocument(reply).toJson(QJsonDocument::Compact)));
        // A client that subscribes twice is answered twice but listed once, so it gets each event
        // once.
        if (!m_subscribers.contains(socket))
            m_subscribers.append(socket);
    } else if (message.contains(QLatin1String("PING")) && m_pongs) {
        socket->sendTextMessage(QStringLiteral("{\"PONG\":\"ok\"}"));
    }
}

} // namespace TestSupport
