// The sync manager's judgement of the user's saves: which local change is a
// save of a file, made in place or by renaming a new file over the name, and
// whether a save came over the service's version a download put in place
// moments before.

#include "backup/watcher/event.h"
#include "foundation/log/logger.h"
#include "mftp/mnote/mnotification.h"
#include "sync/core/eventfactory.h"
#include "sync/core/filters/mignorelist.h"
#include "sync/core/filters/mpathblacklist.h"
#include "sync/core/msynccontext.h"
#include "sync/core/msyncmanager.h"
#include "sync/core/records/filestate.h"
#include "sync/core/records/msyncfile.h"
#include "sync/core/store/msyncdatabase.h"
#include "sync/core/syncqueue.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <unistd.h>

namespace MSync {

namespace {

const Log::LoggerRef savesLog("MSMW");

} // namespace

// Many editors save by writing the new text under a temporary name and
// renaming it over the file: a move onto the name from a name never
// synchronised (one the black list refuses, or no row knows) saves the file
// as a write in place does. A move of a synchronised file onto another
// name is a move.
QString MSyncManager::savedPath(const Event &event) const
{
    if (event.isDir)
        return QString();
    if (event.type == Event::Added || event.type == Event::Updated)
        return event.path;
    if (event.type != Event::Moved || event.secondPath.isEmpty() || !m_context)
        return QString();
    const bool temporary =
        (m_context->blackList && m_context->blackList->isBlacklisted(event.path))
        || (m_context->database && !m_context->database->getFileByLocalPath(event.path).isValid());
    return temporary ? event.secondPath : QString();
}

bool MSyncManager::holdsRecordedBytes(const msynccontext &context, const QString &path)
{
    if (!context.database)
        return false;
    const MSyncFile row = context.database->getFileByLocalPath(path);
    if (!row.isValid() || row.checksum().isEmpty())
        return false;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    QCryptographicHash hash(QCryptographicHash::Md5);
    if (!hash.addData(&file))
        return false;
    return row.checksum().compare(QString::fromLatin1(hash.result().toHex()), Qt::CaseInsensitive)
           == 0;
}

// A save that comes moments after a download put the service's version of
// the file in place, where this computer had saved the file in the moments
// before that, was made without its author having seen that version (an
// editor that saves as it goes, writing back the text it held): the two
// edits met, as when they are made on two devices at once. Both are kept:
// the conflicted-file event copies the service's version to the conflict
// name there, then uploads this one. A save after a landing that no save
// here came shortly before is an edit of the downloaded version, and later
// saves are edits of what the user had before them. A save by rename is
// judged as one in place; the temporary name it came from was never sent.
bool MSyncManager::keepsDownloadedVersion(const std::shared_ptr<Event> &event)
{
    const QString path = savedPath(*event);
    if (path.isEmpty() || !m_context->database
        || !m_context->ignoreList->takeLandedOverLocalSave(path,
                                                           m_concurrentSave.before,
                                                           m_concurrentSave.after))
        return false;
    const QFileInfo info(path);
    const MSyncFile row = m_context->database->getFileByLocalPath(path);
    const QString remote = m_context->toRemotePath(path);
    if (!info.isFile() || info.isSymLink() || !row.isValid() || row.state() != UpdatedFileState
        || !row.isChangedOnDisk(info) || remote.isEmpty())
        return false;
    // The landing brought back the save before it (put back elsewhere): no edits met.
    if (m_context->ignoreList->lastSaveHeld(path, row.checksum()))
        return false;
    MNote::MNotification version(MNote::Upload, remote);
    version.setMd5(row.checksum());
    version.setSize(row.remoteSize());
    version.setCreated(row.created());
    version.setModified(row.modified());
    version.setRevision(row.revision());
    QObject *conflict = m_factory->makeConflict(version);
    if (!conflict)
        return false;
    MLOG_INFO(savesLog,
              QStringLiteral("Saved over the version downloaded moments ago, both kept: %1")
                  .arg(path));
    m_context->ignoreList->resetExpiry();
    m_queue->addEvent(conflict);
    return true;
}

} // namespace MSync
