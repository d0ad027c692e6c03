#pragma once

#include <QString>

#include <vector>

#include <sys/types.h>

namespace Scan {

// Which folder a path names: its file system and inode.
struct FolderIdentity
{
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FolderIdentity &other) const
    {
        return device == other.device && inode == other.inode;
    }
};

// One entry of a listed folder with what the scans read of it.
struct ListedEntry
{
    enum Kind {
        File,
        Folder,
        Other,      // sockets, pipes, devices
        BrokenLink, // a link to nothing; links to entries that exist are left out
        Gone,       // deleted between the listing and its look-up
    };
    QString name; // as on disk, decoded as QFile does
    Kind kind = Other;
    qint64 size = 0;      // files only
    quint32 modified = 0; // seconds since 1970 UTC; files only
    quint32 created = 0;  // birth time, else the modification time; files only
};

// Which folder `folder` names when walked to from `root` without following a
// link at or below the root (a link above it, a linked home, is the user's
// own). Another user who can write a folder of the tree may swap it, or a
// folder above it, for a link to a place outside the backup. O_PATH needs no
// read right: a folder the user may not read is found too. False when the
// walk fails.
bool folderIdentity(const QString &root, const QString &folder, FolderIdentity *identity);

// Lists `folder`, reached from `root` as folderIdentity walks, through the
// folder's own descriptor: each entry is looked at with one statx relative to
// it. The entries are those QDir lists with Dirs | Files | System |
// NoSymLinks | NoDotAndDotDot (| Hidden with includeHidden), sorted by name
// as QDir::Name sorts: the order of the folder digest. A folder the user may
// not read lists empty. False, with nothing listed, when the walk fails;
// `identity` is the folder listed.
bool listFolder(const QString &root,
                const QString &folder,
                bool includeHidden,
                FolderIdentity *identity,
                std::vector<ListedEntry> *entries);

} // namespace Scan
