// The message bus under load: 1,000,000 small messages from one publisher
// to 10 subscribers, each on a thread of its own, against the same traffic as
// plain queued Qt signals (one signal connected to 10 receivers on 10
// threads). Figures: messages per second, from the first publish until every
// subscriber has handled the last message, and the peak resident memory of
// the process that carried the traffic.
//
// Each run happens in a forked child process, so that each one's peak memory
// is its own. The publisher purges its store every 4096 messages, standing in
// for the manager tick at this message rate.

#include "managers/publishsubscribe.h"
#include "support/benchmain.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSemaphore>
#include <QThread>

#include <atomic>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int Messages = 1000000;
constexpr int Subscribers = 10;
constexpr int PurgeEvery = 4096;

// The same small message for both: a type, a number and a value with the
// outcome that every bus message carries.
class SmallContent : public MessageContent
{
public:
    explicit SmallContent(int number)
        : value(number)
    {}
    bool hasPayload() const override { return true; }
    const int value;
};

struct SmallMessage
{
    int type = 0;
    int seq = 0;
    int value = 0;
    Error error;
};

} // namespace

Q_DECLARE_METATYPE(SmallMessage)

namespace {

// Counts and checks what arrives, on its own thread; releases the semaphore
// once it has all messages in order.
struct Tally
{
    explicit Tally(QSemaphore *finished)
        : done(finished)
    {}
    void add(int value)
    {
        if (value != expected)
            ++errors;
        ++expected;
        if (expected == Messages)
            done->release();
    }
    QSemaphore *done;
    int expected = 0;
    int errors = 0;
};

class BusPublisher : public PublishSubscribe
{
protected:
    void processInbox() override {}
};

class BusSubscriber : public PublishSubscribe
{
public:
    explicit BusSubscriber(QSemaphore *done)
        : tally(done)
    {}
    Tally tally;

protected:
    void processInbox() override
    {
        while (const Message *message = take())
            tally.add(message->contentAs<SmallContent>()->value);
    }
};

class SignalSender : public QObject
{
    Q_OBJECT
signals:
    void message(const SmallMessage &message);
};

class SignalReceiver : public QObject
{
    Q_OBJECT
public:
    explicit SignalReceiver(QSemaphore *done)
        : tally(done)
    {}
    Tally tally;

public slots:
    void onMessage(const SmallMessage &message) { tally.add(message.value); }
};

template<typename Receiver>
struct Threads
{
    explicit Threads(QSemaphore *done)
    {
        for (int i = 0; i < Subscribers; ++i) {
            receivers.push_back(std::make_unique<Receiver>(done));
            threads.push_back(std::make_unique<QThread>());
            receivers.back()->moveToThread(threads.back().get());
            threads.back()->start();
        }
    }
    ~Threads()
    {
        for (auto &thread : threads) {
            thread->quit();
            thread->wait();
        }
    }
    int errors() const
    {
        int sum = 0;
        for (const auto &receiver : receivers)
            sum += receiver->tally.errors;
        return sum;
    }
    std::vector<std::unique_ptr<Receiver>> receivers;
    std::vector<std::unique_ptr<QThread>> threads;
};

// Seconds for the whole traffic; negative when a message went missing.
double busTraffic()
{
    QSemaphore done;
    BusPublisher publisher;
    Threads<BusSubscriber> subscribers(&done);
    for (auto &subscriber : subscribers.receivers)
        publisher.addSubscriber(subscriber.get());

    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < Messages; ++i) {
        publisher.publish(
            std::make_unique<Message>(Message::ScanManager, std::make_unique<SmallContent>(i)));
        if (i % PurgeEvery == PurgeEvery - 1)
            publisher.purge();
    }
    done.acquire(Subscribers);
    const double seconds = timer.nsecsElapsed() / 1e9;
    publisher.purge();
    return subscribers.errors() == 0 ? seconds : -1;
}

double signalTraffic()
{
    qRegisterMetaType<SmallMessage>("SmallMessage");
    QSemaphore done;
    SignalSender sender;
    Threads<SignalReceiver> receivers(&done);
    for (auto &receiver : receivers.receivers)
        QObject::connect(&sender,
                         &SignalSender::message,
                         receiver.get(),
                         &SignalReceiver::onMessage,
                         Qt::QueuedConnection);

    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < Messages; ++i) {
        SmallMessage message;
        message.type = Message::ScanManager;
        message.seq = i + 1;
        message.value = i;
        emit sender.message(message);
    }
    done.acquire(Subscribers);
    const double seconds = timer.nsecsElapsed() / 1e9;
    return receivers.errors() == 0 ? seconds : -1;
}

struct Outcome
{
    double seconds = -1;
    double peakMegabytes = 0;
};

// Runs the traffic in a child process with an application object of its own
// and reads the child's time and peak resident memory.
Outcome inChild(double (*traffic)())
{
    int channel[2];
    if (pipe(channel) != 0)
        return {};
    const pid_t child = fork();
    if (child < 0)
        return {};
    if (child == 0) {
        close(channel[0]);
        char name[] = "bench_bus";
        char *argv[] = {name, nullptr};
        int argc = 1;
        double seconds = -1;
        {
            QCoreApplication app(argc, argv);
            seconds = traffic();
        }
        const ssize_t written = write(channel[1], &seconds, sizeof seconds);
        _exit(written == sizeof seconds ? 0 : 1);
    }
    close(channel[1]);
    Outcome outcome;
    if (read(channel[0], &outcome.seconds, sizeof outcome.seconds) != sizeof outcome.seconds)
        outcome.seconds = -1;
    close(channel[0]);
    int status = 0;
    struct rusage usage = {};
    if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        outcome.seconds = -1;
    outcome.peakMegabytes = usage.ru_maxrss / 1024.0; // ru_maxrss is in KiB
    return outcome;
}

void measure(benchmark::State &state, double (*traffic)())
{
    double peak = 0;
    for (auto _ : state) {
        const Outcome outcome = inChild(traffic);
        if (outcome.seconds <= 0) {
            state.SkipWithError("messages lost, or the child failed");
            return;
        }
        state.SetIterationTime(outcome.seconds);
        peak = std::max(peak, outcome.peakMegabytes);
    }
    state.SetItemsProcessed(state.iterations() * Messages);
    state.counters["peak_MB"] = peak;
}

void BM_Bus(benchmark::State &state)
{
    measure(state, busTraffic);
}

void BM_QueuedSignals(benchmark::State &state)
{
    measure(state, signalTraffic);
}

BENCHMARK(BM_Bus)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QueuedSignals)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    MivraBench::Summary summary;
    summary.name = "bus";
    summary.ours = "BM_Bus/iterations:2/manual_time";
    summary.reference = "BM_QueuedSignals/iterations:2/manual_time";
    summary.figure = MivraBench::Figure::Rate;
    summary.itemUnit = "msg";
    summary.alsoCompare.push_back({"peak_MB", "peak memory", "MB"});
    return MivraBench::run(argc, argv, summary);
}

#include "bench_bus.moc"
