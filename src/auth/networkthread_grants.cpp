// The sign-in grants, the legacy-token conversion, logout and session naming
// of the authentication network thread.
#include "auth/boundedreply.h"
#include "auth/networkthread.h"
#include "foundation/log/logger.h"
#include "foundation/whitelabel.h"
#include "mftp/request/requestcore.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaObject>
#include <QNetworkReply>
#include <QPointer>
#include <QUrl>
#include <QXmlStreamReader>

namespace mauth {

namespace {

const Log::LoggerRef networkThreadGrantsLog("MAUTHNT");

// Only this text has a placeholder. It is filled with a local reason or with the provider's
// error_description, while the three texts below are reported as they stand.
const char OttFailure[] = "Unable to initialize openid from ott grant: %1";
const char IntermediateFailure[] = "Unable to create_intermediate_token";
const char ConfigFailure[] = "Unable to do_patch. Could not load config";
const char PatchFailure[] = "Unable to do_patch";

// The text of the last "authToken" element, wherever it stands.
QString lastAuthToken(const QByteArray &xml)
{
    // Each match overwrites the one before, so
    // `<a><authToken>x</authToken><authToken>y</authToken></a>` gives "y". The result stays empty
    // when no such element occurs.
    QString found;
    QXmlStreamReader reader(xml);
    // atEnd() also turns true on a parse error, so a body that is not well-formed XML ends the
    // loop instead of spinning, and what was found up to there is returned.
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement
            && reader.name() == QLatin1String("authToken"))
            found = reader.readElementText(QXmlStreamReader::IncludeChildElements);
    }
    return found;
}

// A null configuration, or one without a discovery document, gives an empty address, which
// secure() refuses. A caller that got past secure() with this address may therefore dereference
// cfg and cfg->ptr without testing them again.
QString tokenEndpoint(const std::shared_ptr<openidcconfig> &cfg)
{
    return cfg && cfg->ptr ? cfg->ptr->token_endpoint : QString();
}

} // namespace

void networkthread::create_token(std::shared_ptr<openidcconfig> cfg, QString code)
{
    const QUrl url(tokenEndpoint(cfg));
    // This is also the null check for cfg, which is dereferenced freely from here on.
    if (!secure(url, QStringLiteral("create_token"))) {
        report_later(std::make_shared<token>(),
                     std::make_shared<error>(QStringLiteral("No usable token endpoint")));
        return;
    }
    form_fields form;
    form.add(QStringLiteral("code"), code);
    form.add(QStringLiteral("redirect_uri"),
             QStringLiteral("http://localhost:%1%2").arg(cfg->port).arg(cfg->callback));
    form.add(QStringLiteral("client_id"), cfg->clientid);
    form.add(QStringLiteral("client_secret"), cfg->clientsecret);
    // PKCE: this must be the verifier whose challenge went out with the authorization request that
    // produced the code, or the provider refuses the exchange.
    form.add(QStringLiteral("code_verifier"), cfg->code_verifier);
    form.add(QStringLiteral("grant_type"), QStringLiteral("authorization_code"));
    // The handler holds cfg, so the configuration outlives the request even if the caller drops
    // it.
    post_form(QNetworkRequest(url),
              form,
              [this, cfg](int status, QByteArray body, QNetworkReply *reply) {
                  // This is the starting point: the error the body itself describes, if any. The
                  // branches below keep it or replace it depending on the status and the network
                  // error, and their order matters because the first match wins.
                  std::shared_ptr<error> result = error::from_reply(body);
                  auto next = std::make_shared<token>(body);
                  // The token takes the configuration, discovery document and registration it was
                  // obtained with. They are set before the outcome is known, so a failed exchange
                  // reports a token that carries them too.
                  next->identityobj = cfg->ptr;
                  next->openidcfg = cfg;
                  next->registration = cfg->registration;
                  const QNetworkReply::NetworkError failure = reply->error();
                  // Tested before the status: a 401 without a body reports the reply's own error
                  // text, not code 2. A body dropped for its size arrives empty and ends here as
                  // well.
                  if (body.isEmpty()) {
                      result = std::make_shared<error>(reply->errorString());
                  } else if (status == 400) {
                      // At 400 only code 5 survives from the body. Any other result, even one
                      // without an error, becomes code 2.
                      if (result->code() != 5)
                          result = std::make_shared<error>(2);
                  } else if (status == 401) {
                      // At 401, unlike 400, an error read from the body is kept whatever its code.
                      // Code 2 only fills in when the body named none.
                      if (result->ok())
                          result = std::make_shared<error>(2);
                  } else if (failure == QNetworkReply::NoError) {
                      retry_attempt = 0;
                      // Without this check a successful reply that has neither an error nor a
                      // usable token would be reported as a sign-in that worked.
                      if (result->ok() && !next->valid())
                          result = std::make_shared<error>(
                              QStringLiteral("No valid token in the code exchange reply"));
                  } else if (failure == QNetworkReply::HostNotFoundError
                             || failure == QNetworkReply::ProxyNotFoundError) {
                      // A host or proxy name that did not resolve has a code of its own, which
                      // replaces anything read from the body.
                      result = std::make_shared<error>(3);
                  } else if (result->ok()) {
                      // Remaining failures, such as a 503 with a body: an error described by the
                      // body is more specific and stays, otherwise the reply's text is used.
                      result = std::make_shared<error>(reply->errorString());
                  }
                  ready(next, result);
              });
}

