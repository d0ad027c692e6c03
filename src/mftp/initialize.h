#pragma once

#include "foundation/error.h"
#include "mftp/request/requestcore.h"

#include <QByteArray>

namespace Mftp {

class Checksummer;

// The one-time set-up of the request layer, before start_worker and before
// any request: creates the process-wide checksum service and the upload rate
// controller (6 parallel uploads, no limit; a controller created earlier by
// the application keeps its own values), and sets the request core's server
// roots, User-Agent and default device name. Always code 0.
Error initialize(const QByteArray &userAgent,
                 const QByteArray &defaultDeviceName,
                 const ServerRoots &serverRoots);

// The process-wide checksum service; null before initialize.
Checksummer *checksummer();

} // namespace Mftp
