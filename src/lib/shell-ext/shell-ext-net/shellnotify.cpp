/*
 * Keeps one process-wide list of paths under a mutex, hands readers a copy of it, and logs each
 * path after the lock is released.
 */
#include "lib/shell-ext/shell-ext-net/shellnotify.h"

#include "foundation/log/logger.h"

#include <QMutex>
#include <QMutexLocker>

namespace {

const Log::LoggerRef shellNotifyLog("SHELL");
const int kKeptPaths = 1000;

struct Recorded
{
    QMutex mutex;
    QStringList paths;
};

Recorded &recorded()
{
    static Recorded instance;
    return instance;
}

} // namespace

void shell_notify_path_changed(const QString &path)
{
    {
        Recorded &record = recorded();
        QMutexLocker locker(&record.mutex);
        record.paths.append(path);
        // The 1001st entry pushes out the oldest. Repeated paths are kept, and each takes a place.
        if (record.paths.size() > kKeptPaths)
            record.paths.removeFirst();
    }
    MLOG_TRACE(shellNotifyLog, QStringLiteral("Path changed: %1").arg(path));
}

QStringList shell_notified_paths()
{
    Recorded &record = recorded();
    QMutexLocker locker(&record.mutex);
    return record.paths;
}
