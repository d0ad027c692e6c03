/*
 * Carries out the file system steps that finish a download. The constructor opens the folder,
 * keeps the part's bare name and records what is at the final name. To replace a file, setAside
 * has to come before partToName, which never replaces an entry; setAsideChanged then compares the
 * trashed entry with the record from construction, and takeBack can return it to the folder. Steps
 * that return an OsResult hand back the folder's own failure when it is not open.
 */
#include "sync/events/downloadplacement.h"

#include "foundation/platform/trash.h"

#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace MSync {

namespace {

std::function<void(DownloadPlacement::Step, const QString &)> &placementSeam()
{
    static std::function<void(DownloadPlacement::Step, const QString &)> seam;
    return seam;
}

void runPlacementSeam(DownloadPlacement::Step step, const QString &path)
{
    if (placementSeam())
        placementSeam()(step, path);
}

// Works on the text alone: "/s/a/f" gives "/s/a", and a path without a slash comes back whole. The
// result has no trailing slash, so callers skip its length plus one to reach the bare name.
QString folderOfPath(const QString &path)
{
    return path.left(path.lastIndexOf(QLatin1Char('/')));
}

} // namespace

// With localPath "/s/a/f" and partPath "/s/a/f.part" the folder has 4 characters, and mid(5)
// leaves "f.part". When m_part stays empty, the later steps take it as no part.
DownloadPlacement::DownloadPlacement(const QString &root,
                                     const QString &localPath,
                                     const QString &partPath)
    : m_localPath(localPath)
    , m_folderPath(folderOfPath(localPath))
    , m_place(root, localPath)
{
    // The part is written beside the file: a part named in another folder
    // is none of this placement's.
    if (!partPath.isEmpty() && folderOfPath(partPath) == m_folderPath)
        m_part = QFile::encodeName(partPath.mid(m_folderPath.size() + 1));
    // Never refreshed afterwards, because setAsideChanged needs the state from before the move. A
    // false m_exists can also mean that the folder did not open or the look failed.
    m_exists =
        m_place.isOpen()
        && ::fstatat(m_place.fd(), m_place.name().constData(), &m_atName, AT_SYMLINK_NOFOLLOW) == 0;
}

void DownloadPlacement::setStepSeam(std::function<void(Step, const QString &)> seam)
{
    placementSeam() = std::move(seam);
}

// A folder that failed to open for some other reason is not refused; the steps report that failure
// instead.
bool DownloadPlacement::isRefused() const
{
    return !m_place.isOpen() && Platform::isInTheWay(m_place.error());
}

Error DownloadPlacement::refusal() const
{
    return Error(Error::PermissionDenied,
                 QStringLiteral("Refused %1 : a link or a file is in the way of its folder")
                     .arg(m_localPath));
}

bool DownloadPlacement::hasPart() const
{
    struct stat info;
    return m_place.isOpen() && !m_part.isEmpty()
           && ::fstatat(m_place.fd(), m_part.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

bool DownloadPlacement::partHoldsBytesAtName() const
{
    return m_place.isOpen() && !m_part.isEmpty()
           && Platform::sameContentAt(m_place.fd(), m_place.name(), m_part);
}

Platform::OsResult DownloadPlacement::dropPart()
{
    if (!m_place.isOpen())
        return m_place.failure();
    // A part that is already gone counts as dropped, so the call can be repeated.
    if (m_part.isEmpty() || ::unlinkat(m_place.fd(), m_part.constData(), 0) == 0 || errno == ENOENT)
        return {};
    return Platform::OsResult::failure(errno, QStringLiteral("unlink"));
}

Platform::OsResult DownloadPlacement::partTo(const QString &path)
{
    if (!m_place.isOpen())
        return m_place.failure();
    if (m_part.isEmpty() || folderOfPath(path) != m_folderPath)
        return Platform::OsResult::failure(EINVAL, QStringLiteral("rename"));
    return Platform::renameNoReplaceAt(m_place.fd(),
                                       m_part,
                                       QFile::encodeName(path.mid(m_folderPath.size() + 1)));
}

Platform::OsResult DownloadPlacement::partToName()
{
    if (!m_place.isOpen())
        return m_place.failure();
    if (m_part.isEmpty())
        return Platform::OsResult::failure(ENOENT, QStringLiteral("rename"));
    return Platform::renameNoReplaceAt(m_place.fd(), m_part, m_place.name());
}

Platform::OsResult DownloadPlacement::setAside()
{
    if (!m_place.isOpen())
        return m_place.failure();
    runPlacementSeam(Step::BeforeSetAside, m_localPath);
    const Platform::OsResult moved =
        Platform::moveToTrashAt(m_place.fd(), m_place.name(), m_localPath, &m_setAside);
    if (!moved.ok()) {
        // Keeps hasSetAside false after a failed move, so takeBack and setAsideChanged have
        // nothing to act on.
        m_setAside = Platform::TrashedEntry();
        return moved;
    }
    // Taken before the AfterSetAside seam runs, so that a change made there differs from this
    // stamp.
    m_movedStamp = FileStamp::of(m_setAside.path);
    runPlacementSeam(Step::AfterSetAside, m_localPath);
    return moved;
}

bool DownloadPlacement::setAsideChanged() const
{
    if (!hasSetAside())
        return false;
    // Its move to the trash changed its inode change time, so that time is
    // compared with the one right after the move; the bytes and the time of
    // the last write with the check's.
    const FileStamp checked = FileStamp::of(m_atName);
    const FileStamp now = FileStamp::of(m_setAside.path);
    // Both comparisons are needed: if the check saw 10 bytes and a save made them 12 before the
    // move, m_movedStamp and now agree on 12, and only the checked size tells.
    return now != m_movedStamp || now.device != checked.device || now.inode != checked.inode
           || now.size != checked.size || now.modifiedNs != checked.modifiedNs
           || now.valid != checked.valid;
}

Platform::OsResult DownloadPlacement::takeBack(const QString &path, QString *placedAt)
{
    if (!m_place.isOpen())
        return m_place.failure();
    if (!hasSetAside() || folderOfPath(path) != m_folderPath)
        return Platform::OsResult::failure(EINVAL, QStringLiteral("rename"));
    QByteArray placedAs;
    const Platform::OsResult back =
        Platform::takeBackFromTrash(m_setAside,
                                    m_place.fd(),
                                    QFile::encodeName(path.mid(m_folderPath.size() + 1)),
                                    &placedAs);
    // placedAt must not be null and is written only on success. Clearing m_setAside makes a second
    // call fail with EINVAL, while a failed call keeps the entry for another try.
    if (back.ok()) {
        *placedAt = m_folderPath + QLatin1Char('/') + QFile::decodeName(placedAs);
        m_setAside = Platform::TrashedEntry();
    }
    return back;
}

Platform::OsResult DownloadPlacement::setModifiedTime(qint64 seconds)
{
    if (!m_place.isOpen())
        return m_place.failure();
    return Platform::setModifiedTimeAt(m_place.fd(), m_place.name(), seconds);
}

FileStamp DownloadPlacement::stampNow() const
{
    struct stat info;
    if (!m_place.isOpen()
        || ::fstatat(m_place.fd(), m_place.name().constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return FileStamp();
    return FileStamp::of(info);
}

} // namespace MSync
