#pragma once

#include "lib/shell-ext/shell-ext-net/roottype.h"

#include <QMetaType>
#include <QString>

// A path's state as the file-manager extension shows it in its overlays, with
// the numbers of the link's messages. The scanner and the sync engine answer
// path queries with it; 0 stands for a path of which nothing is known and is
// sent as Working. A plain value, usable on any thread.
//
// The enumerators live in a struct of their own so that shellext::net::Error,
// the result of every send, names the type; Updated, Working and Excluded are
// also reachable as shellext::net::Updated and so on, the fourth as
// shellext::net::PathState::Error.
namespace shellext::net {

struct PathStates
{
    // A fixed type: a number out of the list (from a caller or a frame) is a
    // value of the type, which the writer then sends as Working.
    enum PathState : int {
        Updated = 1,
        Working = 2,
        Excluded = 3,
        Error = 4,
    };
};
using PathState = PathStates::PathState;

constexpr PathState Updated = PathState::Updated;
constexpr PathState Working = PathState::Working;
constexpr PathState Excluded = PathState::Excluded;

// Registers PathState with Qt's meta-type system under the name
// "shellext::net::PathState" (for queued signals); safe to call more than
// once and from any thread.
void registerPathStateMetaType();

} // namespace shellext::net

Q_DECLARE_METATYPE(shellext::net::PathState)
