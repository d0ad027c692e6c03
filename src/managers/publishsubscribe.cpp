#include "managers/publishsubscribe.h"

#include "foundation/log/logger.h"

#include <QHash>
#include <QMutex>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <deque>
#include <unordered_set>
#include <vector>

namespace {
const Log::LoggerRef publishSubscribeLog("PublishSubscribe");
// At most this many messages are pulled by one delivery through the event
// loop; the rest follow in the next one. Bounds what a subscriber holds at a
// time and lets its other events in between.
constexpr int QueuedBatch = 512;
std::atomic<quint64> s_nextStoreId{1};
} // namespace

// One published message and the number of subscribers that have taken it.
// Shared by the store and the inboxes that hold it, so a purge never frees a
// message that a subscriber is still reading.
struct PublishSubscribe::Entry
{
    explicit Entry(std::unique_ptr<Message> published)
        : message(std::move(published))
    {}
    const std::unique_ptr<const Message> message;
    std::atomic<int> readCount{0};
};

// The subscriber's handle that its publishers keep: they reach the subscriber
// through it as long as the subscriber exists.
struct PublishSubscribe::Link
{
    explicit Link(PublishSubscribe *owner)
        : subscriber(owner)
    {}
    QMutex mutex;                                 // guards subscriber and publishers
    PublishSubscribe *subscriber;                 // null once the subscriber is being destroyed
    std::vector<std::weak_ptr<Store>> publishers; // the stores it subscribed to
};

// One subscriber of one publisher.
struct PublishSubscribe::Subscription
{
    std::shared_ptr<Link> link;
    // A delivery to the subscriber's thread is queued or running: it will
    // pull any message published meanwhile, too.
    std::atomic<bool> pending{false};
};

namespace {
template<typename T>
using SharedList = std::shared_ptr<const std::vector<std::shared_ptr<T>>>;
}

// The publisher side: the messages this object published and not yet purged.
struct PublishSubscribe::Store
{
    Store()
        : id(s_nextStoreId.fetch_add(1))
    {}
    const quint64 id; // never reused, unlike the object's address

    QMutex mutex; // guards everything below
    // The stored messages in sequence order: entries[i] has number firstSeq + i.
    // Every subscriber takes one publisher's messages in order, so the
    // messages that all have taken always lead the queue.
    std::deque<std::shared_ptr<Entry>> entries;
    qint64 firstSeq = 1;
    qint64 lastSeq = 0; // the last number given out
    int subscriberCount = 0;
    // Replaced as a whole when it changes, so publish can deliver from a
    // snapshot without holding the mutex.
    SharedList<Subscription> subscribers =
        std::make_shared<std::vector<std::shared_ptr<Subscription>>>();
};

// The subscriber side. Used on the subscriber's thread only.
struct PublishSubscribe::Inbox
{
    std::deque<std::shared_ptr<Entry>> messages; // pulled, not yet taken, oldest first
    QHash<quint64, qint64> lastRead;             // store id -> highest number pulled from it
    std::vector<std::shared_ptr<Entry>> held;    // taken during the current processing
    int depth = 0;                               // nesting of processInbox calls
};

PublishSubscribe::PublishSubscribe(QObject *parent)
    : QObject(parent)
    , m_store(std::make_shared<Store>())
    , m_link(std::make_shared<Link>(this))
    , m_inbox(std::make_unique<Inbox>())
{}

PublishSubscribe::~PublishSubscribe()
{
    std::vector<std::weak_ptr<Store>> publishers;
    {
        QMutexLocker locker(&m_link->mutex);
        m_link->subscriber = nullptr;
        publishers.swap(m_link->publishers);
    }
    for (const std::weak_ptr<Store> &weak : publishers) {
        if (const std::shared_ptr<Store> store = weak.lock())
            leaveStore(*store);
    }
    // Messages still in other inboxes stay alive there; only the store goes.
}

