// The event queue on a thread of its own, over a sync run in a temporary
// folder, driven as the sync manager drives it: a stand-in manager on the
// queue's thread takes every finished event, deletes it and (unless told
// not to) asks for the next one. Scripted events complete, refuse validate
// or mayStart and answer abortEvent on command.
#include "eventrun.h"
#include "scriptedevent.h"
#include "support/logcapture.h"
#include "sync/events/mconfirmstateevent.h"
#include "sync/events/mdeletepathevent.h"
#include "sync/events/memptyevent.h"
#include "sync/events/msynceventqueue.h"

#include <QTest>
#include <QThread>

#include <type_traits>

using MSync::MAbstractEvent;
using MSync::MSyncEventQueue;
using SyncTest::Script;
using SyncTest::Scripted;
using SyncTest::ScriptedEvent;
using SyncTest::timeUuid;
using TestSupport::LogCapture;

namespace {

using ScriptedDelete = Scripted<MSync::MDeletePathEvent>;

// The sync manager's part: on the queue's thread, takes each finished event
// (noting its text and success), deletes it and pushes the next one.
class Manager : public QObject
{
public:
    bool autoPush = true;
    QStringList finished;
    QList<bool> succeeded;
    QList<bool> working;
    MSyncEventQueue *queue = nullptr;

    void take(MAbstractEvent *event)
    {
        finished.append(event->text());
        succeeded.append(event->succeeded());
        delete event;
        if (autoPush)
            queue->pushNextEvent();
    }
};

} // namespace

class TestEventQueue : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void oneAtATime();
    void skips_data();
    void skips();
    void emptyEventAndStraySender();
    void reset();
    void abort_data();
    void abort();
    void recentDeletes_data();
    void recentDeletes();
    void confirmPending();

private:
    // Runs f on the queue's thread and returns its result.
    template<typename Function>
    auto on(Function function)
    {
        using Result = decltype(function());
        if constexpr (std::is_void_v<Result>) {
            QMetaObject::invokeMethod(m_manager, std::move(function), Qt::BlockingQueuedConnection);
        } else {
            Result result{};
            QMetaObject::invokeMethod(m_manager,
                                      std::move(function),
                                      Qt::BlockingQueuedConnection,
                                      &result);
            return result;
        }
    }
    // Adds a scripted event; its pointer stays valid until it is finished.
    ScriptedEvent *add(const Script &script)
    {
        return on([this, script] {
            auto *event = new ScriptedEvent(script);
            m_queue->addEvent(event);
            return event;
        });
    }
    void complete(ScriptedEvent *event, bool ok = true)
    {
        on([event, ok] { event->complete(ok); });
    }
    int finishedCount()
    {
        return on([this] { return m_manager->finished.size(); });
    }
    QString current()
    {
        return on([this] {
            return m_queue->currentEvent() ? m_queue->currentEvent()->text() : QString();
        });
    }
    // The lines of the log's MSEQ logger, "LEVEL message".
    QStringList queueLines() const
    {
        QStringList lines;
        for (const QString &line : m_log->lines()) {
            const int at = line.indexOf(QLatin1String(" MSEQ - "));
            if (at > 0)
                lines.append(line.left(at) + QLatin1Char(' ') + line.mid(at + 8));
        }
        return lines;
    }

    std::unique_ptr<LogCapture> m_log;
    QThread m_thread;
    Manager *m_manager = nullptr;
    MSyncEventQueue *m_queue = nullptr;
    SyncTest::EventRun *m_run = nullptr;
};

void TestEventQueue::init()
{
    m_log = std::make_unique<LogCapture>();
    m_thread.setObjectName(QStringLiteral("sync"));
    m_thread.start();
    m_manager = new Manager;
    m_manager->moveToThread(&m_thread);
    const bool made = on([this] {
        m_run = new SyncTest::EventRun;
        m_queue = new MSyncEventQueue(m_run->context);
        m_manager->queue = m_queue;
        QObject::connect(m_queue,
                         &MSyncEventQueue::eventFinished,
                         m_manager,
                         [this](MAbstractEvent *e) { m_manager->take(e); });
        QObject::connect(m_queue, &MSyncEventQueue::working, m_manager, [this](bool busy) {
            m_manager->working.append(busy);
        });
        return m_run->isValid();
    });
    QVERIFY(made);
    QCOMPARE(m_queue->thread(), &m_thread);
}

