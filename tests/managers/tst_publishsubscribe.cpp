/*
 * Drives the publish/subscribe base class through small subclasses and checks what each subscriber
 * took, in which order, and when the payloads were destroyed. A test publishes counted messages,
 * delivery runs a subscriber's processInbox(), which pulls them with take(), and purge() then
 * frees what has been read. Where publisher and subscriber share the test thread, results are
 * compared right after publish() returns; the last two tests move subscribers to other threads and
 * wait on atomic counters instead. The death counter is declared ahead of the publishers and
 * subscribers that use it, because payloads may still report to it while those are torn down.
 */
#include "managers/publishsubscribe.h"

#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace {

// A payload that counts its own destruction, so a test sees what purge freed.
class CountedContent : public MessageContent
{
public:
    CountedContent(int number, std::atomic<int> *deaths)
        : value(number)
        , m_deaths(deaths)
    {}
    // Payloads of two publishers can die on two writer threads at once in acrossThreads(), so the
    // shared counter is raised atomically. A null counter means that the test does not care about
    // deaths.
    ~CountedContent() override
    {
        if (m_deaths)
            m_deaths->fetch_add(1);
    }
    bool hasPayload() const override { return true; }

    const int value;

private:
    std::atomic<int> *m_deaths;
};

// The default null counter suits tests that look at delivery alone; tests about purging pass their
// own.
std::unique_ptr<Message> makeMessage(int value,
                                     std::atomic<int> *deaths = nullptr,
                                     int type = Message::ScanManager)
{
    return std::make_unique<Message>(type, std::make_unique<CountedContent>(value, deaths));
}

// Copies the fields while the message is alive, since a later purge may free it. After that the
// message pointer serves for identity comparison and is not followed.
struct Received
{
    const Message *message;
    PublishSubscribe *source;
    qint64 seq;
    int type;
    int value;
};

// A publisher that never reads.
class Participant : public PublishSubscribe
{
protected:
    void processInbox() override {}
};

// Records what it takes. quota limits how many messages it takes in all
// (-1: no limit); onMessage runs for each message before the next take.
class Subscriber : public PublishSubscribe
{
public:
    // Messages beyond the quota are not lost: they stay in the inbox, which is how tests hold a
    // message unread. Raising the quota alone reads nothing; it takes a further notification() or
    // a drain().
    int quota = -1;
    std::vector<Received> received;
    // May publish again and so re-enter processInbox() of this same object before it returns.
    std::function<void(const Message *)> onMessage;
    // Messages whose content is not a CountedContent; they are left out of received.
    int nullsSeen = 0;

    // Takes what is left, outside any delivery.
    void drain()
    {
        // The quota stays lifted afterwards, so later deliveries are read in full. onMessage is
        // not run here.
        quota = -1;
        while (const Message *message = take())
            record(message);
    }
    // Bypasses quota and recording, so received does not change.
    const Message *takeOne() { return take(); }

protected:
    void processInbox() override
    {
        // With quota 2 and three messages waiting, two are taken, the quota drops to 0 and the
        // loop ends without another take(), leaving the third. At -1 the quota is never lowered,
        // so just an empty inbox ends the loop.
        while (quota != 0) {
            const Message *message = take();
            if (!message)
                break;
            // Lowered before the handler runs, so that a nested run started by onMessage sees what
            // is really left.
            if (quota > 0)
                --quota;
            // Recorded before the handler, so received keeps the order of taking even when the
            // handler causes nested deliveries.
            record(message);
            if (onMessage)
                onMessage(message);
        }
    }

private:
    void record(const Message *message)
    {
        const auto *content = message->contentAs<CountedContent>();
        if (!content) {
            ++nullsSeen;
            return;
        }
        received.push_back(
            {message, message->source(), message->seq(), message->type(), content->value});
    }
};

QVector<qint64> seqs(const Subscriber &subscriber)
{
    QVector<qint64> result;
    for (const Received &r : subscriber.received)
        result.append(r.seq);
    return result;
}

