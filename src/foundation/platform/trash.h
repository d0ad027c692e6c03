#pragma once

#include "foundation/platform/fileops.h"

#include <QString>

#include <functional>

// The freedesktop.org trash, where deletes that can be undone go on Linux.
// Stateless functions; any thread. Two threads trashing entries of the same
// name get distinct trash names (the info file is reserved with O_EXCL).
namespace Platform {

// The home trash: $XDG_DATA_HOME/Trash, or $HOME/.local/share/Trash when
// XDG_DATA_HOME is unset or not absolute; empty when no home is known.
QString homeTrashDirectory();

// Moves the file, link or folder at path into the trash of its volume: the
// home trash for the home volume, else "$topdir/.Trash/$uid" (when
// "$topdir/.Trash" is a sticky folder) or "$topdir/.Trash-$uid" of the
// volume's top folder. The entry goes to "files/" and gets an
// "info/<name>.trashinfo" with "Path=" and "DeletionDate="; a name that is
// taken is numbered ("a.2.txt", "a.3.txt", ...). Nothing is copied: when no
// trash on the entry's volume can be used, the entry stays where it is and the
// failure is returned.
OsResult moveToTrash(const QString &path);

// Where moveToTrashAt put an entry: the entry in the trash's "files/" and
// its info file.
struct TrashedEntry
{
    QString path;
    QString infoFile;
};

// moveToTrash of the entry `name` of the folder open as dirFd (borrowed), in
// one rename from that descriptor: the entry moved is the one the folder
// holds at that moment, not one its path leads to. `path` is the entry's
// path, recorded in the info file and used to find the volume's trash. The
// caller that checked the entry beforehand checks what moved (an lstat of
// moved->path) and takes it back with takeBackFromTrash when it is not the
// entry checked.
OsResult moveToTrashAt(int dirFd, const QByteArray &name, const QString &path, TrashedEntry *moved);

// Moves the entry `from` of the folder open as fromDir to `name` in the
// folder open as toDir (both borrowed), never replacing what is there: when
// the name is taken, the entry takes the first free conflict name beside it
// ("a(Conflicted).txt", "a(Conflicted 1).txt", ...). *placedAs (when given)
// is the name it took.
OsResult putBackAt(int fromDir,
                   const QByteArray &from,
                   int toDir,
                   const QByteArray &name,
                   QByteArray *placedAs = nullptr);

// Takes an entry that moveToTrashAt moved back to `name` in the folder open
// as dirFd, as putBackAt does; its info file goes once it is out.
OsResult takeBackFromTrash(const TrashedEntry &moved,
                           int dirFd,
                           const QByteArray &name,
                           QByteArray *placedAs = nullptr);

// Test seam: runs, with the entry's path, when a read-only folder is about
// to get write permission so that it can move into the trash. Process-wide;
// an empty function turns it off.
void setTrashModeSeam(std::function<void(const QString &path)> seam);

} // namespace Platform
