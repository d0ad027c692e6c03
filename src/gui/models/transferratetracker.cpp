/*
 * Turns byte deltas into averaged transfer rates for single items and for their sum. addProgress
 * adds a delta to the open interval of both the item and m_all, tick closes those intervals into
 * the same slot of their ring windows, and rateOf divides the running sums. New bytes therefore
 * show in a rate only after the next tick. Removing an item leaves its bytes in the overall sum.
 */
#include "gui/models/transferratetracker.h"

#include "foundation/text.h"

#include <QDebug>

TransferRateTracker::Entry::Entry(qint64 itemSize)
    : size(itemSize)
{
    window.fill(-1);
}

void TransferRateTracker::Entry::close(int slot)
{
    qint64 &old = window[static_cast<size_t>(slot)];
    // A negative slot was never filled, so it is not part of windowSum; a filled one must leave
    // the sum before it is overwritten. With 100 in the slot and 300 in period, the sum grows by
    // 200.
    if (old < 0)
        ++filled;
    else
        windowSum -= old;
    old = period;
    windowSum += period;
    period = 0;
}

TransferRateTracker::TransferRateTracker(int intervalMs)
    : m_intervalMs(intervalMs)
{}

bool TransferRateTracker::addItem(qint64 id, qint64 size)
{
    return m_items.emplace(id, Entry(size)).second;
}

void TransferRateTracker::addProgress(qint64 id, qint64 bytes)
{
    if (bytes < 0)
        return;
    const auto found = m_items.find(id);
    if (found == m_items.end()) {
        qDebug() << "no such item for progress" << id << bytes;
        return;
    }
    Entry &entry = found->second;
    entry.done += bytes;
    entry.period += bytes;
    m_all.done += bytes;
    m_all.period += bytes;
}

void TransferRateTracker::removeItem(qint64 id)
{
    m_items.erase(id);
}

TransferRateTracker::Stats TransferRateTracker::stats(qint64 id) const
{
    const auto found = m_items.find(id);
    if (found == m_items.end()) {
        qDebug() << "Wat" << id;
        return {};
    }
    const Entry &entry = found->second;
    return {entry.done, entry.size, rateOf(entry)};
}

qint64 TransferRateTracker::globalRate() const
{
    return rateOf(m_all);
}

void TransferRateTracker::tick()
{
    ++m_tickCount;
    const int slot = m_tickCount % WindowSlots;
    for (auto &[id, entry] : m_items) {
        entry.close(slot);
        // The callback runs inside the loop over the map, so it must not remove the item being
        // visited. The overall window closes only afterwards.
        if (m_onTick)
            m_onTick(id, rateOf(entry), entry.done, entry.size);
    }
    m_all.close(slot);
}

void TransferRateTracker::setTickCallback(TickCallback callback)
{
    m_onTick = std::move(callback);
}

void TransferRateTracker::resetGlobalRate()
{
    const qint64 done = m_all.done;
    m_all = Entry();
    m_all.done = done;
}

qint64 TransferRateTracker::rateOf(const Entry &entry) const
{
    if (entry.filled == 0 || m_intervalMs <= 0)
        return 0;
    // Dividing by the filled slots keeps a young item's rate from being diluted: 3000 bytes in 3
    // slots of 500 ms give 1000 * 2 = 2000 bytes per second.
    return entry.windowSum / entry.filled * (1000 / m_intervalMs);
}

QString formatRate(qint64 bytesPerSecond, bool bits)
{
    // The foundation's rate text without its final "s"; the entry shows a
    // leading blank only for a zero rate.
    const QString text = format_rate(bytesPerSecond, bits) + QLatin1Char('s');
    return bytesPerSecond <= 0 ? text : text.mid(1);
}