void TestEventQueue::cleanup()
{
    on([this] {
        // As the manager stops: abort, and let a running event that has
        // to complete do so.
        m_manager->autoPush = false;
        if (!m_queue->abort())
            emit m_queue->currentEvent()->eventCompleted();
        delete m_queue;
        m_queue = nullptr;
        delete m_run;
        m_run = nullptr;
    });
    m_thread.quit();
    QVERIFY(m_thread.wait(10000));
    delete m_manager;
    m_manager = nullptr;
    m_log.reset();
}

// "Starting event" of each event comes only after "Completed event" of the
// one before; sequence numbers count up by one.
void TestEventQueue::oneAtATime()
{
    QList<ScriptedEvent *> events;
    QList<std::shared_ptr<SyncTest::Probe>> probes;
    for (const char *name : {"A", "B", "C"}) {
        Script script = SyncTest::named(QLatin1String(name));
        probes.append(script.probe);
        events.append(add(script));
    }
    QCOMPARE(current(), QStringLiteral("A"));
    const qint64 first = on([&] { return events[0]->sequence(); });
    QCOMPARE(on([&] { return events[2]->sequence(); }), first + 2);
    QCOMPARE(probes[1]->starts.loadRelaxed(), 0);
    on([this] { m_queue->workingTick(); });
    QCOMPARE(queueLines().filter(QStringLiteral("Still working")),
             QStringList{QStringLiteral("TRACE Still working on A")});

    complete(events[0]);
    QCOMPARE(current(), QStringLiteral("B"));
    QCOMPARE(probes[2]->starts.loadRelaxed(), 0);
    complete(events[1], false);
    complete(events[2]);
    QCOMPARE(finishedCount(), 3);
    QCOMPARE(on([this] { return m_manager->finished; }),
             (QStringList{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}));
    QCOMPARE(on([this] { return m_manager->succeeded; }), (QList<bool>{true, false, true}));
    QCOMPARE(on([this] { return m_queue->isProcessing(); }), false);

    const QStringList lines =
        queueLines().filter(QRegularExpression(QStringLiteral("Starting|Completed")));
    QCOMPARE(lines,
             (QStringList{QStringLiteral("TRACE Starting event A"),
                          QStringLiteral("TRACE Completed event A - 2 left"),
                          QStringLiteral("TRACE Starting event B"),
                          QStringLiteral("TRACE Completed event B - 1 left"),
                          QStringLiteral("TRACE Starting event C"),
                          QStringLiteral("TRACE Completed event C - 0 left")}));
    // Working: once per added event, then once idle.
    QCOMPARE(on([this] { return m_manager->working; }), (QList<bool>{true, true, true, false}));
}

// An event refused by validate or mayStart never starts, leaves no
// "Completed event" line and still reaches eventFinished, on a later turn.
void TestEventQueue::skips_data()
{
    QTest::addColumn<bool>("validate");
    QTest::addColumn<bool>("mayStart");

    QTest::newRow("validate false") << false << true;
    QTest::newRow("mayStart false") << true << false;
}

void TestEventQueue::skips()
{
    QFETCH(bool, validate);
    QFETCH(bool, mayStart);

    Script script = SyncTest::named(QStringLiteral("skipped"));
    script.validate = validate;
    script.mayStart = mayStart;
    Script next = SyncTest::named(QStringLiteral("next"));
    const bool finishedAtOnce = on([&] {
        m_queue->addEvent(new ScriptedEvent(script));
        m_queue->addEvent(new ScriptedEvent(next));
        return !m_manager->finished.isEmpty();
    });
    QVERIFY(!finishedAtOnce);
    QTRY_COMPARE_WITH_TIMEOUT(current(), QStringLiteral("next"), 5000);
    QCOMPARE(on([this] { return m_manager->finished; }), QStringList{QStringLiteral("skipped")});
    QCOMPARE(script.probe->starts.loadRelaxed(), 0);
    QCOMPARE(script.probe->destroyed.loadRelaxed(), 1);
    QCOMPARE(queueLines()
                 .filter(QStringLiteral("skipped"))
                 .filter(QRegularExpression(QStringLiteral("Starting|Completed"))),
             QStringList());
    QCOMPARE(next.probe->starts.loadRelaxed(), 1);
}