// Trades a one-time credential for OpenID tokens with the password grant: mfstoken is sent in the
// password field. The outcome arrives through token_ready, with an empty token on failure.
void networkthread::setup_from_mfstoken(QString username,
                                        QString mfstoken,
                                        std::shared_ptr<openidcconfig> cfg)
{
    const QUrl url(tokenEndpoint(cfg));
    if (!secure(url, QStringLiteral("setup_from_mfstoken"))) {
        report_later(std::make_shared<token>(),
                     std::make_shared<error>(QString::fromLatin1(OttFailure)
                                                 .arg(QStringLiteral("no usable token endpoint"))));
        return;
    }
    form_fields form;
    form.add(QStringLiteral("client_id"), cfg->clientid);
    form.add(QStringLiteral("client_secret"), cfg->clientsecret);
    form.add(QStringLiteral("grant_type"), QStringLiteral("password"));
    form.add(QStringLiteral("username"), username);
    form.add(QStringLiteral("password"), mfstoken);
    // offline_access asks for a refresh token, without which the session could not be renewed
    // after the access token expires. openid makes it an OpenID Connect request.
    form.add(QStringLiteral("scope"), QStringLiteral("offline_access openid"));
    post_form(QNetworkRequest(url),
              form,
              [this, cfg](int status, QByteArray body, QNetworkReply *) {
                  auto next = std::make_shared<token>(body);
                  // Both tests are needed: a 200 can come without a token, and the token was built
                  // from the body before the status was looked at.
                  if (status == 200 && next->valid()) {
                      next->openidcfg = cfg;
                      next->identityobj = cfg->ptr;
                      ready(next, std::make_shared<error>());
                      return;
                  }
                  // A body that is not JSON parses to an empty object, so the description is then
                  // undefined and the reported message ends after its colon.
                  const QJsonValue description = QJsonDocument::fromJson(body).object().value(
                      QLatin1String("error_description"));
                  // The body of a refusal holds no secret of ours.
                  MLOG_WARN(networkThreadGrantsLog,
                            QStringLiteral("Error patching ott => openidc [%1] => %2")
                                .arg(status)
                                .arg(status == 200 ? QStringLiteral("(no token)")
                                                   : body_for_log(body)));
                  // A new empty token is reported rather than next, so that nothing parsed from a
                  // refused reply reaches the receivers.
                  ready(std::make_shared<token>(),
                        std::make_shared<error>(
                            QString::fromLatin1(OttFailure)
                                .arg(description.isString() ? description.toString() : QString())));
              });
}

