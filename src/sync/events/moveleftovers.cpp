/*
 * Clears what a folder move left at the old place, working from the deepest folders up. A file is
 * trashed and its database row dropped only when the row proves it synced and unchanged; a folder
 * is removed once no file is left below it. One file that stays keeps every folder above it, while
 * its siblings are still cleared. The result tells the caller whether files remain, only empty
 * folders do, or nothing.
 */
#include "sync/events/moveleftovers.h"

#include "foundation/filesystem.h"
#include "foundation/platform/beneathwrite.h"
#include "sync/core/filters/busypath.h"
#include "sync/core/filters/mignorelist.h"
#include "sync/core/msynccontext.h"
#include "sync/core/records/filestate.h"
#include "sync/core/records/msyncfile.h"
#include "sync/core/store/msyncdatabase.h"
#include "sync/events/checkedtrash.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>

namespace MSync {

namespace {

bool isSyncedUnchanged(msynccontext &context,
                       const QFileInfo &file,
                       const MUuid &after,
                       MSyncFile *row)
{
    if (file.isSymLink() || !file.isReadable())
        return false;
    *row = context.database->getFileByLocalPath(file.absoluteFilePath());
    if (!row->isValid() || row->state() != UpdatedFileState || row->isChangedOnDisk(file))
        return false;
    return !context.ignoreList
           || !context.ignoreList->uploadStoredAfter(context.toRemotePath(file.absoluteFilePath()),
                                                     after);
}

// Clears the folder's content; true when no file is left below it.
bool clearFolder(msynccontext &context, const QString &folder, const MUuid &after)
{
    const QDir dir(folder);
    // What cannot be listed counts as holding files, so the folder stays.
    if (!dir.isReadable())
        return false;
    bool noFiles = true;
    const QFileInfoList entries =
        dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        const QString path = entry.absoluteFilePath();
        // A link to a folder is not entered: it goes down the file branch, where
        // isSyncedUnchanged() refuses it.
        if (entry.isDir() && !entry.isSymLink()) {
            if (clearFolder(context, path, after))
                Platform::removeBeneath(context.localRoot(), path);
            else
                noFiles = false;
            continue;
        }
        MSyncFile row;
        if (!isSyncedUnchanged(context, entry, after, &row)) {
            noFiles = false;
            continue;
        }
        // Checked again as it moves: bytes saved at the name since the look
        // above stay.
        const CheckedTrash::Outcome trashed = CheckedTrash(context).file(path, row);
        const bool removed =
            trashed == CheckedTrash::Outcome::Trashed || trashed == CheckedTrash::Outcome::Absent;
        if (removed)
            context.database->deleteFileByLocalPath(path);
        else
            noFiles = false;
    }
    return noFiles;
}

} // namespace

LeftoversCleared clearMoveLeftovers(msynccontext &context,
                                    const QString &folder,
                                    const MUuid &after)
{
    // Without the database no file can be proved synced, so nothing is touched.
    if (!context.database)
        return LeftoversCleared::FilesRemain;
    if (!clearFolder(context, folder, after))
        return LeftoversCleared::FilesRemain;
    const Platform::OsResult removed = Platform::removeBeneath(context.localRoot(), folder);
    if (removed.ok() || removed.error == ENOENT)
        return LeftoversCleared::NothingLeft;
    return LeftoversCleared::EmptyFoldersRemain;
}

} // namespace MSync
