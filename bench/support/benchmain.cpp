/*
 * Runs the registered benchmarks once, keeps their figures by name and turns them into comparison
 * lines and an exit code. A reporter collects one result per repetition while the console table
 * prints; the results are reduced to medians, and each summary then looks up its runs by their
 * full benchmark names. The name is the only link between a summary and its figures, so it must
 * match what the library reports, suffixes included. A run that failed leaves no figures and shows
 * up as missing.
 */
#include "support/benchmain.h"

#include <QtGlobal>

#include <algorithm>
#include <cstdio>
#include <map>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>
#include <unistd.h>

namespace MivraBench {

namespace {

// Holds either one repetition's figures or the medians over several. A rate of 0 means the run
// reported no item count.
struct Result
{
    double seconds = 0; // real time per iteration
    double rate = 0;    // items per second
    std::map<std::string, double> counters;
};

// The median of each figure over a benchmark's repetitions (one run without
// them): robust against a round that a busy machine slowed down.
Result median(std::vector<Result> runs)
{
    // Takes its list by value because it sorts it. The list must not be empty: the even branch
    // would index below zero. For 4, 1, 3 it gives 3; for 4, 1, 3, 2 it gives (2 + 3) / 2 = 2.5.
    const auto middle = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        const size_t half = values.size() / 2;
        return values.size() % 2 ? values[half] : (values[half - 1] + values[half]) / 2;
    };
    Result result;
    std::vector<double> seconds;
    std::vector<double> rates;
    // Counters are gathered by name, so one that only some repetitions set gets its median over
    // just those.
    std::map<std::string, std::vector<double>> counters;
    for (const Result &run : runs) {
        seconds.push_back(run.seconds);
        rates.push_back(run.rate);
        for (const auto &counter : run.counters)
            counters[counter.first].push_back(counter.second);
    }
    // Each figure gets its own median, so the time and the rate of one result may come from
    // different repetitions.
    result.seconds = middle(seconds);
    result.rate = middle(rates);
    for (const auto &counter : counters)
        result.counters[counter.first] = middle(counter.second);
    return result;
}

// The console table as usual, and each plain run's figures kept by name (every
// repetition's, when the benchmark repeats).
class CollectingReporter : public benchmark::ConsoleReporter
{
public:
    // Colours only on a terminal, so that saved output stays plain text.
    CollectingReporter()
        : ConsoleReporter(isatty(fileno(stdout)) ? OO_ColorTabular : OO_Tabular)
    {}

    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            // Failed runs carry no usable time, and the library's own aggregates (mean, median,
            // deviation) would be counted as further repetitions.
            if (run.error_occurred || run.run_type != Run::RT_Iteration)
                continue;
            Result result;
            // The adjusted time is per iteration in the run's own unit, and the multiplier is
            // units per second: 250 ms / 1000 = 0.25 s.
            result.seconds =
                run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            const auto items = run.counters.find("items_per_second");
            if (items != run.counters.end())
                result.rate = items->second.value;
            for (const auto &counter : run.counters)
                result.counters[counter.first] = counter.second.value;
            repetitions[run.benchmark_name()].push_back(result);
        }
    }

    // Each benchmark's figures: the median over its repetitions.
    std::map<std::string, Result> results() const
    {
        std::map<std::string, Result> figures;
        for (const auto &runs : repetitions)
            figures[runs.first] = median(runs.second);
        return figures;
    }

    // Entries are created only by appending a result, so no list here is empty, as median()
    // requires.
    std::map<std::string, std::vector<Result>> repetitions;
};

// Matches Qt's message handler signature; the empty body discards messages of every severity.
void dropMessage(QtMsgType, const QMessageLogContext &, const QString &) {}

std::string formatTime(double seconds)
{
    char text[64];
    if (seconds >= 1)
        std::snprintf(text, sizeof text, "%.3fs", seconds);
    else if (seconds >= 1e-3)
        std::snprintf(text, sizeof text, "%.3fms", seconds * 1e3);
    else if (seconds >= 1e-6)
        std::snprintf(text, sizeof text, "%.3fus", seconds * 1e6);
    else
        std::snprintf(text, sizeof text, "%.1fns", seconds * 1e9);
    return text;
}

