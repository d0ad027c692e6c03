// The migration of an older client's database: a generated "main.db" of
// 1,000,000 files in 10,000 folders (ten backup folders of 1,000 folders of
// 100 files) converted by the main run, beside the sqlite3 program copying
// the same folder and file rows into an empty scan database with one
// INSERT ... SELECT per table (no digests, no per-row work). Both start from
// a fresh copy of the old file and an empty scan database made untimed; the
// figure is files per second.
#include "app/patcher.h"
#include "backup/scan/scandatabase.h"
#include "oldclientfixture.h"
#include "support/benchmain.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>

#include <benchmark/benchmark.h>

namespace {

constexpr int kMountpoints = 10;
constexpr int kFoldersPerMountpoint = 1000;
constexpr int kFilesPerFolder = 100;
constexpr int kFiles = kMountpoints * kFoldersPerMountpoint * kFilesPerFolder;

QString g_folder;

QString oldFile()
{
    return g_folder + QStringLiteral("/generated-main.db");
}

// Each backup folder /data/mpN holds 1,000 folders: 10 below its root and
// 99 below each of those.
bool generate()
{
    TestSupport::OldClientDb old(oldFile());
    old.createSchema();
    old.transaction();
    old.exec(QStringLiteral("INSERT INTO mwt_version VALUES (1, 3, 2, 5, 777)"));
    const QString folderRow = QStringLiteral("INSERT INTO mwt_folder VALUES (?, ?, ?, ?)");
    const QString fileRow = QStringLiteral("INSERT INTO mwt_fl VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    int folderId = 0;
    int fileId = 0;
    for (int mp = 1; mp <= kMountpoints; ++mp) {
        const QString name = QStringLiteral("mp%1").arg(mp);
        old.exec(QStringLiteral("INSERT INTO mwt_mpl VALUES (?, ?, ?, 'pc', '', 'normal')"),
                 {mp, name, QStringLiteral("/data/") + name});
        QList<QPair<int, QString>> folders; // id, full path
        const int root = ++folderId;
        old.exec(folderRow, {root, 0, QStringLiteral("/data"), name});
        folders.append({root, QStringLiteral("/data/") + name});
        for (int i = 0; i < 10; ++i) {
            const int sub = ++folderId;
            const QString subName = QStringLiteral("sub%1").arg(i);
            old.exec(folderRow, {sub, root, folders.first().second, subName});
            folders.append({sub, folders.first().second + QLatin1Char('/') + subName});
        }
        for (int i = 1; i <= 10; ++i) {
            for (int j = 0; j < 99; ++j) {
                const int leaf = ++folderId;
                const QString leafName = QStringLiteral("leaf%1").arg(j);
                old.exec(folderRow, {leaf, folders.at(i).first, folders.at(i).second, leafName});
                folders.append({leaf, folders.at(i).second + QLatin1Char('/') + leafName});
            }
        }
        // Files in the 1,000 folders below the root; the root holds none.
        for (int i = 1; i < folders.size(); ++i) {
            const auto &folder = folders.at(i);
            for (int f = 0; f < kFilesPerFolder; ++f) {
                ++fileId;
                old.exec(fileRow,
                         {fileId,
                          folder.first,
                          mp,
                          fileId % 3,
                          QStringLiteral("%1").arg(fileId, 32, 16, QLatin1Char('0')),
                          qint64(1000 + fileId),
                          1700000000u + fileId,
                          1600000000u + fileId,
                          folder.second,
                          QStringLiteral("file-%1.jpg").arg(f)});
            }
        }
    }
    old.commit();
    if (!old.errors().isEmpty()) {
        std::printf("generation failed: %s\n", qPrintable(old.errors().first()));
        return false;
    }
    return fileId == kFiles;
}

// A data folder with a fresh copy of the old file and nothing else in "db".
bool freshDataFolder(const QString &dataDir)
{
    QDir(dataDir).removeRecursively();
    return QDir().mkpath(dataDir + QStringLiteral("/db"))
           && QFile::copy(oldFile(), dataDir + QStringLiteral("/db/main.db"));
}

void BM_Patcher(benchmark::State &state)
{
    const QString dataDir = g_folder + QStringLiteral("/ours");
    for (auto _ : state) {
        state.PauseTiming();
        const bool ready = freshDataFolder(dataDir);
        Patcher patcher(dataDir, g_folder + QStringLiteral("/sync"));
        Error result(QStringLiteral("no result"));
        QObject::connect(&patcher,
                         &Patcher::finished,
                         [&result](const Patcher::PatchStats &, const Error &error) {
                             result = error;
                         });
        state.ResumeTiming();

        patcher.start();
        if (!ready || result.type() != Error::NoError) {
            state.SkipWithError(qPrintable(result.toString()));
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kFiles);
}

void BM_Sqlite3(benchmark::State &state)
{
    const QString dataDir = g_folder + QStringLiteral("/reference");
    const QString target = dataDir + QStringLiteral("/db/sm.db");
    const QByteArray script =
        "ATTACH '" + (dataDir + QStringLiteral("/db/main.db")).toUtf8()
        + "' AS old;\n"
          "BEGIN;\n"
          "INSERT INTO folders (path, state, parent, mountpoint, checksum) SELECT mwc_path || '/' "
          "|| mwc_name, 6, mwc_parentid, 1, '' FROM old.mwt_folder;\n"
          "INSERT INTO files (path, parent, size, modified, created, checksum, state, mountpoint) "
          "SELECT mwc_path || '/' || mwc_name, mwc_folderid, mwc_size, mwc_modified, "
          "mwc_created, mwc_chksum, CASE WHEN mwc_revision < 1 THEN 1 ELSE 6 END, mwc_mp FROM "
          "old.mwt_fl;\n"
          "COMMIT;\n";
    for (auto _ : state) {
        state.PauseTiming();
        bool ready = freshDataFolder(dataDir);
        {
            // The scan database's own tables and indexes.
            Scan::Database db(target, [] { return false; });
            ready = ready && db.init();
        }
        QProcess sqlite;
        state.ResumeTiming();

        sqlite.start(QStringLiteral("sqlite3"), {QStringLiteral("-batch"), target});
        sqlite.write(script);
        sqlite.closeWriteChannel();
        if (!ready || !sqlite.waitForFinished(600000) || sqlite.exitCode() != 0) {
            state.SkipWithError("sqlite3 failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kFiles);
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir folder;
    g_folder = folder.path();
    // The crash-dump search of the run looks in this data folder, never in
    // the user's.
    qputenv("XDG_DATA_HOME", (g_folder + QStringLiteral("/xdg-data")).toUtf8());
    qputenv("XDG_STATE_HOME", (g_folder + QStringLiteral("/xdg-state")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (g_folder + QStringLiteral("/xdg-config")).toUtf8());
    QCoreApplication app(argc, argv);
    if (!folder.isValid() || !generate()) {
        std::printf("migration: ours=none reference=none ratio=none (no generated database)\n");
        return 1;
    }
    benchmark::RegisterBenchmark("migration/patcher", BM_Patcher)
        ->Iterations(1)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("migration/sqlite3", BM_Sqlite3)
        ->Iterations(1)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);

    MivraBench::Summary summary;
    summary.name = "migration";
    summary.ours = "migration/patcher/iterations:1/real_time";
    summary.reference = "migration/sqlite3/iterations:1/real_time";
    summary.figure = MivraBench::Figure::Rate;
    summary.itemUnit = "files";
    return MivraBench::run(argc, argv, summary);
}