QVector<int> values(const Subscriber &subscriber)
{
    QVector<int> result;
    for (const Received &r : subscriber.received)
        result.append(r.value);
    return result;
}

} // namespace

class TestPublishSubscribe : public QObject
{
    Q_OBJECT

private slots:
    void sequenceNumbersFromOne();
    void refused_data();
    void refused();
    void deliveredToEverySubscriber();
    void purgedOnlyOnceEverySubscriberRead();
    void publisherWithoutSubscribersPurgesAtOnce();
    void lateSubscriber();
    void takeOnEmptyInbox();
    void duplicateSubscriberRefused();
    void typeNames_data();
    void typeNames();
    void publishFromInsideProcessInbox();
    void subscriberDestroyedBeforePublisher();
    void publisherDestroyedBeforeSubscriber();
    void acrossThreads();
    void backlogAcrossThreadsNeedsNoFurtherPublish();
};

void TestPublishSubscribe::sequenceNumbersFromOne()
{
    Participant publisher;
    Subscriber subscriber;
    QVERIFY(publisher.addSubscriber(&subscriber));
    // The spy has to exist before the first publish, as it counts only signals sent after its
    // construction.
    QSignalSpy published(&publisher, &PublishSubscribe::published);

    // publish() hands back a message it refuses, so a null result means it was accepted.
    for (int value = 10; value < 13; ++value)
        QVERIFY(!publisher.publish(makeMessage(value, nullptr, Message::Task)));

    QCOMPARE(seqs(subscriber), (QVector<qint64>{1, 2, 3}));
    QCOMPARE(values(subscriber), (QVector<int>{10, 11, 12}));
    for (const Received &r : subscriber.received) {
        QCOMPARE(r.source, &publisher);
        QCOMPARE(r.type, int(Message::Task));
    }
    QCOMPARE(published.count(), 3);
    // The signal carries its publisher as first argument, which lets a receiver tell several
    // sources apart.
    QCOMPARE(published.at(0).at(0).value<PublishSubscribe *>(), &publisher);
}

void TestPublishSubscribe::refused_data()
{
    QTest::addColumn<bool>("withEnvelope");
    QTest::newRow("null message") << false;
    QTest::newRow("message without content") << true;
}

void TestPublishSubscribe::refused()
{
    QFETCH(bool, withEnvelope);
    Participant publisher;
    Subscriber subscriber;
    publisher.addSubscriber(&subscriber);
    QSignalSpy published(&publisher, &PublishSubscribe::published);

    std::unique_ptr<Message> message;
    if (withEnvelope)
        message = std::make_unique<Message>(Message::ScanManager, nullptr);
    // Kept as a raw address because the unique_ptr is null after the move. In the row without an
    // envelope both sides of the comparison below are null.
    Message *const original = message.get();
    const std::unique_ptr<Message> back = publisher.publish(std::move(message));

    QCOMPARE(back.get(), original);
    QCOMPARE(published.count(), 0);
    QVERIFY(subscriber.received.empty());
    // A message that was never accepted still has the sequence number 0; accepted ones start at 1.
    if (back)
        QCOMPARE(back->seq(), 0);

    // A refused message uses up no number.
    publisher.publish(makeMessage(1));
    QCOMPARE(seqs(subscriber), (QVector<qint64>{1}));
}

void TestPublishSubscribe::deliveredToEverySubscriber()
{
    Participant publisher;
    Subscriber a, b, c;
    for (Subscriber *s : {&a, &b, &c})
        publisher.addSubscriber(s);

    publisher.publish(makeMessage(1));
    publisher.publish(makeMessage(2));

    for (Subscriber *s : {&a, &b, &c}) {
        QCOMPARE(values(*s), (QVector<int>{1, 2}));
        QCOMPARE(seqs(*s), (QVector<qint64>{1, 2}));
    }
    // One message shared by pointer, never copied.
    QCOMPARE(a.received[0].message, b.received[0].message);
    // Together with the line above this covers both messages and all three subscribers.
    QCOMPARE(a.received[1].message, c.received[1].message);
}

