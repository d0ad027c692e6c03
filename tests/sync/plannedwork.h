#pragma once

// The follow-ups a confirmation planned, as sorted lines with paths relative
// to the sync roots ("ldel /a", "upload /b.txt", "lmove /a > /b", ...), and
// their release.

#include "sync/eventrun.h"
#include "sync/events/confirmplanner.h"
#include "sync/events/confirmstateplanner.h"
#include "sync/events/mconflictedfileevent.h"
#include "sync/events/mdeletepathevent.h"
#include "sync/events/mdownloadevent.h"
#include "sync/events/mlocaldeleteevent.h"
#include "sync/events/mlocalfolderadded.h"
#include "sync/events/mlocalmoveevent.h"
#include "sync/events/mmoveevent.h"
#include "sync/events/mremotefolderadded.h"
#include "sync/events/muploadevent.h"

#include <QDirIterator>
#include <QStringList>

namespace SyncTest {

// probes: relative local paths asked of the upload and download batches,
// besides every file on disk.
inline QStringList plannedWork(const MSync::ConfirmFollowUps &plan,
                               const QString &root,
                               const QStringList &probes = {})
{
    const QString remoteRoot = EventRun::remoteRoot();
    auto local = [&](const QString &path) {
        return path.mid(root.size());
    };
    auto remote = [&](const QString &path) {
        return path.mid(remoteRoot.size());
    };
    QStringList lines;
    for (const auto *move : plan.localMoves)
        lines << QStringLiteral("lmove %1 > %2")
                     .arg(local(move->oldLocalPath()), local(move->newLocalPath()));
    for (const auto *move : plan.remoteMoves)
        lines << QStringLiteral("rmove ") + move->text().remove(remoteRoot);
    for (auto it = plan.localDeletes.cbegin(); it != plan.localDeletes.cend(); ++it)
        lines << QStringLiteral("ldel ") + local(it.key());
    for (auto it = plan.remoteDeletes.cbegin(); it != plan.remoteDeletes.cend(); ++it)
        lines << QStringLiteral("rdel ") + remote(it.key());
    for (auto it = plan.localAdds.cbegin(); it != plan.localAdds.cend(); ++it)
        lines << QStringLiteral("ladd ") + local(it.key());
    for (auto it = plan.remoteAdds.cbegin(); it != plan.remoteAdds.cend(); ++it)
        lines << QStringLiteral("radd ") + remote(it.key());
    for (auto it = plan.conflicts.cbegin(); it != plan.conflicts.cend(); ++it)
        lines << QStringLiteral("conflict ") + remote(it.key());

    QStringList candidates = probes;
    QDirIterator files(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext())
        candidates << local(files.next());
    candidates.removeDuplicates();
    int downloads = 0;
    for (const QString &path : qAsConst(candidates)) {
        if (plan.uploadEvent && plan.uploadEvent->hasFile(root + path))
            lines << QStringLiteral("upload ") + path;
        if (plan.downloadEvent && plan.downloadEvent->covers(root + path)) {
            lines << QStringLiteral("download ") + path;
            ++downloads;
        }
    }
    if (plan.downloadEvent && plan.downloadEvent->fileCount() != downloads)
        lines << QStringLiteral("download count %1").arg(plan.downloadEvent->fileCount());
    lines.sort();
    return lines;
}

inline QStringList plannedWork(const MSync::ConfirmFollowUps &plan,
                               const EventRun &run,
                               const QStringList &probes = {})
{
    return plannedWork(plan, run.root(), probes);
}

// The relative paths named in planned-work lines.
inline QStringList namedPaths(const QStringList &lines)
{
    QStringList paths;
    for (const QString &line : lines)
        paths << line.section(QLatin1Char(' '), -1);
    return paths;
}

// Deletes every planned follow-up and empties the tables.
inline void releasePlan(MSync::ConfirmFollowUps &plan)
{
    delete plan.uploadEvent;
    delete plan.downloadEvent;
    qDeleteAll(plan.localMoves);
    qDeleteAll(plan.remoteMoves);
    qDeleteAll(plan.remoteDeletes);
    qDeleteAll(plan.localDeletes);
    qDeleteAll(plan.localAdds);
    qDeleteAll(plan.remoteAdds);
    qDeleteAll(plan.conflicts);
    plan = MSync::ConfirmFollowUps();
}

// Plans with the system's planner, then records the plan as lines (of the
// sync folder at root) and drops it, so that nothing runs.
class RecordingPlanner : public MSync::ConfirmStatePlanner
{
public:
    // release false leaves the plan to the confirmation.
    RecordingPlanner(QString root, QStringList *lines, QStringList probes = {}, bool release = true)
        : m_root(std::move(root))
        , m_lines(lines)
        , m_probes(std::move(probes))
        , m_release(release)
    {}

    void plan(const MSync::ConfirmPictures &pictures,
              const MSync::ConfirmPlanContext &context,
              MSync::ConfirmFollowUps &followUps) override
    {
        MSync::ConfirmStatePlanner::plan(pictures, context, followUps);
        *m_lines = plannedWork(followUps, m_root, m_probes);
        if (m_release)
            releasePlan(followUps);
    }

private:
    QString m_root;
    QStringList *m_lines;
    QStringList m_probes;
    bool m_release;
};

} // namespace SyncTest
