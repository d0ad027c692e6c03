// The folder cache's load at the sync manager's start: init() of a cache
// over a sync database of 50,000 folder rows (three levels below the root),
// made untimed first, and the resident memory the loaded cache holds. No
// standard tool does this work, so the line reads reference=none.
#include "foundation/log/logger.h"
#include "support/benchmain.h"
#include "support/procstatus.h"
#include "sync/core/cache/msyncfoldercache.h"
#include "sync/core/msynccontext.h"
#include "sync/core/store/msyncdatabase.h"
#include "sync/core/syncsetup.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>

#include <benchmark/benchmark.h>

namespace {

constexpr int kFolders = 50000;
constexpr int kPerTransaction = 1000;
const QString kRoot = QStringLiteral("/home/user/Sync");

std::shared_ptr<MSync::syncdata> g_state;

// The root, then folders a<i>, a<i>/b<j> and a<i>/b<j>/c<k>, parents first.
bool fill(MDao::MSyncDatabase &db)
{
    QList<QString> paths{kRoot};
    for (int i = 0; paths.size() < kFolders; ++i) {
        const QString a = kRoot + QStringLiteral("/folder-a%1").arg(i);
        paths.append(a);
        for (int j = 0; j < 10 && paths.size() < kFolders; ++j) {
            const QString b = a + QStringLiteral("/folder-b%1").arg(j);
            paths.append(b);
            for (int k = 0; k < 20 && paths.size() < kFolders; ++k)
                paths.append(b + QStringLiteral("/folder-c%1").arg(k));
        }
    }
    QHash<QString, qint64> ids;
    for (int first = 0; first < paths.size(); first += kPerTransaction) {
        if (!db.beginTransaction())
            return false;
        for (int i = first; i < qMin(first + kPerTransaction, paths.size()); ++i) {
            const QString &path = paths.at(i);
            MSync::SyncFolderRecord folder(QFileInfo(path), g_state, g_state->toRemotePath(path));
            folder.setState(MSync::SyncFolderRecord::Updated);
            folder.setParent(ids.value(path.left(path.lastIndexOf(QLatin1Char('/'))), -1));
            if (!db.insertFolder(folder))
                return false;
            ids.insert(path, folder.id());
        }
        if (!db.endTransaction(true))
            return false;
    }
    return true;
}

// A context over the filled database, opened.
std::shared_ptr<MSync::msynccontext> openContext()
{
    auto context = std::make_shared<MSync::msynccontext>(g_state);
    context->database = std::make_shared<MDao::MSyncDatabase>(g_state->databasepath, g_state);
    if (!context->database->load())
        return nullptr;
    return context;
}

bool load(const std::shared_ptr<MSync::msynccontext> &context)
{
    context->folderCache = std::make_shared<MSync::MSyncFolderCache>(context);
    return context->folderCache->init() && context->folderCache->folderPaths().size() == kFolders;
}

// Only init() is timed: opening the database and freeing the cache are not
// the load.
void BM_Load(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        const std::shared_ptr<MSync::msynccontext> context = openContext();
        state.ResumeTiming();
        const bool loaded = context && load(context);
        state.PauseTiming();
        if (context)
            context->reset();
        state.ResumeTiming();
        if (!loaded) {
            state.SkipWithError("the cache did not load every folder");
            break;
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The database's routine lines would interleave with the table.
    Log::setRootLevel(static_cast<int>(Log::Level::Warn));
    QTemporaryDir folder;
    g_state = std::make_shared<MSync::syncdata>(QStringLiteral("/user/Mivra/Sync"),
                                                kRoot,
                                                QStringLiteral("user"),
                                                folder.path(),
                                                folder.filePath(QStringLiteral("dlsq.db")));
    bool filled = false;
    if (folder.isValid()) {
        MDao::MSyncDatabase db(g_state->databasepath, g_state);
        filled = db.load() && fill(db);
        db.unload();
    }
    if (!filled) {
        std::printf("sync_foldercache: ours=none reference=none ratio=none (no database)\n");
        return 1;
    }
    // The memory of the first load, before the timed runs reuse freed pages.
    const std::shared_ptr<MSync::msynccontext> first = openContext();
    const qint64 before = MivraBench::statusBytes("VmRSS");
    const bool loaded = first && load(first);
    const qint64 resident = MivraBench::statusBytes("VmRSS") - before;
    if (first)
        first->reset();
    if (!loaded) {
        std::printf("sync_foldercache: ours=none reference=none ratio=none (no load)\n");
        return 1;
    }
    std::printf("sync_foldercache memory: resident=%.1f MiB for %d folders (%.0f B each)\n",
                double(resident) / 1048576.0,
                kFolders,
                double(resident) / kFolders);
    benchmark::RegisterBenchmark("sync_foldercache/load", BM_Load)
        ->Repetitions(5)
        ->Iterations(3)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);

    MivraBench::Summary summary;
    summary.name = "sync_foldercache";
    summary.ours = "sync_foldercache/load/iterations:3/repeats:5/real_time";
    summary.figure = MivraBench::Figure::Time;
    return MivraBench::run(argc, argv, summary);
}