void TestPublishSubscribe::purgedOnlyOnceEverySubscriberRead()
{
    std::atomic<int> deaths{0};
    Participant publisher;
    Subscriber a, b;
    publisher.addSubscriber(&a);
    publisher.addSubscriber(&b);
    // Sets up two different reading positions: a will stop after message 2, b will not read at
    // all.
    a.quota = 2;
    b.quota = 0;

    for (int value = 1; value <= 3; ++value)
        publisher.publish(makeMessage(value, &deaths));
    QCOMPARE(values(a), (QVector<int>{1, 2}));
    QVERIFY(b.received.empty());

    // Taken by one of two subscribers: survives any number of purges.
    publisher.purge();
    publisher.purge();
    // Messages 1 and 2 have one reader of two and message 3 has none, so nothing may go yet.
    // Repeating the purge must not count a's read twice.
    QCOMPARE(deaths.load(), 0);

    b.quota = -1;
    b.notification(&publisher); // nothing new to pull; reads its inbox
    QCOMPARE(values(b), (QVector<int>{1, 2, 3}));
    publisher.purge();
    QCOMPARE(deaths.load(), 2); // the third is still in a's inbox

    a.quota = -1;
    a.notification(&publisher);
    QCOMPARE(values(a), (QVector<int>{1, 2, 3}));
    QCOMPARE(deaths.load(), 2); // purged on the next purge, not on the last take
    publisher.purge();
    QCOMPARE(deaths.load(), 3);
}

void TestPublishSubscribe::publisherWithoutSubscribersPurgesAtOnce()
{
    std::atomic<int> deaths{0};
    Participant publisher;
    publisher.publish(makeMessage(1, &deaths));
    publisher.publish(makeMessage(2, &deaths));
    // Publishing alone frees nothing, even with nobody subscribed; the messages wait for the
    // purge.
    QCOMPARE(deaths.load(), 0);
    publisher.purge();
    QCOMPARE(deaths.load(), 2);
}

void TestPublishSubscribe::lateSubscriber()
{
    std::atomic<int> deaths{0};
    Participant publisher;
    for (int value = 1; value <= 5; ++value)
        publisher.publish(makeMessage(value, &deaths));
    publisher.purge();
    QCOMPARE(deaths.load(), 5);

    Subscriber late;
    publisher.addSubscriber(&late);
    publisher.publish(makeMessage(6, &deaths));
    // Numbering goes on after a purge: five messages are gone, so the next one is 6, and the
    // newcomer gets nothing from before.
    QCOMPARE(seqs(late), (QVector<qint64>{6}));
    QCOMPARE(late.nullsSeen, 0);

    // Messages still stored when a subscriber joins (here kept by a reader
    // that has not taken them) reach it too, and are purged once it and the
    // others have taken them.
    Subscriber slow;
    // Reads nothing, which keeps messages 1 and 2 stored until the second subscriber joins.
    slow.quota = 0;
    Participant second;
    second.addSubscriber(&slow);
    second.publish(makeMessage(1, &deaths));
    second.publish(makeMessage(2, &deaths));
    Subscriber joining;
    second.addSubscriber(&joining);
    second.publish(makeMessage(3, &deaths));
    QCOMPARE(values(joining), (QVector<int>{1, 2, 3}));
    second.purge();
    // Still the five of the first publisher: joining has read all three new ones, but slow has
    // not.
    QCOMPARE(deaths.load(), 5);
    slow.drain();
    QCOMPARE(values(slow), (QVector<int>{1, 2, 3}));
    second.purge();
    // Five from the first publisher plus three from the second.
    QCOMPARE(deaths.load(), 8);
}

void TestPublishSubscribe::takeOnEmptyInbox()
{
    Subscriber subscriber;
    // Asked twice, so that an empty take is shown to leave the inbox in a usable state.
    QVERIFY(!subscriber.takeOne());
    QVERIFY(!subscriber.takeOne());
    QVERIFY(subscriber.received.empty());
}

