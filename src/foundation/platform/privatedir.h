#pragma once

#include <QString>

// Directories that only the current user may use, for files that later get
// executed or hold secrets (the program's temporary directory).
namespace PrivateDir {

// Creates path with its parents when missing, the last level with mode 0700,
// and checks that it is a real directory (not a symbolic link) owned by this
// user inside a parent that this user owns and others may not write to (so
// never directly in a shared folder such as /tmp); group and other
// permission bits found on it are cleared. False when it cannot be created or
// a check fails.
bool ensure(const QString &path);

} // namespace PrivateDir