// An empty event starts without announcing work and ends with working
// (false); a completion from an event that is not running changes nothing.
void TestEventQueue::emptyEventAndStraySender()
{
    on([this] { m_queue->addEvent(new MSync::MEmptyEvent(MUuid())); });
    QTRY_COMPARE_WITH_TIMEOUT(finishedCount(), 1, 5000);
    QCOMPARE(on([this] { return m_manager->working; }), QList<bool>{false});
    QCOMPARE(on([this] { return m_manager->succeeded; }), QList<bool>{true});

    Script script = SyncTest::named(QStringLiteral("running"));
    add(script);
    on([this] {
        MSync::MEmptyEvent stray(MUuid{});
        m_queue->eventCompleted(&stray);
    });
    QCOMPARE(queueLines().filter(QStringLiteral("invalid sender")),
             QStringList{QStringLiteral("ERROR invalid sender in eventCompleted OutOfScope "
                                        "{00000000-0000-0000-0000-000000000000}")});
    QCOMPARE(current(), QStringLiteral("running"));
    QCOMPARE(finishedCount(), 1);
}

// Five waiting events are dropped for one confirmation carrying the newest
// notification uuid; nothing changes while a confirmation runs.
void TestEventQueue::reset()
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    Script running = SyncTest::named(QStringLiteral("running"));
    ScriptedEvent *first = add(running);
    QList<std::shared_ptr<SyncTest::Probe>> probes;
    const QList<MUuid> uuids{timeUuid(now - 5000),
                             timeUuid(now + 3000),
                             MUuid(),
                             timeUuid(now + 1000),
                             timeUuid(now - 1000)};
    for (int i = 0; i < uuids.size(); ++i) {
        Script waiting = SyncTest::named(QStringLiteral("w%1").arg(i));
        waiting.uuid = uuids[i];
        probes.append(waiting.probe);
        add(waiting);
    }
    on([this, now] { m_queue->reset(timeUuid(now)); });
    for (const auto &probe : probes)
        QCOMPARE(probe->destroyed.loadRelaxed(), 1);
    const QString newest = uuid_to_string(timeUuid(now + 3000));
    QCOMPARE(queueLines().filter(QStringLiteral("Cleared")),
             QStringList{
                 QStringLiteral("TRACE  Cleared 5 queued and added a confirm for %1").arg(newest)});
    const auto tail = on([this] {
        MAbstractEvent *t = m_queue->tailEvent();
        return qMakePair(t ? t->type() : -1, t ? uuid_to_string(t->notificationUuid()) : QString());
    });
    QCOMPARE(tail, qMakePair(12, newest));
    QCOMPARE(current(), QStringLiteral("running"));

    // The confirmation runs: a reset keeps the event waiting behind it.
    on([this] { m_manager->autoPush = false; });
    complete(first);
    const QString confirmText = on([this] {
        m_queue->pushNextEvent();
        auto *after = new ScriptedEvent(Script{});
        m_queue->addEvent(after);
        m_queue->reset(MUuid());
        return m_queue->currentEvent()->text() + QLatin1Char('|')
               + (m_queue->tailEvent() == after ? QStringLiteral("kept") : QStringLiteral("gone"));
    });
    QVERIFY2(confirmText.startsWith(QLatin1String("CONF "))
                 && confirmText.endsWith(QLatin1String("|kept")),
             qPrintable(confirmText));
    QCOMPARE(queueLines().filter(QStringLiteral("Already confirming. Not resetting")).size(), 1);
    QCOMPARE(queueLines().filter(QStringLiteral("Cleared")).size(), 1);
}

// abort by what runs: nothing (true, waiting events kept), an event that
// still has to complete (false; aborting lasts until its completion), an
// event that stopped at once (deleted; its late reply is dropped).
void TestEventQueue::abort_data()
{
    QTest::addColumn<bool>("running");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<bool>("addMeanwhile");

    QTest::newRow("nothing running") << false << false << false;
    QTest::newRow("running event answers false") << true << false << false;
    QTest::newRow("answers false, an event added meanwhile") << true << false << true;
    QTest::newRow("running event answers true") << true << true << false;
}

