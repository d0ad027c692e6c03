#pragma once

#include "foundation/error.h"

#include <QMetaType>
#include <QString>

#include <memory>

namespace MVss {

// One copy of a locked file asked of the shadow-copy helper. Made by the
// client (MVss::Client) and shared with its requester; its fields change
// under the client's lock, or on the requester's thread while it works on it.
struct CopyRequest
{
    int id = 0;
    // Failed tries so far.
    int attempts = 0;
    // Absolute path of the file to copy.
    QString source;
    // The request's own folder, which receives the copy; empty until started.
    QString location;
    // location + "/" + the source's file name; empty until started.
    QString destination;
    // Size of the source when the request was made.
    qint64 size = 0;
    // The final result; no error until a failure is final.
    Error error;
    // True once a location was chosen and the copy handed to the helper.
    bool started = false;
    // Asked to end by the client's caller: the next result is final.
    bool cancelled = false;

    // "VSS(id:%3)(attempts:%4)  %1 - %2" (source, size text, id, attempts).
    QString description() const;
};

} // namespace MVss

Q_DECLARE_METATYPE(std::shared_ptr<MVss::CopyRequest>)