// Looks up brand and user name for a token about to be converted. The answer goes to the callback
// alone, not to token_ready, and the given token is handed back in every outcome, even when it is
// null.
void networkthread::get_user_info_for_patch(std::shared_ptr<token> given,
                                            user_info_callback callback)
{
    MLOG_TRACE(networkThreadGrantsLog, QStringLiteral("getting userinfo prior to patch"));
    const QUrl url(m_config.api_host + QStringLiteral("/account/v1/customer"));
    if (!given || !secure(url, QStringLiteral("get_user_info_for_patch"))) {
        // Queued so that the callback runs after this method has returned, as it would with a
        // network reply. Qt drops the call if this object is destroyed first.
        QMetaObject::invokeMethod(
            this,
            [given, callback] {
                callback(given,
                         QString(),
                         QString(),
                         Error(Error::UnkownError, QStringLiteral("No usable service address")));
            },
            Qt::QueuedConnection);
        return;
    }
    QNetworkRequest outgoing(url);
    // The token is attached only after secure() has accepted the address.
    given->authorize(outgoing);
    get(outgoing, [given, callback](int status, QByteArray body, QNetworkReply *reply) {
        // A reply cut short (no progress, too large) is no answer, whatever
        // its status said.
        if (status != 200 || reply->error() != QNetworkReply::NoError) {
            callback(given, QString(), QString(), Error(Error::UnkownError, body_for_log(body)));
            return;
        }
        // Missing or non-string fields become empty strings without an error: {"brand_code": 7,
        // "username": "x"} calls back with "", "x" and success. Receivers must cope with an empty
        // brand or name.
        const QJsonObject customer = QJsonDocument::fromJson(body).object();
        const QJsonValue brand = customer.value(QLatin1String("brand_code"));
        const QJsonValue name = customer.value(QLatin1String("username"));
        callback(given,
                 brand.isString() ? brand.toString() : QString(),
                 name.isString() ? name.toString() : QString(),
                 Error());
    });
}

// Converts a legacy token in two steps. This GET obtains an intermediate token from the service,
// then patch_with_intermediate spends it as the password of a grant at the identity provider.
// Either step can end the operation with token_ready.
void networkthread::patch_token(QString, std::shared_ptr<token> legacy)
{
    QUrl url(m_config.api_host);
    // The path is appended, so a base path in api_host is kept: "/base" and user "u" give
    // "/base/rest/token/u/createToken". setPath takes decoded text, so a "?" in the user name is
    // encoded and does not start a query. The null test is needed because the address is built
    // before the check below.
    url.setPath(
        url.path()
        + QStringLiteral("/rest/token/%1/createToken").arg(legacy ? legacy->username : QString()));
    if (!legacy || !secure(url, QStringLiteral("patch_token"))) {
        report_later(std::make_shared<token>(),
                     std::make_shared<error>(QLatin1String(IntermediateFailure)));
        return;
    }
    QNetworkRequest outgoing(url);
    outgoing.setRawHeader("Accept", "application/json");
    legacy->authorize(outgoing);
    MLOG_TRACE(networkThreadGrantsLog, QStringLiteral("path token: %1").arg(legacy->expiry_text()));
    get(outgoing, [this, legacy, url](int status, QByteArray body, QNetworkReply *reply) {
        if (status != 200 || reply->error() != QNetworkReply::NoError) {
            // The body and the address go into one arg() call, which fills both places in a single
            // pass. With separate calls, a "%3" inside the body would be replaced by the address.
            MLOG_WARN(networkThreadGrantsLog,
                      QStringLiteral("Error creating intermediate token [%3] => [%1] => %2")
                          .arg(status)
                          .arg(body_for_log(body), Mftp::urlForLog(url)));
            ready(std::make_shared<token>(),
                  std::make_shared<error>(QLatin1String(IntermediateFailure)));
            return;
        }
        MLOG_TRACE(networkThreadGrantsLog, QStringLiteral("intermediate token created"));
        // Nothing is emitted here: the operation is still open, and patch_with_intermediate
        // reports its end.
        patch_with_intermediate(legacy, lastAuthToken(body));
    });
}