std::unique_ptr<Message> PublishSubscribe::publish(std::unique_ptr<Message> message)
{
    if (!message || !message->m_content) {
        MLOG_WARN(publishSubscribeLog,
                  message ? QStringLiteral("Refused a %1 without content")
                                .arg(Message::typeName(message->type()))
                          : QStringLiteral("Refused a null message"));
        return message;
    }
    SharedList<Subscription> subscribers;
    {
        QMutexLocker locker(&m_store->mutex);
        message->m_source = this;
        // Numbered here, before any subscriber can see it, so that no two
        // threads ever write to a shared message.
        message->m_seq = ++m_store->lastSeq;
        m_store->entries.push_back(std::make_shared<Entry>(std::move(message)));
        subscribers = m_store->subscribers;
    }
    for (const std::shared_ptr<Subscription> &subscription : *subscribers)
        deliverTo(subscription);
    emit published(this);
    return nullptr;
}

bool PublishSubscribe::addSubscriber(PublishSubscribe *subscriber)
{
    if (!subscriber)
        return false;
    {
        QMutexLocker locker(&m_store->mutex);
        const auto &current = *m_store->subscribers;
        const bool known = std::any_of(current.begin(),
                                       current.end(),
                                       [subscriber](const std::shared_ptr<Subscription> &s) {
                                           return s->link == subscriber->m_link;
                                       });
        if (known) {
            MLOG_WARN(publishSubscribeLog,
                      QStringLiteral("%1 already subscribes to %2; refused the second subscription")
                          .arg(subscriber->metaObject()->className(), metaObject()->className()));
            return false;
        }
        auto changed = std::make_shared<std::vector<std::shared_ptr<Subscription>>>(current);
        auto subscription = std::make_shared<Subscription>();
        subscription->link = subscriber->m_link;
        changed->push_back(std::move(subscription));
        m_store->subscribers = std::move(changed);
        ++m_store->subscriberCount;
    }
    QMutexLocker locker(&subscriber->m_link->mutex);
    subscriber->m_link->publishers.push_back(m_store);
    return true;
}

void PublishSubscribe::notification(PublishSubscribe *source)
{
    if (!source)
        return;
    receiveFrom(source->m_store);
}

void PublishSubscribe::purge()
{
    std::vector<std::shared_ptr<Entry>> purged; // freed after the mutex is released
    {
        QMutexLocker locker(&m_store->mutex);
        auto &entries = m_store->entries;
        while (!entries.empty() && entries.front()->readCount.load() >= m_store->subscriberCount) {
            purged.push_back(std::move(entries.front()));
            entries.pop_front();
            ++m_store->firstSeq;
        }
    }
}

const Message *PublishSubscribe::take()
{
    Inbox &inbox = *m_inbox;
    if (inbox.depth == 0)
        inbox.held.clear(); // taken outside processInbox: valid until the next take
    if (inbox.messages.empty())
        return nullptr;
    std::shared_ptr<Entry> entry = std::move(inbox.messages.front());
    inbox.messages.pop_front();
    entry->readCount.fetch_add(1);
    const Message *message = entry->message.get();
    inbox.held.push_back(std::move(entry));
    return message;
}

// Runs on the publishing thread: hands the new message to one subscriber,
// directly when it lives on this thread, else through its event loop.
void PublishSubscribe::deliverTo(const std::shared_ptr<Subscription> &subscription)
{
    Link &link = *subscription->link;
    QMutexLocker locker(&link.mutex);
    PublishSubscribe *subscriber = link.subscriber;
    if (!subscriber)
        return;
    if (subscriber->thread() == QThread::currentThread()) {
        locker.unlock();
        subscriber->receiveFrom(m_store);
        return;
    }
    if (subscription->pending.exchange(true))
        return; // a queued delivery has not finished yet and will take this one along
    // Posted under the link's mutex: the subscriber cannot be destroyed before
    // the event is queued, and its destruction drops the event.
    subscriber->postDelivery(subscription, m_store);
}

void PublishSubscribe::postDelivery(const std::shared_ptr<Subscription> &subscription,
                                    const std::weak_ptr<Store> &store)
{
    QMetaObject::invokeMethod(
        this,
        [this, subscription, store] { receiveQueued(subscription, store); },
        Qt::QueuedConnection);
}

