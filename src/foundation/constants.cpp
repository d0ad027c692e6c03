#include "foundation/constants.h"

namespace Constants {

// The target has no leading "/": the probe only needs some answer.
const QByteArray reachabilityRequest =
    QByteArrayLiteral("GET index.html HTTP/1.1\r\n"
                      "Host: www.mivracloud.com\r\n"
                      "User-Agent: MivraReachabilityProbe/1.0\r\n"
                      "\r\n");

} // namespace Constants
