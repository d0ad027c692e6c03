/*
 * Passes a GET reply on through the signal streamed: start() sends the request, then addData() and
 * parseData() emit what they are handed without storing it.
 */
#include "mftp/request/streamtask.h"

#include "mftp/request/gettask.h"

namespace Mftp {

StreamTask::StreamTask(const QString &uri,
                       MNetworkAccessManager *manager,
                       const QStringHash &params,
                       QObject *parent)
    : NetworkRequest(ServerPath(), manager, parent, 2)
    , m_uri(uri)
    , m_params(params)
{}

QString StreamTask::describe() const
{
    return QStringLiteral("STREAM %1").arg(m_uri);
}

Error StreamTask::start()
{
    // A relative path that merely begins with "http" is still a path.
    const QString path = rooted_path(m_uri);
    return sendAuthorizedGet(makeRequest(path, m_params, true));
}

void StreamTask::addData(const QByteArray &chunk)
{
    // Empty chunks are dropped, so a receiver of streamed can count on at least one byte.
    if (!chunk.isEmpty())
        emit streamed(chunk);
}

void StreamTask::parseData(const QByteArray &rest)
{
    // The remainder leaves by the same signal, so a consumer needs no separate path for the end.
    if (!rest.isEmpty())
        emit streamed(rest);
}

} // namespace Mftp
