#pragma once

#include <QDir>
#include <QFile>
#include <QString>

namespace TestSupport {

// The threads of this process with that name, as the system shows it (the
// first 15 characters): tests tell by it that a worker thread has ended.
inline int threadsNamed(const QString &name)
{
    int found = 0;
    const QString prefix = name.left(15);
    for (const QString &task :
         QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
        if (comm.open(QIODevice::ReadOnly) && QString::fromUtf8(comm.readAll()).trimmed() == prefix)
            ++found;
    }
    return found;
}

} // namespace TestSupport
