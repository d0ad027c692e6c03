/*
 * Plays the server end of the shell link for tests: it holds one local-socket client at a time and
 * cuts that client's bytes into recorded frames. After listen(), new connections come in through
 * accept(), which makes the newest one current. Its readyRead and disconnected signals both lead
 * to readClient(), which adds the bytes to a raw log and a reassembly buffer, then moves whole
 * frames into the list. Outgoing messages are serialized, given a header and written by sendRaw().
 */
#include "support/fakeshellextension.h"

#include <QDataStream>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTest>

#include <string>

namespace TestSupport {

namespace {

const quint64 Magic = Q_UINT64_C(0xF5ACA7B12FFB851D);

} // namespace

FakeShellExtension::FakeShellExtension(QObject *parent)
    : QObject(parent)
    , m_server(new QLocalServer(this))
{
    connect(m_server, &QLocalServer::newConnection, this, &FakeShellExtension::accept);
}

FakeShellExtension::~FakeShellExtension()
{
    m_server->close();
}

bool FakeShellExtension::listen(const QString &directory)
{
    const QString path = directory + QStringLiteral("/mshxt-0956579513.p");
    // A socket file left behind by a run that crashed would otherwise make listen() fail.
    QLocalServer::removeServer(path);
    return m_server->listen(path);
}

QString FakeShellExtension::name() const
{
    return m_server->fullServerName();
}

bool FakeShellExtension::waitForClient(int timeoutMs)
{
    // qWaitFor() keeps the event loop turning, which newConnection needs to reach accept(); a
    // plain blocking wait would never see the client.
    return QTest::qWaitFor([this] { return m_client != nullptr; }, timeoutMs);
}

void FakeShellExtension::accept()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        if (m_client) {
            // Cut the old socket's handlers first, so that its closing does not emit
            // clientDisconnected() while the new client is in place.
            m_client->disconnect(this);
            m_client->deleteLater();
        }
        m_client = socket;
        // Half a frame from the former client must not be joined to the new one's bytes.
        m_buffer.clear();
        ++m_connections;
        connect(socket, &QLocalSocket::readyRead, this, &FakeShellExtension::readClient);
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
            // Takes in what arrived just before the close, while m_client still points to the
            // socket.
            readClient();
            if (m_client == socket) {
                m_client = nullptr;
                socket->deleteLater();
            }
            emit clientDisconnected();
        });
    }
}

void FakeShellExtension::readClient()
{
    if (!m_client)
        return;
    const QByteArray bytes = m_client->readAll();
    m_received.append(bytes);
    m_buffer.append(bytes);
    // The header is 8 + 4 + 4 bytes. One read may bring several frames or part of one: of 40 bytes
    // with length 10, 26 go and 14 wait.
    while (m_buffer.size() >= 16) {
        Frame frame;
        frame.header = m_buffer.left(16);
        QDataStream stream(frame.header);
        stream >> frame.magic >> frame.version >> frame.length;
        // Subtracting from the buffer's size avoids the overflow that 16 + length could cause. An
        // incomplete frame stays whole in the buffer and is decoded afresh on the next read.
        if (frame.length < 0 || m_buffer.size() - 16 < frame.length)
            break;
        frame.payload = m_buffer.mid(16, frame.length);
        m_buffer.remove(0, 16 + frame.length);
        frame.parsed =
            frame.message.ParseFromArray(frame.payload.constData(), frame.payload.size());
        m_frames.append(frame);
        emit frameReceived();
    }
}

void FakeShellExtension::send(const semessage::Message &message)
{
    sendRaw(frame(serialized(message)));
}

void FakeShellExtension::sendRaw(const QByteArray &bytes)
{
    if (!m_client)
        return;
    m_client->write(bytes);
    m_client->flush();
}

void FakeShellExtension::query(const QString &path, semessage::PathQuery::Type type)
{
    semessage::Message m = message(semessage::Message::PathQueryType);
    m.mutable_pathq()->set_query_path(path.toStdString());
    m.mutable_pathq()->set_query_type(type);
    send(m);
}

void FakeShellExtension::command(const QString &path, const QString &text)
{
    semessage::Message m = message(semessage::Message::CommandType);
    m.mutable_command()->set_command_path(path.toStdString());
    m.mutable_command()->set_command(text.toStdString());
    send(m);
}

void FakeShellExtension::closeClient()
{
    if (m_client)
        m_client->disconnectFromServer();
}

void FakeShellExtension::clear()
{
    // m_buffer stays, so a frame that is half received still completes after a clear().
    m_frames.clear();
    m_received.clear();
}

QByteArray FakeShellExtension::frame(const QByteArray &payload)
{
    return header(Magic, 1, payload.size()) + payload;
}

QByteArray FakeShellExtension::header(quint64 magic, qint32 version, qint32 length)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream << magic << version << length;
    return bytes;
}

QByteArray FakeShellExtension::serialized(const semessage::Message &message)
{
    // The partial form also serializes a message whose required fields are not set.
    const std::string bytes = message.SerializePartialAsString();
    return QByteArray(bytes.data(), int(bytes.size()));
}

semessage::Message FakeShellExtension::message(semessage::Message::Type type)
{
    semessage::Message m;
    m.set_protocolversion(1);
    m.set_type(type);
    return m;
}

} // namespace TestSupport
