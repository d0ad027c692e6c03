#pragma once

#include <QByteArray>
#include <QString>

namespace MSync {

// A note for the error hub's log about an answer that makes no sense (a
// download answered for a file no batch asked for, or for a folder).
struct SyncDiagnostic
{
    QString message;
    QString additional;

    // An indented JSON object with "message" and, when not empty, "additional".
    QByteArray toJson() const;
    // One WARN line "<key> [<json>]" through the error hub.
    void report(const QString &key) const;
};

} // namespace MSync
