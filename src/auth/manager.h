#pragma once

#include "auth/error.h"
#include "auth/mauthconfig.h"
#include "auth/token.h"

#include <QMutex>
#include <QObject>

#include <memory>

namespace mauth {

// The owner of the process's one authentication token. Lives alone on the
// authentication thread (made by mauth::setup); components reach it only
// through their own mauth::store, whose requests arrive here queued, and hear
// from it through token_created, which every store receives.
//
// So far it holds the current token and hands it out: sign-in, refresh and
// storage come with the rest of the authentication subsystem. A token (or a
// failure) reaches it through token_complete, which is also how tests give
// the process a token.
class manager : public QObject
{
    Q_OBJECT

public:
    manager(credentials_func credentials);

    // Callable from any thread: the account's user name, taken from the
    // credentials function when it is still empty.
    QString username();

public slots:
    // The result of a token operation: a valid token becomes the current one;
    // either way the result goes to every store.
    void token_complete(std::shared_ptr<mauth::token> token, std::shared_ptr<mauth::error> error);
    // Answers with the current token when it is valid and not expired; else
    // the callers wait for the next delivery.
    void get();

signals:
    void token_created(std::shared_ptr<mauth::token> token, std::shared_ptr<mauth::error> error);

private:
    QMutex m_stateLock; // guards m_current
    std::shared_ptr<token> m_current = std::make_shared<token>();
    QMutex m_nameLock; // guards m_username and m_credentials
    QString m_username;
    credentials_func m_credentials;
};

} // namespace mauth
