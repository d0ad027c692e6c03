// The sync database filling up: 100,000 insertFile calls in transactions of
// 1,000 rows, beside the sqlite3 program inserting the same rows from one SQL
// script (with the same "PRAGMA synchronous=OFF"). Both start from an empty
// file with the sync database's tables and indexes, made untimed by load();
// the figure is rows per second.
#include "foundation/log/logger.h"
#include "support/benchmain.h"
#include "sync/syncrows.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

#include <benchmark/benchmark.h>

namespace {

QString g_folder;
QString g_script;

bool writeScript(const QString &path)
{
    QFile script(path);
    if (!script.open(QIODevice::WriteOnly))
        return false;
    // Stands before the first BEGIN because SQLite does not change this setting inside a
    // transaction.
    script.write("PRAGMA synchronous=OFF;\n");
    // kRows has to be a multiple of kPerTransaction, as the inner loop always writes a full batch:
    // 2,500 rows in batches of 1,000 would come out as 3,000.
    for (int row = 0; row < SyncBench::kRows; row += SyncBench::kPerTransaction) {
        script.write("BEGIN;\n");
        for (int i = row; i < row + SyncBench::kPerTransaction; ++i) {
            const MSync::MSyncFile file = SyncBench::file(i);
            // Each arg() fills the lowest marker still left, so the calls must keep the order of
            // %1 to %10.
            script.write(
                QStringLiteral(
                    "INSERT INTO mwt_files (mwc_remotepath, mwc_remotesize, mwc_localpath, "
                    "mwc_localsize, mwc_relativepath, mwc_created, mwc_modified, mwc_updated, "
                    "mwc_status, mwc_checksum, mwc_state, mwc_uuid, mwc_revision, mwc_folderid "
                    ")values('%1', %2, '%3', %4, NULL, %5, %6, 0, 'inserted', '%7', "
                    "'UpdatedFileState', '%8', %9, %10);\n")
                    .arg(file.remotePath())
                    .arg(file.remoteSize())
                    .arg(file.localPath())
                    .arg(file.localSize())
                    .arg(file.created())
                    .arg(file.modified())
                    .arg(file.checksum())
                    .arg(SyncBench::uuid(i))
                    .arg(file.revision())
                    .arg(file.folderId())
                    .toUtf8());
        }
        script.write("COMMIT;\n");
    }
    return script.error() == QFile::NoError;
}

// A fresh, empty sync database at path, made by the class itself.
bool makeEmpty(const QString &path)
{
    // Without this, load() would open the file with the rows of the iteration before. On the first
    // pass there is nothing to remove, so the result is not looked at.
    QFile::remove(path);
    MDao::MSyncDatabase db(path, nullptr);
    const bool ok = db.load();
    db.unload();
    return ok;
}

void BM_InsertFile(benchmark::State &state)
{
    const QString path = g_folder + QStringLiteral("/ours.db");
    for (auto _ : state) {
        state.PauseTiming();
        makeEmpty(path);
        // Held by pointer so that reset() can destroy it while the clock is stopped; a local
        // object would be destroyed at the end of the pass, with the clock running.
        auto db = std::make_unique<MDao::MSyncDatabase>(path, nullptr);
        const bool loaded = db->load();
        state.ResumeTiming();

        // Only this line is timed, and insertAll() is not tried on a database that failed to load.
        const bool ok = loaded && SyncBench::insertAll(*db);

        state.PauseTiming();
        db->unload();
        db.reset();
        // The clock restarts before the check because the library does not allow ResumeTiming()
        // after SkipWithError().
        state.ResumeTiming();
        if (!ok) {
            state.SkipWithError("an insert failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * SyncBench::kRows);
}

void BM_Sqlite3(benchmark::State &state)
{
    const QString path = g_folder + QStringLiteral("/reference.db");
    for (auto _ : state) {
        state.PauseTiming();
        const bool ok = makeEmpty(path);
        QProcess sqlite;
        // Each iteration has its own process, which opens the script anew and so reads it from the
        // top.
        sqlite.setStandardInputFile(g_script);
        state.ResumeTiming();

        sqlite.start(QStringLiteral("sqlite3"), {QStringLiteral("-batch"), path});
        // The wait ends after ten minutes, and is also false when sqlite3 could not be started.
        // The timed span thus covers the program's start, its reading of the script, the inserts
        // and its exit.
        if (!ok || !sqlite.waitForFinished(600000) || sqlite.exitCode() != 0) {
            state.SkipWithError("sqlite3 failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * SyncBench::kRows);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The database's routine lines would interleave with the table.
    Log::setRootLevel(static_cast<int>(Log::Level::Warn));
    // Lives until main returns, after both benchmarks, and then removes the script and both
    // databases.
    QTemporaryDir folder;
    g_folder = folder.path();
    g_script = folder.filePath(QStringLiteral("rows.sql"));
    if (!folder.isValid() || !writeScript(g_script)) {
        std::printf("syncdb_insert: ours=none reference=none ratio=none (no scratch folder)\n");
        return 1;
    }
    return MivraBench::runRatePair(argc,
                                   argv,
                                   "syncdb_insert",
                                   "insertFile",
                                   BM_InsertFile,
                                   "sqlite3",
                                   BM_Sqlite3,
                                   "rows");
}
