// The error hub under load: four threads report 250,000 errors each, cycling
// through the 53 error codes, beside the standard form of the same work: a
// plain mutex and hash map counting the same codes from the same four
// threads. The hub also announces every report; one receiver is connected
// directly and counts the signals, so that the emission is part of the
// figure (a queued receiver would add Qt's event posting, which is not the
// hub's). Figure: reports per second, from the start of the four threads
// until all have returned.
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

// The reports every run makes, built once: an error of each code.
const std::vector<Error> &errors()
{
    static const std::vector<Error> made = [] {
        std::vector<Error> out;
        for (int code = 0; code < Codes; ++code)
            out.emplace_back(Error::ErrorType(code), QStringLiteral("error %1").arg(code));
        return out;
    }();
    return made;
}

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
    int total() const
    {
        int sum = 0;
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
            const QString context = QStringLiteral("thread %1").arg(t);
            const std::vector<Error> &all = errors();
            for (int i = 0; i < ReportsPerThread; ++i)
                report(all[(i + t) % Codes], context);
        });
    }
    for (std::thread &thread : threads)
        thread.join();
}

void BM_Hub(benchmark::State &state)
{
    const std::shared_ptr<Errorhub> hub = Errorhub::instance();
    std::atomic<qint64> announced{0};
    QObject receiver;
    const auto count = [&announced] {
        announced.fetch_add(1, std::memory_order_relaxed);
    };
    QObject::connect(hub.get(), &Errorhub::new_error, &receiver, count, Qt::DirectConnection);
    QObject::connect(hub.get(), &Errorhub::repeat_error, &receiver, count, Qt::DirectConnection);
    for (auto _ : state)
        fourThreads(
            [&hub](const Error &error, const QString &context) { hub->report(error, context); });
    const qint64 reports = qint64(state.iterations()) * Threads * ReportsPerThread;
    if (announced.load() != reports)
        state.SkipWithError("a report was not announced");
    state.SetItemsProcessed(reports);
}

void BM_PlainCounter(benchmark::State &state)
{
    PlainCounter counter;
    for (auto _ : state)
        fourThreads([&counter](const Error &error, const QString &context) {
            counter.report(error, context);
        });
    const qint64 reports = qint64(state.iterations()) * Threads * ReportsPerThread;
    if (counter.total() != reports)
        state.SkipWithError("a report was not counted");
    state.SetItemsProcessed(reports);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    return MivraBench::runRatePair(argc,
                                   argv,
                                   "errorhub",
                                   "hub",
                                   BM_Hub,
                                   "mutex_hash",
                                   BM_PlainCounter,
                                   "reports");
}
