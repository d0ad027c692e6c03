// The sign-in of message 3: the code exchanged for a token, the account
// checked (a re-login must find the same one), the first-run login's
// account record and upgrade address, and the result sent to the wizard.
#include "auth/boundedreply.h"
#include "auth/clientstate.h"
#include "auth/error.h"
#include "auth/login.h"
#include "auth/login_p.h"
#include "auth/mauth.h"
#include "auth/openid.h"
#include "auth/store.h"
#include "auth/token.h"
#include "foundation/log/logger.h"
#include "foundation/settings/mwsettings.h"
#include "foundation/whitelabel.h"
#include "mftp/linktasks.h"
#include "mftp/net/mnetworkaccessmanager.h"
#include "mftp/request/launch.h"
#include "mftp/request/requestcore.h"
#include "mftp/stub.h"
#include "mftp/token/tokenstore.h"
#include "mftp/xml/user.h"

#include <QJsonArray>
#include <QUrl>
#include <QXmlStreamReader>

namespace {

const Log::LoggerRef loginSigninLog("LOGIN");

using loginprivate::jsonText;

// Two lookups in a row: rootOf("api", "api") takes the group "api" and from it the entry "api".
// Callers append the request path to the result.
QString rootOf(const QString &name, const QString &value)
{
    return Mftp::server_roots().value(name).value(value);
}

} // namespace

// Runs when dispatch() gets a login_code message. The steps follow one another through callbacks:
// awaitToken(), then userConfigReceived(), then accountReceived() for a first-run login. Failures
// on the way go back to the wizard through finishSignIn(), which leaves the login open for another
// code.
void login::signIn(const std::shared_ptr<Connection> &connection, const QJsonObject &payload)
{
    // Only the code and what belongs to it (the PKCE verifier, the loopback
    // port of the redirect) come from the wizard. Where they go, with the
    // client secret and later every refresh token, is the configuration
    // loaded for this login, whatever the wizard's reply names.
    const mauth::openidcconfig sent(payload.value(QStringLiteral("cfg")).toObject());
    // Stays null when no configuration was loaded for this login; the check further down then
    // refuses the sign-in.
    std::shared_ptr<mauth::openidcconfig> cfg;
    if (m_loadedConfig) {
        // A new object for each sign-in, for two reasons: the wizard's values do not change
        // m_loadedConfig, and awaitToken() can recognise this sign-in's token by the address of
        // its configuration.
        cfg = std::make_shared<mauth::openidcconfig>(*m_loadedConfig);
        cfg->port = sent.port;
        cfg->code_verifier = sent.code_verifier;
        cfg->code_challenge = sent.code_challenge;
        cfg->code_challenge_method = sent.code_challenge_method;
    }
    const QString code = payload.value(QStringLiteral("code")).toString();
    // The set-up steps belong to the newest sign-in: until it succeeds they
    // are refused, whatever an earlier one gave.
    m_signedIn = false;
    m_store = mauth::get_store();
    m_stub = Mftp::make_stub();
    // The wizard waits for a login_result, so even a sign-in that cannot begin is answered.
    if (!m_store || !m_stub || !cfg) {
        finishSignIn(connection, Error(QStringLiteral("No token manager")), QString(), {});
        return;
    }
    m_store->create_new_token(cfg, code);
    MLOG_DEBUG(loginSigninLog, QStringLiteral("creating login context"));
    awaitToken(connection, cfg);
}

// Waits for one delivery and calls itself again when that delivery belongs to another request, so
// it may go round several times before the sign-in moves on.
void login::awaitToken(const std::shared_ptr<Connection> &connection,
                       const std::shared_ptr<mauth::openidcconfig> &cfg)
{
    const quint64 generation = connection->generation;
    // Not get(): it answers at once with a token the manager already holds
    // (an earlier sign-in's, a refused one's), whose account this sign-in
    // would then check. Only the token made from this code counts; any
    // failure is this sign-in's.
    m_store->await_delivery(
        [this, connection, cfg, generation](std::shared_ptr<mauth::token> token,
                                            std::shared_ptr<mauth::error> error) {
            // The wait can outlast the login; a delivery for one that has ended is dropped without
            // an answer.
            if (!current(generation))
                return;
            // All four conditions are needed. A missing error object counts as a failure too, and
            // the wizard is then sent an empty text.
            const bool usable = error && error->ok() && token && token->valid();
            // Compares the pointers, not the contents. If codes A and B are sent in a row, a token
            // made for A carries A's configuration object, so the wait for B sees a different
            // address and goes on waiting.
            if (usable && token->openidcfg != cfg) {
                awaitToken(connection, cfg);
                return;
            }
            if (!usable) {
                const QString text = error ? error->text() : QString();
                MLOG_WARN(loginSigninLog,
                          QStringLiteral("create initial token error: %1").arg(text));
                finishSignIn(connection, Error(text), QString(), {});
                return;
            }
            MLOG_DEBUG(loginSigninLog, QStringLiteral("getting user config"));
            Mftp::QStringHash parameters;
            // The key is a setting, never logged.
            parameters.insert(QStringLiteral("APIKEY"), MWSettings::instance()->customerApiKey());
            // The reply arrives later as raw bytes, and the login is checked once more before they
            // are used.
            m_stub->get_and_process(
                rootOf(QStringLiteral("api"), QStringLiteral("api"))
                    + QStringLiteral("/session/v1/customer"),
                [this, connection, generation](QByteArray data, Error err) {
                    if (current(generation))
                        userConfigReceived(connection, data, err);
                },
                parameters);
        });
}

