/*
 * Maps file state numbers to the names the database keeps and back, through one table indexed by
 * the number.
 */
#include "sync/core/records/filestate.h"

namespace MSync {

namespace {

// The position is the state's number, so entries must keep the order of FileState:
// UploadingFileState is 4 and its name stands at index 4.
const char *const kStateNames[] = {
    "InvalidFileState",
    "UpdatedFileState",
    "DownloadingFileState",
    "DiscoveredFileState",
    "UploadingFileState",
    "CopyingFileState",
    "BlockedFileState",
    "MovingFileState",
};

constexpr int kCount = int(sizeof kStateNames / sizeof kStateNames[0]);

} // namespace

QString fileStateName(int state)
{
    if (state <= InvalidFileState || state >= kCount)
        return QLatin1String(kStateNames[InvalidFileState]);
    return QLatin1String(kStateNames[state]);
}

int fileStateFromName(const QString &name)
{
    for (int state = UpdatedFileState; state < kCount; ++state) {
        if (name == QLatin1String(kStateNames[state]))
            return state;
    }
    return InvalidFileState;
}

} // namespace MSync
