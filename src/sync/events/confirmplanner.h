#pragma once

#include "foundation/uuid.h"
#include "sync/events/confirmpictures.h"

#include <QHash>
#include <QList>
#include <QString>

#include <memory>

namespace MSync {

class MAbstractEvent;
class MDeletePathEvent;
class MDownloadEvent;
class MLocalDeleteEvent;
class MLocalFolderAdded;
class MLocalMoveEvent;
class MMoveEvent;
class MRemoteFolderAdded;
class MUploadEvent;
class msynccontext;

// The follow-up events a confirmation plans: the work that brings the
// service, the database and the disk back in line. Owned by the
// confirmation (MConfirmStateEvent): every event pointed to here is its to
// run or to free. Whoever takes an entry out of a table before the run
// deletes that event itself. Follow-ups are built without a parent on the
// sync thread. Hash tables are keyed by path text: local paths for
// localDeletes and localAdds, remote paths for remoteDeletes, remoteAdds
// and conflicts.
struct ConfirmFollowUps
{
    MUploadEvent *uploadEvent = nullptr;     // the one upload batch, or null
    MDownloadEvent *downloadEvent = nullptr; // the one download batch, or null
    QList<MLocalMoveEvent *> localMoves;     // in planning order
    QList<MMoveEvent *> remoteMoves;         // in planning order
    QHash<QString, MDeletePathEvent *> remoteDeletes;
    QHash<QString, MLocalDeleteEvent *> localDeletes;
    QHash<QString, MLocalFolderAdded *> localAdds;
    QHash<QString, MRemoteFolderAdded *> remoteAdds;
    // Conflicted-file events (type 17), keyed by remote path.
    QHash<QString, MAbstractEvent *> conflicts;

    bool isEmpty() const
    {
        return !uploadEvent && !downloadEvent && localMoves.isEmpty() && remoteMoves.isEmpty()
               && remoteDeletes.isEmpty() && localDeletes.isEmpty() && localAdds.isEmpty()
               && remoteAdds.isEmpty() && conflicts.isEmpty();
    }
};

// What a planner works with besides the pictures.
struct ConfirmPlanContext
{
    // The run's context: path translation, database, folder cache,
    // shared-folder manager, ignore and black lists.
    std::shared_ptr<msynccontext> context;
    // The notification the confirmation answers (the remote folder adds
    // carry it).
    MUuid notificationUuid;
};

// The decision core of a confirmation: compares the three pictures and
// turns every difference into follow-up events. The confirmation calls it
// synchronously on the sync thread, once per run, inside the completion of
// the listing: plan() right after the database and the disk are loaded,
// reduceLocalDeletes() after the plan's summary is logged. The planner may
// correct the database and the folder cache where a difference asks for it
// (a folder row, a revision refresh), but transfers nothing: the
// confirmation runs the follow-ups afterwards. Owned by the confirmation;
// tests hand in their own with MConfirmStateEvent::setPlanner.
class ConfirmPlanner
{
public:
    virtual ~ConfirmPlanner() = default;

    // Compares and plans into followUps (empty on the call).
    virtual void plan(const ConfirmPictures &pictures,
                      const ConfirmPlanContext &context,
                      ConfirmFollowUps &followUps) = 0;
    // Drops local deletes nested under another planned local delete,
    // deleting their events.
    virtual void reduceLocalDeletes(ConfirmFollowUps &followUps) = 0;
};

// The system's planner, the one a confirmation uses unless given another.
std::unique_ptr<ConfirmPlanner> makeConfirmPlanner();

} // namespace MSync
