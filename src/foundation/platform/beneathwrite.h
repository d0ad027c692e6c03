#pragma once

#include "foundation/error.h"
#include "foundation/platform/fileops.h"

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

} // namespace Platform
