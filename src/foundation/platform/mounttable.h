#pragma once

#include "foundation/platform/mounts.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QVector>

class QSocketNotifier;

namespace Platform {

// The mount table of the process's mount namespace, kept open and watched:
// the kernel reports every mount and unmount in the namespace as an
// exceptional condition (POLLPRI) on the open table, which changed()
// follows through the event loop of the thread the object lives on; no
// timer polls it. Another file of the table's format can stand in for it
// (tests): the kernel reports no change of such a file, so its writer
// emits changed() itself. Lives on one thread; its owner deletes it there.
class MountTable : public QObject
{
    Q_OBJECT

public:
    static constexpr const char *SystemFile = "/proc/self/mountinfo";

    // The system's table (SystemFile), or another file of its format.
    explicit MountTable(QObject *parent = nullptr);
    explicit MountTable(const QString &file, QObject *parent = nullptr);
    ~MountTable() override;

    const QString &file() const { return m_file; }
    // Opens the table and watches it; false when it cannot be opened
    // (nothing is watched then, and read opens it anew each time).
    bool watch();
    bool isWatching() const { return m_notifier != nullptr; }
    // The table as it is now; false when it cannot be read: a table that was
    // not read is never "no mounts".
    bool read(QVector<MountEntry> *entries) const;
    // The mount points strictly below the folder, spelled from the folder as
    // the caller spells it (the table names resolved paths: a folder reached
    // through a link is matched by where it leads). False when the table
    // cannot be read.
    bool mountPointsBelow(const QString &folder, QSet<QString> *points) const;

signals:
    void changed();

private:
    QString m_file;
    int m_descriptor = -1;
    QSocketNotifier *m_notifier = nullptr;
};

} // namespace Platform