// A delivery through the event loop. While it runs, the publisher posts no
// further one; when messages arrived meanwhile, it posts the next one itself,
// so none of them waits for a later publish and other events still get their
// turn.
void PublishSubscribe::receiveQueued(const std::shared_ptr<Subscription> &subscription,
                                     const std::weak_ptr<Store> &weakStore)
{
    const std::shared_ptr<Store> store = weakStore.lock();
    if (!store) {
        subscription->pending.store(false);
        return;
    }
    if (!receiveFrom(store, QueuedBatch))
        return; // no longer a subscriber
    // An exchange, not a store: it reads the publisher's last setting of the
    // flag, so the look below sees every message stored before it; a message
    // stored after it finds the flag clear and is posted by its publisher.
    subscription->pending.exchange(false);
    if (hasUnpulled(*store) && !subscription->pending.exchange(true))
        postDelivery(subscription, store);
}

bool PublishSubscribe::hasUnpulled(Store &store) const
{
    QMutexLocker locker(&store.mutex);
    return m_inbox->lastRead.value(store.id, 0) < store.lastSeq;
}

bool PublishSubscribe::receiveFrom(const std::shared_ptr<Store> &store, int limit)
{
    const bool subscribed = pull(store, limit);
    Inbox &inbox = *m_inbox;
    ++inbox.depth;
    processInbox();
    if (--inbox.depth == 0)
        inbox.held.clear(); // keeps its capacity for the next delivery
    return subscribed;
}

bool PublishSubscribe::pull(const std::shared_ptr<Store> &store, int limit)
{
    QMutexLocker locker(&store->mutex);
    const auto &subscribers = *store->subscribers;
    const bool subscribed =
        std::any_of(subscribers.begin(),
                    subscribers.end(),
                    [this](const std::shared_ptr<Subscription> &s) { return s->link == m_link; });
    if (!subscribed) {
        // Taking messages that the store does not wait for would let it purge
        // them before its real subscribers have them.
        MLOG_DEBUG(publishSubscribeLog,
                   QStringLiteral("%1 does not subscribe to that publisher; nothing pulled")
                       .arg(QLatin1String(metaObject()->className())));
        return false;
    }
    qint64 &mark = m_inbox->lastRead[store->id];
    if (mark >= store->lastSeq)
        return true;
    // Numbers below firstSeq were purged before this subscriber came: skipped.
    const qint64 first = std::max(mark + 1, store->firstSeq);
    const qint64 last = store->lastSeq - first < limit ? store->lastSeq : first + limit - 1;
    for (qint64 seq = first; seq <= last; ++seq)
        m_inbox->messages.push_back(store->entries[static_cast<size_t>(seq - store->firstSeq)]);
    mark = last;
    return true;
}

// Removes this subscriber from a store it subscribed to and takes back the
// reads it counted there, so that the remaining subscribers alone decide when
// a message is purged.
void PublishSubscribe::leaveStore(Store &store)
{
    QMutexLocker locker(&store.mutex);
    auto remaining =
        std::make_shared<std::vector<std::shared_ptr<Subscription>>>(*store.subscribers);
    const auto end = std::remove_if(remaining->begin(),
                                    remaining->end(),
                                    [this](const std::shared_ptr<Subscription> &s) {
                                        return s->link == m_link;
                                    });
    if (end == remaining->end())
        return;
    remaining->erase(end, remaining->end());
    store.subscribers = std::move(remaining);
    --store.subscriberCount;

    std::unordered_set<const Entry *> untaken;
    for (const std::shared_ptr<Entry> &entry : m_inbox->messages)
        untaken.insert(entry.get());
    const qint64 mark = std::min(m_inbox->lastRead.value(store.id, 0), store.lastSeq);
    for (qint64 seq = store.firstSeq; seq <= mark; ++seq) {
        Entry &entry = *store.entries[static_cast<size_t>(seq - store.firstSeq)];
        if (!untaken.count(&entry))
            entry.readCount.fetch_sub(1);
    }
}
