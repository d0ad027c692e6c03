// Posting to the notification centre from four producer threads, 100,000
// notifications of one kind each (every post merges with the one waiting),
// side by side with the same threads appending the same notifications to a
// vector guarded by a mutex. Each post is timed on its own as well: the 99th
// percentile of one post is printed for both.

#include "notifications/notificationcenter.h"
#include "support/benchmain.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

namespace {

constexpr int kThreads = 4;
constexpr int kPerThread = 100000;

using Item = std::shared_ptr<notifications::notification>;
using Clock = std::chrono::steady_clock;

Item makeItem()
{
    return std::make_shared<notifications::notification>(0, 2, Count(1, 4096), [](Item) {});
}

// Runs the producers through post; the wall time of the whole run in
// seconds, and the 99th percentile of one post in microseconds.
template<typename Post>
std::pair<double, double> produce(const Post &post)
{
    std::vector<std::vector<std::int64_t>> latencies(kThreads);
    std::vector<std::thread> threads;
    const Clock::time_point start = Clock::now();
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&post, &mine = latencies[t]] {
            mine.reserve(kPerThread);
            for (int n = 0; n < kPerThread; ++n) {
                Item item = makeItem();
                const Clock::time_point before = Clock::now();
                post(std::move(item));
                mine.push_back(
                    std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - before)
                        .count());
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

    std::vector<std::int64_t> all;
    for (const auto &mine : latencies)
        all.insert(all.end(), mine.begin(), mine.end());
    const auto at = all.begin() + std::ptrdiff_t(all.size() * 99 / 100);
    std::nth_element(all.begin(), at, all.end());
    return {seconds, double(*at) / 1000.0};
}

void report(benchmark::State &state, const std::pair<double, double> &run)
{
    state.SetIterationTime(run.first);
    state.counters["p99_us"] = run.second;
    state.counters["within_10s"] = run.first <= 10.0 ? 1 : 0;
}

void ours(benchmark::State &state)
{
    const auto centre = notifications::notificationcenter::instance();
    for (auto _ : state)
        report(state, produce([](Item item) { notifications::post(std::move(item)); }));
    // Nothing is handed on without a handler: what waits is one merged entry.
    if (centre->pending().size() != 1
        || centre->pending().at(0)->count.files != int(state.iterations()) * kThreads * kPerThread)
        state.SkipWithError("posts were lost or counted twice");
}

void reference(benchmark::State &state)
{
    for (auto _ : state) {
        std::mutex mutex;
        std::vector<Item> items;
        report(state, produce([&](Item item) {
                   std::lock_guard<std::mutex> lock(mutex);
                   items.push_back(std::move(item));
               }));
    }
}

} // namespace

BENCHMARK(ours)
    ->Name("notify_post/ours")
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(reference)
    ->Name("notify_post/mutex_vector")
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    MivraBench::Summary summary;
    summary.name = "notify_post";
    summary.ours = "notify_post/ours/iterations:3/manual_time";
    summary.reference = "notify_post/mutex_vector/iterations:3/manual_time";
    summary.alsoCompare = {{"p99_us", "p99 of one post", "us"}};
    return MivraBench::run(argc, argv, summary);
}
