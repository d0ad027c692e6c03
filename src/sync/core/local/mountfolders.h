#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

#include <ctime>

#include <sys/types.h>

namespace MSync {

class msynccontext;

// Which file system an open folder lies on, as the walks of the sync folder
// read it.
struct FolderDevice
{
    dev_t device = 0;
    // The root of a mount (another file system, or a bind mount).
    bool mountRoot = false;
    bool known = false;
};

// The device of the open folder; known false when it cannot be read.
FolderDevice folderDevice(int descriptor);
// A folder on a mount of its own: the root of a mount, or on another device
// than its parent folder.
bool isOwnMount(const FolderDevice &folder, const FolderDevice &parent);
// True when the open folder lists no entry; false also when it cannot be
// read (nothing is then known of it). The descriptor stays open and unread.
bool isEmptyFolder(int descriptor);

// The folders below the sync root that were mounts of their own (a drive, a
// network share, a fuse mount) when a walk met them or the mount table
// listed them, and whether each is there now. An unmounted drive leaves its
// empty mount point behind, which lists as an empty readable folder, and an
// automounter may remove the mount point too: neither is a sign that the
// drive's files were deleted. So a recorded mount folder counts as away
// while it is missing, is no longer a mount of its own, or lists nothing;
// what lies below it is then unknown, and its rows stay as they are. Kept in
// the sync database (mwt_mountfolders) so that it holds after a restart too.
// A folder is a mount of its own when its descriptor says so (the root of a
// mount, another device than its parent) or the mount table lists it.
//
// Made by its user for one walk or one question, on the sync thread (the
// checks themselves read only the disk and what was read of the table, on
// any thread).
class MountFolders
{
public:
    MountFolders() = default;
    // The recorded folders, and the mount points below the sync root that
    // the mount table lists now.
    explicit MountFolders(QSet<QString> recorded, QSet<QString> mounted = {})
        : m_recorded(std::move(recorded))
        , m_mounted(std::move(mounted))
    {}

    // The run's mount folders: those the sync database records, and the
    // mounts the run's mount table lists below the sync root now (with
    // `tableWhenRecorded`, only when a folder is recorded: no question about a
    // recorded folder needs it then). False when the record cannot be read
    // (a failed read is no empty record); a table that cannot be read leaves
    // it to the folders' own devices (logged). Sync thread.
    static bool load(const msynccontext &context,
                     MountFolders *folders,
                     bool tableWhenRecorded = false);

    const QSet<QString> &recorded() const { return m_recorded; }
    bool isRecorded(const QString &folder) const { return m_recorded.contains(folder); }
    // The mount points below the sync root the table listed.
    const QSet<QString> &mounted() const { return m_mounted; }

    // Whether a folder a walk met (its device, and its parent's) is a mount
    // of its own.
    bool isOwnMount(const QString &folder,
                    const FolderDevice &device,
                    const FolderDevice &parent) const;
    // What a walk met: the folder, open, on a mount of its own now or not.
    // True when its listing counts; false when it is a recorded mount that
    // is away (not a mount now, or empty), whose listing says nothing.
    bool listingCounts(const QString &folder, bool ownMount, int descriptor) const;

    // The recorded mount folder at or above the path (below the root) that
    // is unmounted now, judged by its path: missing, or no mount of its own.
    // (An empty one is not: the user's delete of the last file on a drive
    // leaves it empty.) Empty when none.
    QString unmountedAbove(const QString &path) const;
    // Whether the recorded mount folder is there now, judged by its path:
    // it exists, is a mount of its own and, with `listsSomething`, is not
    // empty.
    bool isPresent(const QString &folder, bool listsSomething = true) const;

    // Whether a folder that no record names shows that what was below it
    // lay on a drive that is away: it is an empty directory, no mount of
    // its own, whose status has not changed since before `known`, a time
    // when the files below it were known to be there. Taking the files out
    // of a folder (a delete, a move, the folder made anew) changes its
    // status time; the files of a drive mounted on it never passed through
    // it. False whenever a fact cannot be read.
    bool isEmptyMountPointSince(const QString &folder, const struct timespec &known) const;

private:
    QSet<QString> m_recorded;
    QSet<QString> m_mounted;
};

} // namespace MSync