void TestPublishSubscribe::duplicateSubscriberRefused()
{
    std::atomic<int> deaths{0};
    Participant publisher;
    Subscriber subscriber;
    QVERIFY(publisher.addSubscriber(&subscriber));
    // A refused call returns false and leaves the first registration as it was; the single
    // delivery below shows that.
    QVERIFY(!publisher.addSubscriber(&subscriber));
    QVERIFY(!publisher.addSubscriber(nullptr));

    publisher.publish(makeMessage(1, &deaths));
    QCOMPARE(seqs(subscriber), (QVector<qint64>{1}));
    // Counted once: one read is enough for the purge.
    publisher.purge();
    QCOMPARE(deaths.load(), 1);
}

void TestPublishSubscribe::typeNames_data()
{
    // The numbers are spelled out instead of using the enumerators, so a renumbered type fails
    // here. The gap at 7 and values outside 0 to 11 give the same text as 0.
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("name");
    QTest::newRow("0") << 0 << "Message::None";
    QTest::newRow("1") << 1 << "Message::MountpointMessage";
    QTest::newRow("2") << 2 << "Message::ScanManager";
    QTest::newRow("3") << 3 << "Message::Downloader";
    QTest::newRow("4") << 4 << "Message::NetworkManager";
    QTest::newRow("5") << 5 << "Message::SyncManager";
    QTest::newRow("6") << 6 << "Message::Task";
    QTest::newRow("7 has no name") << 7 << "Message::None";
    QTest::newRow("8") << 8 << "Message::ExceptionManager";
    QTest::newRow("9") << 9 << "Message::UploadError";
    QTest::newRow("10") << 10 << "Message::ShellManager";
    QTest::newRow("11") << 11 << "Message::JobManager";
    QTest::newRow("42") << 42 << "Message::None";
    QTest::newRow("-1") << -1 << "Message::None";
}

void TestPublishSubscribe::typeNames()
{
    QFETCH(int, type);
    QFETCH(QString, name);
    QCOMPARE(Message::typeName(type), name);
}

// A subscriber whose handling publishes again, which delivers (and runs its
// processInbox) nested inside the outer loop, while the publisher purges.
// Every message must be handled exactly once, and the message that the outer
// loop holds must stay readable.
void TestPublishSubscribe::publishFromInsideProcessInbox()
{
    std::atomic<int> deaths{0};
    Participant publisher;
    Subscriber subscriber;
    Subscriber other;
    publisher.addSubscriber(&subscriber);
    publisher.addSubscriber(&other);

    QVector<int> readAfterNesting;
    // Each value below 5 publishes its successor and a value 100 higher: 0 gives 1 and 100, 1
    // gives 2 and 101, up to 4, which gives 5 and 104. Values of 5 and above publish nothing, so
    // the chain ends after 11 messages.
    subscriber.onMessage = [&](const Message *message) {
        const int value = message->contentAs<CountedContent>()->value;
        if (value < 5) {
            publisher.publish(makeMessage(value + 1, &deaths));
            publisher.publish(makeMessage(100 + value, &deaths));
            publisher.purge();
        }
        // Still the same, live message after the nested deliveries.
        readAfterNesting.append(message->contentAs<CountedContent>()->value);
    };
    publisher.publish(makeMessage(0, &deaths));

    QVector<int> handled = values(subscriber);
    // Nesting handles the chain first: 0 to 5, then 104 before 103 and so on down to 100. The test
    // asks that each is handled once, not in which order, hence the sort.
    std::sort(handled.begin(), handled.end());
    const QVector<int> expected{0, 1, 2, 3, 4, 5, 100, 101, 102, 103, 104};
    QCOMPARE(handled, expected);
    QCOMPARE(values(other).size(), expected.size());
    // Filled as the handlers return, innermost first, so this order differs from the order of
    // taking.
    std::sort(readAfterNesting.begin(), readAfterNesting.end());
    QCOMPARE(readAfterNesting, expected);

    publisher.purge();
    QCOMPARE(deaths.load(), expected.size());
}

