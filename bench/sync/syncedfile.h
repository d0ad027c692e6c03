#pragma once

// A file of a synchronised tree for the sync benchmarks: written below the
// sync folder and recorded as synchronised ("UpdatedFileState") with its
// size, time and folder.

#include "sync/core/cache/msyncfoldercache.h"
#include "sync/core/records/filestate.h"
#include "sync/core/records/msyncfile.h"
#include "sync/core/store/msyncdatabase.h"
#include "sync/eventrun.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QString>

namespace SyncBench {

// path: absolute, in a folder the run's folder cache holds.
inline bool writeSyncedFile(const SyncTest::EventRun &run,
                            const QString &path,
                            const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return false;
    file.close();
    const QFileInfo info(path);
    MSync::MSyncFile row(info);
    row.setRemotePath(run.context->toRemotePath(path));
    row.setLocalSize(info.size());
    row.setModified(info.lastModified().toSecsSinceEpoch());
    row.setState(MSync::UpdatedFileState);
    row.setFolderId(run.context->folderCache->parentFolderId(path));
    return run.context->database->insertFile(row);
}

} // namespace SyncBench
