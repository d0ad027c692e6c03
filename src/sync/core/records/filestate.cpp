#include "sync/core/records/filestate.h"

namespace MSync {

namespace {

const char *const kNames[] = {
    "InvalidFileState",
    "UpdatedFileState",
    "DownloadingFileState",
    "DiscoveredFileState",
    "UploadingFileState",
    "CopyingFileState",
    "BlockedFileState",
    "MovingFileState",
};

constexpr int kCount = int(sizeof kNames / sizeof kNames[0]);

} // namespace

QString fileStateName(int state)
{
    if (state <= InvalidFileState || state >= kCount)
        return QLatin1String(kNames[InvalidFileState]);
    return QLatin1String(kNames[state]);
}

int fileStateFromName(const QString &name)
{
    for (int state = UpdatedFileState; state < kCount; ++state) {
        if (name == QLatin1String(kNames[state]))
            return state;
    }
    return InvalidFileState;
}

} // namespace MSync
