#pragma once

#include <QString>

// Whether a local or remote change touches a blocked operation of the block
// index (MSync::BlockIndex), asked by the sync manager's change intakes
// before they make an event. Free functions on the sync thread, where the
// index lives; no state of their own.
//
// So far they answer the queries only: the clean-up of blocks under a
// deleted path or a finished download and the re-keying of blocks after a
// move are not done here yet (the index drops such blocks when their retry
// fails), and the move functions answer "go on" (2).
//
// Results: 0 the change is dropped, 1 a block sits on a moved path (ask the
// move function), 2 go on.
namespace BlockMatcher {

// Local kinds: 0 deleted, 1 a file added, updated or changed, 2 a folder
// moved, 3 a file moved, 4 anything else.
int matchDeleteLocal(int kind, const QString &path);
int matchMoveLocal(int kind, const QString &from, const QString &to);

// Remote kinds: 0 a folder deleted, 4 a file to download, 5 a folder moved,
// 6 a file moved, 1 and 2 other changes, 7 anything else.
int matchRemote(int kind, const QString &path);
int matchMoveRemote(int kind, const QString &from, const QString &to);

} // namespace BlockMatcher
