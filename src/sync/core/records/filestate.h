#pragma once

#include <QString>

namespace MSync {

// Where a synchronised file stands. The sync database keeps the name (column
// mwc_state of mwt_files); the records keep the number.
enum FileState : int {
    InvalidFileState = 0,
    UpdatedFileState = 1,
    DownloadingFileState = 2,
    DiscoveredFileState = 3,
    UploadingFileState = 4,
    CopyingFileState = 5,
    BlockedFileState = 6,
    MovingFileState = 7,
};

// "UpdatedFileState" ... "MovingFileState"; "InvalidFileState" for 0 and any
// number outside the table.
QString fileStateName(int state);
// The number of one of the seven names, matched exactly (letter case
// counts); InvalidFileState for any other text, "InvalidFileState" included.
int fileStateFromName(const QString &name);

} // namespace MSync
