#pragma once

#include "foundation/platform/fileops.h"

#include <QString>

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

} // namespace Platform
