// The scan database filling up: 100,000 insertFile calls in transactions of
// 1,000 rows (as a folder scan wraps one folder), beside the sqlite3 program
// inserting the same rows from one SQL script in one transaction. Both start
// from an empty file with the scan database's tables and indexes (made
// untimed); the figure is rows per second.
#include "backup/scan/scandatabase.h"
#include "support/benchmain.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

#include <benchmark/benchmark.h>

namespace {

// Must stay a multiple of kPerTransaction: the inner loop of BM_InsertFile runs to the end of its
// batch without checking kRows.
constexpr int kRows = 100000;
constexpr int kPerTransaction = 1000;

// Set in main before the benchmarks run, since a benchmark function receives only its state.
QString g_folder;
QString g_script;

// Row 2345 gives folder2/file-2345.txt, so a folder's 1,000 rows are exactly one transaction of
// BM_InsertFile.
QString rowPath(int row)
{
    return QStringLiteral("/home/user/Documents/folder%1/file-%2.txt")
        .arg(row / kPerTransaction)
        .arg(row);
}

// parent, size, modified, created of a row
qint64 rowParent(int row)
{
    // Parents count from 1: rows 0 to 999 get 1, row 2345 gets 3.
    return row / kPerTransaction + 1;
}
qint64 rowSize(int row)
{
    // The sum is computed in int before it widens; the last row gives 700,993, far below the
    // limit.
    return 1000 + row * 7;
}
quint32 rowModified(int row)
{
    return 1700000000u + row;
}
quint32 rowCreated(int row)
{
    return 1600000000u + row;
}

bool writeScript(const QString &path)
{
    QFile script(path);
    if (!script.open(QIODevice::WriteOnly))
        return false;
    // Without an explicit transaction sqlite3 would commit after every INSERT.
    script.write("BEGIN;\n");
    for (int row = 0; row < kRows; ++row) {
        // The paths hold no quote, so they can stand in the SQL literal unescaped, and no percent
        // sign, which a later arg could take for a place marker.
        script.write(
            QStringLiteral("INSERT INTO files(path, parent, size, modified, created, state, "
                           "mountpoint)VALUES('%1', %2, %3, %4, %5, 1, 1);\n")
                .arg(rowPath(row))
                .arg(rowParent(row))
                .arg(rowSize(row))
                .arg(rowModified(row))
                .arg(rowCreated(row))
                .toUtf8());
    }
    script.write("COMMIT;\n");
    return script.error() == QFile::NoError;
}

// A fresh, empty scan database at path, made by the class itself.
bool makeEmpty(const QString &path)
{
    // The result is ignored because on the first run there is no file to remove.
    QFile::remove(path);
    Scan::Database db(path, [] { return false; });
    return db.init();
}

void BM_InsertFile(benchmark::State &state)
{
    const QString path = g_folder + QStringLiteral("/ours.db");
    for (auto _ : state) {
        state.PauseTiming();
        QFile::remove(path);
        // Destroyed at the end of the loop body, while the timer runs, so its teardown counts
        // towards the figure. It is also gone before the next iteration removes the file.
        auto db = std::make_unique<Scan::Database>(path, [] { return false; });
        bool ok = db->init();
        // One record serves all rows; the loop overwrites every field except mountpoint, which
        // stays 1 as in the script.
        auto record = std::make_shared<Scan::Database::FilesTableRecord>();
        record->mountpoint = 1;
        state.ResumeTiming();

        for (int row = 0; ok && row < kRows; row += kPerTransaction) {
            QSqlDatabase connection = db->database();
            ok = connection.transaction();
            // A failed insert clears ok, which ends both loops and skips the commit, so the error
            // is reported below.
            for (int i = row; ok && i < row + kPerTransaction; ++i) {
                record->path = rowPath(i);
                record->parent = rowParent(i);
                record->size = rowSize(i);
                record->modified = rowModified(i);
                record->created = rowCreated(i);
                ok = db->insertFile(record) > 0;
            }
            ok = ok && connection.commit();
        }
        if (!ok) {
            // SkipWithError does not leave the loop by itself, hence the break.
            state.SkipWithError("an insert failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_Sqlite3(benchmark::State &state)
{
    const QString path = g_folder + QStringLiteral("/reference.db");
    for (auto _ : state) {
        state.PauseTiming();
        const bool ok = makeEmpty(path);
        QProcess sqlite;
        // sqlite3 reads the script straight from the file, so this process spends no timed work on
        // piping it. Starting the program does count.
        sqlite.setStandardInputFile(g_script);
        state.ResumeTiming();

        sqlite.start(QStringLiteral("sqlite3"), {QStringLiteral("-batch"), path});
        if (!ok || !sqlite.waitForFinished(600000) || sqlite.exitCode() != 0) {
            state.SkipWithError("sqlite3 failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The folder is deleted when this object goes out of scope, so it has to live in main until
    // the benchmarks have returned.
    QTemporaryDir folder;
    g_folder = folder.path();
    g_script = folder.filePath(QStringLiteral("rows.sql"));
    if (!folder.isValid() || !writeScript(g_script)) {
        std::printf("scandb-insert: ours=none reference=none ratio=none (no scratch folder)\n");
        return 1;
    }
    return MivraBench::runRatePair(argc,
                                   argv,
                                   "scandb-insert",
                                   "insertFile",
                                   BM_InsertFile,
                                   "sqlite3",
                                   BM_Sqlite3,
                                   "rows");
}
