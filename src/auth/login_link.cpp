// The loopback link to the wizard: the provider configuration loaded for
// it, only the wizard's own connections accepted, the settings sent, and
// every message of the wizard dispatched.
#include "auth/login.h"
#include "auth/login_p.h"
#include "auth/openid.h"
#include "auth/openidcconfigmaintainer.h"
#include "auth/wizard/setupsteps.h"
#include "auth/wizard/wizardpeer.h"
#include "foundation/appdata.h"
#include "foundation/log/logger.h"
#include "foundation/platform/systeminfo.h"
#include "foundation/settings/mwsettings.h"
#include "foundation/whitelabel.h"
#include "mftp/net/mnetworkaccessmanager.h"

#include <QTcpServer>

namespace {

const Log::LoggerRef loginLinkLog("LOGIN");

using loginprivate::jsonText;

// Success travels the same way as failure: an Error() without a failure is still written under
// "error", so each set-up answer has that key.
QByteArray answerPayload(const Error &error)
{
    QJsonObject object;
    object.insert(QStringLiteral("error"), error.toJson());
    return jsonText(object);
}

} // namespace

// Writes through m_writer, which newConnection() points at the connection accepted last; while no
// writer is set, the call does nothing.
void login::notify_wizard()
{
    const std::shared_ptr<login> object = instance();
    if (object->m_writer)
        object->m_writer->write(login_ipc::other_instance, QByteArrayLiteral("{}"));
}

// Begins one attempt, at first and again when wizardCrashed() restarts the set-up. The
// configuration is loaded asynchronously, and open_link() then opens the listener and starts the
// program.
void login::launch_wizard(std::shared_ptr<SetupConfig> config)
{
    // Callbacks capture this number and test it with current(), so a late reply meant for an
    // earlier attempt is dropped instead of acting on this one.
    ++m_generation;
    m_done = false;
    m_cancelled = false;
    m_signedIn = false;
    // open_link() starts this object without creating one, so it must exist before the load is
    // answered. It has no parent: stopWizard(), finished() after a crash and open_link() after a
    // failed start release it.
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
            // Two separate cases: the QPointer covers a login object that was destroyed during the
            // load, the number covers one that lives on but has ended or restarted this attempt.
            if (!self || !self->current(generation))
                return;
            // No wizard is running yet, so no exit or message of it could end the login; the
            // failure has to be reported from here.
            if (!loaded || !cfg) {
                MLOG_WARN(loginLinkLog, QStringLiteral("Fail load config"));
                self->complete(Error(QStringLiteral("Unable to load config for setup wizard")));
                return;
            }
            MLOG_TRACE(loginLinkLog, QStringLiteral("Loaded config. Launching setup wizard"));
            // Kept because signIn() builds its own configuration from this object. The JSON text
            // passed on below is what each accepted connection is sent.
            self->m_loadedConfig = cfg;
            self->open_link(cfg->to_json_text());
        },
        0);
}

