#pragma once

#include <QString>
#include <QStringList>

namespace MDao {
class MSyncDatabase;
}

namespace MSync {

class Block;

// The retry of a blocked local delete (types BlockedDeleteFile and
// BlockedDeleteFolder), used by the block index when it adds such a block
// and on every tick. Free functions on the calling thread (the sync thread).
//
// A block may wait for a long time, across restarts, and meanwhile the user
// may make something new at its path. So the block keeps a snapshot of the
// item it was made for, and a retry deletes only what still matches it:
// - a file (or link): its size and modification time; when either differs,
//   or the path now holds a folder, the block is dropped and the item kept;
// - a folder: the names below it that the sync database knew when it was
//   blocked. A retry moves those entries to the trash and keeps any other;
//   the folder itself goes only once it is empty. A folder that keeps
//   entries the database did not know drops its block and stays.
// A block without a snapshot (written by an older client) deletes nothing:
// it is dropped. Deletes go to the trash only; a retry never deletes for
// good.

// The names (relative paths, "/" between sections) of the files and folders
// the database holds below the folder; empty when it holds none or cannot
// be read.
QStringList knownNamesBelow(MDao::MSyncDatabase &database, const QString &folder);

// The snapshot of what is at the path now: for a folder with the known
// names, for anything else its size and modification time. Empty when
// nothing is there.
QString takeDeleteSnapshot(const QString &path, const QStringList &knownNames);

// One delete attempt below the sync root root: every entry goes to the
// trash from its folder opened below it, never through a link on the way
// (a link there fails the attempt, and the block waits until it is gone).
// True when the block is cleared: the path is gone, or the item no longer
// matches the snapshot (kept, the block dropped). Otherwise false, with the
// attempt recorded on the block at nowSecs.
bool attemptDelete(Block &block, qint64 nowSecs, const QString &root);

} // namespace MSync
