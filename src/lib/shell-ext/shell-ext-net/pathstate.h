#pragma once

#include <QMetaType>
#include <QString>

// A path's backup state as the file-manager extension shows it in its
// overlays. The scanner answers path queries with Updated, Working or Error.
// A plain value, usable on any thread.
namespace shellext::net {

enum PathState {
    Updated = 1,
    Working = 2,
    Excluded = 3,
    Error = 4,
};

// Registers PathState with Qt's meta-type system (for queued signals); safe
// to call more than once and from any thread.
void registerPathStateMetaType();

} // namespace shellext::net

Q_DECLARE_METATYPE(shellext::net::PathState)