void login::acceptConnections()
{
    // Takes all waiting connections in one call. m_server is tested each round because closeLink()
    // sets it to nullptr.
    while (m_server && m_server->hasPendingConnections()) {
        QTcpSocket *socket = m_server->nextPendingConnection();
        const qint64 wizard = m_process ? m_process->processId() : 0;
        // The listener is on the loopback address, which other local programs can reach too, so
        // the socket must belong to the wizard's process tree. m_config is needed as well, since
        // its initialsetup is passed on below.
        if (!m_config || !wizardpeer::belongsToProcessTree(*socket, wizard)) {
            MLOG_WARN(loginLinkLog,
                      QStringLiteral("refused a connection that is not the setup wizard's"));
            // abort() drops the connection at once. Without deleteLater() the refused socket would
            // stay a child of the listener until closeLink() removes that.
            socket->abort();
            socket->deleteLater();
            continue;
        }
        MLOG_DEBUG(loginLinkLog, QStringLiteral("setupwizard connected"));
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
    // Taken from the login being served and not from the stored settings, unlike the settings_
    // values above.
    record.insert(QStringLiteral("settings_initialsetup"), initialsetup);
    record.insert(QStringLiteral("upgradeurl"), edition->upgradeUrl());
    record.insert(QStringLiteral("appdatadir"), app_data_dir());
    writer.write(login_ipc::client_settings, jsonText(record));
}

// The lambda connected to the socket holds the Connection, while the Connection points back
// through a QPointer only. So there is no ownership cycle, and the Connection can go when the
// socket is destroyed.
void login::newConnection(QTcpSocket *socket, QByteArray openidconfigdata, bool initialsetup)
{
    auto connection = std::make_shared<Connection>();
    connection->socket = socket;
    connection->writer = std::make_shared<login_ipc::writer>(socket);
    connection->openidconfigdata = openidconfigdata;
    connection->initialsetup = initialsetup;
    connection->generation = m_generation;
    m_writer = connection->writer;

    // Settings go first, then the provider configuration, both before the read handler is
    // connected, so no request is dispatched ahead of them.
    sendSettings(*connection->writer, initialsetup);
    connection->writer->write(login_ipc::openid_config, openidconfigdata);

    connect(socket, &QTcpSocket::readyRead, this, [this, connection] {
        QTcpSocket *from = connection->socket;
        if (!from)
            return;
        // TCP is a byte stream: one read may hold part of a message or several. The reader
        // therefore belongs to the connection and is the same object for each readyRead.
        const bool ok = connection->reader.read(from->readAll(),
                                                [this, connection](login_ipc::message_type type,
                                                                   const QByteArray &payload) {
                                                    dispatch(connection, type, payload);
                                                });
        // The socket is tested again because a message dispatched during the read may have ended
        // the login and its link.
        if (!ok && connection->socket) {
            MLOG_WARN(loginLinkLog,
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
    // A payload that is not a JSON object becomes an empty object, so the handlers see it as one
    // with its fields missing.
    const QJsonObject object = QJsonDocument::fromJson(payload).object();
    const std::shared_ptr<login_ipc::writer> writer = connection->writer;
    const quint64 generation = connection->generation;
    QPointer<login> self(this);
    // answer(t) makes the callback that reports a set-up step as message t. A step may finish
    // late, so the callback checks the login again before it writes and holds its own reference to
    // the writer.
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
            MLOG_WARN(loginLinkLog,
                      QStringLiteral("set-up request %1 refused: no first-run sign-in").arg(type));
            // Relies on the result type of each of these three requests being numbered one above
            // the request.
            answer(type
                   + 1)(Error(Error::InvalidState, QStringLiteral("Not signed in for set-up")));
            return;
        }
        // The first two steps are given the callback and may call it later; syncFolder() returns
        // its Error, which is sent at once.
        if (type == login_ipc::device)
            setupsteps::device(object, m_manager, answer(login_ipc::device_result));
        else if (type == login_ipc::backup_folders)
            setupsteps::backupFolders(object, answer(login_ipc::backup_folders_result));
        else
            answer(login_ipc::sync_folder_result)(setupsteps::syncFolder(object));
        return;
    case login_ipc::setup_completed:
        // Set before the wizard is stopped, because finished() reads m_done to tell a completed
        // set-up from one that was broken off.
        m_done = true;
        MLOG_DEBUG(loginLinkLog, QStringLiteral("setup completed received from setupwizard"));
        renameSession(MWSettings::instance()->devName(), false);
        stopWizard(2);
        complete(Error());
        return;
    case login_ipc::close:
        m_done = true;
        MLOG_DEBUG(loginLinkLog, QStringLiteral("Close received from setupwizard"));
        stopWizard(2);
        // Ends as cancelled and without renaming the session, unlike setup_completed.
        complete(Error(Error::Cancelled, QString()));
        return;
    case login_ipc::config_request:
        MLOG_WARN(loginLinkLog, QStringLiteral("setupwizard requested new config"));
        // Sends the same bytes as when the connection was accepted; the configuration is not
        // loaded again.
        writer->write(login_ipc::openid_config, connection->openidconfigdata);
        return;
    default:
        // An unknown type is skipped and the connection stays open, whereas a malformed frame
        // closes it.
        MLOG_TRACE(loginLinkLog, QStringLiteral("invalid message?"));
        return;
    }
}

// May be called repeatedly: without a listener it returns at once, which open_link() uses to clear
// the way for a new one.
void login::closeLink()
{
    if (!m_server)
        return;
    // The accepted sockets are the listener's children and go with it.
    for (QTcpSocket *socket : m_server->findChildren<QTcpSocket *>())
        socket->abort();
    m_server->close();
    // Deleted later and not here, since the call can come from a handler of one of the listener's
    // own sockets.
    m_server->deleteLater();
    m_server = nullptr;
}
