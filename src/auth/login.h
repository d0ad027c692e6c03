#pragma once

#include "foundation/error.h"

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>

#include <functional>
#include <memory>

class MNetworkAccessManager;
class QTcpServer;
class QTcpSocket;

namespace Mftp {
class stub;
struct User;
} // namespace Mftp
namespace mauth {
class store;
struct openidcconfig;
} // namespace mauth
namespace login_ipc {
class reader;
class writer;
} // namespace login_ipc

// The modal questions of a login, answered by the GUI (or by a test).
struct LoginPrompt
{
    virtual ~LoginPrompt() = default;
    // The wizard crashed: true to restart it, false to quit.
    virtual bool restartAfterCrash() = 0;
    // A re-login signed in another account; a full reset follows.
    virtual void otherAccount() = 0;
};

// The sign-in through the external set-up wizard: starts the wizard with a
// loopback link, answers its requests (sign-in, device, backup folders, sync
// folder) and reports one result per login. One process-wide object on the
// GUI thread, created by instance() and kept until exit.
//
// Only the wizard this login started, and processes descended from it, are
// served over the link; the set-up steps act only in a first-run login after
// a successful sign-in; the link closes when the login ends.
class login : public QObject
{
    Q_OBJECT

public:
    struct SetupConfig
    {
        QString provider;
        std::function<void(Error)> callback;
        bool initialsetup = false;
    };

    login();
    ~login() override;

    static std::shared_ptr<login> instance();

    Error start_initial_setup(QString provider, std::function<void(Error)> callback);
    // A re-login; Error::AlreadyStarted while a login runs.
    Error start(QString provider, std::function<void(Error)> callback);
    // Ends a running login (the program is ending): the wizard is killed,
    // the link closed, and the callback runs once with Error::Cancelled.
    // Nothing happens when no login runs.
    void cancel();

    // True while a set-up wizard session of instance() runs; makes no
    // instance.
    static bool is_active();
    // Brings the running wizard to the front (message 555).
    static void notify_wizard();

    // The questions of a crash and of another account; without one the
    // crash quits and the other account resets without asking.
    void setPrompt(std::shared_ptr<LoginPrompt> prompt);
    // Called with the account the sign-in received, to publish it.
    void setAccountPublisher(std::function<void(const Mftp::User &)> publish);

    bool isRunning() const { return m_config != nullptr; }
    // The port the wizard was given, 0 when no listener is open.
    quint16 port() const;

public slots:
    void finished(int exitCode, QProcess::ExitStatus status);
    void readyReadStdError();
    void readyReadStdOut();
    void newConnection(QTcpSocket *socket, QByteArray openidconfigdata, bool initialsetup);

private:
    struct Connection;

    void launch_wizard(std::shared_ptr<SetupConfig> config);
    void open_link(const QByteArray &openidconfigdata);
    // Ends the running login once: the wizard and link go, the caller's
    // callback runs with the result.
    void complete(Error result);
    void wizardCrashed();
    void stopWizard(int waitMs);
    void closeLink();
    void acceptConnections();
    void dispatch(const std::shared_ptr<Connection> &connection,
                  int type,
                  const QByteArray &payload);
    void sendSettings(login_ipc::writer &writer, bool initialsetup);

    // The sign-in chain of message 3.
    void signIn(const std::shared_ptr<Connection> &connection, const QJsonObject &payload);
    void awaitToken(const std::shared_ptr<Connection> &connection,
                    const std::shared_ptr<mauth::openidcconfig> &cfg);
    void userConfigReceived(const std::shared_ptr<Connection> &connection,
                            const QByteArray &reply,
                            const Error &err);
    void accountReceived(const std::shared_ptr<Connection> &connection,
                         const QByteArray &reply,
                         const Error &err);
    void finishSignIn(const std::shared_ptr<Connection> &connection,
                      const Error &error,
                      const QString &url,
                      const QStringList &devices);
    void renameSession(const QString &name, bool relogin);
    // True when the answer belongs to the running login.
    bool current(quint64 generation) const { return m_config && generation == m_generation; }

    bool m_done = false;
    bool m_cancelled = false;
    std::shared_ptr<MNetworkAccessManager> m_manager;
    std::shared_ptr<Mftp::stub> m_stub;
    std::shared_ptr<mauth::store> m_store;
    QProcess *m_process = nullptr;
    std::shared_ptr<SetupConfig> m_config;
    std::shared_ptr<login_ipc::writer> m_writer;
    QTcpServer *m_server = nullptr;
    QByteArray m_openidconfigdata;
    // The provider configuration loaded for the running login: the sign-in
    // sends the wizard's code to its endpoints, never to ones the wizard
    // names.
    std::shared_ptr<mauth::openidcconfig> m_loadedConfig;
    // Raised by every login start and end: answers of an earlier login find
    // a different number and are dropped.
    quint64 m_generation = 0;
    // A successful message 4 of this first-run login was sent.
    bool m_signedIn = false;
    std::shared_ptr<LoginPrompt> m_prompt;
    std::function<void(const Mftp::User &)> m_publishAccount;
};