// Second step of patch_token. It loads the customer group's configuration, sends the intermediate
// token to that provider's token endpoint, and emits token_ready once on each path through its
// handlers.
void networkthread::patch_with_intermediate(std::shared_ptr<token> legacy, QString intermediate)
{
    load_config(m_config.customer_group,
                [this, legacy, intermediate](std::shared_ptr<openidcconfig> cfg, bool ok) {
                    if (!ok || !cfg) {
                        ready(std::make_shared<token>(),
                              std::make_shared<error>(QLatin1String(ConfigFailure)));
                        return;
                    }
                    // The client credentials come from the configuration just loaded:
                    // the legacy token may carry none.
                    const QUrl url(tokenEndpoint(cfg));
                    // This also rejects a configuration without a discovery document, so
                    // loaded->ptr can be relied on in the reply handler.
                    if (!secure(url, QStringLiteral("patch_token"))) {
                        ready(std::make_shared<token>(),
                              std::make_shared<error>(QLatin1String(PatchFailure)));
                        return;
                    }
                    form_fields form;
                    form.add(QStringLiteral("client_id"), cfg->clientid);
                    form.add(QStringLiteral("client_secret"), cfg->clientsecret);
                    form.add(QStringLiteral("grant_type"), QStringLiteral("password"));
                    form.add(QStringLiteral("username"), legacy->username);
                    form.add(QStringLiteral("password"), intermediate);
                    form.add(QStringLiteral("scope"), QStringLiteral("offline_access openid"));
                    // Held until the reply arrives, as the fallback for a legacy token that has no
                    // configuration or discovery document of its own.
                    const std::shared_ptr<openidcconfig> loaded = cfg;
                    post_form(QNetworkRequest(url),
                              form,
                              [this, legacy, loaded](int status, QByteArray body, QNetworkReply *) {
                                  auto next = std::make_shared<token>(body);
                                  if (status != 200 || !next->valid()) {
                                      MLOG_WARN(networkThreadGrantsLog,
                                                QStringLiteral(
                                                    "Error patching mauth => openidc [%1] => %2")
                                                    .arg(status)
                                                    .arg(status == 200
                                                             ? QStringLiteral("(no token)")
                                                             : body_for_log(body)));
                                      ready(std::make_shared<token>(),
                                            std::make_shared<error>(QLatin1String(PatchFailure)));
                                      return;
                                  }
                                  // What the legacy token already carries wins over what was just
                                  // loaded. The configuration and the discovery document are
                                  // chosen separately, so one can come from the legacy token and
                                  // the other from the loaded configuration.
                                  next->openidcfg = legacy->openidcfg ? legacy->openidcfg : loaded;
                                  next->identityobj =
                                      legacy->identityobj ? legacy->identityobj : loaded->ptr;
                                  // Must follow the choice above: the registration has to belong
                                  // to the chosen configuration, which cannot be null at this
                                  // point.
                                  next->registration = next->openidcfg->registration;
                                  MLOG_TRACE(networkThreadGrantsLog,
                                             QStringLiteral("Patch completed mauth => openidc"));
                                  ready(next, std::make_shared<error>());
                              });
                });
}

// Ends a session in a fixed order: end-session POST, revocation of the refresh token, then the
// callback. A failure in either request is not passed on, so the callback means that logout is
// finished, not that the provider agreed. It is called without a test and must not be empty.
void networkthread::logout(std::shared_ptr<token> current, std::function<void()> callback)
{
    if (!current || !current->is_openid()) {
        if (current)
            MLOG_TRACE(networkThreadGrantsLog, current->expiry_text());
        // There is no OpenID session to end, so the callback runs at once, before logout returns.
        // Callers must be ready for that.
        callback();
        return;
    }
    MLOG_TRACE(networkThreadGrantsLog, current->expiry_text());
    const QString endpoint =
        current->identityobj ? current->identityobj->end_session_endpoint : QString();
    if (current->identityobj)
        MLOG_TRACE(networkThreadGrantsLog,
                   QStringLiteral("%1 => %2").arg(QStringLiteral("logout"), endpoint));
    // The end-session POST is a browser's endpoint at many providers (a 404,
    // or a page): the grant itself ends by revocation, after it.
    const auto revoke = [this, current, callback] {
        revoke_refresh_token(current, callback);
    };
    const QUrl url(endpoint);
    // A missing endpoint is an empty address and lands here too. Only the end-session request is
    // skipped, and the revocation still takes place.
    if (!secure(url, QStringLiteral("logout"))) {
        revoke();
        return;
    }
    form_fields form;
    form.add(QStringLiteral("client_id"),
             current->openidcfg ? current->openidcfg->clientid : QString());
    form.add(QStringLiteral("refresh_token"), current->refresh_token);
    QNetworkRequest outgoing(url);
    current->authorize(outgoing);
    // The status and body are ignored on purpose of the order above: revocation follows whether
    // the end-session request was accepted, refused or timed out.
    post_form(outgoing, form, [revoke](int, QByteArray, QNetworkReply *) { revoke(); });
}

