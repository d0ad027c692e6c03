/*
 * Sends one POST and keeps the reply's body. The three constructors end in the one that takes
 * data, so the body limit is set in one place. start() picks the kind of send by whether there is
 * data, and parseData() stores what body() returns.
 */
#include "mftp/request/posttask.h"

#include "mftp/request/gettask.h"

namespace Mftp {

PostTask::PostTask(const QString &uri,
                   MNetworkAccessManager *manager,
                   const QStringHash &params,
                   QObject *parent)
    : PostTask(uri, manager, QByteArray(), QByteArray(), params, parent)
{}

PostTask::PostTask(const QString &uri,
                   MNetworkAccessManager *manager,
                   const QStringHash &params,
                   const QStringHash &headers,
                   QObject *parent)
    : PostTask(uri, manager, QByteArray(), QByteArray(), params, parent)
{
    // Set here because a constructor that delegates to another cannot also initialise members.
    m_headers = headers;
}

PostTask::PostTask(const QString &uri,
                   MNetworkAccessManager *manager,
                   const QByteArray &data,
                   const QByteArray &contentType,
                   const QStringHash &params,
                   QObject *parent)
    : NetworkRequest(ServerPath(), manager, parent)
    , m_uri(uri)
    , m_params(params)
    , m_data(data)
    , m_contentType(contentType)
{
    setBodyLimit(MaxWholeBodyBytes);
}

QString PostTask::describe() const
{
    return QStringLiteral("POST %1").arg(m_uri);
}

Error PostTask::start()
{
    QNetworkRequest request = makeRequest(rooted_path(m_uri), m_params, true);
    // Set after makeRequest(), so a header given here replaces one of the same name already on the
    // request.
    for (auto it = m_headers.cbegin(); it != m_headers.cend(); ++it)
        request.setRawHeader(it.key().toLatin1(), it.value().toUtf8());
    // The data alone decides: with empty data a given content type goes unused.
    if (!m_data.isEmpty())
        return sendAuthorizedPostData(request, QString::fromLatin1(m_contentType), m_data);
    return sendAuthorizedPost(request, QByteArray());
}

void PostTask::parseData(const QByteArray &body)
{
    m_body = body;
}

} // namespace Mftp