// Decides which way the sign-in goes. A first-run login goes on to fetch the account record; a
// re-login is settled here by comparing names and ends the login through complete(), without a
// login_result.
void login::userConfigReceived(const std::shared_ptr<Connection> &connection,
                               const QByteArray &reply,
                               const Error &err)
{
    const QString unusable = QStringLiteral("Could not get valid userdata from session token");
    // The cause goes to the log, while the wizard gets one fixed text for this failure and for a
    // reply without a name.
    if (err.type() != Error::NoError) {
        MLOG_WARN(loginSigninLog,
                  QStringLiteral("getting customer info error: %1").arg(err.toString()));
        MLOG_WARN(loginSigninLog, QStringLiteral("data => %1").arg(mauth::body_for_log(reply)));
        finishSignIn(connection, Error(unusable), QString(), {});
        return;
    }
    MLOG_DEBUG(loginSigninLog, QStringLiteral("got user config"));
    // A reply that is not JSON, is no object or lacks a textual username gives an empty string at
    // the end of this chain, so the one test below covers all three.
    const QString name =
        QJsonDocument::fromJson(reply).object().value(QStringLiteral("username")).toString();
    if (name.isEmpty()) {
        // Nothing to sign in as: neither stored nor taken for another account.
        MLOG_WARN(loginSigninLog, unusable);
        finishSignIn(connection, Error(unusable), QString(), {});
        return;
    }
    const std::shared_ptr<clientstate> state = clientstate::instance();
    // Must be read before the next line overwrites it; otherwise the comparison below would match
    // the new name with itself and accept each account.
    const QString previous = state->username();
    state->setUsername(name);

    if (m_config->initialsetup) {
        mauth::setUsername(name);
        const quint64 generation = connection->generation;
        // The name is encoded to stay a single path segment: "a/b c" becomes "a%2Fb%20c". Left as
        // it is, the slash would start a further segment.
        m_stub->get_and_process(rootOf(QStringLiteral("default"), QStringLiteral("default"))
                                    + QStringLiteral("/mfs/")
                                    + QString::fromLatin1(QUrl::toPercentEncoding(name)),
                                [this, connection, generation](QByteArray data, Error accountErr) {
                                    if (current(generation))
                                        accountReceived(connection, data, accountErr);
                                });
        return;
    }
    // Upper and lower case do not matter: "User1" and "user1" are the same account. With no
    // earlier name stored, previous is empty and the login counts as another account.
    if (name.compare(previous, Qt::CaseInsensitive) == 0) {
        // Set first, so that finished() does not report the wizard's exit as a cancelled login.
        m_done = true;
        renameSession(MWSettings::instance()->devName(), true);
        complete(Error());
        return;
    }
    MLOG_WARN(loginSigninLog, QStringLiteral("Error resetting internal state. Full reset needed"));
    // The login may end while otherAccount() runs, for instance if it shows a dialog. The number
    // is taken before the call so that a login which ended meanwhile is not completed a second
    // time.
    const quint64 generation = m_generation;
    if (m_prompt)
        m_prompt->otherAccount();
    if (current(generation))
        complete(Error(Error::ResetTriggered, QString()));
}

