#pragma once

#include <QByteArray>

// Constant tables shared by the whole program. They are built during static
// initialisation and never change afterwards, so any thread reads them
// without locking.
namespace Constants {

// The request the reachability ping sends, byte for byte.
extern const QByteArray reachabilityRequest;

} // namespace Constants
