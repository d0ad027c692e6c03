#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <benchmark/benchmark.h>

namespace MivraBench {

// The reference run of a database benchmark: each iteration makes a fresh
// empty database at path with makeEmpty (untimed), then times the sqlite3
// program reading the SQL script into it. Counts rows items an iteration.
inline void runSqliteScript(benchmark::State &state,
                            const QString &path,
                            const QString &script,
                            bool (*makeEmpty)(const QString &path),
                            int rows)
{
    for (auto _ : state) {
        state.PauseTiming();
        const bool ok = makeEmpty(path);
        QProcess sqlite;
        sqlite.setStandardInputFile(script);
        state.ResumeTiming();

        sqlite.start(QStringLiteral("sqlite3"), {QStringLiteral("-batch"), path});
        if (!ok || !sqlite.waitForFinished(600000) || sqlite.exitCode() != 0) {
            state.SkipWithError("sqlite3 failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * rows);
}

} // namespace MivraBench
