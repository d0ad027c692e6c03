/*
 * Takes a file or folder out of the sync folder into the trash and undoes whatever part of that
 * move turns out not to match its earlier check. file() and folder() both begin with lookAt(),
 * which yields an open descriptor of the parent folder, the entry name and its status, and both
 * end in moveChecked(), which compares that status with what arrived in the trash. Only for a
 * folder does moveChecked() go on to sort the contents, with putBack() called for entries that
 * differ. The results gather in m_kept and m_failure, which are not cleared between calls on one
 * object.
 */
#include "sync/events/checkedtrash.h"

#include "foundation/log/logger.h"
#include "foundation/platform/beneath.h"
#include "foundation/platform/beneathwrite.h"
#include "foundation/platform/descriptor.h"
#include "foundation/platform/trash.h"
#include "sync/core/filters/busypath.h"
#include "sync/core/filters/mignorelist.h"
#include "sync/core/msynccontext.h"
#include "sync/core/records/msyncfile.h"
#include "sync/events/localversioncheck.h"

#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace MSync {

namespace {

const Log::LoggerRef checkedTrashLog("MTRASH");

// A static inside the function is built on first use, so it exists however early in the program
// the seam is set.
std::function<void(CheckedTrash::Step, const QString &)> &stepSeam()
{
    static std::function<void(CheckedTrash::Step, const QString &)> seam;
    return seam;
}

// With no seam set this does nothing, so both steps cost only a test in a normal run.
void runSeam(CheckedTrash::Step step, const QString &path)
{
    if (stepSeam())
        stepSeam()(step, path);
}

// For "/a/b" the last slash is at 2 and the result is "/a"; for "/b" it is at 0, and the root is
// returned rather than an empty string.
QString parentOf(const QString &path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

// Without a slash, lastIndexOf gives -1, so mid(0) returns the whole text.
QString nameOf(const QString &path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QString joined(const QString &folder, const QByteArray &name)
{
    return folder + QLatin1Char('/') + QFile::decodeName(name);
}

// The same entry as checked: a file's bytes as well (size and time to the
// nanosecond), a folder by its identity alone (what lies in it is looked at
// one by one).
bool isAsChecked(const struct stat &now, const struct stat &checked, bool folder)
{
    // Device and inode together identify one entry; an inode number alone can occur on several
    // file systems.
    if (now.st_dev != checked.st_dev || now.st_ino != checked.st_ino
        || (now.st_mode & S_IFMT) != (checked.st_mode & S_IFMT))
        return false;
    // A write into the same inode leaves the identity equal, so only size and modification time
    // can reveal it.
    return folder
           || (now.st_size == checked.st_size && now.st_mtim.tv_sec == checked.st_mtim.tv_sec
               && now.st_mtim.tv_nsec == checked.st_mtim.tv_nsec);
}

// The folder of the path opened below the sync root, through no link at
// any step; the sync folder itself may be one (the user's choice).
int openParent(const msynccontext &context, const QString &path)
{
    QByteArray name;
    return Platform::openFolderBeneath(context.localRoot(), path, &name);
}

} // namespace

CheckedTrash::CheckedTrash(msynccontext &context)
    : m_context(context)
{}

void CheckedTrash::setStepSeam(std::function<void(Step, const QString &)> seam)
{
    stepSeam() = std::move(seam);
}

bool CheckedTrash::lookAt(const QString &path,
                          Platform::Descriptor *parent,
                          QByteArray *name,
                          struct stat *checked,
                          Outcome *missing)
{
    *name = QFile::encodeName(nameOf(path));
    parent->reset(openParent(m_context, path));
    // The status is read only when the parent opened, so errno below belongs to whichever of the
    // two calls failed. A link at the name is reported as the link itself, not its target.
    if (parent->get() >= 0
        && ::fstatat(parent->get(), name->constData(), checked, AT_SYMLINK_NOFOLLOW) == 0)
        return true;
    // ENOTDIR means that something above the entry is no longer a folder, so nothing can exist at
    // the path either.
    if (errno == ENOENT || errno == ENOTDIR) {
        *missing = Outcome::Absent;
        return false;
    }
    m_failure = Platform::OsResult::failure(errno, QStringLiteral("lstat")).text();
    *missing = Outcome::Failed;
    return false;
}

CheckedTrash::Outcome CheckedTrash::file(const QString &path, const MSyncFile &row)
{
    Platform::Descriptor parent;
    QByteArray name;
    struct stat checked;
    Outcome missing;
    if (!lookAt(path, &parent, &name, &checked, &missing))
        return missing;
    // The parent descriptor stays open until moveChecked() returns, so check and move act in the
    // same folder even if its path is renamed in between.
    if (LocalVersionCheck::entryAgainst(parent.get(), name.constData(), checked, row)
        != LocalVersionCheck::File::AsRecorded) {
        // Nothing has been moved yet, so the file still lies at its own path.
        m_kept << path;
        return Outcome::Changed;
    }
    return moveChecked(parent.get(), name, path, checked, nullptr);
}

CheckedTrash::Outcome CheckedTrash::folder(const QString &path,
                                           const LocalVersionCheck::FolderIdentity &identity)
{
    Platform::Descriptor parent;
    QByteArray name;
    struct stat checked;
    Outcome missing;
    if (!lookAt(path, &parent, &name, &checked, &missing))
        return missing;
    // A folder put in its place since the check, or a link: not the one
    // checked.
    if (!identity.known || !S_ISDIR(checked.st_mode) || quint64(checked.st_dev) != identity.device
        || quint64(checked.st_ino) != identity.inode)
        return Outcome::Changed;
    // The non-null identity is what tells moveChecked() that the entry is a folder.
    return moveChecked(parent.get(), name, path, checked, &identity);
}

CheckedTrash::Outcome CheckedTrash::moveChecked(
    int dirFd,
    const QByteArray &name,
    const QString &path,
    const struct stat &checked,
    const LocalVersionCheck::FolderIdentity *checkedFolder)
{
    const bool folder = checkedFolder != nullptr;
    runSeam(Step::BeforeMove, path);
    MIgnoreList *marks = m_context.ignoreList.get();
    if (marks)
        marks->addBusyPath(path, BusyLocalRemove);
    Platform::TrashedEntry moved;
    const Platform::OsResult result = Platform::moveToTrashAt(dirFd, name, path, &moved);
    // The mark is expired before the result is examined, so a failed move goes through here as
    // well.
    if (marks)
        marks->expireBusyPath(path, BusyLocalRemove);
    if (!result.ok()) {
        // The entry vanished after lookAt() saw it, which counts the same as finding nothing there
        // at first.
        if (result.error == ENOENT)
            return Outcome::Absent;
        m_failure = result.text();
        return Outcome::Failed;
    }
    runSeam(Step::AfterMove, path);

    const QString parent = parentOf(path);
    struct stat now;
    const QByteArray trashed = QFile::encodeName(moved.path);
    // When the status cannot be read, the entry counts as not the one checked and takes the way
    // back below.
    if (::lstat(trashed.constData(), &now) == 0 && isAsChecked(now, checked, folder)) {
        if (!folder)
            return Outcome::Trashed;
        // The folder checked is in the trash; what landed in it since the
        // check (a download, a file of the user's) or changed in it goes
        // back.
        const int inTrash =
            ::open(trashed.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // The sorting hands over each differing entry with the folder it came from, given as the
        // path before the move.
        const auto report = [&](int fromDir, const char *entry, const QString &below) {
            putBack(dirFd, parent, fromDir, entry, below);
        };
        // A folder that cannot be opened counts as Unlisted; that result matches neither return
        // below, so control falls through to taking the whole folder back.
        const LocalVersionCheck::Sorted sorted =
            inTrash < 0
                ? LocalVersionCheck::Sorted::Unlisted
                : LocalVersionCheck(m_context).sortFolder(inTrash, path, report, checkedFolder);
        if (sorted == LocalVersionCheck::Sorted::AsRecorded)
            return Outcome::Trashed;
        if (sorted == LocalVersionCheck::Sorted::Differs)
            return Outcome::Kept;
    }

    // Not what was checked (or a folder that cannot be looked into now):
    // the whole entry goes back.
    QByteArray placedAs;
    // The entry returns through the descriptor it left by, and placedAs receives the name it
    // really got.
    const Platform::OsResult back = Platform::takeBackFromTrash(moved, dirFd, name, &placedAs);
    if (!back.ok()) {
        MLOG_ERROR(checkedTrashLog,
                   QStringLiteral("%1 changed on its way to the trash and stays there as %2: %3")
                       .arg(path, moved.path, back.text()));
        m_failure = back.text();
        return Outcome::Failed;
    }
    const QString at = joined(parent, placedAs);
    if (placedAs == name)
        MLOG_INFO(checkedTrashLog,
                  QStringLiteral("%1 changed on its way to the trash; put back").arg(path));
    else
        MLOG_WARN(checkedTrashLog,
                  QStringLiteral("%1 changed on its way to the trash; its name was taken again, "
                                 "kept beside it as %2")
                      .arg(path, at));
    // Both branches above arrive here: the path recorded is the original one when the name was
    // free, otherwise the one beside it.
    m_kept << at;
    return Outcome::Changed;
}

void CheckedTrash::putBack(int parentFd,
                           const QString &parent,
                           int fromDir,
                           const char *name,
                           const QString &folder)
{
    // The folders from the moved folder down to the entry's, made again
    // where they were.
    QStringList names;
    // With parent "/s" and folder "/s/a/b" the names are "a" and "b", to be made in that order
    // below parentFd.
    if (!Platform::namesBelow(parent, folder, &names)) {
        MLOG_ERROR(checkedTrashLog,
                   QStringLiteral("Unable to put back an entry of %1").arg(folder));
        return;
    }
    const Platform::Descriptor target(Platform::makeFoldersBeneath(parentFd, names));
    QByteArray placedAs;
    // If the folders could not be made, no move is tried and errno becomes the reported failure.
    const Platform::OsResult back =
        target.get() < 0 ? Platform::OsResult::failure(errno, QStringLiteral("mkdir"))
                         : Platform::putBackAt(fromDir, name, target.get(), name, &placedAs);
    const QString path = joined(folder, name);
    if (!back.ok()) {
        MLOG_ERROR(checkedTrashLog,
                   QStringLiteral("Unable to put back %1 from the trash: %2")
                       .arg(path, back.text()));
        return;
    }
    const QString at = joined(folder, placedAs);
    if (placedAs == QByteArray(name))
        MLOG_INFO(checkedTrashLog, QStringLiteral("Not on the service, put back: %1").arg(path));
    else
        MLOG_WARN(checkedTrashLog,
                  QStringLiteral("Not on the service, put back beside a new entry of its name: "
                                 "%1 as %2")
                      .arg(path, at));
    // Reached only on success; an entry that could not be put back is logged but not listed in
    // m_kept.
    m_kept << at;
}

} // namespace MSync
