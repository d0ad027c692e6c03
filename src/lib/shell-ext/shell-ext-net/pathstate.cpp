/*
 * The registered string must match the type's spelling in signal signatures.
 */
#include "lib/shell-ext/shell-ext-net/pathstate.h"

namespace shellext::net {

void registerPathStateMetaType()
{
    qRegisterMetaType<shellext::net::PathState>("shellext::net::PathState");
}

} // namespace shellext::net
