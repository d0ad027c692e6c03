#pragma once

// The process's own memory figures, read from /proc/self/status.

#include <QByteArray>
#include <QFile>
#include <QString>

namespace MivraBench {

// A field of /proc/self/status ("VmRSS", "VmHWM") in bytes; -1 when it
// cannot be read.
inline qint64 statusBytes(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
}

} // namespace MivraBench
