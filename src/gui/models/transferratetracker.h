#pragma once

#include <QString>

#include <array>
#include <functional>
#include <map>

// Per-item and overall transfer rates of the transfer models. The owner
// feeds it byte deltas as they arrive and calls tick() on a fixed interval;
// per item and for the sum of all items the tracker keeps the bytes of each
// of the last 20 intervals and reports their average as bytes per second.
// A plain value owned by its model and used on that model's (the GUI)
// thread only; not thread-safe.
class TransferRateTracker
{
public:
    struct Stats
    {
        qint64 done = 0;
        qint64 size = 0;
        qint64 rate = 0; // bytes per second
    };

    // Called once per item on every tick, in ascending id order.
    using TickCallback = std::function<void(qint64 id, qint64 rate, qint64 done, qint64 size)>;

    static constexpr int WindowSlots = 20;

    explicit TransferRateTracker(int intervalMs);

    // False, and the entry left as it is, when the id is tracked already.
    bool addItem(qint64 id, qint64 size);
    // Counts bytes towards the item and the overall sum; a negative delta is
    // ignored, an unknown id noted on the debug output.
    void addProgress(qint64 id, qint64 bytes);
    void removeItem(qint64 id);
    // Zeros (and a debug line) for an id without an entry.
    Stats stats(qint64 id) const;
    // The rate of all items together, bytes per second.
    qint64 globalRate() const;
    // Closes the current interval of every item and of the sum, then hands
    // each item to the tick callback (when one is set).
    void tick();
    void setTickCallback(TickCallback callback);
    // Forgets the intervals of the overall sum. The owner calls it when its
    // last item has gone and its ticks stop: the sum's window would
    // otherwise keep the rate of transfers long over and mix it into the
    // next ones.
    void resetGlobalRate();

private:
    struct Entry
    {
        qint64 size = 0;
        qint64 done = 0;
        qint64 period = 0; // bytes since the last tick
        // Bytes per past interval; -1 for a slot not filled yet.
        std::array<qint64, WindowSlots> window;
        // The sum and the number of the filled slots, kept with the window
        // so that a rate costs the same however many slots there are.
        qint64 windowSum = 0;
        int filled = 0;

        explicit Entry(qint64 itemSize = 0);
        // Closes the current interval into that slot.
        void close(int slot);
    };

    qint64 rateOf(const Entry &entry) const;

    int m_intervalMs;
    int m_tickCount = 0;
    std::map<qint64, Entry> m_items; // ordered: ticks visit ids in ascending order
    Entry m_all;                     // the sum of all items; its size is never set
    TickCallback m_onTick;
};

// The rate text of the bandwidth entry and the transfer footers: kilo units
// without decimals up to 1024, mega units with two decimals above; bits
// (Kbit/s, Mbit/s) when bits is true, else bytes (KB/s, MB/s). A rate of 0
// or less reads " 0 Kbit/s" or " 0 KB/s", with a leading blank.
QString formatRate(qint64 bytesPerSecond, bool bits);
