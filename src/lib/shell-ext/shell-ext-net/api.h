#pragma once

#include "lib/shell-ext/shell-ext-net/pathstate.h"
#include "lib/shell-ext/shell-ext-net/values.h"

#include <QString>

namespace shellext::net {

// What can be sent to the file-manager extension. Each operation writes one
// message and returns how that went: code 0 when it was handed to the link,
// 7 when it cannot be serialized (a query type other than 0 or 1, a root
// type outside 1 to 4), 8 when the link is down, 6 when the write failed.
// Stateless; the implementation lives on the link's thread.
class API
{
public:
    virtual ~API() = default;

    virtual Error pathQuery(const QString &path, int queryType) = 0;
    // A state of 0 (nothing known) is sent as Working.
    virtual Error pathQueryResponse(const QString &path, PathState state) = 0;
    virtual Error rootList(const RootList &list) = 0;
    virtual Error command(const QString &command, const QString &path) = 0;
    virtual Error pong() = 0;
    virtual Error ping() = 0;
};

} // namespace shellext::net
