// Conflict-name computation on ordinary names and on 5,000-character names
// crafted to make a backtracking mark pattern explode. Rates are characters
// of input per second, so the crafted names (long) and the ordinary ones
// (short) compare per character: a ratio near 1 means the crafted names cost
// no more per character than ordinary ones.
#include "foundation/conflictnames.h"
#include "support/benchmain.h"

#include <QRegularExpression>
#include <QStringList>

#include <benchmark/benchmark.h>

namespace {

constexpr int kCraftedLength = 5000;

QStringList ordinaryNames()
{
    return {QStringLiteral("photo.jpg"),
            QStringLiteral("photo(Conflicted).jpg"),
            QStringLiteral("photo(Conflicted 9).jpg"),
            QStringLiteral("Quarterly report 2024 (final).docx"),
            QStringLiteral("README"),
            QStringLiteral("backup.tar.gz"),
            QStringLiteral("IMG_20240101_120000(Conflicted 12).JPG"),
            QStringLiteral("notes(conflicted).txt")};
}

// "(Conflicted " and digits up to 5,000 characters, then the given tail.
QString crafted(const QString &tail)
{
    const QString open = QStringLiteral("(Conflicted ");
    return open + QString(kCraftedLength - open.size() - tail.size(), QLatin1Char('1')) + tail;
}

void runOn(benchmark::State &state, const QStringList &names)
{
    qint64 characters = 0;
    for (const QString &name : names)
        characters += name.size();
    for (auto _ : state) {
        for (const QString &name : names)
            benchmark::DoNotOptimize(conflicted_name(name));
    }
    state.SetItemsProcessed(state.iterations() * characters);
}

void BM_ConflictedName(benchmark::State &state, const QStringList &names)
{
    runOn(state, names);
}

// The nested mark pattern the linear one replaces, on the same crafted name:
// it backtracks until the regular-expression engine's match limit stops it,
// and then finds no mark at all.
void BM_NestedPattern(benchmark::State &state, const QString &name)
{
    const QRegularExpression nested(QStringLiteral("\\(Conflicted\\s*(\\s*\\d+\\s*)*\\)"),
                                    QRegularExpression::CaseInsensitiveOption);
    for (auto _ : state)
        benchmark::DoNotOptimize(nested.match(name).hasMatch());
    state.SetItemsProcessed(state.iterations() * name.size());
}

} // namespace

BENCHMARK_CAPTURE(BM_ConflictedName, ordinary, ordinaryNames());
// No closing parenthesis: no mark.
BENCHMARK_CAPTURE(BM_ConflictedName, crafted_open, QStringList{crafted(QString())});
// A closing parenthesis after a non-digit: no mark, the worst case for a
// backtracking pattern.
BENCHMARK_CAPTURE(BM_ConflictedName, crafted_blocked, QStringList{crafted(QStringLiteral("x)"))});
// Closed: a mark whose number has thousands of digits, incremented as text.
BENCHMARK_CAPTURE(BM_ConflictedName, crafted_closed, QStringList{crafted(QStringLiteral(")"))});
BENCHMARK_CAPTURE(BM_NestedPattern, crafted_blocked, crafted(QStringLiteral("x)")));

int main(int argc, char **argv)
{
    MivraBench::Summary summary;
    summary.name = "conflictnames";
    summary.ours = "BM_ConflictedName/crafted_blocked";
    summary.reference = "BM_ConflictedName/ordinary";
    summary.figure = MivraBench::Figure::Rate;
    summary.itemUnit = "char";
    return MivraBench::run(argc, argv, summary);
}
