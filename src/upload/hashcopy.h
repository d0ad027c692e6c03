#pragma once

#include "foundation/error.h"
#include "upload/uploaddata.h"

#include <QString>

#include <functional>
#include <memory>

class MNetworkAccessManager;
class QObject;

namespace Mftp {
class CphashTask;
}

namespace mupl {

// A posted request with a checksum whose file is not on disk: the service
// is asked to make the file from content it already stores under that MD5
// (a copy by hash, no bytes sent), with the request's size and times. The
// sync engine keeps the server's version of a conflicting file this way.
// Content the service does not hold is an error, like any refusal.

// True when the request is carried out as a copy by hash: it carries a
// checksum, and no file stands at its local path (read from its root).
bool is_hash_copy(const uploaddata &data);

// Launches the copy by hash of the request on the calling thread (the
// engine's) through the network manager; `done` gets the request and the
// outcome once, from the event loop. The task is a child of `parent`; the
// caller may abort it until `done` came. deviceName is the device the
// request's root belongs to, unless that root is the sync folder's.
Mftp::CphashTask *start_hash_copy(const std::shared_ptr<uploadrequest> &request,
                                  MNetworkAccessManager *network,
                                  const QString &deviceName,
                                  QObject *parent,
                                  std::function<void(std::shared_ptr<uploadrequest>, Error)> done);

} // namespace mupl