void TestPublishSubscribe::subscriberDestroyedBeforePublisher()
{
    std::atomic<int> deaths{0};
    Participant publisher;
    Subscriber stays;
    // Reads message 1 and leaves the later ones in its inbox until the quota is lifted.
    stays.quota = 1;
    publisher.addSubscriber(&stays);
    {
        // The inner scope destroys this subscriber while the publisher lives on, so its
        // registration must end with it.
        Subscriber leaves;
        publisher.addSubscriber(&leaves);
        publisher.publish(makeMessage(1, &deaths));
        publisher.publish(makeMessage(2, &deaths));
        QCOMPARE(values(leaves), (QVector<int>{1, 2}));
    }
    // Only the remaining subscriber decides now: 1 is read by it, 2 is not.
    publisher.purge();
    QCOMPARE(deaths.load(), 1);
    publisher.publish(makeMessage(3, &deaths)); // reaches nobody dead
    stays.quota = -1;
    stays.notification(&publisher);
    QCOMPARE(values(stays), (QVector<int>{1, 2, 3}));
    publisher.purge();
    QCOMPARE(deaths.load(), 3);
}

void TestPublishSubscribe::publisherDestroyedBeforeSubscriber()
{
    std::atomic<int> deaths{0};
    Subscriber subscriber;
    // Leaves both messages unread, so they have to outlive the publisher that is destroyed at the
    // end of the scope.
    subscriber.quota = 0;
    {
        Participant publisher;
        publisher.addSubscriber(&subscriber);
        publisher.publish(makeMessage(1, &deaths));
        publisher.publish(makeMessage(2, &deaths));
    }
    QCOMPARE(deaths.load(), 0); // still in the subscriber's inbox
    // Recording copies the source pointer but does not follow it, as the publisher no longer
    // exists.
    subscriber.drain();
    QCOMPARE(values(subscriber), (QVector<int>{1, 2}));
    QVERIFY(!subscriber.takeOne());
    // No publisher is left to purge, so the payloads must have been freed on the reading side by
    // now.
    QCOMPARE(deaths.load(), 2);
}

// Two publishers on threads of their own, four subscribers on four other
// threads, many messages, purges running all the time: every subscriber gets
// every message of each publisher exactly once and in order.
void TestPublishSubscribe::acrossThreads()
{
    // Being constexpr, these can be used inside the local class without a capture. Each reader
    // expects 2 * 20000 = 40000 messages.
    constexpr int publishers = 2;
    constexpr int subscribers = 4;
    constexpr int perPublisher = 20000;
    std::atomic<int> deaths{0};
    std::atomic<int> finished{0};

    class Reader : public PublishSubscribe
    {
    public:
        explicit Reader(std::atomic<int> *finishedReaders)
            : m_finished(finishedReaders)
        {}
        // Plain containers without a lock: they are filled in processInbox() on the reader's
        // thread, and the test looks at them after that thread has ended.
        QHash<PublishSubscribe *, QVector<int>> values;
        QHash<PublishSubscribe *, QVector<qint64>> seqs;
        int total = 0;

    protected:
        void processInbox() override
        {
            while (const Message *message = take()) {
                values[message->source()].append(message->contentAs<CountedContent>()->value);
                seqs[message->source()].append(message->seq());
                // True once, at message 40000. A surplus message would not raise the counter again
                // but would show in the later check of total.
                if (++total == publishers * perPublisher)
                    m_finished->fetch_add(1);
            }
        }

    private:
        std::atomic<int> *m_finished;
    };

    std::vector<std::unique_ptr<Participant>> sources;
    for (int i = 0; i < publishers; ++i)
        sources.push_back(std::make_unique<Participant>());
    std::vector<std::unique_ptr<QThread>> readerThreads;
    std::vector<std::unique_ptr<Reader>> readers;
    for (int i = 0; i < subscribers; ++i) {
        readers.push_back(std::make_unique<Reader>(&finished));
        readerThreads.push_back(std::make_unique<QThread>());
        // An object can be moved only from the thread it lives in, so this happens here, before it
        // receives anything.
        readers.back()->moveToThread(readerThreads.back().get());
        readerThreads.back()->start();
        // Subscribed before a writer starts, so each reader can expect the full run from sequence
        // number 1.
        for (auto &source : sources)
            QVERIFY(source->addSubscriber(readers.back().get()));
    }

    std::vector<std::unique_ptr<QThread>> writers;
    for (auto &source : sources) {
        Participant *publisher = source.get();
        writers.emplace_back(QThread::create([publisher, &deaths] {
            for (int value = 0; value < perPublisher; ++value) {
                publisher->publish(makeMessage(value, &deaths));
                // Purges at 0, 97, 194 and so on up to 19982, 207 times for each publisher, while
                // readers are still taking.
                if (value % 97 == 0)
                    publisher->purge();
            }
        }));
        writers.back()->start();
    }

    for (auto &writer : writers)
        QVERIFY(writer->wait(60000));
    // Writers being done does not mean that the readers are; each adds one when it has its 40000.
    QTRY_COMPARE_WITH_TIMEOUT(finished.load(), subscribers, 60000);
    for (auto &thread : readerThreads) {
        // Joining the thread makes its writes to the plain containers visible here.
        thread->quit();
        QVERIFY(thread->wait(10000));
    }

    // Value i travels with sequence number i + 1, so 0 has 1 and 19999 has 20000. Comparing whole
    // lists catches gaps, repeats and swaps alike.
    QVector<int> expectedValues(perPublisher);
    QVector<qint64> expectedSeqs(perPublisher);
    for (int i = 0; i < perPublisher; ++i) {
        expectedValues[i] = i;
        expectedSeqs[i] = i + 1;
    }
    for (auto &reader : readers) {
        QCOMPARE(reader->total, publishers * perPublisher);
        for (auto &source : sources) {
            // A source that is missing from the hash yields an empty list and fails as well.
            QVERIFY(reader->values.value(source.get()) == expectedValues);
            QVERIFY(reader->seqs.value(source.get()) == expectedSeqs);
        }
    }
    for (auto &source : sources)
        source->purge();
    // 40000 payloads although 160000 reads took place: the four readers share each message, and it
    // is freed once.
    QCOMPARE(deaths.load(), publishers * perPublisher);
}

