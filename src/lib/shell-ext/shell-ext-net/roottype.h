#pragma once

namespace shellext::net {

// The kind of a root the file-manager extension shows. The numbers are the
// program's own: on the wire Sync and Excluded swap places, so the two forms
// are mapped by name (wire.h). pathstate.h includes this header ahead of its
// namespace-wide Excluded, so that the enumerator here never shadows it.
enum class RootType {
    Mountpoint = 1,
    Excluded = 2,
    Sync = 3,
    Shared = 4,
};

} // namespace shellext::net
