#pragma once

#include <QHash>
#include <QString>

// Whether the root folder of a backup folder is there. An unmounted drive
// leaves its empty mount point behind, which exists, so the path alone does
// not tell: the test remembers which mount held each root when it was last
// present, and while that mount is gone the root counts as missing; it is
// present again once a mount covers it as deeply as before.
//
// One instance per thread that tests (the backup-folder worker and its
// manager each keep their own); not shared.
class RootPresence
{
public:
    // Tests the path now and remembers its mount when it is present.
    bool test(const QString &path);
    void forget(const QString &path) { m_mounts.remove(path); }

private:
    QHash<QString, QString> m_mounts; // root path -> mount point that held it
};
