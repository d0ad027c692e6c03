/*
 * Fetches one path or whole address with an authorized GET and keeps the reply's body; the path is
 * stored as given and rooted only in start().
 */
#include "mftp/request/gettask.h"

namespace Mftp {

QString rooted_path(const QString &path)
{
    if (path.startsWith(QLatin1Char('/')) || path.startsWith(QLatin1String("https://"))
        || path.startsWith(QLatin1String("http://")))
        return path;
    // So "a/b" becomes "/a/b", and an empty path becomes "/".
    return QLatin1Char('/') + path;
}

GetTask::GetTask(const QString &path, MNetworkAccessManager *manager, QObject *parent)
    : GetTask(path, manager, QStringHash(), parent)
{}

GetTask::GetTask(const QString &path,
                 MNetworkAccessManager *manager,
                 const QStringHash &parameters,
                 QObject *parent)
    : NetworkRequest(ServerPath(), manager, parent)
    , m_path(path)
    , m_parameters(parameters)
{
    // Set at construction, so the bound is in place before start() can send anything.
    setBodyLimit(MaxWholeBodyBytes);
}

QString GetTask::describe() const
{
    return QStringLiteral("GET %1").arg(m_path);
}

Error GetTask::start()
{
    const QUrl url = build_url(rooted_path(m_path), m_parameters, true);
    return sendAuthorizedGet(applyHeaders(url));
}

void GetTask::parseData(const QByteArray &body)
{
    m_body = body;
}

} // namespace Mftp