// Reads the account record, publishes it, then asks for the account's links and, for a read-locked
// account, for a token to add to the upgrade address. The wizard gets its answer only after these
// requests.
void login::accountReceived(const std::shared_ptr<Connection> &connection,
                            const QByteArray &reply,
                            const Error &err)
{
    if (err.type() != Error::NoError) {
        MLOG_WARN(loginSigninLog, QStringLiteral("Invalid token for user data"));
        finishSignIn(connection,
                     Error(
                         QStringLiteral("Could not get valid userdata from invalid session token")),
                     QString(),
                     {});
        return;
    }
    QXmlStreamReader xml(reply);
    // Moves to the first "user" element. atEnd() is also true after a parse error, so broken XML
    // ends the loop; the default User made below then has no name and is refused.
    while (!xml.atEnd() && !(xml.isStartElement() && xml.name() == QLatin1String("user")))
        xml.readNext();
    const Mftp::User user = xml.isStartElement() ? Mftp::User(xml) : Mftp::User();
    if (user.username.isEmpty()) {
        const QString unusable = QStringLiteral("Could not get valid userdata from session token");
        MLOG_WARN(loginSigninLog, unusable);
        finishSignIn(connection, Error(unusable), QString(), {});
        return;
    }
    // Published before the links are requested, so the receiver does not have to wait for that
    // reply.
    if (m_publishAccount)
        m_publishAccount(user);
    QStringList devices;
    for (const Mftp::Device &device : user.devices)
        devices << device.name;

    auto *links = Mftp::launch<Mftp::GetLinksByUsernameTask>(user.username, m_manager.get());
    MLOG_TRACE(loginSigninLog, QStringLiteral("getting upgrade url after setup warning"));
    const quint64 generation = connection->generation;
    QPointer<login> self(this);
    // The task itself is the context object, so the lambda still runs if the login is gone and can
    // release the task. That is why the login is reached through a QPointer and deleteLater()
    // comes before the check.
    connect(links,
            &Mftp::NetworkRequest::finished,
            links,
            [self, links, connection, generation, user, devices](int) {
                links->deleteLater();
                if (!self || !self->current(generation))
                    return;
                MLOG_TRACE(loginSigninLog,
                           QStringLiteral("got error upgrade url? %1")
                               .arg(links->requestError().toString()));
                // A failed request leaves the address empty, and so may a reply without this link;
                // both then fall back to the edition's own upgrade address.
                QString url = links->requestError().type() == Error::NoError
                                  ? links->result().url(2)
                                  : QString();
                if (url.isEmpty())
                    url = WhiteLabel::instance()->upgradeUrl();
                if (self->m_publishAccount)
                    self->m_publishAccount(user);
                const Error lock = user.lockCause;
                // Without a read lock the sign-in succeeds and the address is not sent; it matters
                // to a locked account only.
                if (!lock.isReadLocked()) {
                    self->finishSignIn(connection, Error(), QString(), devices);
                    return;
                }
                MLOG_WARN(loginSigninLog,
                          QStringLiteral("encountered critical error. account is readlocked"));
                TokenStore *tokens = TokenStore::instance();
                if (!tokens) {
                    // The lock is still reported, with the plain address, when there is no store
                    // to ask for a token.
                    self->finishSignIn(connection, lock, url, devices);
                    return;
                }
                tokens->request(self->m_manager.get(),
                                [self, connection, generation, lock, url, devices](MToken token,
                                                                                   Error error) {
                                    MLOG_TRACE(loginSigninLog,
                                               QStringLiteral("got token for error upgrade url %1")
                                                   .arg(error.toString()));
                                    if (!self || !self->current(generation))
                                        return;
                                    // A failed token request is not reported as such. The wizard
                                    // gets the lock either way: address U with token T is sent as
                                    // "U?token=T", without a token as "U".
                                    const bool ok = error.type() == Error::NoError;
                                    self->finishSignIn(connection,
                                                       lock,
                                                       ok ? url + QStringLiteral("?token=")
                                                                + token.toString()
                                                          : url,
                                                       devices);
                                });
            });
}

// The one place where a login_result is written. It does not call complete(): after a failure the
// wizard may send a new code, after a success it goes on with the set-up.
void login::finishSignIn(const std::shared_ptr<Connection> &connection,
                         const Error &error,
                         const QString &url,
                         const QStringList &devices)
{
    const bool success = error.type() == Error::NoError;
    if (success) {
        // A provisional name; dispatch() gives the session the device name once the set-up is
        // completed. The result is ignored, so a failed rename does not spoil the sign-in.
        if (const std::shared_ptr<mauth::store> handle = mauth::get_store())
            handle->rename_session(QStringLiteral("setup wizard session"), [](Error) {});
    }
    QJsonObject result;
    // All three keys are sent in each case; after a success "error" holds an Error without a
    // failure.
    result.insert(QStringLiteral("error"), error.toJson());
    result.insert(QStringLiteral("url"), url);
    result.insert(QStringLiteral("devices"), QJsonArray::fromStringList(devices));
    connection->writer->write(login_ipc::login_result, jsonText(result));
    // Opens the set-up requests in dispatch(). A read-locked account arrives here with an error,
    // so for it they stay refused.
    if (success && connection->initialsetup)
        m_signedIn = true;
}

// The flag decides what the outcome does to the session_renamed setting. In a first-run login a
// success sets it to "true" and a failure leaves it alone; in a re-login a success leaves it alone
// and a failure empties it.
void login::renameSession(const QString &name, bool relogin)
{
    const std::shared_ptr<mauth::store> handle = mauth::get_store();
    if (!handle)
        return;
    // Runs on the authentication thread: it only stores a setting and logs.
    handle->rename_session(name, [name, relogin](Error result) {
        const bool ok = result.type() == Error::NoError;
        if (relogin) {
            if (ok) {
                MLOG_TRACE(loginSigninLog, QStringLiteral("reset session name after reauth"));
            } else {
                // The new session does not bear the device name, so a "true" left by an earlier
                // rename must not remain.
                MWSettings::instance()->setToken(QStringLiteral("session_renamed"), QByteArray());
                MLOG_TRACE(loginSigninLog,
                           QStringLiteral("could not reset session after reauth: %1")
                               .arg(result.toString()));
            }
        } else if (ok) {
            MWSettings::instance()->setToken(QStringLiteral("session_renamed"),
                                             QByteArrayLiteral("true"));
            MLOG_TRACE(loginSigninLog, QStringLiteral("Session renamed to %1").arg(name));
        }
    });
}
