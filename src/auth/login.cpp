#include "auth/login.h"

#include "auth/clientstate.h"
#include "auth/error.h"
#include "auth/mauth.h"
#include "auth/openid.h"
#include "auth/openidcconfigmaintainer.h"
#include "auth/store.h"
#include "auth/token.h"
#include "auth/wizard/loginipc.h"
#include "auth/wizard/setupsteps.h"
#include "auth/wizard/wizardpeer.h"
#include "foundation/appdata.h"
#include "foundation/log/logger.h"
#include "foundation/platform/systeminfo.h"
#include "foundation/settings/mwsettings.h"
#include "foundation/whitelabel.h"
#include "mftp/linktasks.h"
#include "mftp/net/mnetworkaccessmanager.h"
#include "mftp/request/launch.h"
#include "mftp/request/requestcore.h"
#include "mftp/stub.h"
#include "mftp/token/tokenstore.h"
#include "mftp/xml/user.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <QXmlStreamReader>

namespace {

const Log::LoggerRef logger("LOGIN");

constexpr int wizardStartMs = 2000;

QString wizardProgram()
{
#if defined(MIVRA_DEV_EDITION) && MIVRA_DEV_EDITION
    const QString chosen = qEnvironmentVariable("MIVRA_DEV_SETUP_HELPER");
    if (!chosen.isEmpty())
        return chosen;
#endif
    QString name = WhiteLabel::instance()->setupHelperExe();
    if (name.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive))
        name.chop(4);
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + name;
}

QByteArray jsonText(const QJsonObject &object)
{
    return QJsonDocument(object).toJson();
}

QByteArray answerPayload(const Error &error)
{
    QJsonObject object;
    object.insert(QStringLiteral("error"), error.toJson());
    return jsonText(object);
}

QString rootOf(const QString &name, const QString &value)
{
    return Mftp::server_roots().value(name).value(value);
}

} // namespace

// One accepted connection of the wizard.
struct login::Connection
{
    QPointer<QTcpSocket> socket;
    login_ipc::reader reader;
    std::shared_ptr<login_ipc::writer> writer;
    QByteArray openidconfigdata;
    bool initialsetup = false;
    quint64 generation = 0;
};

login::login()
    : m_manager(std::make_shared<MNetworkAccessManager>())
{}

login::~login()
{
    if (m_process) {
        disconnect(m_process, nullptr, this, nullptr);
        m_process->kill();
        m_process->waitForFinished(5);
        delete m_process;
    }
}

namespace {

// The process-wide login, made by the first instance(); GUI thread only.
std::shared_ptr<login> &processLogin()
{
    static std::shared_ptr<login> object;
    return object;
}

} // namespace

std::shared_ptr<login> login::instance()
{
    std::shared_ptr<login> &object = processLogin();
    if (!object)
        object = std::make_shared<login>();
    return object;
}

bool login::is_active()
{
    const std::shared_ptr<login> &object = processLogin();
    return object && object->isRunning();
}

void login::notify_wizard()
{
    const std::shared_ptr<login> object = instance();
    if (object->m_writer)
        object->m_writer->write(login_ipc::other_instance, QByteArrayLiteral("{}"));
}

void login::setPrompt(std::shared_ptr<LoginPrompt> prompt)
{
    m_prompt = std::move(prompt);
}

void login::setAccountPublisher(std::function<void(const Mftp::User &)> publish)
{
    m_publishAccount = std::move(publish);
}

quint16 login::port() const
{
    return m_server ? m_server->serverPort() : 0;
}

Error login::start_initial_setup(QString provider, std::function<void(Error)> callback)
{
    // A second first-run login would orphan the first one's result.
    if (m_config) {
        MLOG_WARN(logger, QStringLiteral("double login ?"));
        return Error(Error::AlreadyStarted, QString());
    }
    m_config = std::make_shared<SetupConfig>(SetupConfig{provider, std::move(callback), true});
    launch_wizard(m_config);
    return Error();
}