// Finds the revocation endpoint and leaves the request to revoke_at. The token must not be null,
// which logout has checked.
void networkthread::revoke_refresh_token(std::shared_ptr<token> current,
                                         std::function<void()> callback)
{
    const QString endpoint =
        current->identityobj ? current->identityobj->revocation_endpoint : QString();
    // Two cases need no lookup: the endpoint is known, or the token has no discovery document to
    // compare another provider with. In the second case the endpoint is empty and revoke_at merely
    // calls back.
    if (!endpoint.isEmpty() || !current->identityobj) {
        revoke_at(endpoint, current, callback);
        return;
    }
    // A token keeps the discovery document of its sign-in, which may have
    // been read before the revocation endpoint was: the provider's document
    // now may list it (the same token endpoint: the same provider).
    QPointer<networkthread> self(this);
    load_config(m_config.customer_group,
                [self, current, callback](std::shared_ptr<openidcconfig> cfg, bool ok) {
                    // The configuration may arrive after this object is gone. The callback still
                    // runs, so whoever waits for the logout is not left hanging.
                    if (!self) {
                        callback();
                        return;
                    }
                    // The customer group may by now point to another provider. If its token
                    // endpoint differs from the token's, an empty endpoint is passed on, so the
                    // refresh token is not sent to a provider that did not issue it.
                    const bool same =
                        ok && cfg && cfg->ptr
                        && cfg->ptr->token_endpoint == current->identityobj->token_endpoint;
                    self->revoke_at(same ? cfg->ptr->revocation_endpoint : QString(),
                                    current,
                                    callback);
                });
}

// Sends the revocation and calls back once on each path: immediately when there is no usable
// endpoint, otherwise after the reply.
void networkthread::revoke_at(const QString &endpoint,
                              const std::shared_ptr<token> &current,
                              const std::function<void()> &callback)
{
    if (endpoint.isEmpty()) {
        MLOG_DEBUG(networkThreadGrantsLog,
                   QStringLiteral("no revocation endpoint: the grant is left to expire"));
        callback();
        return;
    }
    const QUrl url(endpoint);
    if (!secure(url, QStringLiteral("revoke"))) {
        callback();
        return;
    }
    // RFC 7009, the client authenticated as the token request does it; no
    // bearer header.
    const std::shared_ptr<openidcconfig> cfg = current->openidcfg;
    form_fields form;
    form.add(QStringLiteral("token"), current->refresh_token);
    form.add(QStringLiteral("token_type_hint"), QStringLiteral("refresh_token"));
    // A token without a configuration still gets its request, with empty client credentials.
    // Whether to accept that is up to the provider.
    form.add(QStringLiteral("client_id"), cfg ? cfg->clientid : QString());
    form.add(QStringLiteral("client_secret"), cfg ? cfg->clientsecret : QString());
    // A refusal is logged and nothing more, since logout has to complete even when the provider
    // will not revoke. The handler does not use this object.
    post_form(QNetworkRequest(url), form, [callback](int status, QByteArray body, QNetworkReply *) {
        if (status == 200)
            MLOG_DEBUG(networkThreadGrantsLog, QStringLiteral("refresh token revoked"));
        else
            MLOG_WARN(networkThreadGrantsLog,
                      QStringLiteral("revocation refused [%1] => %2")
                          .arg(status)
                          .arg(body_for_log(body)));
        callback();
    });
}

void networkthread::set_session_name(std::shared_ptr<token> current,
                                     QString name,
                                     std::function<void(Error)> callback)
{
    // The session host is the edition's own API host, never a configured one.
    const QUrl url(QStringLiteral("https://") + WhiteLabel::instance()->apiHost()
                   + QStringLiteral("/usersessions/v1/sessions"));
    // The token is checked first, so a null one is refused before its authorize() could be called
    // below.
    if (!current || !secure(url, QStringLiteral("set_session_name"))) {
        QMetaObject::invokeMethod(
            this,
            [callback] {
                callback(Error(Error::UnkownError, QStringLiteral("No usable session address")));
            },
            Qt::QueuedConnection);
        return;
    }
    QNetworkRequest outgoing(url);
    current->authorize(outgoing);
    QJsonObject object;
    object.insert(QLatin1String("device_name"), name);
    // Status 200 alone counts as success. Anything else, including status 0 when no answer came,
    // is reported with the reply's error text.
    post_json(outgoing, object, [callback](int status, QByteArray, QNetworkReply *reply) {
        if (status == 200)
            callback(Error());
        else
            callback(Error(Error::UnkownError, reply->errorString()));
    });
}

void networkthread::load_config(QString provider, config_load_callback callback)
{
    // The maintainer is created on demand, so a configuration can be requested before init() was
    // called. init() must leave it set, as the next statement uses it untested.
    if (!maintainer)
        init();
    // The network manager is passed with each load rather than once, because m_nam can be replaced
    // after a timed-out refresh.
    maintainer->load(m_nam, provider, std::move(callback), 0);
}

} // namespace mauth
