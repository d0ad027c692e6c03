// Work done ahead of a walk on threads of its own: a piece that never ends
// (a listing stuck on a hung network mount) holds up neither the walk's end
// nor its taking of later results, and once it does end it touches nothing
// of the walk's and lets go of what it held.
#include "foundation/readahead.h"

#include <QTest>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// Holds the work of key 0 until opened.
struct Gate
{
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    std::atomic<int> entered{0};

    void pass()
    {
        ++entered;
        std::unique_lock<std::mutex> lock(mutex);
        opened.wait(lock, [this] { return open; });
    }
    void release()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            open = true;
        }
        opened.notify_all();
    }
};

} // namespace

class TestReadAhead : public QObject
{
    Q_OBJECT

private slots:
    void stuckWork_data();
    void stuckWork();
};

void TestReadAhead::stuckWork_data()
{
    QTest::addColumn<bool>("destroy");
    QTest::newRow("the walk ends") << true;
    QTest::newRow("the walk takes a later key") << false;
}

void TestReadAhead::stuckWork()
{
    QFETCH(bool, destroy);
    const auto gate = std::make_shared<Gate>();
    // What the work owns: it must let go of it once it has ended.
    const auto owned = std::make_shared<int>(7);
    const auto others = std::make_shared<std::atomic<int>>(0);
    auto ahead = std::make_unique<ReadAhead<int, int>>(
        [gate, owned, others](const int &key, bool) {
            if (key == 0)
                gate->pass();
            else
                ++*others;
            return key * 10 + *owned;
        },
        4,
        2);
    ahead->add(0);
    ahead->add(1);
    QTRY_COMPARE(gate->entered.load(), 1);
    // The second thread has worked on key 1 past the stuck one.
    QTRY_COMPARE(others->load(), 1);

    std::atomic<bool> returned{false};
    int result = -1;
    bool taken = false;
    std::thread walk([&] {
        if (destroy)
            ahead.reset();
        else
            taken = ahead->take(1, &result);
        returned = true;
    });
    // Generous: it returns at once, or never while the work is stuck.
    const bool prompt = QTest::qWaitFor([&] { return returned.load(); }, 10000);
    gate->release();
    walk.join();
    QVERIFY2(prompt, "the stuck work held up the walk");
    if (!destroy) {
        QVERIFY(taken);
        QCOMPARE(result, 17);
        ahead.reset();
    }
    // The stuck work ends on its own; its thread then holds nothing more.
    QTRY_COMPARE(owned.use_count(), 1L);
    QTRY_COMPARE(gate.use_count(), 1L);
}

QTEST_GUILESS_MAIN(TestReadAhead)
#include "tst_readahead.moc"
