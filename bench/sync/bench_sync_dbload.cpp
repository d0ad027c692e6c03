// Opening the sync database at the sync manager's start: load() (connection,
// schema check and upgrade steps, pragma) and unload() of a file of 100,000
// file rows, made untimed first. No standard tool does this work, so the
// line reads reference=none.
#include "foundation/log/logger.h"
#include "support/benchmain.h"
#include "sync/syncrows.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstdio>

#include <benchmark/benchmark.h>

namespace {

QString g_path;

void BM_Load(benchmark::State &state)
{
    for (auto _ : state) {
        MDao::MSyncDatabase db(g_path, nullptr);
        const bool ok = db.load();
        db.unload();
        if (!ok) {
            state.SkipWithError("load failed");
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
    g_path = folder.filePath(QStringLiteral("dlsq.db"));
    bool filled = false;
    if (folder.isValid()) {
        MDao::MSyncDatabase db(g_path, nullptr);
        filled = db.load() && SyncBench::insertAll(db);
        db.unload();
    }
    if (!filled) {
        std::printf("sync_dbload: ours=none reference=none ratio=none (no database)\n");
        return 1;
    }
    benchmark::RegisterBenchmark("sync_dbload/load", BM_Load)
        ->Repetitions(5)
        ->Iterations(20)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);

    MivraBench::Summary summary;
    summary.name = "sync_dbload";
    summary.ours = "sync_dbload/load/iterations:20/repeats:5/real_time";
    summary.figure = MivraBench::Figure::Time;
    return MivraBench::run(argc, argv, summary);
}