// A subscriber on a busy thread gets a backlog of many messages; once free
// it must take them all, in order, though nothing is published any more.
void TestPublishSubscribe::backlogAcrossThreadsNeedsNoFurtherPublish()
{
    constexpr int backlog = 5000;
    class Counter : public PublishSubscribe
    {
    public:
        // Atomic because the test thread polls them while the other thread still reads.
        std::atomic<int> count{0};
        std::atomic<bool> inOrder{true};

    protected:
        void processInbox() override
        {
            while (const Message *message = take()) {
                // The number taken so far is also the next value expected, as values start at 0:
                // with 3 taken, the next must be 3.
                if (message->contentAs<CountedContent>()->value != count.load())
                    inOrder = false;
                count.fetch_add(1);
            }
        }
    };

    std::atomic<int> deaths{0};
    Participant publisher;
    Counter counter;
    QThread thread;
    counter.moveToThread(&thread);
    thread.start();
    publisher.addSubscriber(&counter);

    QSemaphore busy;
    QSemaphore release;
    // Queued, so it runs on the subscriber's thread and blocks its event loop until release is
    // signalled. busy tells the test that the blocking has begun; without that wait, publishing
    // could start while the thread is still free to read.
    QMetaObject::invokeMethod(
        &counter,
        [&] {
            busy.release();
            release.acquire();
        },
        Qt::QueuedConnection);
    busy.acquire();
    for (int value = 0; value < backlog; ++value)
        publisher.publish(makeMessage(value, &deaths));
    release.release();

    // Nothing is published after the release, so deliveries already pending must be enough to
    // empty the inbox.
    QTRY_COMPARE_WITH_TIMEOUT(counter.count.load(), backlog, 30000);
    QVERIFY(counter.inOrder.load());
    thread.quit();
    QVERIFY(thread.wait(10000));
    publisher.purge();
    QCOMPARE(deaths.load(), backlog);
}

// Runs with an event loop but no GUI; the waiting macros and queued calls need that loop.
QTEST_GUILESS_MAIN(TestPublishSubscribe)
#include "tst_publishsubscribe.moc"
