// MExcluder::match over 100,000 generated paths with 200 patterns of every
// kind (plain absolute folders, literal components, several components,
// "*.ext", "prefix*", "*mid*", "name/*" and "*"-led ones), beside the C
// library's fnmatch(3) trying the same patterns as globs on the same paths,
// first hit wins. Rates are paths per second.
#include "backup/mountpoint/mexcluder.h"
#include "support/benchmain.h"

#include <QRandomGenerator>
#include <QStringList>

#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fnmatch.h>

namespace {

constexpr int kPaths = 100000;
constexpr int kPatternsPerKind = 25; // eight kinds: 200 patterns

// The list is built on the first call and kept in a function-local static, so the returned
// reference stays valid for the whole run. Patterns and paths draw from the same words, which is
// what lets some of the patterns hit.
const QStringList &words()
{
    static const QStringList list = [] {
        QStringList w;
        for (const char *word :
             {"home",  "user",  "docs", "photos",  "music", "projects", "src",
              "build", "cache", "tmp",  "archive", "2023",  "2024",     "reports",
              "video", "notes", "mail", "backup",  "work",  "private"})
            w.append(QLatin1String(word));
        return w;
    }();
    return list;
}

// The fixed seed gives the same list on every call, so both benchmarks try identical patterns.
// Each pass adds one pattern of every kind, and the pass number keeps the patterns within a kind
// distinct.
QStringList generatedPatterns()
{
    QRandomGenerator random(7);
    const QStringList &w = words();
    const auto word = [&]() {
        return w.at(int(random.bounded(w.size())));
    };
    QStringList patterns;
    for (int i = 0; i < kPatternsPerKind; ++i) {
        // The two-argument arg fills %1 and %2 and leaves %3 for the number. C++ does not fix
        // which word() call runs first, so another compiler may swap the two words.
        patterns << QStringLiteral("/home/user/%1/%2%3").arg(word(), word()).arg(i);
        // No generated path contains an underscore, so a pattern such as docs_3 adds matching work
        // without a hit.
        patterns << QStringLiteral("%1_%2").arg(word()).arg(i);
        patterns << QStringLiteral("%1/%2%3").arg(word(), word()).arg(i);
        patterns << QStringLiteral("*.ext%1").arg(i);
        patterns << QStringLiteral("%1%2*").arg(word()).arg(i);
        patterns << QStringLiteral("*%1%2*").arg(word()).arg(i);
        patterns << QStringLiteral("%1%2/*").arg(word()).arg(i);
        // Paths end in the digits of their extension, never in y, so as a glob this kind misses on
        // every path.
        patterns << QStringLiteral("*x%1*y").arg(i);
    }
    return patterns;
}

QStringList generatedPaths()
{
    QRandomGenerator random(11);
    const QStringList &w = words();
    QStringList paths;
    paths.reserve(kPaths);
    for (int i = 0; i < kPaths; ++i) {
        QString path = QStringLiteral("/home/user");
        // Gives 2 to 6 folders between /home/user and the file name.
        const int depth = 2 + int(random.bounded(5));
        for (int d = 0; d < depth; ++d) {
            path += QLatin1Char('/') + w.at(int(random.bounded(w.size())));
            if (random.bounded(4) == 0)
                path += QString::number(random.bounded(30));
        }
        // The index makes every path unique. Extensions run from 0 to 39 while the "*.ext"
        // patterns stop at 24, so about 25 in 40 paths end in a listed extension.
        path += QStringLiteral("/file%1.ext%2").arg(i).arg(random.bounded(40));
        paths.append(path);
    }
    return paths;
}

void BM_Excluder(benchmark::State &state)
{
    const QStringList paths = generatedPaths();
    MExcluder excluder;
    for (const QString &pattern : generatedPatterns())
        excluder.add(pattern);
    qint64 excluded = 0;
    for (auto _ : state) {
        for (const QString &path : paths)
            excluded += excluder.match(path) != 0;
    }
    benchmark::DoNotOptimize(excluded);
    state.SetItemsProcessed(state.iterations() * paths.size());
    state.counters["excluded"] = double(excluded) / double(state.iterations());
}

void BM_Fnmatch(benchmark::State &state)
{
    // Paths and patterns are converted before the loop, so fnmatch is not charged for turning
    // QString into char strings.
    std::vector<std::string> paths;
    for (const QString &path : generatedPaths())
        paths.push_back(path.toStdString());
    std::vector<std::string> patterns;
    for (const QString &pattern : generatedPatterns())
        patterns.push_back(pattern.toStdString());
    qint64 excluded = 0;
    for (auto _ : state) {
        for (const std::string &path : paths) {
            for (const std::string &pattern : patterns) {
                // With flags 0 a "*" also crosses "/", so "*.ext3" matches a whole path. A pattern
                // with no leading "*" or "/" cannot match here, as each path starts with "/". A
                // path without a hit costs all 200 calls.
                if (fnmatch(pattern.c_str(), path.c_str(), 0) == 0) {
                    ++excluded;
                    break;
                }
            }
        }
    }
    benchmark::DoNotOptimize(excluded);
    state.SetItemsProcessed(state.iterations() * qint64(paths.size()));
    state.counters["excluded"] = double(excluded) / double(state.iterations());
}

// The matcher reports "name/*" hits on Qt's debug channel; keep them out of
// the timing and the table.
void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

} // namespace

// The macro registers each benchmark under its function's name, and main repeats these names as
// strings in the summary, so rename both together.
BENCHMARK(BM_Excluder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fnmatch)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    qInstallMessageHandler(quiet);
    MivraBench::Summary summary;
    summary.name = "exclude-match";
    summary.ours = "BM_Excluder";
    summary.reference = "BM_Fnmatch";
    summary.figure = MivraBench::Figure::Rate;
    summary.itemUnit = "path";
    return MivraBench::run(argc, argv, summary);
}