Error login::start(QString provider, std::function<void(Error)> callback)
{
    if (m_config) {
        MLOG_WARN(logger, QStringLiteral("double login ?"));
        return Error(Error::AlreadyStarted, QString());
    }
    m_config = std::make_shared<SetupConfig>(SetupConfig{provider, std::move(callback), false});
    launch_wizard(m_config);
    return Error();
}

void login::cancel()
{
    if (!m_config)
        return;
    MLOG_DEBUG(logger, QStringLiteral("login cancelled: the program ends"));
    complete(Error(Error::Cancelled, QString()));
}

void login::launch_wizard(std::shared_ptr<SetupConfig> config)
{
    ++m_generation;
    m_done = false;
    m_cancelled = false;
    m_signedIn = false;
    m_process = new QProcess;
    connect(m_process,
            qOverload<int, QProcess::ExitStatus>(&QProcess::finished),
            this,
            &login::finished);
    connect(m_process, &QProcess::readyReadStandardError, this, &login::readyReadStdError);
    connect(m_process, &QProcess::readyReadStandardOutput, this, &login::readyReadStdOut);

    const quint64 generation = m_generation;
    QPointer<login> self(this);
    mauth::openidcconfigmaintainer::instance()->load(
        m_manager,
        config->provider,
        [self, generation](std::shared_ptr<mauth::openidcconfig> cfg, bool loaded) {
            if (!self || !self->current(generation))
                return;
            if (!loaded || !cfg) {
                MLOG_WARN(logger, QStringLiteral("Fail load config"));
                self->complete(Error(QStringLiteral("Unable to load config for setup wizard")));
                return;
            }
            MLOG_TRACE(logger, QStringLiteral("Loaded config. Launching setup wizard"));
            self->open_link(cfg->to_json_text());
        },
        0);
}

void login::open_link(const QByteArray &openidconfigdata)
{
    closeLink();
    m_openidconfigdata = openidconfigdata;
    m_server = new QTcpServer(this);
    if (!m_server->listen(QHostAddress::LocalHost, 0)) {
        MLOG_WARN(logger, QStringLiteral("Could not start tcpserver"));
        complete(Error(QStringLiteral("Unable to launch ipc server for setup wizard")));
        return;
    }
    MLOG_TRACE(logger, QStringLiteral("Started ipc server"));
    connect(m_server, &QTcpServer::newConnection, this, &login::acceptConnections);

    const QString program = wizardProgram();
    if (!QFileInfo::exists(program))
        MLOG_WARN(logger, QStringLiteral("Unable to locate setup helper @ %1").arg(program));
    m_process->setProgram(program);
    m_process->setArguments({QString::number(m_server->serverPort())});
    m_process->start(QIODevice::ReadWrite);
    if (m_process->waitForStarted(wizardStartMs)) {
        MLOG_DEBUG(logger, QStringLiteral("Started setup wizard %1").arg(program));
        return;
    }
    MLOG_WARN(logger,
              QStringLiteral("Failed to start setup wizard %1").arg(m_process->errorString()));
    // Without a wizard the login would never end: handled like a crash.
    disconnect(m_process, nullptr, this, nullptr);
    m_process->deleteLater();
    m_process = nullptr;
    wizardCrashed();
}

