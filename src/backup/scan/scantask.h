#pragma once

#include "managers/messages/scantypes.h"

#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

// One unit of work of the scanner worker: a scan, a watch change, an
// exclusion change, the removal of a backup folder's records or a re-upload
// reset. Made by the worker's producers on either of its threads, owned by
// the ScanTaskQueue until the work step takes it, then by the work step.
struct ScanTask
{
    enum Kind {
        None = 0,
        Scan = 1,       // tree scan of a folder
        FolderScan = 2, // scan of one folder after a change
        StartWatch = 3,
        StopWatch = 4,
        Exclude = 5,
        Unexclude = 6,
        Delete = 7, // removal of a backup folder's records
        Reset = 8,  // re-upload reset of single files
    };

    using ResetPairs = std::vector<std::pair<QString, QString>>; // (label, local path)

    bool noReset = false; // StopWatch: skip the database reset at its end
    Kind kind = None;
    ::Scan::ScanType scanType = ::Scan::ScanType(0); // Scan and FolderScan only
    int mountpointId = 0;                            // the backup folder; -1 for global exclusions
    bool forced = false;    // compare every folder in full, whatever its digest
    QString path;           // the folder to scan, watch or unwatch
    QStringList paths;      // Exclude and Unexclude: the patterns
    bool urgent = false;    // served before everything else
    bool immediate = false; // Exclude: rescan the loaded folders a pattern names
    ResetPairs resetPairs;  // Reset only

    // "FolderScan 3 /home/a/b" and the like, for log lines and tests.
    QString describe() const;
    static QString kindName(int kind);
};
