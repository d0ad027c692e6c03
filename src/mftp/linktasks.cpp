/*
 * Fetches the web links of a user or of a customer group. start() sends a GET built by
 * linksRequest, parseData() overwrites the parsed reply in m_reply, and result() copies that reply
 * into a Links value. The two tasks differ in path and reply type, and the user's reply carries
 * three links more.
 */
#include "mftp/linktasks.h"

#include "foundation/settings/mwsettings.h"

#include <QUrl>

namespace Mftp {

namespace {

// The request of both link tasks: the key goes as the "APIKEY" parameter,
// which keeps the request, its reply and its address out of every log line.
QNetworkRequest linksRequest(NetworkRequest &task, const QString &path)
{
    QStringHash parameters;
    parameters.insert(QStringLiteral("APIKEY"), MWSettings::instance()->linksApiKey());
    QNetworkRequest request = task.makeRequest(path, parameters, false);
    request.setRawHeader("Accept", "application/xml");
    return request;
}

// The links both replies carry.
Links commonLinks(const LinkCatalogue &reply)
{
    // ok is still false in the value returned from here; each result() sets it afterwards. Nothing
    // fills Links::Forum, so url(Links::Forum) is empty for both tasks.
    Links links;
    // Entries go in even when the reply's text is empty: a kind present in the hash does not prove
    // that there is a link, so test the text.
    links.urls.insert(Links::Facebook, reply.facebookLink);
    links.urls.insert(Links::Support, reply.supportLink);
    links.urls.insert(Links::Upgrade, reply.upgradeLink);
    links.urls.insert(Links::Faq, reply.faqLink);
    links.urls.insert(Links::HomePage, reply.homePageLink);
    links.urls.insert(Links::ChangeCreditCard, reply.changeCreditCardLink);
    links.urls.insert(Links::Host, reply.host);
    return links;
}

} // namespace

// The reply object exists from construction on, so result() never meets a null m_reply, even
// before a body has arrived.
GetLinksByUsernameTask::GetLinksByUsernameTask(const QString &username,
                                               MNetworkAccessManager *manager,
                                               QObject *parent)
    : NetworkRequest(ServerPath(), manager, parent)
    , m_username(username)
    , m_reply(std::make_shared<LinksByUsernameResult>())
{}

QString GetLinksByUsernameTask::describe() const
{
    return QStringLiteral("GetLinksByUsername");
}

Error GetLinksByUsernameTask::start()
{
    const QString path = QStringLiteral("/rest/info/linksByUsername/%1").arg(m_username);
    return sendGet(linksRequest(*this, path));
}

// Overwrites the object and keeps the pointer; nothing of an earlier body is left over.
void GetLinksByUsernameTask::parseData(const QByteArray &body)
{
    *m_reply = LinksByUsernameResult(body);
}

Links GetLinksByUsernameTask::result() const
{
    Links links = commonLinks(*m_reply);
    links.urls.insert(Links::PhotosHost, m_reply->photosHost);
    links.urls.insert(Links::RenewSubscription, m_reply->renewSubscriptionLink);
    links.urls.insert(Links::SupportEmail, m_reply->supportEmail);
    // Only the request's error type counts. The links are not looked at, so ok can be true while
    // some of them are empty.
    links.ok = requestError().type() == Error::NoError;
    return links;
}

GetLinksByCustomerGroupTask::GetLinksByCustomerGroupTask(const QString &customerGroup,
                                                         MNetworkAccessManager *manager,
                                                         QObject *parent)
    : NetworkRequest(ServerPath(), manager, parent)
    , m_customerGroup(customerGroup)
    , m_reply(std::make_shared<LinksByCustomerGroupResult>())
{}

QString GetLinksByCustomerGroupTask::describe() const
{
    return QStringLiteral("GetLinksByCustomerGroup");
}

Error GetLinksByCustomerGroupTask::start()
{
    // The service's path says "Brand" where this code says customer group; the value goes in as it
    // was given to the constructor.
    const QString path = QStringLiteral("/rest/info/linksByBrand/%1").arg(m_customerGroup);
    return sendGet(linksRequest(*this, path));
}

void GetLinksByCustomerGroupTask::parseData(const QByteArray &body)
{
    *m_reply = LinksByCustomerGroupResult(body);
}

Links GetLinksByCustomerGroupTask::result() const
{
    // This reply adds nothing to the common links, so PhotosHost, RenewSubscription and
    // SupportEmail stay empty here.
    Links links = commonLinks(*m_reply);
    links.ok = requestError().type() == Error::NoError;
    return links;
}

} // namespace Mftp
