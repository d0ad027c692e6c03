#pragma once

#include "foundation/error.h"
#include "foundation/uuid.h"
#include "sync/core/records/syncnotice.h"
#include "sync/core/records/uploadoffer.h"

#include <QHash>
#include <QList>
#include <QString>

#include <functional>

class QObject;
namespace MNote {
class MNotification;
}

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

    // What the change intakes ask of the running and the waiting events.
    // An event runs and it, or the head of the waiting ones, is a full
    // confirmation.
    virtual bool isConfirmPending() const = 0;
    virtual bool hasQueuedLocalConfirm() const = 0;
    // The running upload (or confirmation's upload) covers the local path.
    virtual bool isUploading(const QString &path) const = 0;
    // The running upload (or confirmation's upload) holds the local path,
    // and the file is as it was when the upload took it.
    virtual bool uploadHoldsAsTaken(const QString &path) const = 0;
    virtual bool isDeleting(const QString &path) const = 0;
    virtual bool isMoving(const QString &path) const = 0;
    // Gives up the downloads below the folder; true when any had one.
    virtual bool isDownloading(const QString &folder) = 0;
    // The running event works on the local path.
    virtual bool runningCovers(const QString &path) const = 0;
    // The running event deals with the folder move from first to second.
    virtual bool runningCoversMove(const QString &first, const QString &second) const = 0;
    // The running event is an upload; whether it holds the local path, and
    // offering a path to it or taking one back (false when refused).
    virtual bool isRunningUpload() const = 0;
    virtual bool runningUploadHasFile(const QString &path) const = 0;
    virtual bool runningUploadAddFile(const QString &path, UploadOffer offer) = 0;
    virtual bool runningUploadRemoveFile(const QString &path) = 0;
    // An upload waits; offering a path to the first waiting one.
    virtual bool hasQueuedUpload() const = 0;
    virtual bool queuedUploadAddFile(const QString &path, UploadOffer offer) = 0;
    // The last waiting event is a download that takes the notification's
    // file (it holds no other version of that path): true; false (nothing
    // done) otherwise.
    virtual bool addToTailDownload(const MNote::MNotification &note) = 0;
    // Gives the uuid to the first waiting empty event, which keeps the
    // newer one; false when none waits.
    virtual bool updateQueuedEmpty(const MUuid &uuid) = 0;
    // Of an event made by the factory and not queued yet.
    virtual bool mayStart(QObject *event) const = 0;
    virtual QString text(QObject *event) const = 0;
};

} // namespace MSync