void login::acceptConnections()
{
    while (m_server && m_server->hasPendingConnections()) {
        QTcpSocket *socket = m_server->nextPendingConnection();
        const qint64 wizard = m_process ? m_process->processId() : 0;
        if (!m_config || !wizardpeer::belongsToProcessTree(*socket, wizard)) {
            MLOG_WARN(logger,
                      QStringLiteral("refused a connection that is not the setup wizard's"));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        MLOG_DEBUG(logger, QStringLiteral("setupwizard connected"));
        newConnection(socket, m_openidconfigdata, m_config->initialsetup);
    }
}

void login::sendSettings(login_ipc::writer &writer, bool initialsetup)
{
    const WhiteLabel *edition = WhiteLabel::instance();
    MWSettings *settings = MWSettings::instance();
    QJsonObject record;
    record.insert(QStringLiteral("whitelabel_shortname"), edition->productName());
    record.insert(QStringLiteral("whitelabel_syncfolder_clsid"),
                  edition->shellFolderClsid().toString());
    record.insert(QStringLiteral("whitelabel_syncfolder_name"), edition->syncFolderName());
    record.insert(QStringLiteral("whitelabel_link_color"), edition->accentColor());
    record.insert(QStringLiteral("settings_cid"), settings->clientId());
    record.insert(QStringLiteral("settings_language"), settings->language());
    record.insert(QStringLiteral("settings_sync_folder_location"), settings->syncLocalLocation());
    record.insert(QStringLiteral("settings_sync_database_path"), settings->syncDbPath());
    record.insert(QStringLiteral("settings_syncfolder_should_check_capabilities"),
                  settings->setupWizardSwitch());
    record.insert(QStringLiteral("settings_local_device_name"), computer_name());
    record.insert(QStringLiteral("settings_initialsetup"), initialsetup);
    record.insert(QStringLiteral("upgradeurl"), edition->upgradeUrl());
    record.insert(QStringLiteral("appdatadir"), app_data_dir());
    writer.write(login_ipc::client_settings, jsonText(record));
}

void login::newConnection(QTcpSocket *socket, QByteArray openidconfigdata, bool initialsetup)
{
    auto connection = std::make_shared<Connection>();
    connection->socket = socket;
    connection->writer = std::make_shared<login_ipc::writer>(socket);
    connection->openidconfigdata = openidconfigdata;
    connection->initialsetup = initialsetup;
    connection->generation = m_generation;
    m_writer = connection->writer;

    sendSettings(*connection->writer, initialsetup);
    connection->writer->write(login_ipc::openid_config, openidconfigdata);

    connect(socket, &QTcpSocket::readyRead, this, [this, connection] {
        QTcpSocket *from = connection->socket;
        if (!from)
            return;
        const bool ok = connection->reader.read(from->readAll(),
                                                [this, connection](login_ipc::message_type type,
                                                                   const QByteArray &payload) {
                                                    dispatch(connection, type, payload);
                                                });
        if (!ok && connection->socket) {
            MLOG_WARN(logger,
                      QStringLiteral("closing the setup wizard's connection: malformed frame"));
            connection->socket->abort();
        }
    });
}

void login::dispatch(const std::shared_ptr<Connection> &connection,
                     int type,
                     const QByteArray &payload)
{
    if (!current(connection->generation))
        return; // the login this connection served has ended
    const QJsonObject object = QJsonDocument::fromJson(payload).object();
    const std::shared_ptr<login_ipc::writer> writer = connection->writer;
    const quint64 generation = connection->generation;
    QPointer<login> self(this);
    const auto answer = [self, writer, generation](int answerType) {
        return [self, writer, generation, answerType](Error error) {
            if (self && self->current(generation))
                writer->write(answerType, answerPayload(error));
        };
    };

    switch (type) {
    case login_ipc::login_code:
        signIn(connection, object);
        return;
    case login_ipc::device:
    case login_ipc::backup_folders:
    case login_ipc::sync_folder:
        // The set-up steps change the installation: only the first-run login
        // that has signed in may ask for them.
        if (!connection->initialsetup || !m_signedIn) {
            MLOG_WARN(logger,
                      QStringLiteral("set-up request %1 refused: no first-run sign-in").arg(type));
            answer(type
                   + 1)(Error(Error::InvalidState, QStringLiteral("Not signed in for set-up")));
            return;
        }
        if (type == login_ipc::device)
            setupsteps::device(object, m_manager, answer(login_ipc::device_result));
        else if (type == login_ipc::backup_folders)
            setupsteps::backupFolders(object, answer(login_ipc::backup_folders_result));
        else
            answer(login_ipc::sync_folder_result)(setupsteps::syncFolder(object));
        return;
    case login_ipc::setup_completed:
        m_done = true;
        MLOG_DEBUG(logger, QStringLiteral("setup completed received from setupwizard"));
        renameSession(MWSettings::instance()->devName(), false);
        stopWizard(2);
        complete(Error());
        return;
    case login_ipc::close:
        m_done = true;
        MLOG_DEBUG(logger, QStringLiteral("Close received from setupwizard"));
        stopWizard(2);
        complete(Error(Error::Cancelled, QString()));
        return;
    case login_ipc::config_request:
        MLOG_WARN(logger, QStringLiteral("setupwizard requested new config"));
        writer->write(login_ipc::openid_config, connection->openidconfigdata);
        return;
    default:
        MLOG_TRACE(logger, QStringLiteral("invalid message?"));
        return;
    }
}

void login::signIn(const std::shared_ptr<Connection> &connection, const QJsonObject &payload)
{
    auto cfg =
        std::make_shared<mauth::openidcconfig>(payload.value(QStringLiteral("cfg")).toObject());
    const QString code = payload.value(QStringLiteral("code")).toString();
    // The set-up steps belong to the newest sign-in: until it succeeds they
    // are refused, whatever an earlier one gave.
    m_signedIn = false;
    m_store = mauth::get_store();
    m_stub = Mftp::make_stub();
    if (!m_store || !m_stub) {
        finishSignIn(connection, Error(QStringLiteral("No token manager")), QString(), {});
        return;
    }
    m_store->create_new_token(cfg, code);
    MLOG_DEBUG(logger, QStringLiteral("creating login context"));
    awaitToken(connection, cfg);
}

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
            if (!current(generation))
                return;
            const bool usable = error && error->ok() && token && token->valid();
            if (usable && token->openidcfg != cfg) {
                awaitToken(connection, cfg);
                return;
            }
            if (!usable) {
                const QString text = error ? error->text() : QString();
                MLOG_WARN(logger, QStringLiteral("create initial token error: %1").arg(text));
                finishSignIn(connection, Error(text), QString(), {});
                return;
            }
            MLOG_DEBUG(logger, QStringLiteral("getting user config"));
            Mftp::QStringHash parameters;
            // The key is a setting, never logged.
            parameters.insert(QStringLiteral("APIKEY"), MWSettings::instance()->customerApiKey());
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

void login::userConfigReceived(const std::shared_ptr<Connection> &connection,
                               const QByteArray &reply,
                               const Error &err)
{
    const QString unusable = QStringLiteral("Could not get valid userdata from session token");
    if (err.type() != Error::NoError) {
        MLOG_WARN(logger, QStringLiteral("getting customer info error: %1").arg(err.toString()));
        MLOG_WARN(logger, QStringLiteral("data => %1").arg(QString::fromUtf8(reply)));
        finishSignIn(connection, Error(unusable), QString(), {});
        return;
    }
    MLOG_DEBUG(logger, QStringLiteral("got user config"));
    const QString name =
        QJsonDocument::fromJson(reply).object().value(QStringLiteral("username")).toString();
    if (name.isEmpty()) {
        // Nothing to sign in as: neither stored nor taken for another account.
        MLOG_WARN(logger, unusable);
        finishSignIn(connection, Error(unusable), QString(), {});
        return;
    }
    const std::shared_ptr<clientstate> state = clientstate::instance();
    const QString previous = state->username();
    state->setUsername(name);

    if (m_config->initialsetup) {
        mauth::setUsername(name);
        const quint64 generation = connection->generation;
        m_stub->get_and_process(rootOf(QStringLiteral("default"), QStringLiteral("default"))
                                    + QStringLiteral("/mfs/")
                                    + QString::fromLatin1(QUrl::toPercentEncoding(name)),
                                [this, connection, generation](QByteArray data, Error accountErr) {
                                    if (current(generation))
                                        accountReceived(connection, data, accountErr);
                                });
        return;
    }
    if (name.compare(previous, Qt::CaseInsensitive) == 0) {
        m_done = true;
        renameSession(MWSettings::instance()->devName(), true);
        complete(Error());
        return;
    }
    MLOG_WARN(logger, QStringLiteral("Error resetting internal state. Full reset needed"));
    const quint64 generation = m_generation;
    if (m_prompt)
        m_prompt->otherAccount();
    if (current(generation))
        complete(Error(Error::ResetTriggered, QString()));
}

void login::accountReceived(const std::shared_ptr<Connection> &connection,
                            const QByteArray &reply,
                            const Error &err)
{
    if (err.type() != Error::NoError) {
        MLOG_WARN(logger, QStringLiteral("Invalid token for user data"));
        finishSignIn(connection,
                     Error(
                         QStringLiteral("Could not get valid userdata from invalid session token")),
                     QString(),
                     {});
        return;
    }
    QXmlStreamReader xml(reply);
    while (!xml.atEnd() && !(xml.isStartElement() && xml.name() == QLatin1String("user")))
        xml.readNext();
    const Mftp::User user = xml.isStartElement() ? Mftp::User(xml) : Mftp::User();
    if (user.username.isEmpty()) {
        const QString unusable = QStringLiteral("Could not get valid userdata from session token");
        MLOG_WARN(logger, unusable);
        finishSignIn(connection, Error(unusable), QString(), {});
        return;
    }
    if (m_publishAccount)
        m_publishAccount(user);
    QStringList devices;
    for (const Mftp::Device &device : user.devices)
        devices << device.name;

    auto *links = Mftp::launch<Mftp::GetLinksByUsernameTask>(user.username, m_manager.get());
    MLOG_TRACE(logger, QStringLiteral("getting upgrade url after setup warning"));
    const quint64 generation = connection->generation;
    QPointer<login> self(this);
    connect(links,
            &Mftp::NetworkRequest::finished,
            links,
            [self, links, connection, generation, user, devices](int) {
                links->deleteLater();
                if (!self || !self->current(generation))
                    return;
                MLOG_TRACE(logger,
                           QStringLiteral("got error upgrade url? %1")
                               .arg(links->requestError().toString()));
                QString url = links->requestError().type() == Error::NoError
                                  ? links->result().url(2)
                                  : QString();
                if (url.isEmpty())
                    url = WhiteLabel::instance()->upgradeUrl();
                if (self->m_publishAccount)
                    self->m_publishAccount(user);
                const Error lock = user.lockCause;
                if (!lock.isReadLocked()) {
                    self->finishSignIn(connection, Error(), QString(), devices);
                    return;
                }
                MLOG_WARN(logger,
                          QStringLiteral("encountered critical error. account is readlocked"));
                TokenStore *tokens = TokenStore::instance();
                if (!tokens) {
                    self->finishSignIn(connection, lock, url, devices);
                    return;
                }
                tokens->request(self->m_manager.get(),
                                [self, connection, generation, lock, url, devices](MToken token,
                                                                                   Error error) {
                                    MLOG_TRACE(logger,
                                               QStringLiteral("got token for error upgrade url %1")
                                                   .arg(error.toString()));
                                    if (!self || !self->current(generation))
                                        return;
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

void login::finishSignIn(const std::shared_ptr<Connection> &connection,
                         const Error &error,
                         const QString &url,
                         const QStringList &devices)
{
    const bool success = error.type() == Error::NoError;
    if (success) {
        if (const std::shared_ptr<mauth::store> handle = mauth::get_store())
            handle->rename_session(QStringLiteral("setup wizard session"), [](Error) {});
    }
    QJsonObject result;
    result.insert(QStringLiteral("error"), error.toJson());
    result.insert(QStringLiteral("url"), url);
    result.insert(QStringLiteral("devices"), QJsonArray::fromStringList(devices));
    connection->writer->write(login_ipc::login_result, jsonText(result));
    if (success && connection->initialsetup)
        m_signedIn = true;
}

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
                MLOG_TRACE(logger, QStringLiteral("reset session name after reauth"));
            } else {
                MWSettings::instance()->setToken(QStringLiteral("session_renamed"), QByteArray());
                MLOG_TRACE(logger,
                           QStringLiteral("could not reset session after reauth: %1")
                               .arg(result.toString()));
            }
        } else if (ok) {
            MWSettings::instance()->setToken(QStringLiteral("session_renamed"),
                                             QByteArrayLiteral("true"));
            MLOG_TRACE(logger, QStringLiteral("Session renamed to %1").arg(name));
        }
    });
}

void login::stopWizard(int waitMs)
{
    if (!m_process)
        return;
    // The client's own kill is no crash: nothing of this process reaches
    // the slots any more.
    disconnect(m_process, nullptr, this, nullptr);
    if (m_process->state() != QProcess::NotRunning || !m_process->atEnd()) {
        m_process->kill();
        m_process->waitForFinished(waitMs);
    }
    if (m_process->state() == QProcess::NotRunning) {
        m_process->deleteLater();
    } else {
        // Killed but not yet reaped: deleting it now would block this thread
        // until it is. It goes once it has finished, or with this object.
        QProcess *process = m_process;
        process->setParent(this);
        connect(process,
                qOverload<int, QProcess::ExitStatus>(&QProcess::finished),
                process,
                &QObject::deleteLater);
    }
    m_process = nullptr;
}

void login::closeLink()
{
    if (!m_server)
        return;
    // The accepted sockets are the listener's children and go with it.
    for (QTcpSocket *socket : m_server->findChildren<QTcpSocket *>())
        socket->abort();
    m_server->close();
    m_server->deleteLater();
    m_server = nullptr;
}

void login::complete(Error result)
{
    if (!m_config)
        return;
    const std::function<void(Error)> callback = m_config->callback;
    stopWizard(5);
    closeLink();
    m_config.reset();
    m_writer.reset();
    m_signedIn = false;
    ++m_generation;
    if (callback)
        callback(result);
}

void login::wizardCrashed()
{
    closeLink();
    const quint64 generation = m_generation;
    const bool restart = m_prompt && m_prompt->restartAfterCrash();
    if (!current(generation))
        return;
    if (restart) {
        MLOG_DEBUG(logger, QStringLiteral("Restarting setup"));
        launch_wizard(m_config);
        return;
    }
    MLOG_DEBUG(logger, QStringLiteral("Stopping application after setup wizard crash"));
    complete(Error(Error::Cancelled, QString()));
}

void login::finished(int exitCode, QProcess::ExitStatus status)
{
    if (!m_config)
        return;
    if (!m_cancelled && status == QProcess::CrashExit && m_process) {
        disconnect(m_process, nullptr, this, nullptr);
        m_process->deleteLater();
        m_process = nullptr;
        MLOG_WARN(logger, QStringLiteral("Setup wizard crashed with code: %1").arg(exitCode));
        wizardCrashed();
        return;
    }
    MLOG_TRACE(logger,
               QStringLiteral("Setup wizard exit %1")
                   .arg(m_done ? QStringLiteral(":)") : QStringLiteral(":(")));
    if (!m_done || m_cancelled)
        complete(Error(Error::Cancelled, QString()));
}

void login::readyReadStdError()
{
    if (!m_process)
        return;
    QByteArray bytes = m_process->readAllStandardError();
    bytes.chop(1);
    const QStringList lines = QString::fromUtf8(bytes).split(QLatin1Char('\n'));
    for (QString line : lines) {
        if (line.startsWith(QLatin1Char('"')))
            line.remove(0, 1);
        if (line.endsWith(QLatin1Char('"')))
            line.chop(1);
        if (line.contains(QLatin1String("setup wizard was cancelled")))
            m_cancelled = true;
        MLOG_TRACE(logger, QStringLiteral("login::remote> %1").arg(line));
    }
}

void login::readyReadStdOut()
{
    if (!m_process)
        return;
    QByteArray bytes = m_process->readAllStandardOutput();
    bytes.chop(1);
    const QStringList lines = QString::fromUtf8(bytes).split(QLatin1Char('\n'));
    for (const QString &line : lines)
        MLOG_TRACE(logger, QStringLiteral("login::remote> %1").arg(line));
}
