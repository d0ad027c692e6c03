#pragma once

#include "auth/error.h"
#include "auth/mauthconfig.h"
#include "auth/openid.h"
#include "auth/openidcconfigmaintainer.h"
#include "auth/token.h"
#include "foundation/error.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace mauth {

// The HTTP side of the token manager. Despite its name it has no thread of
// its own: the manager creates it in initialize on the authentication thread
// and calls it there; every token-producing operation ends with one
// token_ready (a failure never carries a null token), every other one with
// its callback, always in a later event.
//
// So far it is the least form the manager needs: each operation ends in a
// failure with code 3, and no request goes out. The operations are virtual
// so that tests can script the answers.
class networkthread : public QObject
{
    Q_OBJECT

public:
    using user_info_callback = std::function<void(std::shared_ptr<mauth::token> token,
                                                  QString brand_code,
                                                  QString username,
                                                  Error error)>;

    explicit networkthread(const mauthconfig &config);

signals:
    // A failed refresh was queued for retry.
    void retried();
    void token_ready(std::shared_ptr<mauth::token> token, std::shared_ptr<mauth::error> error);

public slots:
    virtual void init();
    virtual void logout(std::shared_ptr<mauth::token> token, std::function<void()> callback);
    virtual void patch_token(QString devicename, std::shared_ptr<mauth::token> token);
    virtual void create_token(std::shared_ptr<mauth::openidcconfig> cfg, QString code);
    virtual void refresh_token(std::shared_ptr<mauth::token> token,
                               std::shared_ptr<mauth::registration> reg);
    virtual void get_user_info_for_patch(std::shared_ptr<mauth::token> token,
                                         mauth::networkthread::user_info_callback callback);
    virtual void load_config(QString provider, mauth::config_load_callback callback);
    virtual void set_session_name(std::shared_ptr<mauth::token> token,
                                  QString device_name,
                                  std::function<void(Error)> callback);
    virtual void setup_from_mfstoken(QString username,
                                     QString mfstoken,
                                     std::shared_ptr<mauth::openidcconfig> cfg);

protected:
    const mauthconfig &config() const { return m_config; }

private:
    // Reports a failure of a token-producing operation in a later event.
    void fail(const QString &operation);

    mauthconfig m_config;
};

// Makes the manager's network thread; tests install a factory of their own
// (an empty one restores the built-in). Any thread.
using networkthread_factory =
    std::function<std::shared_ptr<networkthread>(const mauthconfig &config)>;
void set_networkthread_factory(networkthread_factory factory);
std::shared_ptr<networkthread> make_networkthread(const mauthconfig &config);

} // namespace mauth
