#pragma once

#include "foundation/platform/fileops.h"

#include <QString>

// Copies that never leave a partial target, moves between file systems that
// flush before the source goes, and removal of whole trees. A copy is made
// under a hidden temporary name beside its target (".~<name>.<random>",
// skipped by the backup and sync ignore patterns) and renamed into place only
// when complete; on any failure what was made is removed again. A copy
// carries only the permission bits (0777), never a set-user-ID, set-group-ID
// or sticky bit, nor the owner. Trees are walked through directory
// descriptors without following links, so an entry swapped for a link
// meanwhile is met as the link, never as what it leads to.
// Stateless functions; any thread.
namespace Platform {

enum class Replace {
    Allowed, // a target file, link or empty folder is replaced, as rename(2) replaces
    Refused, // any existing target is refused with EEXIST
};

// The step of a move that failed after the target was complete and in
// place: both the target and the source are there.
constexpr const char kStepRemoveSource[] = "remove source";

// Copies a regular file (a link at source is followed) to target: its bytes,
// permission bits and access and modification times. The source is opened
// once and the copy takes its mode from what was opened; the copy is 0600
// until its data is written. Not flushed. target's folder must exist; an
// existing target is replaced.
OsResult copyFile(const QString &source, const QString &target);

// Moves a file, link or folder tree to target on another file system: copies
// it beside target (bytes, permission bits, times; links as links, never
// followed, also when one takes an entry's place meanwhile; devices,
// pipes and sockets are refused), flushes every file and folder of the copy,
// puts it in place, flushes target's folder, and only then removes the
// source. A file that changes size while it is copied fails the move.
// Before the copy is in place a failure leaves the source and any old target
// as they were; when only the source's removal fails (kStepRemoveSource)
// both are there.
OsResult moveAcrossFileSystems(const QString &source, const QString &target, Replace replace);

// moveAcrossFileSystems without its last step: the copy put in place and
// flushed, the source left as it is, for a caller that must switch to the
// copy before the original goes and then removes it itself (removeTree).
// A failure after the copy is in place is kStepRemoveSource, as there:
// both are there.
OsResult copyAcrossFileSystems(const QString &source, const QString &target, Replace replace);

// The step of copyAcrossFileSystems that failed after the copy was in
// place: flushing the target's folder. Both the target and the source are
// there.
constexpr const char kStepSyncTarget[] = "sync target folder";

// moveAcrossFileSystems without its last step: the copy put in place and
// flushed, the source left as it is, for a caller that must do something
// between the two (switch to the copy before the original goes, say) and
// then removes the source itself (removeTree).
OsResult copyAcrossFileSystems(const QString &source, const QString &target, Replace replace);

// moveAcrossFileSystems of the entry `from` of the folder open as fromDir to
// `to` in the folder open as toDir (both borrowed), any existing target
// refused: the entry copied and removed is the one that folder holds, and
// the copy goes into that folder, whatever their paths (source and target,
// for messages) lead to meanwhile.
OsResult moveAcrossFileSystemsAt(int fromDir,
                                 const QByteArray &from,
                                 const QString &source,
                                 int toDir,
                                 const QByteArray &to,
                                 const QString &target);

// Removes a file, link or folder tree for good, as rm -r does: each folder
// is opened without following a link and its entries are removed relative
// to it, so a folder swapped for a link meanwhile only loses the link.
// Links are removed, never followed; folders inside the tree that their
// owner may not list or change are opened up first. "." and ".." as the last
// name are refused. Nothing at the path counts as removed. The first
// entry that cannot be removed ends it, with its path in the step.
OsResult removeTree(const QString &path);

} // namespace Platform
