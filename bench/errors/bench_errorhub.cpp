// The error hub under load: four threads report 250,000 errors each, cycling
// through the 53 error codes, beside the standard form of the same work: a
// plain mutex and hash map counting the same codes from the same four
// threads. Each report is built as a component builds one (a code, a literal
// message, a literal context). Figure: reports per second, from the start of
// the four threads until all have returned and every report was announced.
//
// The main line compares the hub as it counts and hands its announcements
// on, with no receiver connected. A second line adds one receiver connected
// directly that counts the signals: then the hub's figure is bounded by one
// thread emitting every signal in order, which is Qt's signal dispatch and
// not the hub's counting.
#include "errors/errorhub.h"
#include "support/benchmain.h"

#include <QCoreApplication>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>

#include <atomic>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

namespace {

constexpr int Threads = 4;
constexpr int ReportsPerThread = 250000;
constexpr int Codes = 53;

// The standard form: counts under one mutex, nothing else.
class PlainCounter
{
public:
    void report(Error error, QString context)
    {
        Q_UNUSED(context)
        QMutexLocker lock(&m_mutex);
        ++m_counts[error.type()];
    }
    qint64 total() const
    {
        qint64 sum = 0;
        for (int count : m_counts)
            sum += count;
        return sum;
    }

private:
    QMutex m_mutex; // guards m_counts
    QHash<int, int> m_counts;
};

// Runs the four reporting threads against report and waits for them.
template<typename Report>
void fourThreads(const Report &report)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back([&report, t] {
            for (int i = 0; i < ReportsPerThread; ++i)
                report(Error(Error::ErrorType((i + t) % Codes), QStringLiteral("upload failed")),
                       QStringLiteral("sync-upload"));
        });
    }
    for (std::thread &thread : threads)
        thread.join();
}

qint64 reportsMade(const benchmark::State &state)
{
    return qint64(state.iterations()) * Threads * ReportsPerThread;
}

// The hub's reports, counted over all codes.
qint64 hubTotal(const Errorhub &hub)
{
    qint64 sum = 0;
    for (int code = 0; code < Codes; ++code)
        sum += hub.count(code);
    return sum;
}

void runHub(benchmark::State &state, bool withReceiver)
{
    const std::shared_ptr<Errorhub> hub = Errorhub::instance();
    const qint64 before = hubTotal(*hub);
    alignas(64) std::atomic<qint64> announced{0}; // a cache line of its own
    QObject receiver;
    if (withReceiver) {
        const auto count = [&announced] {
            announced.fetch_add(1, std::memory_order_relaxed);
        };
        QObject::connect(hub.get(), &Errorhub::new_error, &receiver, count, Qt::DirectConnection);
        QObject::connect(hub.get(),
                         &Errorhub::repeat_error,
                         &receiver,
                         count,
                         Qt::DirectConnection);
    }
    for (auto _ : state)
        fourThreads(
            [&hub](const Error &error, const QString &context) { hub->report(error, context); });
    const qint64 reports = reportsMade(state);
    if (hubTotal(*hub) - before != reports || (withReceiver && announced.load() != reports))
        state.SkipWithError("a report was not counted or not announced");
    state.SetItemsProcessed(reports);
}

void BM_Hub(benchmark::State &state)
{
    runHub(state, false);
}

void BM_HubWithReceiver(benchmark::State &state)
{
    runHub(state, true);
}

void BM_MutexHash(benchmark::State &state)
{
    PlainCounter counter;
    for (auto _ : state)
        fourThreads([&counter](const Error &error, const QString &context) {
            counter.report(error, context);
        });
    if (counter.total() != reportsMade(state))
        state.SkipWithError("a report was not counted");
    state.SetItemsProcessed(reportsMade(state));
}

// Five rounds of three runs each; the summaries take the medians, which a
// busy machine disturbs less than single rounds.
BENCHMARK(BM_Hub)->Iterations(3)->Repetitions(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HubWithReceiver)
    ->Iterations(3)
    ->Repetitions(5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MutexHash)
    ->Iterations(3)
    ->Repetitions(5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

MivraBench::Summary summary(const std::string &name, const std::string &ours)
{
    MivraBench::Summary s;
    s.name = name;
    s.ours = ours + "/iterations:3/repeats:5/real_time";
    s.reference = "BM_MutexHash/iterations:3/repeats:5/real_time";
    s.figure = MivraBench::Figure::Rate;
    s.itemUnit = "reports";
    return s;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    return MivraBench::run(argc,
                           argv,
                           {summary("errorhub with a direct receiver", "BM_HubWithReceiver"),
                            summary("errorhub", "BM_Hub")});
}
