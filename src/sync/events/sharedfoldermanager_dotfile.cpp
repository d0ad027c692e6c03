// The shared-folder manager's dotfiles and icons: writing, reading, trusting,
// moving by dotfile and clearing with retries.
#include "foundation/filesystem.h"
#include "foundation/platform/shellutil.h"
#include "sync/core/cache/msyncfoldercache.h"
#include "sync/core/local/syncappearance.h"
#include "sync/core/msynccontext.h"
#include "sync/core/msyncpathwatcher.h"
#include "sync/core/syncsetup.h"
#include "sync/events/sharedfoldermanager.h"
#include "sync/events/sharedfoldermanagerlog.h"
#include "sync/events/sharedotfile.h"

#include <QFileInfo>

namespace MSync {

namespace {

QString dotfilePath(const QString &folder)
{
    return folder + QLatin1Char('/') + kShareDotfileName;
}

} // namespace

QString SharedFolderManager::syncRoot() const
{
    return m_context->data ? m_context->data->local : QString();
}

// A path that lies below the sync root but has no remote form counts as outside.
bool SharedFolderManager::isInsideSyncFolder(const QString &path) const
{
    return is_path_inside(syncRoot(), path) && !m_context->toRemotePath(path).isEmpty();
}

// What a dotfile records counts only when the registry agrees: the record held for the same id
// must have the same local path. The folder where the dotfile lies is only logged, not compared,
// because after a move it rightly differs. A dotfile in /s/new recording /s/old passes while the
// registry still has that id at /s/old.
bool SharedFolderManager::isTrusted(const SharedFolder &recorded, const QString &folder) const
{
    const Record known = m_byId.value(recorded.shareId());
    if (recorded.isValid() && isInsideSyncFolder(recorded.localPath()) && known
        && known->localPath() == recorded.localPath())
        return true;
    MLOG_WARN(sfmLog,
              QStringLiteral("Ignoring the dotfile in %1: it records %2, no share of this sync "
                             "folder")
                  .arg(folder, recorded.localPath()));
    return false;
}

// Updates the dotfile of a share that already has one. A missing file is an error here, while
// writeDotfile would create it.
bool SharedFolderManager::rewriteDotfile(const SharedFolder &share)
{
    if (!path_exists(dotfilePath(share.localPath()))) {
        MLOG_ERROR(sfmLog, QStringLiteral("No such file for updateSharedFolderFileState"));
        return false;
    }
    const DotfileWrite written =
        write_share_dotfile(syncRoot(), share.localPath(), share.toBytes(), false);
    switch (written.status) {
    case DotfileWrite::Written:
        return true;
    case DotfileWrite::Missing:
        MLOG_ERROR(sfmLog, QStringLiteral("No such file for updateSharedFolderFileState"));
        return false;
    case DotfileWrite::Unopenable:
        MLOG_ERROR(sfmLog, QStringLiteral("Unable to open file to updateSharedFolderFileState"));
        return false;
    // This status also covers a failed permission change, flush or rename, not just too few bytes.
    case DotfileWrite::ShortWrite:
        break;
    }
    // The old dotfile stays as it was.
    MLOG_ERROR(sfmLog, QStringLiteral("unable to write dotfile to %1").arg(share.localPath()));
    return false;
}

// Brings the dotfile in line with share, then hides it and sets the folder icon. Once the dotfile
// is right the result is true: a failure to hide it or to set the icon is only logged.
bool SharedFolderManager::writeDotfile(const SharedFolder &share)
{
    const QString folder = share.localPath();
    const QString dotfile = dotfilePath(folder);
    MSyncFolderCache *cache = m_context->folderCache.get();
    if (!QFileInfo(folder).isDir() && (!cache || cache->ensureFolderId(folder) <= 0)) {
        MLOG_ERROR(sfmLog,
                   QStringLiteral(
                       "Shared folder does not exist and we were unable to add it to cache"));
        return false;
    }
    const QByteArray bytes = share.toBytes();
    if (path_exists(dotfile)) {
        // Opened for writing as well, so a dotfile that may not be changed fails here, even when
        // its content is current.
        const DotfileRead read = read_share_dotfile(syncRoot(), folder, true);
        if (read.status != DotfileRead::Read) {
            MLOG_ERROR(sfmLog, QStringLiteral("Unable to open dotfile for reading"));
            return false;
        }
        // The parsed shares are compared, not the bytes, and an equal dotfile is left untouched.
        if (SharedFolder::fromBytes(read.bytes) != share) {
            MLOG_DEBUG(sfmLog, QStringLiteral("Updating dotfile for %1").arg(folder));
            const DotfileWrite written = write_share_dotfile(syncRoot(), folder, bytes, false);
            if (written.status != DotfileWrite::Written) {
                MLOG_ERROR(sfmLog,
                           QStringLiteral("Unable to save dotfile to %1 - %2/%3 written")
                               .arg(folder)
                               .arg(written.written)
                               .arg(bytes.size()));
                return false;
            }
        }
    } else {
        const DotfileWrite written = write_share_dotfile(syncRoot(), folder, bytes, true);
        if (written.status == DotfileWrite::Unopenable) {
            MLOG_ERROR(sfmLog, QStringLiteral("Unable to create dotfile"));
            return false;
        }
        if (written.status != DotfileWrite::Written) {
            MLOG_ERROR(sfmLog, QStringLiteral("Unable to write dotfile to %1").arg(dotfile));
            return false;
        }
        MLOG_TRACE(sfmLog, QStringLiteral("Added dotfile %1").arg(folder));
    }
    // The leading "." hides it here; elsewhere the attribute is set.
    if (!is_hidden(dotfile) && !set_hidden(dotfile))
        MLOG_ERROR(sfmLog, QStringLiteral("Failed to hide dotfile %1").arg(dotfile));
    setIcon(folder);
    return true;
}

// A true answer from the shell layer is taken as an icon already in place, the same reading as in
// clearShareMarks, so repeated calls do not set it again.
bool SharedFolderManager::setIcon(const QString &folder)
{
    if (shellutil::has_no_folder_icon(folder, folder)) {
        MLOG_TRACE(sfmLog, QStringLiteral("Shared folder icon is alreay set: %1").arg(folder));
        return true;
    }
    if (!set_custom_folder_icon(folder, shared_icon_path())) {
        MLOG_ERROR(sfmLog, QStringLiteral("Unable to set shared icon for %1").arg(folder));
        return false;
    }
    MLOG_TRACE(sfmLog, QStringLiteral("Set shared folder: %1").arg(folder));
    return true;
}

bool SharedFolderManager::has_share_dotfile(const QString &folder) const
{
    return path_exists(dotfilePath(folder));
}

// A missing and an unreadable dotfile both give a default SharedFolder. The record is returned as
// the file states it, without the registry check that dotfileLocalPath makes.
SharedFolder SharedFolderManager::readDotfile(const QString &folder) const
{
    const DotfileRead read = read_share_dotfile(syncRoot(), folder);
    if (read.status != DotfileRead::Read) {
        MLOG_ERROR(sfmLog, QStringLiteral("Unable to open file to updateSharedFolderFileState"));
        return SharedFolder();
    }
    return SharedFolder::fromBytes(read.bytes);
}

// The first value is true only if the dotfile could be read and isTrusted accepted its record. The
// second is then the recorded path, which may differ from folder.
QPair<bool, QString> SharedFolderManager::dotfileLocalPath(const QString &folder) const
{
    const DotfileRead read = read_share_dotfile(syncRoot(), folder);
    if (read.status == DotfileRead::Missing)
        return qMakePair(false, QString());
    if (read.status != DotfileRead::Read) {
        MLOG_ERROR(sfmLog,
                   QStringLiteral("Could not open dotfile for 'blockedByMove' check %1")
                       .arg(folder));
        return qMakePair(false, QString());
    }
    const SharedFolder recorded = SharedFolder::fromBytes(read.bytes);
    if (!isTrusted(recorded, folder))
        return qMakePair(false, QString());
    return qMakePair(true, recorded.localPath());
}

// Looks for the nearest folder with a dotfile, starting at path itself and cutting one component
// each turn. For /s/a/b/ it tries /s/a/b, /s/a and /s, then stops at the empty string. folder is
// left alone when nothing is found.
bool SharedFolderManager::findDotfile(const QString &path, QString &folder) const
{
    QString current = path;
    if (current.endsWith(QLatin1Char('/')))
        current.chop(1);
    while (!current.isEmpty()) {
        if (has_share_dotfile(current)) {
            folder = current;
            return true;
        }
        const int cut = current.lastIndexOf(QLatin1Char('/'));
        current = current.left(qMax(cut, 0));
    }
    return false;
}

// Handles a share folder that was moved together with its dotfile: the file in newFolder still
// records the former path, which tells moveSharedFolder where the share came from. oldLocalPath is
// set once the record is trusted, so it holds that path even if moveSharedFolder then fails.
bool SharedFolderManager::moveDotfile(const QString &newFolder, QString &oldLocalPath)
{
    if (!has_share_dotfile(newFolder)) {
        MLOG_ERROR(sfmLog, QStringLiteral("Cannot move folder that doesn't have a dotfile"));
        return false;
    }
    const DotfileRead read = read_share_dotfile(syncRoot(), newFolder, true);
    if (read.status != DotfileRead::Read) {
        MLOG_ERROR(sfmLog, QStringLiteral("Unable to open dotfile for 'move'"));
        return false;
    }
    const SharedFolder recorded = SharedFolder::fromBytes(read.bytes);
    if (!recorded.isValid()) {
        MLOG_ERROR(sfmLog,
                   QStringLiteral("Invalid dotfile found in %1 - %2")
                       .arg(newFolder, recorded.toString()));
        return false;
    }
    if (!isTrusted(recorded, newFolder))
        return false;
    oldLocalPath = recorded.localPath();
    MLOG_TRACE(sfmLog,
               QStringLiteral("Started moving folder %1 to %2").arg(oldLocalPath, newFolder));
    return moveSharedFolder(oldLocalPath, newFolder);
}

// Clears the marks at once and queues the folder for timeout_delayed_clear_dotfile only if that
// fails.
void SharedFolderManager::checkDotfile(const QString &folder)
{
    if (!has_share_dotfile(folder))
        return;
    ClearRetry retry;
    retry.folder = folder;
    if (clearShareMarks(folder, &retry))
        return;
    MLOG_WARN(sfmLog,
              QStringLiteral("Unable to clear either dotfile or iconfile. Retrying %1")
                  .arg(folder));
    // The retries of this folder get a second from now.
    restartClock();
    m_clearRetries.append(retry);
    ensureRunning(m_clearDotfileTimer);
}

// The dotfile and the icon are tried independently, so a failure of one does not keep the other in
// place. A dotfile already gone counts as cleared, which lets a later attempt succeed when only
// the icon failed before. retry must not be null.
bool SharedFolderManager::clearShareMarks(const QString &folder, ClearRetry *retry)
{
    bool cleared = true;
    if (!remove_share_dotfile(syncRoot(), folder)) {
        MLOG_ERROR(sfmLog, QStringLiteral("Unable to clear shared folder dotfile %1").arg(folder));
        cleared = false;
    }
    retry->dotfile = !cleared;
    // The shell layer tells whether it put an icon on the folder, where the
    // desktop.ini of other systems would tell.
    if (shellutil::has_no_folder_icon(folder, folder) && !set_folder_icon_file(folder, QString())) {
        MLOG_ERROR(sfmLog,
                   QStringLiteral("Unable to clear shared folder icon file %1").arg(folder));
        retry->icon = true;
        cleared = false;
    }
    return cleared;
}

// An entry leaves the queue when its marks are cleared or when a try fails after the time limit.
// The clock is checked after the try, so even a late tick makes one more attempt. m_clock serves
// the whole queue, not a single entry, so restarting it also extends the time of folders already
// waiting.
void SharedFolderManager::timeout_delayed_clear_dotfile()
{
    for (auto it = m_clearRetries.begin(); it != m_clearRetries.end();) {
        ++it->attempts;
        if (clearShareMarks(it->folder, &*it)) {
            // erase returns the entry after the removed one, so only the branch that keeps an
            // entry steps forward.
            it = m_clearRetries.erase(it);
        } else if (m_clock.elapsed() > ClearDotfileGiveUpMs) {
            MLOG_WARN(sfmLog,
                      QStringLiteral("Abandoning attempt to clear folder after %1 attempts %2")
                          .arg(it->attempts)
                          .arg(it->folder));
            it = m_clearRetries.erase(it);
        } else {
            ++it;
        }
    }
    if (m_clearRetries.isEmpty())
        m_clearDotfileTimer.stop();
}

} // namespace MSync
