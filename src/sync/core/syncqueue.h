#pragma once

#include "foundation/error.h"
#include "foundation/uuid.h"
#include "sync/core/records/syncnotice.h"

#include <QHash>
#include <QList>
#include <QString>

#include <functional>

class QObject;

namespace MSync {

// What the sync manager reads of an event that has finished.
struct EventOutcome
{
    int type = 0;
    bool succeeded = false;
    bool local = false;
    bool authError = false;
    MUuid uuid;
    Error error;
    QString text;
    QList<SyncNotice> notices;
};

// The sync manager's view of the run's event queue: the events and the queue
// live in the library above the engine core, so the manager holds them
// through this interface and knows an event only as the QObject it is. Made
// by the installed EventFactory on the sync thread, used there only.
class SyncQueue
{
public:
    // An event has completed (or was skipped); the receiver owns it and
    // deletes it.
    using Finished = std::function<void(QObject *event)>;
    using Working = std::function<void(bool isWorking)>;

    virtual ~SyncQueue();

    // Set once, before the first event is added.
    virtual void setHandlers(Finished finished, Working working) = 0;
    // Takes ownership of an event made by the factory; it starts when
    // nothing runs. A null event is ignored.
    virtual void addEvent(QObject *event) = 0;
    // Starts the next waiting event; false while one runs or none waits.
    virtual bool pushNextEvent() = 0;
    // Drops everything; false while the running event still has to return.
    virtual bool abort() = 0;
    // Drops the waiting events for one full confirmation of the newest
    // notification among uuid and theirs.
    virtual void reset(const MUuid &uuid) = 0;
    // Marks every folder of the run as up to date.
    virtual void saveFolderState() = 0;
    virtual bool isProcessing() const = 0;
    virtual bool hasQueued() const = 0;
    // What the manager reads of a finished event (one the queue handed over).
    virtual EventOutcome outcome(QObject *event) const = 0;
    // The process-wide table of live events: id to name.
    virtual QHash<int, QString> liveEvents() const = 0;
};

} // namespace MSync
