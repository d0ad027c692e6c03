#include "sync/events/downloadplan.h"

#include "sync/core/records/filestate.h"

namespace MSync {

DownloadPlan planDownload(const DownloadFacts &facts)
{
    using File = LocalVersionCheck::File;
    if (facts.folderThere && !(facts.folderRecorded && facts.folderAsRecorded))
        return DownloadPlan::KeepFolder;
    if (facts.hasRow && facts.pathExists && !facts.folderThere) {
        if (facts.rowState == DownloadingFileState || facts.rowState == CopyingFileState)
            return DownloadPlan::Unfinished;
        // The row's version is no longer what the path holds: no shortcut
        // may touch it.
        if (facts.againstRow != File::AsRecorded)
            return DownloadPlan::KeepLocalEdit;
        if (facts.rowSameBytes && facts.rowSameTime && facts.rowState == UpdatedFileState)
            return DownloadPlan::AlreadyGood;
        return facts.rowSameBytes ? DownloadPlan::TimeOnly : DownloadPlan::Replace;
    }
    // A folder the service had here, all of it as recorded, makes way.
    if (facts.folderRecorded)
        return DownloadPlan::ClearFolder;
    // An empty file in the way holds the same bytes.
    if (facts.emptyVersion && (facts.emptyFileThere || facts.againstRow == File::Absent))
        return DownloadPlan::MakeEmpty;
    if (facts.againstRow != File::Absent)
        return DownloadPlan::KeepLocalFile;
    return DownloadPlan::Fetch;
}

const char *downloadPlanName(DownloadPlan plan)
{
    switch (plan) {
    case DownloadPlan::KeepFolder:
        return "KeepFolder";
    case DownloadPlan::Unfinished:
        return "Unfinished";
    case DownloadPlan::KeepLocalEdit:
        return "KeepLocalEdit";
    case DownloadPlan::AlreadyGood:
        return "AlreadyGood";
    case DownloadPlan::TimeOnly:
        return "TimeOnly";
    case DownloadPlan::Replace:
        return "Replace";
    case DownloadPlan::ClearFolder:
        return "ClearFolder";
    case DownloadPlan::MakeEmpty:
        return "MakeEmpty";
    case DownloadPlan::KeepLocalFile:
        return "KeepLocalFile";
    case DownloadPlan::Fetch:
        return "Fetch";
    }
    return "?";
}

} // namespace MSync