void TestEventQueue::abort()
{
    QFETCH(bool, running);
    QFETCH(bool, answer);
    QFETCH(bool, addMeanwhile);

    Script first = SyncTest::named(QStringLiteral("first"));
    first.abortAnswer = answer;
    first.sendsRequest = true;
    first.workingFile = m_run->local(QStringLiteral("/first.txt"));
    Script waiting = SyncTest::named(QStringLiteral("waiting"));
    ScriptedEvent *event = nullptr;
    bool result = false;
    if (running) {
        // In one turn of the thread's loop, so that the first event's reply
        // is still to come.
        result = on([&] {
            event = new ScriptedEvent(first);
            m_queue->addEvent(event);
            m_queue->addEvent(new ScriptedEvent(waiting));
            return m_queue->abort();
        });
    } else {
        event = add(first);
        add(waiting);
        on([this] { m_manager->autoPush = false; });
        complete(event);
        QCOMPARE(current(), QString());
        result = on([this] { return m_queue->abort(); });
    }
    QCOMPARE(result, !running || answer);
    QCOMPARE(waiting.probe->destroyed.loadRelaxed(), running ? 1 : 0);
    QCOMPARE(on([this] { return m_queue->hasQueued(); }), !running);
    if (!running)
        return;
    const std::shared_ptr<Mftp::stub> stub = m_run->context->stub;
    if (answer) {
        // Deleted at once; the reply it asked for arrives later and finds
        // nothing to touch.
        QCOMPARE(first.probe->destroyed.loadRelaxed(), 1);
        QCOMPARE(current(), QString());
        QTRY_COMPARE_WITH_TIMEOUT(on([stub] { return stub->pendingCount(); }), 0, 5000);
        QCOMPARE(first.probe->replies.loadRelaxed(), 0);
        QCOMPARE(on([this] {
                     return m_run->context->pathWatcher->pathState(
                         m_run->local(QStringLiteral("/first.txt")));
                 }),
                 int(MSync::MSyncPathWatcher::None));
        QCOMPARE(finishedCount(), 0);
        return;
    }
    QCOMPARE(current(), QStringLiteral("first"));
    QVERIFY(on([this] { return m_queue->isAborting(); }));
    if (addMeanwhile)
        add(Script{});
    complete(event);
    QVERIFY(!on([this] { return m_queue->isAborting(); }));
    QCOMPARE(queueLines().filter(QStringLiteral("Event queue not empty")),
             addMeanwhile ? QStringList{QStringLiteral("ERROR Event queue not empty :S 1")}
                          : QStringList());
    QCOMPARE(on([this] {
                 return m_run->context->pathWatcher->pathState(
                     m_run->local(QStringLiteral("/first.txt")));
             }),
             int(MSync::MSyncPathWatcher::None));
    QCOMPARE(on([this] { return m_manager->finished.value(0); }), QStringLiteral("first"));
}

// After a remote delete of /a/b completed with another event waiting, while
// that one runs: the deleted path and what lies below it count as deleted,
// a sibling sharing its prefix and another letter case do not. Once the
// queue drains, nothing does.
void TestEventQueue::recentDeletes_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("deleting");

    QTest::newRow("the deleted path") << "/a/b" << true;
    QTest::newRow("below it") << "/a/b/c" << true;
    QTest::newRow("a sibling sharing the prefix") << "/a/bc" << false;
    QTest::newRow("another letter case") << "/A/b/c" << false;
}

void TestEventQueue::recentDeletes()
{
    QFETCH(QString, path);
    QFETCH(bool, deleting);

    Script remove = SyncTest::named(QStringLiteral("delete"));
    remove.type = MSync::DeletePathEventType;
    Script next = SyncTest::named(QStringLiteral("next"));
    auto *deleteEvent = on([this, remove] {
        auto *event = new ScriptedDelete(remove, QStringLiteral("/u/Mivra/Sync/a/b"), MUuid());
        m_queue->addEvent(event);
        return event;
    });
    ScriptedEvent *nextEvent = add(next);
    QVERIFY(!on([&] { return m_queue->isDeleting(m_run->local(path)); }));
    on([deleteEvent] { deleteEvent->complete(true); });
    QCOMPARE(current(), QStringLiteral("next"));
    QCOMPARE(on([&] { return m_queue->isDeleting(m_run->local(path)); }), deleting);
    QCOMPARE(queueLines().filter(QStringLiteral("Ignoring local delete")).size(), deleting ? 1 : 0);

    complete(nextEvent);
    QCOMPARE(on([&] { return m_queue->isDeleting(m_run->local(QStringLiteral("/a/b"))); }), false);
}

// A confirmation waiting at the head is pending only while something runs.
void TestEventQueue::confirmPending()
{
    on([this] { m_manager->autoPush = false; });
    ScriptedEvent *event = add(Script{});
    QVERIFY(!on([this] { return m_queue->isConfirmPending(); }));
    on([this] { m_queue->reset(MUuid()); });
    QVERIFY(on([this] { return m_queue->isConfirmPending(); }));
    complete(event);
    QCOMPARE(on([this] { return m_queue->tailEvent() ? m_queue->tailEvent()->type() : -1; }), 12);
    QVERIFY(!on([this] { return m_queue->isConfirmPending(); }));
    // The least confirmation completes on the next turn: ask at once.
    QVERIFY(on([this] { return m_queue->pushNextEvent() && m_queue->isConfirmPending(); }));
}

QTEST_GUILESS_MAIN(TestEventQueue)
#include "tst_eventqueue.moc"
