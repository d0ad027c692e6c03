#pragma once

#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

#include <functional>
#include <memory>

// The push channel: a WebSocket to the service on a thread of its own that
// delivers account and file events. Each client holds its own listener
// (mnote) on the one process-wide connection. So far the listeners keep their
// registrations; the connection comes with the push channel.
namespace MNote {

struct MNotification;

// Sets up the process-wide connection once: the User-Agent, the channel's
// address ("wss://" and the host) and whether the set-up was completed.
void setup(const QString &userAgent, const QString &address, bool setupCompleted);
// Ends the connection's thread, waiting at most 100 ms.
void stop();

class mnote : public QObject
{
    Q_OBJECT

public:
    using callback = std::function<void(std::shared_ptr<MNotification>)>;

    // Calls callback for every event of that subtype, in registration order.
    void add_subscription_callback(int subtype, callback handler);
    // True while the channel is connected.
    bool isConnected() const { return false; }

signals:
    void client_disabled();
    void disconnected_from_host();
    void reconnected_to_host();

private:
    QList<QPair<int, callback>> m_callbacks;
};

// A new listener on the process-wide connection.
std::shared_ptr<mnote> make_mnote();

} // namespace MNote
