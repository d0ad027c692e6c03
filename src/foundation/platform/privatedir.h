#pragma once

#include <QString>

// Folders and files that only the current user may use: the program's
// settings, data, logs, databases and crash files, and files that later get
// executed (the program's temporary directory). Their modes do not depend on
// the umask the program was started with.
namespace PrivateDir {

// Creates path with its parents when missing, the last level with mode 0700,
// and checks that it is a real directory (not a symbolic link) owned by this
// user inside a parent that this user owns and others may not write to (so
// never directly in a shared folder such as /tmp); group and other
// permission bits found on it are cleared. False when it cannot be created or
// a check fails.
bool ensure(const QString &path);

// Checks that path is a folder of this user (a link there is refused, never
// followed) and clears its group and other permission bits.
bool tighten(const QString &path);

// ensure(path) for a folder of the program's own under the user's home;
// where a check of ensure fails (a parent someone else owns), the folder is
// still created and made 0700 when it is this user's, with a warning, so
// that the program keeps working. False when no folder is there afterwards.
bool ensureOwn(const QString &path);

// Creates the file at path empty with mode 0600 when nothing is there, or
// clears the group and other bits of the regular file of this user found
// there. A link at path is refused, never followed. False when the file
// cannot be created or what is there is not such a file.
bool ensureFile(const QString &path);

} // namespace PrivateDir
