#pragma once

#include "sync/core/removalanswer.h"
#include "sync/events/confirmpictures.h"
#include "sync/events/confirmplanner.h"

#include <QStringList>
#include <QtGlobal>

namespace MSync {

class msynccontext;

// A confirmation whose plan would remove most of the synchronised files is
// more likely a fault than the user's wish: on the service's side a lost
// index, a wrong account or a broken listing; on this computer a sync
// folder emptied or replaced while the program was stopped, or another disk
// at the same mount point. Such a plan is held until the user answers,
// whichever side would lose the files.

// The least number of files a removal of every synchronised file must
// reach to be held: a folder of a few files emptied is an ordinary change.
constexpr qint64 MassRemovalAllFloor = 10;
// The least number of files a partial removal must reach to be held.
constexpr qint64 MassRemovalFloor = 100;

// Whether removing that many of the total synchronised files needs the
// user's word: every one of them and at least MassRemovalAllFloor, or more
// than half and at least MassRemovalFloor.
bool isMassRemoval(qint64 removing, qint64 total);

// The synchronised files (the database's rows, by their service paths,
// sorted) that the plan's removals of items gone from the service would
// take off the disk.
QStringList localRemovals(const ConfirmFollowUps &plan, const DatabasePicture &database);

// The synchronised files (by their paths here, sorted) that the plan's
// deletes of items missing here would delete at the service; none below the
// folders the user said are gone.
QStringList serviceRemovals(const ConfirmFollowUps &plan,
                            const DatabasePicture &database,
                            const QStringList &goneFolders);

// The user's answer "keep" on a held removal, applied to the pictures
// before the plan: the database's rows and folders that the kept side no
// longer has leave the database's picture, so that the plan brings the
// files back in place of removing them (Here: uploads the files the
// service no longer lists and makes its folders again; AtService:
// downloads the files missing on this computer and makes their folders
// again). Returns the local paths of the rows to forget before the plan;
// nothing is written here.
QStringList keepFiles(RemovalSide side, ConfirmPictures &pictures, const msynccontext &context);

} // namespace MSync
