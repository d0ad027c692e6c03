#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Opening an entry below a trusted folder without following any link on the
// way: the rule every read of a backed-up or synced tree goes by, so that
// someone who can write a folder of the tree and swaps it (or a folder above
// it) for a link cannot redirect the read to a place outside the tree. Names
// are matched in whichever Unicode normalization form they have on disk.
// Stateless functions that any thread may call; failures leave errno set.
namespace Platform {

// True when the name can only ever name an entry of the folder it is looked
// up in: not empty, not "." or "..", and without a "/" or a NUL character
// (the system ends a name at the first NUL, so "..\0x" would be "..").
bool isEntryName(const QByteArray &name);
bool isEntryName(const QString &name);

// The names of `path` below `root` (both absolute, "/"-separated), in the
// form they were given; an empty list for root itself. False when `path` is
// neither root nor below it, or holds a name that isEntryName refuses.
bool namesBelow(const QString &root, const QString &path, QStringList *names);

// Opens the folder `root` as a starting point (O_PATH): a link to it, or
// above it, is the user's own choice and is followed. -1 on failure.
int openRoot(const QString &root);

// Opens the folder `root` as the place a restore writes to: as openRoot, but
// a link at root itself is refused (ELOOP) as at every level below it (a
// link the user picked is resolved when picked). With an identity (see
// folderIdentity), a folder at root that is not that one (another put in its
// place since) or none at all is refused with ESTALE. -1 with errno on failure.
int openTargetRoot(const QString &root, const QString &identity = QString());

// The identity of the folder (or file) open as fd, its device and inode as
// "<device>:<inode>": the same for as long as that folder exists, whatever
// its name. Empty when fstat fails.
QString folderIdentity(int fd);

// Opens the entry that `names` lead to from the folder open as rootFd
// (borrowed), with `flags` for the last one (O_NOFOLLOW and O_CLOEXEC are
// added), never through a link at any step nor out of the folder: one
// openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS where the kernel has it,
// else one O_NOFOLLOW openat per name. A name not found as given is looked
// for among its folder's entries by its NFC form (a name stored decomposed
// and asked for composed, or the other way); names that are not valid UTF-8
// never match. No names opens the root folder itself with `flags`. -1 with
// errno on failure (ELOOP or ENOTDIR for a link on the way, EINVAL for a
// name that isEntryName refuses).
int openBeneath(int rootFd, const QStringList &names, int flags);

// openRoot(root), then openBeneath with the names of `path`; -1 (ENOENT)
// when `path` is not at or below `root`.
int openBelowRoot(const QString &root, const QString &path, int flags);

// The bytes of the entry of the folder open as dirFd (borrowed) whose NFC
// form is `name`'s, for a name not found as given; empty when none is.
// Names that are not valid UTF-8 never match.
QByteArray entryOfNfc(int dirFd, const QString &name);

// True when the bytes are a name this program can carry as text: valid
// UTF-8, so that the text turns back into the very same bytes.
bool isTextName(const char *name);

// A name's bytes as text a reader can tell apart: each byte that is not
// printable ASCII as "\xNN".
QString escapedName(const QByteArray &bytes);

} // namespace Platform
