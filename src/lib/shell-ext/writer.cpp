/*
 * Turns calls into wire messages, serializes them and hands the bytes on through the newData
 * signal. The public calls share one send path, which returns the first error it meets.
 */
#include "lib/shell-ext/writer.h"

#include "lib/shell-ext/shell-ext-net/wire.h"

namespace shellext::net {

Writer::Writer(QObject *parent)
    : QObject(parent)
{}

Error Writer::pathQuery(const QString &path, int queryType)
{
    return send(wire::pathQuery(path, queryType));
}

Error Writer::pathQueryResponse(const QString &path, PathState state)
{
    return send(wire::pathQueryResponse(path, state));
}

Error Writer::rootList(const RootList &list)
{
    return send(wire::rootList(list));
}

Error Writer::command(const QString &command, const QString &path)
{
    return send(wire::command(command, path));
}

Error Writer::pong()
{
    return send(wire::bare(semessage::Message::PongType));
}

Error Writer::ping()
{
    return send(wire::bare(semessage::Message::PingType));
}

Error Writer::send(const semessage::Message &message)
{
    if (!m_connected)
        return Error{Error::NotConnected, QString()};
    QByteArray bytes;
    // A message with an unset required field stops here, and none of its bytes are emitted.
    const Error serialized = wire::serialize(message, &bytes);
    if (!serialized.isOk())
        return serialized;
    Error result;
    // The receiver reports through the pointer to this local, so it must be connected directly and
    // finish before emit returns.
    emit newData(bytes, &result);
    return result;
}

} // namespace shellext::net
