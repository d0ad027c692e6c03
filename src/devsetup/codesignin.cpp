/*
 * Obtains an authorization code with PKCE by posting the login form directly. start() checks the
 * endpoint, reserves a loopback port, derives the secrets and sends the request; answered() judges
 * the reply and reads the code from its redirect without following it. The redirect address and
 * state stored by start() are what answered() compares against. Both end through finish(), which
 * lets only the first result out.
 */
#include "devsetup/codesignin.h"

#include <QCryptographicHash>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QUrl>
#include <QUrlQuery>

namespace DevSetup {

namespace {

// `bytes` counts random bytes, not characters: 48 give 64 characters, within the 43 to 128 that
// PKCE allows for a verifier, and 16 give 22. The URL-safe alphabet without padding needs no
// percent-encoding, so the results go into the query unchanged.
QString randomText(int bytes)
{
    QByteArray random(bytes, Qt::Uninitialized);
    for (char &byte : random)
        byte = char(QRandomGenerator::system()->bounded(256));
    return QString::fromLatin1(
        random.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Hashes the verifier's text, not the random bytes behind it, because the server recomputes the
// challenge from the text it is sent. The 32-byte digest becomes 43 characters.
QString challengeOf(const QString &verifier)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256)
            .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Encodes characters that would change the meaning of a form or query: a "+" would be read as a
// space and an "&" would end the value.
QString formValue(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

} // namespace

CodeSignIn::CodeSignIn(QObject *parent)
    : QObject(parent)
    , m_network(new QNetworkAccessManager(this))
{
    // The redirect itself is the answer: its Location header carries the code, so it must not be
    // followed automatically.
    m_network->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

void CodeSignIn::start(const mauth::openidcconfig &config,
                       const QString &user,
                       const QString &password)
{
    // The port and PKCE values are written to this copy, which is later handed out with the code.
    m_config = std::make_shared<mauth::openidcconfig>(config);
    // A missing provider document gives an empty URL, which the https check then refuses.
    const QUrl endpoint(m_config->ptr ? m_config->ptr->authorization_endpoint : QString());
    if (endpoint.scheme() != QLatin1String("https") || endpoint.host().isEmpty()) {
        // The password would travel in clear, or nowhere sensible.
        finish(
            {tr("The sign-in configuration names no https authorization endpoint"), false, {}, {}});
        return;
    }
    // Port 0 lets the system pick a free one. This has to come before the redirect address is
    // built, as the address contains the port.
    if (!m_redirectPort.listen(QHostAddress::LocalHost, 0)) {
        finish({tr("No loopback port for the sign-in's redirect"), false, {}, {}});
        return;
    }
    m_config->port = m_redirectPort.serverPort();
    m_config->code_verifier = randomText(48);
    m_config->code_challenge = challengeOf(m_config->code_verifier);
    m_config->code_challenge_method = QStringLiteral("S256");
    m_redirect =
        QStringLiteral("http://localhost:%1%2").arg(m_config->port).arg(m_config->callback);
    m_state = randomText(16);

    // Values are added already percent-encoded, including the scope's space as %20.
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("response_type"), QStringLiteral("code"));
    query.addQueryItem(QStringLiteral("client_id"), formValue(m_config->clientid));
    query.addQueryItem(QStringLiteral("redirect_uri"), formValue(m_redirect));
    query.addQueryItem(QStringLiteral("scope"), QStringLiteral("openid%20offline_access"));
    query.addQueryItem(QStringLiteral("state"), m_state);
    query.addQueryItem(QStringLiteral("code_challenge"), m_config->code_challenge);
    query.addQueryItem(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
    QUrl target = endpoint;
    target.setQuery(query.query(QUrl::FullyEncoded), QUrl::StrictMode);

    QNetworkRequest request(target);
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QByteArrayLiteral("application/x-www-form-urlencoded"));
    request.setTransferTimeout(RequestLimitMs);
    QByteArray form =
        "username=" + formValue(user).toLatin1() + "&password=" + formValue(password).toLatin1();
    QNetworkReply *reply = m_network->post(request, form);
    form.fill('\0');
    connect(reply, &QNetworkReply::finished, this, [this, reply] { answered(reply); });
}

void CodeSignIn::answered(QNetworkReply *reply)
{
    reply->deleteLater();
    // Without an HTTP answer, as after a timeout or a failed connection, this is 0 and the message
    // below uses the network error instead.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Only these statuses set `refused`, which sets wrong credentials apart from other failures.
    if (status == 400 || status == 401 || status == 403) {
        finish({tr("The test service refused the user name or password."), true, {}, {}});
        return;
    }
    // Even a 200 is a failure here, since a page instead of a redirect carries no code.
    if (status != 302 && status != 303) {
        finish({tr("The test service did not sign you in: %1")
                    .arg(status > 0 ? QStringLiteral("HTTP %1").arg(status) : reply->errorString()),
                false,
                {},
                {}});
        return;
    }
    const QUrl back = QUrl::fromEncoded(reply->rawHeader("Location"));
    const QUrlQuery returned(back);
    // Only a redirect to our own address with our own state carries our code.
    if (back.toString(QUrl::RemoveQuery | QUrl::RemoveFragment) != m_redirect
        || returned.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded) != m_state) {
        finish({tr("The test service's sign-in sent the answer elsewhere"), false, {}, {}});
        return;
    }
    // An error parameter wins even if a code came with it.
    const QString error = returned.queryItemValue(QStringLiteral("error"), QUrl::FullyDecoded);
    const QString code = returned.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
    if (!error.isEmpty() || code.isEmpty()) {
        finish({tr("The test service's sign-in gave no code: %1").arg(error), false, {}, {}});
        return;
    }
    finish({QString(), false, code, m_config});
}

void CodeSignIn::finish(Result result)
{
    if (m_ended)
        return;
    m_ended = true;
    // Released before the signal, so the port is free again when a directly connected receiver
    // runs.
    m_redirectPort.close();
    emit finished(result);
}

} // namespace DevSetup
