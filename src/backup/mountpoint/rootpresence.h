#pragma once

#include <QHash>
#include <QString>

#include <functional>

// Whether the root folder of a backup folder is there. An unmounted drive
// leaves its empty mount point behind, which exists, so the path alone does
// not tell: the test remembers which mount held each root when it was last
// present, and while that mount is gone the root counts as missing; it is
// present again once a mount covers it as deeply as before.
//
// The memory can be handed on (remember) and reported as it grows (the
// learnt callback), so that it outlives the process: the backup-folder
// manager stores it with the folders and gives each root's mount to its
// worker.
//
// One instance per thread that tests (the backup-folder worker and its
// manager each keep their own); not shared.
class RootPresence
{
public:
    // (root, mount point): a root was found present on a mount other than
    // the one remembered.
    using Learnt = std::function<void(const QString &root, const QString &mountPoint)>;

    // Tests the path now and remembers its mount when it is present.
    bool test(const QString &path);
    // The same test against a known mount, remembering nothing; the mount
    // that holds the present path into *mountNow.
    static bool isPresent(const QString &path,
                          const QString &knownMount,
                          QString *mountNow = nullptr);

    QString mountOf(const QString &path) const { return m_mounts.value(path); }
    // Takes a mount learnt elsewhere (no learnt call).
    void remember(const QString &path, const QString &mountPoint)
    {
        if (!mountPoint.isEmpty())
            m_mounts.insert(path, mountPoint);
    }
    void forget(const QString &path) { m_mounts.remove(path); }
    void setLearnt(Learnt learnt) { m_learnt = std::move(learnt); }

private:
    QHash<QString, QString> m_mounts; // root path -> mount point that held it
    Learnt m_learnt;
};
