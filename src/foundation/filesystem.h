#pragma once

#include "foundation/ipaddress.h"

#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

// The file-system helpers: the free functions through which every subsystem
// touches files and folders. Paths are absolute and use "/". Each function
// answers plain success or failure (false, -1, an empty value or the input
// unchanged) and writes diagnostic lines to Qt's debug and warning output;
// none returns an Error or throws. They keep no state and may run on any
// thread; two threads working on the same path race at the file-system level
// only.
//
// On Linux the long and short path forms are the path itself, names may end
// in blanks, comparisons are case-sensitive, "hidden" means a name starting
// with ".", deletes that can be undone go to the freedesktop trash, and
// renames never replace an existing target.

// Drive kinds, stored with each backup folder as its location.
enum DriveKind : int {
    DriveKindInvalid = 0,
    DriveKindLocal = 1,
    DriveKindExternal = 2,
    DriveKindRemote = 3,
};

// Path forms

// The path as the system takes it at any length: the path itself here.
QString to_long_path(const QString &path);
// The long-name form of a path: the path itself here.
QString long_path_name(const QString &path);
// The short-name form of a path: the path itself here.
QString short_path_name(const QString &path);
// Repairs blanks before a "/" in place: blanks at the end of a name are legal
// here, so the path is left as it is.
void remove_spaces_before_slash(QString &path);
// The first three characters when the path starts with a drive letter and a
// colon ("c:/x" gives "c:/"), otherwise "/".
QString drive_root(const QString &path);
// True when path lies strictly below root: path is longer than root and
// starts with root followed by "/" (root itself when it ends in "/").
// Case-sensitive; "/a/bc" is not inside "/a/b" and no path is inside itself.
bool is_path_inside(const QString &root, const QString &path);

// Existence and kind

// True when something (a file, folder or link, even a dangling one) is at
// the path; false for an empty path.
bool path_exists(const QString &path);
// True only on a positive sign that nothing is at the path: lstat finds no
// entry, or a parent that is no folder. A path that cannot be looked at (a
// folder above it without search permission, an I/O error) is not absent.
bool path_is_absent(const QString &path);
// path_exists of the path as written.
bool path_exists_as_is(const QString &path);
// path_exists of the path's Unicode normalisation form D.
bool path_exists_nfd(const QString &path);
// path_exists_as_is, failing that path_exists_nfd.
bool path_exists_any_normalization(const QString &path);
// What looking the path up finds: 0 when something is at it as written or
// in its Unicode form D; ENOENT only on a positive sign that nothing is at
// either (form D counts as absent too where it is longer than a name on
// disk may be); otherwise the error of the look-up as written, such as
// ENAMETOOLONG for a name longer than the disk takes or EACCES, which say
// nothing of whether the file is there.
int path_lookup_error_any_normalization(const QString &path);
// False when nothing is at the path; true for a folder; for anything else
// (a link) whether it leads to a folder.
bool is_directory(const QString &path);
// True only for a folder itself (not a link to one).
bool is_directory_attr(const QString &path);
// True when the folder lists no files or folders (hidden ones count; links,
// system and unreadable entries do not). A missing folder counts as empty.
bool is_empty_directory(const QString &path);
// True when the last name starts with "."; a path that cannot be read counts as hidden.
bool is_hidden(const QString &path);
// Always false: no entry carries a system mark here.
bool is_system(const QString &path);
// True when the path is hidden already (is_hidden); otherwise false, since a
// name cannot be hidden here without renaming it.
bool set_hidden(const QString &path);
// The size in bytes of the file (of the file a link leads to), through the
// normalisation form D of its path when it is not found as written.
qint64 file_size(const QFileInfo &info);
// The facts of what is at the path as written, failing that at its
// normalisation form D (a name stored decomposed, asked for composed).
QFileInfo file_info_any_normalization(const QString &path);
// The names (not paths) of every entry of the folder, hidden ones included,
// without "." and ".."; empty when the folder cannot be read. No order.
QStringList list_directory(const QString &path);
// Opens the file; when that fails, gives the file object (not the file on
// disk) the normalisation form D of its name and opens again. The object
// keeps the new name. Opened for reading, it must be a regular file, not a
// link to one: a link at the name, a pipe or a device is refused.
bool open_file_any_normalization(QFile &file, QIODevice::OpenMode mode);

// Reading a file below a trusted folder

