#pragma once

#include "managers/message.h"

#include <QObject>

#include <climits>
#include <memory>

// A participant of the message bus that the backup managers use to talk to
// one another. There is no broker: each participant keeps a store of the
// messages it published, numbered from 1, and an inbox into which it copies
// (by pointer) the messages of the publishers it subscribed to that it has
// not read yet. A message is deleted by its publisher's purge once every
// subscriber has taken it.
//
// Threads: the object lives on one thread (normally the backup thread).
// publish, addSubscriber and purge may be called from any thread; the store is
// guarded by its own mutex. Delivery runs on the subscriber's thread: nested
// inside publish when the subscriber lives on the publishing thread, else
// through its event loop, where one queued delivery pulls whatever that
// publisher stored meanwhile (in batches of a bounded size), instead of one
// event per message. processInbox and take run on the subscriber's thread
// only.
//
// Delivery is re-entrant: processInbox may publish, which may run another
// processInbox (or this one again) before it returns. Reading the inbox with
// take stays valid throughout, and a message returned by take stays alive at
// least until the outermost processInbox of this subscriber has returned,
// even if its publisher purges it meanwhile.
class PublishSubscribe : public QObject
{
    Q_OBJECT

public:
    explicit PublishSubscribe(QObject *parent = nullptr);
    ~PublishSubscribe() override;

    // Stores the message under the next sequence number, stamps its source
    // and delivers it to every subscriber. Returns null once it took the
    // message; a null message or one without content is refused and handed
    // back unchanged.
    std::unique_ptr<Message> publish(std::unique_ptr<Message> message);

    // Makes the subscriber receive this object's messages from the next
    // delivery on, including those still in the store. A null subscriber, or
    // one that already subscribed, is refused: a subscriber counted twice
    // would keep this store's messages forever. Returns whether it was added.
    bool addSubscriber(PublishSubscribe *subscriber);

signals:
    // Emitted by publish, with this object as the source, after delivery.
    void published(PublishSubscribe *source);

public slots:
    // Pulls the source's new messages into this inbox and calls
    // processInbox. Runs on this object's thread.
    void notification(PublishSubscribe *source);
    // Deletes every stored message that all subscribers have taken.
    void purge();

protected:
    // Called after each delivery: takes messages until take yields null and
    // handles each by its type.
    virtual void processInbox() = 0;

    // The oldest message of the inbox, removed from it and marked read in its
    // publisher's store; null when the inbox is empty. The subscriber must
    // not delete it, and must not keep it past the current processInbox (or,
    // outside processInbox, past the next take).
    const Message *take();

private:
    struct Entry;
    struct Store;
    struct Subscription;
    struct Link;
    struct Inbox;

    void deliverTo(const std::shared_ptr<Subscription> &subscription);
    // Pull and processInbox; false when this object does not subscribe to the store.
    bool receiveFrom(const std::shared_ptr<Store> &store, int limit = INT_MAX);
    void postDelivery(const std::shared_ptr<Subscription> &subscription,
                      const std::weak_ptr<Store> &store);
    void receiveQueued(const std::shared_ptr<Subscription> &subscription,
                       const std::weak_ptr<Store> &weakStore);
    bool hasUnpulled(Store &store) const;
    bool pull(const std::shared_ptr<Store> &store, int limit);
    void leaveStore(Store &store);

    std::shared_ptr<Store> m_store;
    std::shared_ptr<Link> m_link;
    std::unique_ptr<Inbox> m_inbox;
};
