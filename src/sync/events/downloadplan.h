#pragma once

#include "sync/events/localversioncheck.h"

namespace MSync {

// What the download event knows of one file of its batch when it takes the
// file up: its row, what the disk holds at the path, and the service's
// version it is to bring. Gathered by the event; read by planDownload.
struct DownloadFacts
{
    // The row of the path.
    bool hasRow = false;
    int rowState = 0;
    // The service's version has the row's checksum (in either letter case:
    // the service may give capitals) and size, and its time.
    bool rowSameBytes = false;
    bool rowSameTime = false;

    // The disk at the path.
    bool pathExists = false;
    // A folder (not a link to one) stands at the path.
    bool folderThere = false;
    // The folder cache holds a folder at the path.
    bool folderRecorded = false;
    // Every file below the folder there is as recorded (asked only of a
    // recorded folder that is there).
    bool folderAsRecorded = false;
    // The path against its row (Absent, AsRecorded or Changed; no row:
    // anything there is Changed).
    LocalVersionCheck::File againstRow = LocalVersionCheck::File::Absent;
    // An empty regular file stands at the path.
    bool emptyFileThere = false;

    // The service's version is empty.
    bool emptyVersion = false;
};

// What becomes of the file, in the order the rules are asked: nothing of
// the user's (a local edit, a file or folder the database does not know)
// is ever replaced by the service's version.
enum class DownloadPlan {
    KeepFolder,     // a folder holding what the service does not have stays
    Unfinished,     // the row is of a download or copy that never finished
    KeepLocalEdit,  // an edit not uploaded yet: fetched, and kept beside it
    AlreadyGood,    // the file is the service's version already
    TimeOnly,       // the same bytes: only the time is set
    Replace,        // the synced file is replaced by the service's version
    ClearFolder,    // a recorded folder as recorded goes first, then again
    MakeEmpty,      // the empty version is made here
    KeepLocalFile,  // a file without its row stays; fetched beside it
    Fetch,          // nothing there: copied from a synced file of those
                    // bytes, or downloaded
};

// The plan for the facts; pure.
DownloadPlan planDownload(const DownloadFacts &facts);

// The plan's name, for log lines and tests ("KeepFolder", ...).
const char *downloadPlanName(DownloadPlan plan);

} // namespace MSync
