#pragma once

#include "sync/core/filesystemevents.h"

#include <QString>

#include <functional>
#include <memory>
#include <vector>

class FilesystemWatcher;
class Watch;

namespace MSync {

class EventFilter;
class MPathBlackList;
class PathEventFilter;

// The sync engine's local change intake: one recursive watch on the sync
// folder, whose events are collected and handled once a second (a coarse
// 1000 ms tick): offered to the event chain (EventFilter: held and
// compacted, folders with content walked, names put in Unicode form C),
// then to the path rules (PathEventFilter: system and temporary files,
// updates of folders dropped), and what survives goes to the callback, in
// order, within the tick. A new event is held from the moment the watcher
// reported it, and what the chain releases passes it again in the same
// tick: a change reaches the callback at the first tick more than a second
// after it was reported, no later. A deleted sync folder is reported as
// filesystemDisappeared, one that comes back as filesystemReappeared. Made
// by the sync manager's start through the event factory, on the sync
// thread, where everything of it runs; owned by the manager, which stops it
// before releasing it. Log tag "FSEventsWatch".
class FSEvents : public FileSystemEvents
{
    Q_OBJECT

public:
    static constexpr int TickMs = 1000;

    explicit FSEvents(QObject *parent = nullptr);
    ~FSEvents() override;

    // Watches root and everything below it and starts the tick; the
    // watcher's error as it is, and nothing running, when it refuses root.
    Error start(const QString &root, Callback callback);
    // The manager's name for start.
    Error watch(const QString &root, Callback callback) override;
    // No callback runs after this; what is held is dropped with the adapter.
    void stop() override;
    void rewatch() override;
    void setEngineFolders(MadeHere madeHere) override;
    // Takes one change of the watcher; it is looked at in the next tick.
    void enqueue(Event event);
    // The clock of the holds, in milliseconds (tests); a monotonic one by
    // default.
    void setClock(std::function<qint64()> clock);

    const std::shared_ptr<PathEventFilter> &pathFilter() const { return m_pathFilter; }

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    void tick();
    void noteRoot(const Event &event);

    // An event to offer to the chain, with the chain clock's time when the
    // watcher reported it (-1 for one the chain put back).
    struct Pending
    {
        std::shared_ptr<Event> event;
        qint64 reportedMs = -1;
    };
    // Offers what waits in m_pending to the chain.
    void offerPending();

    std::vector<Pending> m_pending;
    std::vector<std::shared_ptr<Event>> m_ready;
    std::shared_ptr<MPathBlackList> m_blacklist;
    std::shared_ptr<PathEventFilter> m_pathFilter;
    std::shared_ptr<EventFilter> m_chain;
    Watch *m_watch = nullptr; // owned by m_watcher
    std::shared_ptr<FilesystemWatcher> m_watcher;
    int m_timerId = -1;
    Callback m_sink;
    QString m_root;
    bool m_rootGone = false;
};

} // namespace MSync
