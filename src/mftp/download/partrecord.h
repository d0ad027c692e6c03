#pragma once

// The record that this program made a download's part in a sync folder, so
// that a part is taken up again only when it is this program's own: an entry
// planted at the part's name (by another account that can write the folder,
// say) is never resumed. Kept on the part itself as an extended attribute
// naming the file's own device and inode, which outlives the program; where
// the file system keeps no such attribute, in memory for this run. Stateless
// functions for any thread (the memory record is guarded).
namespace Mftp::PartRecord {

// Records that the file open as fd is a part this program made.
void recordMade(int fd);

// True when the file open as fd is one recordMade recorded: the attribute
// names this very file, or this run recorded it.
bool isMade(int fd);

// Drops the record of the file open as fd: it is a part no longer.
void forget(int fd);

} // namespace Mftp::PartRecord
