// One confirmation's planning of 5,000 files renamed in letter case only
// ("Report N.txt" to "report N.txt", size and time kept), everything else
// unchanged: the planner pairs every rename and plans 5,000 local moves.
// The pictures are made once; each run plans them afresh. No standard tool
// does this work: the figure is the time of one planning.
#include "foundation/filebench.h"
#include "foundation/log/logger.h"
#include "support/benchmain.h"
#include "sync/core/records/filestate.h"
#include "sync/core/records/msyncfile.h"
#include "sync/eventrun.h"
#include "sync/events/confirmstateplanner.h"
#include "sync/events/mlocalmoveevent.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

#include <benchmark/benchmark.h>

namespace {

constexpr int kRenames = 5000;
constexpr qint64 kModified = 1700000000;

// Global, so it outlives main's locals unless reset by hand, which main does at its end.
std::unique_ptr<SyncTest::EventRun> g_run;
MSync::ConfirmPictures g_pictures;

// Fills g_pictures so that the remote picture equals the database's and the disk differs from them
// only in file names. Returns false as soon as the sync folder, a folder row or a file can't be
// made.
bool makePictures(const QString &base)
{
    g_run = std::make_unique<SyncTest::EventRun>(base);
    if (!g_run->isValid())
        return false;
    const QString folder = g_run->local(QStringLiteral("/reports"));
    if (!QDir().mkpath(folder) || g_run->context->folderCache->ensureFolderId(folder) <= 0)
        return false;
    for (const QString &path : g_run->context->folderCache->folderPaths())
        g_pictures.database.folders.insert(path);
    // Copied, not listed from disk, so no folder difference can add work to the plan.
    g_pictures.disk.folders = g_pictures.database.folders;
    const QStringList remoteFolders = g_run->context->folderCache->secondKeyList();
    g_pictures.database.remoteFolders = QSet<QString>(remoteFolders.cbegin(), remoteFolders.cend());
    g_pictures.remote.folders = g_pictures.database.remoteFolders;
    for (int n = 0; n < kRenames; ++n) {
        const QString before = folder + QStringLiteral("/Report %1.txt").arg(n);
        const QString after = folder + QStringLiteral("/report %1.txt").arg(n);
        // Opening for writing creates the file under its new name but leaves it empty; the size
        // below exists only in the pictures.
        QFile file(after);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        // Sizes run from 100 to 5099, one per file. As all files share one time, the size is what
        // tells the renamed files apart: row 7, "Report 7.txt" with 107 bytes, matches only
        // "report 7.txt" on disk.
        const qint64 size = 100 + n;
        MSync::MSyncFile row;
        row.setLocalPath(before);
        row.setRemotePath(g_run->context->toRemotePath(before));
        row.setLocalSize(size);
        row.setRemoteSize(size);
        row.setModified(kModified);
        // The number padded with zeros to 32 digits, so each row has its own checksum.
        row.setChecksum(QStringLiteral("%1").arg(n, 32, 10, QLatin1Char('0')));
        g_pictures.database.localStates.insert(MSync::LocalFileState::fromRow(row));
        g_pictures.database.remoteStates.insert(MSync::RemoteFileState::fromRow(row));
        g_pictures.disk.localStates.insert(MSync::LocalFileState(size, kModified, after));
    }
    // Copied after the loop, once the database's set is complete.
    g_pictures.remote.states = g_pictures.database.remoteStates;
    return true;
}

void BM_PlanRenames(benchmark::State &state)
{
    for (auto _ : state) {
        MSync::ConfirmStatePlanner planner;
        MSync::ConfirmFollowUps plan;
        planner.plan(g_pictures, {g_run->context, QUuid()}, plan);
        // A rename left unpaired would have to appear as something other than a move, so the count
        // must be exact and the uploads and local deletes empty.
        const bool allMoves =
            plan.localMoves.size() == kRenames && !plan.uploadEvent && plan.localDeletes.isEmpty();
        // The plan holds plain pointers, freed here before the check so that a failing run frees
        // them too. This falls within the timed part.
        qDeleteAll(plan.localMoves);
        if (!allMoves) {
            state.SkipWithError("the renames were not planned as moves alone");
            break;
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    Log::setRootLevel(static_cast<int>(Log::Level::Warn));
    QTemporaryDir folder(FileBench::diskFolder() + QStringLiteral("/mivra-bench-renames-XXXXXX"));
    if (!folder.isValid() || !makePictures(folder.path())) {
        std::printf("sync_confirm_renames: ours=none reference=none ratio=none (no tree in %s)\n",
                    qPrintable(FileBench::diskFolder()));
        return 1;
    }
    benchmark::RegisterBenchmark("sync_confirm_renames/ours", BM_PlanRenames)
        ->Iterations(3)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);

    MivraBench::Summary summary;
    summary.name = "sync_confirm_renames";
    // Must match the registered name plus the suffixes the benchmark library adds for
    // Iterations(3) and UseRealTime().
    summary.ours = "sync_confirm_renames/ours/iterations:3/real_time";
    summary.figure = MivraBench::Figure::Time;
    const int result = MivraBench::run(argc, argv, summary);
    // Ends the run while the application and the temporary folder still exist; both go when main
    // returns, before globals are destroyed.
    g_run.reset();
    return result;
}
