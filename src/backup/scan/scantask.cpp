/*
 * Turns a task into short text for logs: describe() joins the kind's name from kindName() with the
 * backup folder's id and the path.
 */
#include "backup/scan/scantask.h"

QString ScanTask::kindName(int kind)
{
    switch (kind) {
    case Scan:
        return QStringLiteral("Scan");
    case FolderScan:
        return QStringLiteral("FolderScan");
    case StartWatch:
        return QStringLiteral("StartWatch");
    case StopWatch:
        return QStringLiteral("StopWatch");
    case Exclude:
        return QStringLiteral("Exclude");
    case Unexclude:
        return QStringLiteral("Unexclude");
    case Delete:
        return QStringLiteral("Delete");
    case Reset:
        return QStringLiteral("Reset");
    default:
        return QStringLiteral("None");
    }
}

QString ScanTask::describe() const
{
    // The path is filled in last, so a "%1" in a folder's name is not replaced by a later arg().
    return QStringLiteral("%1 %2 %3").arg(kindName(kind)).arg(mountpointId).arg(path);
}
