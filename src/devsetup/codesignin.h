#pragma once

#include "auth/openid.h"

#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>

#include <memory>

class QNetworkReply;

namespace DevSetup {

// The browser's part of a sign-in, played by the helper: an authorization
// request with PKCE (S256) and a state to the provider's authorization
// endpoint, answered by its login form with the user's name and password,
// whose redirect to this helper's loopback address carries the code. The
// password goes only to an https endpoint and is never logged.
//
// One sign-in per object; ends with exactly one finished(). Lives on the
// helper's (main) thread.
class CodeSignIn : public QObject
{
    Q_OBJECT

public:
    struct Result
    {
        QString error;        // empty on success
        bool refused = false; // the provider refused the credentials
        QString code;
        // The client's configuration as it arrived, with this sign-in's
        // PKCE values and the redirect's port: message 3's "cfg".
        std::shared_ptr<mauth::openidcconfig> config;
    };

    // How long one request to the provider may take.
    static constexpr int RequestLimitMs = 30000;

    explicit CodeSignIn(QObject *parent = nullptr);

    void start(const mauth::openidcconfig &config, const QString &user, const QString &password);

signals:
    void finished(const DevSetup::CodeSignIn::Result &result);

private:
    void answered(QNetworkReply *reply);
    void finish(Result result);

    // A child, not a member: it goes after this object's connections are
    // cut, so a reply it aborts on the way never reaches a half-destroyed
    // sign-in.
    QNetworkAccessManager *m_network = nullptr;
    // Holds the redirect's port for the sign-in: a browser handing the code
    // to that address reaches this helper and no other program.
    QTcpServer m_redirectPort;
    std::shared_ptr<mauth::openidcconfig> m_config;
    QString m_redirect;
    QString m_state;
    bool m_ended = false;
};

} // namespace DevSetup
