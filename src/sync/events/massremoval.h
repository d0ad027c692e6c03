#pragma once

#include "sync/events/confirmpictures.h"
#include "sync/events/confirmplanner.h"

#include <QtGlobal>

namespace MSync {

class msynccontext;

// A confirmation whose plan would take most of the sync folder off the disk
// is more likely a service that lost its index, a wrong account or a broken
// listing than the user's wish: such a plan is held until the user answers.

// The least number of files a partial removal must reach to be held.
constexpr qint64 MassRemovalFloor = 100;

// Whether removing that many of the total synchronised files needs the
// user's word: every one of them, or more than half and at least
// MassRemovalFloor.
bool isMassRemoval(qint64 removing, qint64 total);

// The synchronised files (the database's rows) that the plan's removals of
// items gone from the service would take off the disk.
qint64 countLocalRemovals(const ConfirmFollowUps &plan, const DatabasePicture &database);

// The user's answer "keep": the database's rows and folders the service no
// longer lists leave the picture, so the plan uploads the files and makes
// the folders again in place of removing them; their rows leave the
// database. False when a row could not be removed.
bool keepUnlisted(ConfirmPictures &pictures, const msynccontext &context);

} // namespace MSync
