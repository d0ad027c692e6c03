// The file-manager extension asking about 1000 paths, one every 5 ms, that
// nobody answers (a busy folder): the connection holds each query for at
// most 200 ms and then answers "Working" itself. The figure is the longest
// time from a query's send to its answer at the stand-in extension; the
// reference is a bare 200 ms single-shot QTimer started at each send, the
// deadline alone on the same event loop. Ratio near 1: the connection adds
// little to its own deadline however busy the folder.

#include "lib/shell-ext/shell.h"
#include "shell/shellfixture.h"
#include "support/benchmain.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHash>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

namespace {

constexpr int Queries = 1000;
constexpr int IntervalMs = 5;
constexpr int DeadlineMs = 200;
constexpr int RunLimitMs = 60000;

QCoreApplication &application()
{
    static int argc = 1;
    static char name[] = "bench_busy_folder";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

QByteArray queryFrame(const QString &path)
{
    using TestSupport::FakeShellExtension;
    semessage::Message m = FakeShellExtension::message(semessage::Message::PathQueryType);
    m.mutable_pathq()->set_query_path(path.toStdString());
    m.mutable_pathq()->set_query_type(semessage::PathQuery::Backup);
    return FakeShellExtension::frame(FakeShellExtension::serialized(m));
}

// Sends Queries times, every IntervalMs, and runs the loop until `done`
// reaches Queries or the run's limit passes; false on the limit.
bool sendAll(const std::function<void(int)> &send, const int &done)
{
    QEventLoop loop;
    int next = 0;
    QTimer sender;
    sender.setTimerType(Qt::PreciseTimer);
    sender.setInterval(IntervalMs);
    QObject::connect(&sender, &QTimer::timeout, [&] {
        send(next++);
        if (next == Queries)
            sender.stop();
    });
    QTimer check;
    check.setInterval(10);
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (done == Queries)
            loop.quit();
    });
    QTimer::singleShot(RunLimitMs, &loop, &QEventLoop::quit);
    sender.start();
    check.start();
    loop.exec();
    return done == Queries;
}

void ours(benchmark::State &state)
{
    application();
    for (auto _ : state) {
        ShellTest::Link link;
        shellext::shell shell;
        if (!link.listen() || !shell.connect(link.address()) || !link.fake.waitForClient()) {
            state.SkipWithError("the stand-in extension did not connect");
            return;
        }
        QElapsedTimer clock;
        clock.start();
        QHash<QString, qint64> sent;
        qint64 longest = 0;
        int answered = 0;
        QObject::connect(&link.fake, &TestSupport::FakeShellExtension::frameReceived, &shell, [&] {
            const semessage::Message &m = link.fake.frames().last().message;
            if (m.type() != semessage::Message::PathQueryResponseType)
                return;
            const QString path = QString::fromStdString(m.pathqr().queried_path());
            longest = qMax(longest, clock.elapsed() - sent.value(path));
            ++answered;
        });
        const bool all = sendAll(
            [&](int i) {
                const QString path = QStringLiteral("/busy/%1").arg(i);
                sent.insert(path, clock.elapsed());
                link.fake.sendRaw(queryFrame(path));
            },
            answered);
        if (!all) {
            state.SkipWithError("not every query was answered");
            return;
        }
        state.SetIterationTime(double(longest) / 1000);
    }
}

void reference(benchmark::State &state)
{
    application();
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        qint64 longest = 0;
        int fired = 0;
        std::vector<std::unique_ptr<QTimer>> timers;
        sendAll(
            [&](int) {
                const qint64 start = clock.elapsed();
                auto timer = std::make_unique<QTimer>();
                timer->setSingleShot(true);
                QObject::connect(timer.get(), &QTimer::timeout, [&, start] {
                    longest = qMax(longest, clock.elapsed() - start);
                    ++fired;
                });
                timer->start(DeadlineMs);
                timers.push_back(std::move(timer));
            },
            fired);
        state.SetIterationTime(double(longest) / 1000);
    }
}

} // namespace

BENCHMARK(ours)
    ->Name("busy_folder/ours")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(reference)
    ->Name("busy_folder/QTimer")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    MivraBench::Summary summary;
    summary.name = "busy_folder";
    summary.ours = "busy_folder/ours/iterations:1/manual_time";
    summary.reference = "busy_folder/QTimer/iterations:1/manual_time";
    return MivraBench::run(argc, argv, summary);
}
