/*
 * Creates the push connection on a thread of its own and hands its signals to dispatchers, which
 * call the registered callables on their own threads. setup() must run first: a dispatcher copies
 * the shared channel pointer when it is made, and one made without it drops its listeners.
 * Requests reach the channel as queued calls, events come back as queued signals, and one mutex
 * guards the shared pointers.
 */
#include "mftp/mnote/mnote.h"

#include "foundation/platform/crashhandler.h"
#include "foundation/platform/freedmemory.h"

#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>

namespace MNote {

namespace {

// The channel and its thread live until the process ends; neither is ever
// destroyed, so that no thread is torn down running at exit.
struct Module
{
    QMutex mutex; // guards thread and channel
    QThread *thread = nullptr;
    std::shared_ptr<connection> channel;
};

Module &module()
{
    static Module *instance = new Module;
    return *instance;
}

std::shared_ptr<connection> channel()
{
    // The pointer is copied under the lock and used after its release; it is null before setup().
    QMutexLocker lock(&module().mutex);
    return module().channel;
}

} // namespace

void setup(const QString &userAgent, const QString &address, bool setupCompleted)
{
    setup(userAgent, address, setupCompleted, Periods());
}

void setup(const QString &userAgent,
           const QString &address,
           bool setupCompleted,
           const Periods &periods)
{
    // Held to the end, so two threads calling at once still create one channel; the first caller's
    // arguments stay in force.
    QMutexLocker lock(&module().mutex);
    if (module().channel)
        return;
    // Queued delivery looks argument types up by their spelled name, hence both spellings,
    // registered before anything is posted.
    qRegisterMetaType<Credentials>("Credentials");
    qRegisterMetaType<Credentials>("MNote::Credentials");
    qRegisterMetaType<std::shared_ptr<MNote::subscription>>("std::shared_ptr<MNote::subscription>");
    qRegisterMetaType<std::shared_ptr<MNote::MNotification>>(
        "std::shared_ptr<MNote::MNotification>");

    auto *thread = new QThread;
    thread->setObjectName(QStringLiteral("mnote"));
    // The channel is never deleted through Qt: the shared pointers own it.
    auto channel =
        std::shared_ptr<connection>(new connection(userAgent, address, setupCompleted, periods),
                                    [](connection *) {});
    crash_stack_on_start(thread);
    thread->start(QThread::InheritPriority);
    // Only the creating thread may push the object away; from here its slots run in the new
    // thread's event loop.
    channel->moveToThread(thread);
    // A burst's notifications are parsed on this thread.
    keep_thread_cache_releasable(channel.get());
    module().thread = thread;
    module().channel = channel;
}

void setup_ok()
{
    // Before setup() the call is dropped, not remembered.
    if (const auto current = channel())
        QMetaObject::invokeMethod(current.get(), "setup_ok", Qt::QueuedConnection);
}

QThread *thread()
{
    QMutexLocker lock(&module().mutex);
    return module().thread;
}

void stop()
{
    QThread *thread = nullptr;
    {
        // Only the read is locked, so the wait below does not hold up other users of the mutex.
        // The pointers stay set, so a later setup() starts nothing.
        QMutexLocker lock(&module().mutex);
        thread = module().thread;
    }
    if (!thread)
        return;
    thread->quit();
    thread->wait(100);
}

mnote::mnote(std::shared_ptr<connection> channel)
    : m_channel(std::move(channel))
{
    if (!m_channel)
        return; // made before setup(): a caller's fault; this one stays silent
    m_connected = m_channel->isConnected();
    connection *source = m_channel.get();
    // Sender and dispatcher live on different threads, so these automatic connections queue; the
    // dispatcher's thread needs a running event loop.
    connect(source, &connection::new_event, this, &mnote::new_event);
    connect(source, &connection::disconnected_from_host, this, &mnote::websocket_disconnected);
    connect(source, &connection::reconnected_to_host, this, &mnote::websocket_connected);
    connect(source, &connection::subscribed, this, &mnote::new_subscription);
    connect(source, &connection::client_disabled, this, &mnote::client_disabled);
}

void mnote::listen(event_listener onEvent, subscription_listener onSubscription)
{
    if (!m_channel)
        return;
    // Queued calls from one thread keep their order: the start runs before the re-announcement,
    // and the listeners are stored before this thread's loop can deliver an answer.
    QMetaObject::invokeMethod(m_channel.get(), "start_if_not_started", Qt::QueuedConnection);
    m_eventListeners.append(std::move(onEvent));
    m_subscriptionListeners.append(std::move(onSubscription));
    QMetaObject::invokeMethod(m_channel.get(), "send_subscription", Qt::QueuedConnection);
}

void mnote::on_subscribed(event_listener onEvent)
{
    if (!m_channel)
        return;
    QMetaObject::invokeMethod(m_channel.get(), "start_if_not_started", Qt::QueuedConnection);
    m_eventListeners.append(std::move(onEvent));
}

void mnote::add_subscription_callback(int subtype, callback handler)
{
    m_callbacks.append({subtype, std::move(handler)});
}

void mnote::websocket_connected()
{
    // Set before the signal, so a slot asking isConnected() sees the new state.
    m_connected = true;
    emit reconnected_to_host();
}

void mnote::websocket_disconnected()
{
    m_connected = false;
    emit disconnected_from_host();
}

void mnote::new_subscription(std::shared_ptr<MNote::subscription> sub)
{
    m_connected = true;
    // A copy: a listener may register another while the list is walked.
    const auto listeners = m_subscriptionListeners;
    for (const auto &listener : listeners)
        listener(sub);
}

void mnote::new_event(std::shared_ptr<MNote::MNotification> event)
{
    const auto listeners = m_eventListeners;
    for (const auto &listener : listeners)
        listener(event);
    // Copied only after the listeners ran: a callback one of them registers still gets this event,
    // one added by a callback waits for the next.
    const auto callbacks = m_callbacks;
    for (const SubtypeCallback &entry : callbacks) {
        if (entry.subtype == event->subtype())
            entry.handler(event);
    }
}

std::shared_ptr<mnote> make_mnote()
{
    return std::make_shared<mnote>(channel());
}

} // namespace MNote
