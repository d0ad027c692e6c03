#pragma once

#include <QString>

// Keeps the block index (MSync::BlockIndex) in step with the changes the sync
// manager's intakes take in: asked before an event is made, it tells whether
// the change touches a blocked operation and brings the index, its rows in
// the sync database and its retry clocks up to date. A deletion forgets the
// blocks at and below the deleted path, a download forgets the block of its
// file, a move carries the blocks at and below the old path to the new one.
// Free functions on the sync thread, where the index lives; no state of
// their own. Log tag "BlockMatcher".
//
// A row that cannot be deleted or updated is logged and the index changed
// all the same: the next start reads the rows again.
//
// Results: 0 the change is dropped, 1 a block sits on a moved path (ask the
// move function), 2 go on. The move functions never answer 0.
namespace BlockMatcher {

// Local kinds: 0 deleted, 1 a file added, updated or changed, 2 a folder
// moved, 3 a file moved, 4 anything else. Paths are local.
//
// Kind 0 removes the upload and capacity blocks at and below the path;
// kind 1 answers 0 for a file whose upload is blocked; kinds 2 and 3 answer
// 1 when an upload block lies at (or, for a folder, below) the path.
int matchDeleteLocal(int kind, const QString &path);
// After a 1: re-keys the upload blocks at and below `from` (kind 2), or at
// `from` (kind 3), to the same place below `to`; one that lands on a blocked
// path is dropped ("Already L exists"). Restarts the upload retry clock.
int matchMoveLocal(int kind, const QString &from, const QString &to);

// Remote kinds: 0 a folder deleted, 4 a file to download, 5 a folder moved,
// 6 a file moved, 1 and 2 other changes, 7 anything else. Paths are remote.
//
// Kind 0 removes the download blocks at and below the path (a download
// waiting for its root, at and below the path's local form), kind 4 the one
// at it; kind 5 answers 1 when a download block lies below the path, kind 6
// when one lies at it.
int matchRemote(int kind, const QString &path);
// After a 1 (kinds 5 and 6): re-keys the download blocks at and below
// `from`, with their download records, to the same place below `to`; one
// that lands on a blocked path is dropped ("Already R exists"), one moved
// out of the sync folder is removed. Restarts the download retry clock.
int matchMoveRemote(int kind, const QString &from, const QString &to);

} // namespace BlockMatcher
