#pragma once

#include "foundation/error.h"

#include <QString>

#include <functional>
#include <memory>

namespace Mftp {
class cancellable;
class stub;
struct ModeListResult;
} // namespace Mftp

namespace MSync {

// The listing's end: the tree read, or null with the error when the reply
// failed, could not be read or ended before the document did.
using ServiceListingDone =
    std::function<void(const Mftp::ModeListResult *listing, const Error &error)>;

// Lists the service's tree below a remote folder in one streamed reply
// ("mode" "list"), read as it arrives. done runs once, on the stub's thread,
// unless the request is dropped through the handle returned. A listing that
// failed is no picture of the folder: callers change nothing on it.
std::shared_ptr<Mftp::cancellable> listServiceTree(Mftp::stub &stub,
                                                   const QString &remoteFolder,
                                                   ServiceListingDone done);

} // namespace MSync
