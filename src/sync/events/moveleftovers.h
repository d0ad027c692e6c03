#pragma once

#include "foundation/uuid.h"

#include <QString>

namespace MSync {

class msynccontext;

// What is left at the old path of a folder move after its leftovers were
// cleared.
enum class LeftoversCleared {
    NothingLeft,        // the old folder is gone
    EmptyFoldersRemain, // folders without a file that could not be removed
    FilesRemain,        // files the service may not hold, or could not be checked
};

// Clears what a folder move that failed part-way left below the old folder:
// a file goes to the trash only when its row says it is synced
// (UpdatedFileState) and its size and modified time are still the row's, so
// its content is on the service at the new path; its row goes with it. A
// file whose upload by the engine still awaits its echo stays: that upload
// lands at the service after what made the folder go; so does one whose
// echo came newer than after (the change that made the folder go), when
// given. Folders left empty are removed. Anything else (a local edit not
// uploaded yet, a file without a row, one that cannot be read, a folder that
// cannot be listed) stays for the next full confirmation. Sync thread only.
LeftoversCleared clearMoveLeftovers(msynccontext &context,
                                    const QString &folder,
                                    const MUuid &after = MUuid());

} // namespace MSync
