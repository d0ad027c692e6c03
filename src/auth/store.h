#pragma once

#include "auth/error.h"
#include "auth/token.h"

#include <QList>
#include <QObject>

#include <functional>
#include <memory>

namespace mauth {

class manager;

// A component's handle on the token manager. Made on the component's thread
// by mauth::get_store and used only there; that thread must run an event
// loop, because answers arrive as queued deliveries from the manager.
// Destroying the store drops its waiting requests without calling them.
class store : public QObject
{
    Q_OBJECT

public:
    using callback = std::function<void(std::shared_ptr<token>, std::shared_ptr<error>)>;

    explicit store(std::shared_ptr<manager> owner);

    // Asks for the token; the callback runs once, later, on this thread,
    // with the next token the manager delivers (or its failure).
    void get(callback done);
    // The account's user name, fetched once from the manager.
    QString username();

public slots:
    void receive_token(std::shared_ptr<mauth::token> token, std::shared_ptr<mauth::error> error);

private:
    std::shared_ptr<manager> m_manager;
    QString m_username;
    QList<callback> m_waiting;
};

} // namespace mauth
