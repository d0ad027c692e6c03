/*
 * Answers which overlay state a path shows and announces paths whose state may have changed.
 * pathState asks its sources in a fixed order and stops at the first hit: blocks, the two
 * in-memory sets, blocks again, and last storedState, which goes to the disk, the folder cache and
 * the database. The add and remove slots keep the two sets that pathState reads, and shellState
 * turns its answer into the shell extension's type. The two free functions at the end stand apart
 * and deal with the shell's Links folder and folder icons.
 */
#include "sync/core/msyncpathwatcher.h"

#include "foundation/log/logger.h"
#include "foundation/platform/registry.h"
#include "foundation/platform/shellutil.h"
#include "sync/core/blocks/block.h"
#include "sync/core/blocks/blockindex.h"
#include "sync/core/cache/msyncfoldercache.h"
#include "sync/core/msynccontext.h"
#include "sync/core/records/filestate.h"
#include "sync/core/records/msyncfile.h"
#include "sync/core/store/msyncdatabase.h"

#include <QFileInfo>

namespace MSync {

namespace {

const Log::LoggerRef syncPathWatcherLog("SYNC");

} // namespace

MSyncPathWatcher::MSyncPathWatcher(std::weak_ptr<msynccontext> context, QObject *parent)
    : QObject(parent)
    , m_context(std::move(context))
{}

int MSyncPathWatcher::pathState(const QString &path) const
{
    const int typeHere = BlockIndex::blockTypeOf(path);
    // Asked before the working set, so a path that is being worked on and also has an upload block
    // below it answers Error, not Working.
    if (typeHere == BlockedUploadFile || typeHere == BlockedUploadCapacity
        || BlockIndex::hasUploadBlockUnder(path))
        return Error;
    if (m_working.contains(path))
        return Working;
    if (m_errors.contains(path))
        return Error;
    // Locked once and held to the end of the call, so the context cannot go away while storedState
    // uses the reference.
    const std::shared_ptr<msynccontext> context = m_context.lock();
    // Download blocks are held under the remote path.
    if (BlockIndex::isBlocked(path)
        || (context && BlockIndex::isBlocked(context->toRemotePath(path))))
        return Working;
    return context ? storedState(path, *context) : None;
}

int MSyncPathWatcher::storedState(const QString &path, const msynccontext &context) const
{
    const QFileInfo info(path);
    if (info.isDir()) {
        // isDir follows links, so a link to a folder gets this far and is turned away here.
        if (info.isSymLink() || !context.folderCache || !context.folderCache->hasFolder(path))
            return None;
        // The folder row's state: Updated when in sync, else still in work.
        return context.folderCache->isFolderUpdated(path) ? Updated : Working;
    }
    if (!context.database)
        return None;
    const MSyncFile row = context.database->getFileByLocalPath(path);
    return row.isValid() && row.state() == UpdatedFileState ? Updated : Working;
}

shellext::net::PathState MSyncPathWatcher::shellState(const QString &path) const
{
    switch (pathState(path)) {
    case Working:
        return shellext::net::Working;
    case Updated:
        return shellext::net::Updated;
    case Error:
        return shellext::net::PathState::Error;
    default:
        return shellext::net::PathState(0);
    }
}

void MSyncPathWatcher::addWorkingFile(QString filepath)
{
    // removeWorkingFile leaves the error set alone; without this step an old error would show
    // again once the new work ended.
    removeErrorFile(filepath);
    m_working.insert(filepath);
}

void MSyncPathWatcher::removeWorkingFile(QString filepath)
{
    if (!m_working.contains(filepath))
        return;
    emit pathStateChanged(filepath);
    m_working.remove(filepath);
}

void MSyncPathWatcher::addErrorFile(QString filepath)
{
    // Barring an upload block, a path still in the working set goes on answering Working until
    // removeWorkingFile takes it out, as pathState asks that set first.
    m_errors.insert(filepath);
}

void MSyncPathWatcher::removeErrorFile(QString filepath)
{
    if (!m_errors.contains(filepath))
        return;
    emit pathStateChanged(filepath);
    m_errors.remove(filepath);
}

void MSyncPathWatcher::folderStateChanged(QString path)
{
    emit pathStateChanged(path);
}

QString links_folder_path()
{
    static const QString key = QStringLiteral(
        "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders");
    static const QString links = QStringLiteral("{BFB9D5E0-C6A9-404C-B2B2-AE6DB6AF4968}");
    if (!Registry::contains(key, links))
        MLOG_DEBUG(syncPathWatcherLog, QStringLiteral("ERROR. NO SUCH KEY"));
    return Registry::value(key, links).toString();
}

bool set_folder_icon_file(const QString &folder, const QString &iconFile)
{
    return shellutil::set_folder_icon(folder, iconFile);
}

} // namespace MSync
