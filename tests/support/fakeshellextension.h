#pragma once

#include "lib/shell-ext/shell-ext-net/message.pb.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;

namespace TestSupport {

// The file-manager extension's stand-in: the server end of the shell link on
// a real local socket. It reads the frames the program writes with a reader
// of its own, parses their payloads with the classes generated from
// "message.proto" and records every frame; a test scripts what it sends
// (messages, raw bytes, chunks) and when it closes. One client at a time.
// Lives on the test's thread and works from its event loop.
class FakeShellExtension : public QObject
{
    Q_OBJECT

public:
    struct Frame
    {
        QByteArray header; // the 16 header bytes as received
        quint64 magic = 0;
        qint32 version = 0;
        qint32 length = 0;
        QByteArray payload;
        bool parsed = false; // payload is a complete semessage.Message
        semessage::Message message;
    };

    explicit FakeShellExtension(QObject *parent = nullptr);
    ~FakeShellExtension() override;

    // Listens at directory + "/mshxt-0956579513.p", as the extension does.
    bool listen(const QString &directory);
    QString name() const;

    bool hasClient() const { return m_client != nullptr; }
    // Waits for a client that has connected (or is queued to be accepted).
    bool waitForClient(int timeoutMs = 5000);
    int connections() const { return m_connections; }

    // Writes to the client: one message as a frame, raw bytes, or bytes in
    // chunks of chunkSize, each written on its own.
    void send(const semessage::Message &message);
    void sendRaw(const QByteArray &bytes);
    void query(const QString &path, semessage::PathQuery::Type type);
    void command(const QString &path, const QString &command);
    // Closes the client's connection.
    void closeClient();

    const QList<Frame> &frames() const { return m_frames; }
    QByteArray received() const { return m_received; }
    void clear();

    // A frame of payload with the link's header, and a header of any values.
    static QByteArray frame(const QByteArray &payload);
    static QByteArray header(quint64 magic, qint32 version, qint32 length);
    static QByteArray serialized(const semessage::Message &message);
    static semessage::Message message(semessage::Message::Type type);

signals:
    void frameReceived();
    void clientDisconnected();

private:
    void accept();
    void readClient();

    QLocalServer *m_server;
    QLocalSocket *m_client = nullptr;
    int m_connections = 0;
    QByteArray m_received;
    QByteArray m_buffer;
    QList<Frame> m_frames;
};

} // namespace TestSupport
