#pragma once

#include "lib/shell-ext/shell-ext-net/api.h"

#include <QByteArray>
#include <QObject>

namespace semessage {
class Message;
}

namespace shellext::net {

// Sends to the file-manager extension: each API operation builds its
// message, serializes it and hands the bytes to its receiver through newData
// (connected directly, so the write has happened when the operation
// returns); the receiver sets *err. Not connected (the state after
// construction, after a failed write and after the link went down) every
// operation returns {8, ""} and emits nothing.
// Lives on the link's thread; owned by its ReadWriter.
class Writer : public QObject, public API
{
    Q_OBJECT

public:
    explicit Writer(QObject *parent = nullptr);

    void setConnected(bool connected) { m_connected = connected; }
    bool isConnected() const { return m_connected; }

    Error pathQuery(const QString &path, int queryType) override;
    Error pathQueryResponse(const QString &path, PathState state) override;
    Error rootList(const RootList &list) override;
    Error command(const QString &command, const QString &path) override;
    Error pong() override;
    Error ping() override;

signals:
    void newData(QByteArray &data, shellext::net::Error *err);
    // Declared for the extension's side; never emitted here.
    void disconnected();

private:
    Error send(const semessage::Message &message);

    bool m_connected = false;
};

} // namespace shellext::net
