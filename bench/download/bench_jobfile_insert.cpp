// A restore job's file database filling up as the job committer fills it:
// 100,000 rows through DownloadJobDatabase::insert in batches of 100, one
// transaction a batch, beside the sqlite3 program running the same inserts in
// the same transactions from one SQL script. Both start from an empty file
// with the job file schema, made untimed by the class itself, and keep
// SQLite's default durability; the figure is rows per second.
#include "download/downloadjobdatabase.h"
#include "foundation/log/logger.h"
#include "support/benchmain.h"
#include "support/sqlitereference.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

#include <benchmark/benchmark.h>

namespace {

// Builds the same rows for two timed runs and hands both to a shared runner that compares their
// rates. row() is the one source of data: writeScript() turns it into SQL text once, before any
// timing, while BM_Insert keeps it as lists in memory. main() must fill g_folder and g_script
// before the runner starts, because the benchmark functions receive only their state and read the
// paths from these globals.
constexpr int kRows = 100000;
// Must divide kRows exactly: the batch loops run to first + kBatch without a clamp, so a remainder
// would write more rows than the kRows counted. Here 100000 / 100 gives 1000 transactions.
constexpr int kBatch = 100;

const QString kConnection = QStringLiteral("dljdb.1700000000.db");

QString g_folder;
QString g_script;

// Depends on i alone, so both sides store equal values. Row 12345 becomes
// Pictures/12/file12345.jpg with 1012345 bytes; each folder gets 1000 files.
DownloadJobDatabase::File row(int i)
{
    DownloadJobDatabase::File file;
    file.filename = QStringLiteral("file%1.jpg").arg(i);
    file.relativeuri = QStringLiteral("Pictures/%1/file%2.jpg").arg(i / 1000).arg(i);
    file.uri = QStringLiteral("/alice/laptop/") + file.relativeuri;
    file.checksum = QStringLiteral("0123456789abcdef0123456789abcdef");
    file.bytes = 1000000LL + i;
    file.modified = 1700000000 + i;
    file.created = 1600000000 + i;
    file.revision = 3;
    return file;
}

bool writeScript(const QString &path)
{
    QFile script(path);
    if (!script.open(QIODevice::WriteOnly))
        return false;
    for (int first = 0; first < kRows; first += kBatch) {
        script.write("BEGIN;\n");
        for (int i = first; i < first + kBatch; ++i) {
            const DownloadJobDatabase::File file = row(i);
            // Values go between the quotes unescaped, which works because row() produces no
            // apostrophes. The four-string arg() fills %1 to %4 in one pass; each later arg()
            // fills the lowest marker left, so their order must follow the columns from status to
            // revision.
            script.write(
                QStringLiteral(
                    "INSERT INTO files ( filename, uri, localpath, relativeuri, checksum, "
                    "status, bytes, modified, created, revision, attempts )VALUES('%1', '%2', "
                    "'', '%3', '%4', %5, %6, %7, %8, %9, 0 );\n")
                    .arg(file.filename, file.uri, file.relativeuri, file.checksum)
                    .arg(file.status)
                    .arg(file.bytes)
                    .arg(file.modified)
                    .arg(file.created)
                    .arg(file.revision)
                    .toUtf8());
        }
        script.write("COMMIT;\n");
    }
    return script.error() == QFile::NoError;
}

// A fresh, empty job file database at path, made by the class itself.
bool makeEmpty(const QString &path)
{
    QFile::remove(path);
    DownloadJobDatabase db(kConnection, path);
    const bool ok = db.open().type() == Error::NoError;
    db.close();
    return ok;
}

void BM_Insert(benchmark::State &state)
{
    const QString path = g_folder + QStringLiteral("/ours.db");
    QList<QList<DownloadJobDatabase::File>> batches;
    for (int first = 0; first < kRows; first += kBatch) {
        QList<DownloadJobDatabase::File> batch;
        for (int i = first; i < first + kBatch; ++i)
            batch.append(row(i));
        batches.append(batch);
    }
    for (auto _ : state) {
        state.PauseTiming();
        // A successful insert leaves its list empty, so each iteration consumes its own copy and
        // batches stays full for the next.
        QList<QList<DownloadJobDatabase::File>> lists = batches;
        DownloadJobDatabase db(kConnection, path);
        // The order matters: makeEmpty() removes and recreates the file, and closes it, before db
        // opens it.
        const bool ok = makeEmpty(path) && db.open().type() == Error::NoError;
        state.ResumeTiming();

        bool stored = ok;
        for (QList<DownloadJobDatabase::File> &list : lists) {
            const DownloadJobDatabase::InsertResult result = db.insert(&list);
            // One failed batch keeps stored false to the end, and rows left in a list count as a
            // failure even without an error.
            stored = stored && result.error.type() == Error::NoError && list.isEmpty();
        }

        state.PauseTiming();
        db.close();
        // The timer has to run again before the loop takes its next step.
        state.ResumeTiming();
        if (!stored) {
            state.SkipWithError("an insert failed");
            // SkipWithError() does not leave the loop by itself.
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_Sqlite3(benchmark::State &state)
{
    MivraBench::runSqliteScript(state,
                                g_folder + QStringLiteral("/reference.db"),
                                g_script,
                                makeEmpty,
                                kRows);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    Log::setRootLevel(static_cast<int>(Log::Level::Warn));
    // Holds the script and both databases, and deletes them when main() returns, so it must
    // outlive the runner.
    QTemporaryDir folder;
    g_folder = folder.path();
    g_script = folder.filePath(QStringLiteral("rows.sql"));
    if (!folder.isValid() || !writeScript(g_script)) {
        std::printf("jobfile_insert: ours=none reference=none ratio=none (no scratch folder)\n");
        return 1;
    }
    return MivraBench::runRatePair(argc,
                                   argv,
                                   "jobfile_insert",
                                   "insert",
                                   BM_Insert,
                                   "sqlite3",
                                   BM_Sqlite3,
                                   "rows");
}
