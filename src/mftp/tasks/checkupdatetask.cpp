/*
 * Fetches the update offer over https from the white-label host and turns the XML reply into a
 * Channel with complete download addresses. start() builds and sends the request; parseData()
 * reads the body, completes the four addresses and takes the forced flag from a reply header. Both
 * get the host from updateBase(), so the files are addressed to the host that was asked.
 */
#include "mftp/tasks/checkupdatetask.h"

#include "foundation/whitelabel.h"

#include <QUrl>
#include <QXmlStreamReader>

namespace Mftp {

namespace {

QString updateBase()
{
    return QStringLiteral("https://") + WhiteLabel::instance()->updateHost();
}

} // namespace

CheckUpdateTask::CheckUpdateTask(const QString &path,
                                 const QByteArray &userAgent,
                                 MNetworkAccessManager *manager,
                                 QObject *parent)
    : NetworkRequest(ServerPath(), manager, parent)
    , m_path(path)
    , m_userAgent(userAgent)
{
    setBodyLimit(MaxWholeBodyBytes);
}

QString CheckUpdateTask::describe() const
{
    return QStringLiteral("CheckUpdateTask");
}

Error CheckUpdateTask::start()
{
    // Only the User-Agent: the request core's common headers and the bearer
    // token are not for the update server.
    QNetworkRequest request(QUrl(QStringLiteral("%1/update/%2").arg(updateBase(), m_path)));
    request.setRawHeader("User-Agent", m_userAgent);
    return sendGet(request);
}

void CheckUpdateTask::parseData(const QByteArray &body)
{
    QXmlStreamReader reader(body);
    m_channel = Channel(reader);
    const QString base = updateBase();
    for (Channel::Entry *entry : {&m_channel.windowsInstaller,
                                  &m_channel.windowsScript,
                                  &m_channel.macInstaller,
                                  &m_channel.macScript})
        entry->url.prepend(base);
    // Reply headers are kept with lower-cased names and values.
    m_channel.forced =
        replyHeaders().value(QStringLiteral("x-forceupdate")) == QLatin1String("true");
}

bool CheckUpdateTask::retry()
{
    return false;
}

} // namespace Mftp
