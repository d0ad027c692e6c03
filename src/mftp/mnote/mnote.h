#pragma once

#include "mftp/mnote/connection.h"
#include "mftp/mnote/mnotification.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QThread;

// The push channel's users: each has a dispatcher (mnote) of its own, made
// on its own thread, which receives the one process-wide connection's
// signals queued and calls the user's callables there, so listeners need no
// locks. The connection runs on a thread of its own made by setup().
namespace MNote {

// Sets up the process-wide connection once (later calls do nothing): the
// User-Agent, the push endpoint ("wss://" and the host) and whether the
// set-up was completed. Starts the channel's thread; nothing connects until
// a dispatcher listens.
void setup(const QString &userAgent, const QString &address, bool setupCompleted);
// As above with other periods (tests shorten them).
void setup(const QString &userAgent,
           const QString &address,
           bool setupCompleted,
           const Periods &periods);
// Tells the connection that the set-up is completed; its next start connects.
void setup_ok();
// Ends the connection's thread, waiting at most 100 ms.
void stop();
// The connection's thread ("mnote"), null before setup(); never destroyed.
QThread *thread();

class mnote : public QObject
{
    Q_OBJECT

public:
    using event_listener = std::function<void(std::shared_ptr<MNotification>)>;
    using subscription_listener = std::function<void(std::shared_ptr<subscription>)>;
    using callback = event_listener;

    explicit mnote(std::shared_ptr<connection> channel);

    // Starts the channel, adds both listeners and has the current
    // subscription re-announced, so a late listener receives it too.
    void listen(event_listener onEvent, subscription_listener onSubscription);
    // Starts the channel and adds an event listener.
    void on_subscribed(event_listener onEvent);
    // Calls handler for every event of that subtype (the kind is not
    // compared), after the event listeners, in registration order. Does not
    // start the channel.
    void add_subscription_callback(int subtype, callback handler);
    // The dispatcher's view of the channel: true after a subscription or a
    // reconnect, false after a reported loss.
    bool isConnected() const { return m_connected; }

signals:
    void disconnected_from_host();
    void reconnected_to_host();
    void client_disabled();

private slots:
    void websocket_connected();
    void websocket_disconnected();
    void new_subscription(std::shared_ptr<MNote::subscription> sub);
    void new_event(std::shared_ptr<MNote::MNotification> event);

private:
    struct SubtypeCallback
    {
        int subtype;
        callback handler;
    };

    std::shared_ptr<connection> m_channel;
    QList<event_listener> m_eventListeners;
    QList<subscription_listener> m_subscriptionListeners;
    QList<SubtypeCallback> m_callbacks;
    bool m_connected = false;
};

// A new dispatcher on the process-wide connection, for the calling thread.
// setup() must have run before.
std::shared_ptr<mnote> make_mnote();

} // namespace MNote
