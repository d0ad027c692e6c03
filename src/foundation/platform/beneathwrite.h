#pragma once

#include "foundation/error.h"
#include "foundation/platform/descriptor.h"
#include "foundation/platform/fileops.h"
#include "foundation/platform/trash.h"

#include <QByteArray>
#include <QStringList>

// Writing below a trusted folder without following any link on the way: the
// rule a restore goes by, so that someone else who can write a folder below
// the target (a group folder, a shared folder restored to its place) and
// plants a link there cannot redirect a write, a rename or an append to a
// place outside it. Every step is taken from an open descriptor of the
// folder. Stateless functions that any thread may call; failures leave errno
// set (ELOOP or ENOTDIR where a link or a file is in the way).
namespace Platform {

// Platform::openRoot, making the folder root (and any missing one above it)
// first when it is missing: it is the place the user chose. -1 with errno,
// that of the mkdir that failed when the folder could not be made.
int openOrMakeRoot(const QString &root);

// Platform::openTargetRoot without an identity (a link at root refused),
// making the folder root (and any missing one above it) first when it is
// missing. -1 with errno as openOrMakeRoot.
int openOrMakeTargetRoot(const QString &root);

// The error of a write in `folder` that failed with errno `error`. A reason
// that a later try meets again is told apart: no permission (EACCES, EPERM)
// or a read-only file system (EROFS) as PermissionDenied, a full disk or
// quota (ENOSPC, EDQUOT) as NoSpaceOnDevice, with the message "Unable to
// write in <folder> : <the system's reason>". Any other errno, which may
// pass, is CannotCreate with the message `otherwise`.
Error writeError(const QString &folder, int error, const QString &otherwise);

// The error of the folder root of a restore that openTargetRoot or
// openOrMakeTargetRoot could not open with errno `error`: a link or a file
// at it (ELOOP, ENOTDIR) and another folder put in its place (ESTALE) are
// refusals, PermissionDenied with "Refused <root> : <why>", which no later
// try passes; anything else as writeError.
Error targetRootError(const QString &root, int error);

// Opens the folders `names` below the folder open as rootFd (borrowed), each
// with O_NOFOLLOW, making a missing one (0777 under the umask): the O_PATH
// descriptor of the last one, of rootFd itself for no names. An entry whose
// name is the name in another Unicode form is the entry at the name (taken
// when a folder, else in the way). -1 with errno, and *reached (when given)
// the number of names opened before the one that failed.
int makeFoldersBeneath(int rootFd, const QStringList &names, int *reached = nullptr);

// Renames the entry `from` to `to`, both in the folder open as dirFd, and
// never replaces an entry at `to` (EEXIST): renameat2 with RENAME_NOREPLACE,
// or linkat and unlinkat where the file system lacks it.
OsResult renameNoReplaceAt(int dirFd, const QByteArray &from, const QByteArray &to);

// Makes the empty file `path` below the folder `root` (both absolute), no
// link followed at any level and none at its name: made new (O_EXCL), or an
// empty regular file with one name already there. A failure names its step:
// a link on the way (ELOOP, ENOTDIR) or anything else at the name (EEXIST).
OsResult makeEmptyFileBeneath(const QString &root, const QString &path);

// True when `a` and `b` in the folder open as dirFd are both regular files
// (neither a link) holding the same bytes; false on any doubt.
bool sameContentAt(int dirFd, const QByteArray &a, const QByteArray &b);

// The O_PATH descriptor of the folder of `path` below the folder `root`, as
// FolderBeneath opens it (the caller owns it), and the path's last name;
// -1 with errno as FolderBeneath::error().
int openFolderBeneath(const QString &root, const QString &path, QByteArray *name);

// The folder of `path` below the folder `root` (both absolute), opened from
// root's descriptor as openBeneath opens it: never through a link at any
// level below root (root itself may be one: a folder the user chose, as
// openRoot takes it), a name on the way found in its other Unicode form.
// With the path's last name, it is where a write by the *at calls starts:
// the entry written is the one that folder holds, wherever the path would
// lead meanwhile. A plain value of the thread that holds it.
class FolderBeneath
{
public:
    FolderBeneath(const QString &root, const QString &path);

    bool isOpen() const { return m_folder.get() >= 0; }
    // The folder's O_PATH descriptor (owned); -1 when it could not be opened.
    int fd() const { return m_folder.get(); }
    // The path's last name, as bytes.
    const QByteArray &name() const { return m_name; }
    // The errno of the failed open: ELOOP or ENOTDIR for a link or a file
    // in the way (isInTheWay), EINVAL for a path that is not below root or
    // holds a name isEntryName refuses, ENOENT for a folder missing.
    int error() const { return m_error; }
    // The failed open as the step "open folder".
    OsResult failure() const;

private:
    QByteArray m_name; // before m_folder, which is opened with it
    Descriptor m_folder;
    int m_error = 0;
};

// True for the errno of a write below a root refused for what stands on its
// way: a link or a file where a folder should be (ELOOP, ENOTDIR), or a path
// that leaves the root or names no entry (EINVAL). A later try meets it
// again for as long as the tree stays so.
bool isInTheWay(int error);

// The writes of a path below root (both absolute), each from the folder of
// its path opened as FolderBeneath opens it, with the *at call; a link at
// the path's own name is never followed (a link is renamed, trashed or
// removed as the link itself). On failure the step and errno: "open folder"
// when the folder could not be opened.

// Renames `from` to `to`, never replacing an entry at `to` (EEXIST); the
// same path is nothing to do. A regular file moves between two file systems
// as moveAcrossFileSystemsAt moves it; a folder does not (EXDEV).
OsResult renameBeneath(const QString &root, const QString &from, const QString &to);
// Removes the file, link or empty folder at `path`.
OsResult removeBeneath(const QString &root, const QString &path);
// Moves the entry at `path` to the trash (moveToTrashAt); ENOENT when
// nothing is there. *moved (when given) tells where it went.
OsResult trashBeneath(const QString &root, const QString &path, TrashedEntry *moved = nullptr);
// Makes the folder `path` and any missing one between it and root
// (makeFoldersBeneath from root's descriptor).
OsResult makeFolderBeneath(const QString &root, const QString &path);
// Sets the modification time of the entry at `path` (whole seconds since
// 1970), keeping its access time; a link at its name is refused (ELOOP).
OsResult setModifiedTimeBeneath(const QString &root, const QString &path, qint64 seconds);

} // namespace Platform
