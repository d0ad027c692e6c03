#pragma once

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

// The common main() of our Google Benchmark executables: runs the registered
// benchmarks with the usual console table, then prints one summary line that
// compares two of them, so that runs can be compared with each other:
//   <name>: ours=<figure> reference=<figure> ratio=<R>
// R is how many times as fast "ours" is: rate over rate, or the reference's
// time over ours (above 1 means ours is faster). Without a reference
// benchmark the line reads reference=none ratio=none. A benchmark run with
// repetitions stands for the median of their figures.
namespace MivraBench {

enum class Figure {
    Time, // real time per iteration
    Rate, // items per second (state.SetItemsProcessed)
};

struct Summary
{
    std::string name;      // the benchmark's name, as bench/run knows it
    std::string ours;      // the benchmark run standing for our code
    std::string reference; // the run it is compared with; empty for none
    Figure figure = Figure::Time;
    std::string itemUnit = "items"; // unit of a Rate figure

    // A counter (state.counters) of both runs where less is better, such as
    // peak memory; printed before the summary line as
    //   <name> <label>: ours=<value><unit> reference=<value><unit> ratio=<R>
    // with R the reference's value over ours (above 1: ours uses less).
    struct SmallerIsBetter
    {
        std::string counter;
        std::string label;
        std::string unit;
    };
    std::vector<SmallerIsBetter> alsoCompare;
};

// Silences Qt's message output (warnings on purpose-built inputs would
// otherwise dominate the timing), runs the benchmarks and prints the summary.
// Returns 1 when a named run is missing or failed.
int run(int argc, char **argv, const Summary &summary);
// The same with several summaries, printed in order (the benchmark's own
// line last).
int run(int argc, char **argv, const std::vector<Summary> &summaries);

// Our code against a standard tool doing the same work, as rates of
// itemUnit: registers "<name>/<oursLabel>" and "<name>/<referenceLabel>",
// the given number of real-time iterations each (three unless a run is long
// enough to be measured once), and runs them with that summary.
int runRatePair(int argc,
                char **argv,
                const std::string &name,
                const std::string &oursLabel,
                void (*ours)(benchmark::State &),
                const std::string &referenceLabel,
                void (*reference)(benchmark::State &),
                const std::string &itemUnit,
                int iterations = 3);

} // namespace MivraBench