std::string formatFigure(const Result &result, const Summary &summary)
{
    if (summary.figure == Figure::Time)
        return formatTime(result.seconds);
    // Millions, thousands or plain, whichever keeps the figure readable.
    char text[64];
    // The prefixes are decimal and run straight into the unit: 2,500,000 with unit "B" reads
    // "2.50MB/s".
    if (result.rate >= 1e6)
        std::snprintf(text, sizeof text, "%.2fM%s/s", result.rate / 1e6, summary.itemUnit.c_str());
    else if (result.rate >= 1e3)
        std::snprintf(text, sizeof text, "%.2fk%s/s", result.rate / 1e3, summary.itemUnit.c_str());
    else
        std::snprintf(text, sizeof text, "%.1f%s/s", result.rate, summary.itemUnit.c_str());
    return text;
}

} // namespace

namespace {

// Prints the summary's lines; false when a named run is missing or failed.
bool printSummary(const std::map<std::string, Result> &results, const Summary &summary)
{
    const auto ours = results.find(summary.ours);
    if (ours == results.end()) {
        std::printf("%s: ours=missing reference=none ratio=none\n", summary.name.c_str());
        return false;
    }
    if (summary.reference.empty()) {
        std::printf("%s: ours=%s reference=none ratio=none\n",
                    summary.name.c_str(),
                    formatFigure(ours->second, summary).c_str());
        return true;
    }
    const auto reference = results.find(summary.reference);
    if (reference == results.end()) {
        std::printf("%s: ours=%s reference=missing ratio=none\n",
                    summary.name.c_str(),
                    formatFigure(ours->second, summary).c_str());
        return false;
    }
    for (const Summary::SmallerIsBetter &compared : summary.alsoCompare) {
        const auto mine = ours->second.counters.find(compared.counter);
        const auto theirs = reference->second.counters.find(compared.counter);
        // A counter absent from either run drops only its own line and does not make the summary
        // fail.
        if (mine == ours->second.counters.end() || theirs == reference->second.counters.end())
            continue;
        std::printf("%s %s: ours=%.1f%s reference=%.1f%s ratio=%.2f\n",
                    summary.name.c_str(),
                    compared.label.c_str(),
                    mine->second,
                    compared.unit.c_str(),
                    theirs->second,
                    compared.unit.c_str(),
                    theirs->second / mine->second);
    }
    // The operands swap with the figure so that above 1 favours ours either way: 3 s against our
    // 1.5 s gives 2.00, as does our 200 items/s against 100.
    const double ratio = summary.figure == Figure::Time
                             ? reference->second.seconds / ours->second.seconds
                             : ours->second.rate / reference->second.rate;
    std::printf("%s: ours=%s reference=%s ratio=%.2f\n",
                summary.name.c_str(),
                formatFigure(ours->second, summary).c_str(),
                formatFigure(reference->second, summary).c_str(),
                ratio);
    return true;
}

} // namespace

int run(int argc, char **argv, const Summary &summary)
{
    return run(argc, argv, std::vector<Summary>{summary});
}

int run(int argc, char **argv, const std::vector<Summary> &summaries)
{
    // The handler is process-wide and stays installed after this returns.
    qInstallMessageHandler(dropMessage);
    // Initialize removes the library's own flags from argc and argv, so whatever is left is
    // unknown and ends the run before anything is measured.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    bool ok = true;
    const std::map<std::string, Result> results = reporter.results();
    // printSummary stands on the left of && so that later summaries still print after one has
    // failed.
    for (const Summary &summary : summaries)
        ok = printSummary(results, summary) && ok;
    return ok ? 0 : 1;
}

int runRatePair(int argc,
                char **argv,
                const std::string &name,
                const std::string &oursLabel,
                void (*ours)(benchmark::State &),
                const std::string &referenceLabel,
                void (*reference)(benchmark::State &),
                const std::string &itemUnit,
                int iterations)
{
    const std::string oursName = name + "/" + oursLabel;
    const std::string referenceName = name + "/" + referenceLabel;
    // Registration has to come before run(), which executes whatever is registered by then.
    for (const auto &[label, function] :
         {std::make_pair(oursName, ours), std::make_pair(referenceName, reference)})
        benchmark::RegisterBenchmark(label.c_str(), function)
            ->Iterations(iterations)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    Summary summary;
    summary.name = name;
    // The library appends these settings to the registered name, so the lookup needs them too:
    // "sync_checksum/ours" with 3 iterations becomes "sync_checksum/ours/iterations:3/real_time".
    // Changing the options set on the benchmarks above means changing this suffix.
    const std::string runs = "/iterations:" + std::to_string(iterations) + "/real_time";
    summary.ours = oursName + runs;
    summary.reference = referenceName + runs;
    summary.figure = Figure::Rate;
    summary.itemUnit = itemUnit;
    return run(argc, argv, summary);
}

} // namespace MivraBench