// What fstat of an open file tells, as the scans read it: the size, the
// modification time in ms since 1970 (UTC) and the creation time in seconds
// (the birth time, else the modification time).
struct OpenFileFacts
{
    qint64 size = 0;
    qint64 modifiedMs = 0;
    qint64 created = 0;
};
// Opens the regular file at `path` for reading from the folder `root` (the
// backup or sync folder the file was listed in), as the scans walk: never
// through a link at or below root, each name in whichever normalization
// form it has on disk (foundation/platform/beneath.h). An empty root starts
// from the file's own folder. A pipe, device or folder is refused. The
// descriptor (close-on-exec; the caller closes it) or -1 with errno.
int open_file_below(const QString &root, const QString &path);
// The same file opened once more for reading, with an offset of its own (a
// duplicate would share the offset with every reader of the original): through
// /proc/self/fd, which leads to the open file, never to a name. -1 on failure.
int reopen_for_reading(int fd);
// The facts of the open file; false when fstat fails.
bool open_file_facts(int fd, OpenFileFacts *facts);
// The facts of the file open_file_below opens; false when it cannot be opened.
bool file_facts_below(const QString &root, const QString &path, OpenFileFacts *facts);

// Create, copy, move, rename, delete

// Creates the folder and its missing parents; true when it exists afterwards.
bool make_path(const QString &path);
// Copies a file's bytes, permission bits (no set-user-ID, set-group-ID or
// sticky bit) and times to target, creating target's folder when needed and
// replacing an existing, writable target. The copy is
// written under a hidden temporary name beside target and renamed over it
// only when complete, so a failure (a short write, a read error) leaves no
// partial target and an existing target unchanged.
bool copy_file(const QString &source, const QString &target);
// Moves a file or folder, replacing an existing target file (or empty
// folder). Within one file system a rename; across file systems a copy that
// keeps times and permission bits (as copy_file), flushed to disk, and only
// then the source is removed. On any failure the source is kept and no
// partial target is left.
bool move_file(const QString &source, const QString &target);
// Renames a file or folder and never replaces an existing target. Across
// file systems a file is moved as move_file does; a folder is not.
bool rename_path(const QString &source, const QString &target);
// rename_path: paths are bytes here, so the encoding fallback has nothing to add.
bool rename_path_utf8_fallback(const QString &source, const QString &target);
// Removes one file, link or empty folder.
bool delete_path(const QString &path);
// Removes a file, link or whole folder tree for good (links are removed,
// never followed). True when nothing is left, also when nothing was there.
bool delete_tree(const QString &path);
// The deletion that callers use: permanent deletes remove for good, the
// others move the entry to the trash of its volume. True when nothing is
// left at the path afterwards (path_is_absent), also when nothing was there.
bool remove_path(const QString &path, bool permanent);
// Removes the entry: to the trash with the undo flag, for good without it.
bool remove_internal(const QString &path, bool undo);

// Times, space and drives

// Sets the modification time of an open file to seconds since 1970 (UTC),
// keeping its access time; its buffered bytes are written first.
bool set_file_mtime(QFile &file, qint64 seconds);
// Sets the modification time of the file or folder at path, keeping its access time.
bool set_path_mtime(const QString &path, qint64 seconds);
// The creation time in seconds since 1970: the birth time where the file
// system records it, else the modification time, so it stays the same from
// one scan to the next. -1 when the path cannot be read.
qint64 file_creation_time(const QString &path);
// The bytes available to the user on the volume of the path (of its nearest
// existing folder when it does not exist); -1 when they cannot be told.
qint64 free_disk_space(const QString &path);
// DriveKindRemote for a path on a network file system (NFS, CIFS/SMB,
// sshfs and the like), else DriveKindLocal; never DriveKindExternal.
int is_network_path(const QString &path);
// "Local", "External", "Remote", anything else "Invalid".
QString drive_kind_name(int kind);
// "Local" 1, "External" 2, "Remote" 3 (case-sensitive), anything else 0.
int drive_kind_from_name(const QString &name);
// The icon file that marks a shared folder: the folder followed by "/iconshared.ico".
QString shared_folder_icon_path(const QString &directory);

namespace FileSystem {
// The IPv4 address of the machine that holds the path: empty when the path
// does not exist, the loopback address for a local path, and for a path on
// a network file system the last IPv4 address of its mount's server (empty
// when the server's name does not resolve).
Network::IPAddress GetIpForPath(const QString &path);
} // namespace FileSystem
