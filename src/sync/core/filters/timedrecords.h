#pragma once

#include <QByteArray>
#include <QHash>
#include <QQueue>

namespace MSync {

// Things that happened, one per key, each with the time it was noted (on
// the owner's monotonic clock): the ignore list's landed downloads, taken
// upload echoes, local saves and marks whose operation ended. Noting a key
// again replaces its entry. dropNotedBefore() removes, oldest first, the
// entries noted before a time, in one pass over those only.
//
// A plain value; the owner's thread only.
struct NoValue
{};

template<typename T = NoValue>
class TimedRecords
{
public:
    struct Entry
    {
        qint64 notedAt = 0;
        T value{};
    };

    void note(const QByteArray &key, qint64 now, T value = T())
    {
        m_entries.insert(key, Entry{now, std::move(value)});
        m_order.enqueue(Noted{key, now});
    }

    // Null when nothing is noted under key.
    const Entry *find(const QByteArray &key) const
    {
        const auto found = m_entries.constFind(key);
        return found == m_entries.cend() ? nullptr : &found.value();
    }

    Entry *find(const QByteArray &key)
    {
        const auto found = m_entries.find(key);
        return found == m_entries.end() ? nullptr : &found.value();
    }

    // The entry under key noted at most age ago; null otherwise.
    const Entry *findWithin(const QByteArray &key, qint64 now, qint64 age) const
    {
        const Entry *entry = find(key);
        return entry && now - entry->notedAt <= age ? entry : nullptr;
    }

    bool remove(const QByteArray &key) { return m_entries.remove(key) > 0; }

    // Removes the entries noted before `before`, telling gone(key, entry)
    // of each; entries removed or noted again meanwhile are skipped.
    template<typename Gone>
    void dropNotedBefore(qint64 before, Gone gone)
    {
        while (!m_order.isEmpty() && m_order.head().notedAt < before) {
            const Noted old = m_order.dequeue();
            const auto found = m_entries.find(old.key);
            if (found == m_entries.end() || found->notedAt != old.notedAt)
                continue;
            const Entry entry = found.value();
            m_entries.erase(found);
            gone(old.key, entry);
        }
    }
    void dropNotedBefore(qint64 before)
    {
        dropNotedBefore(before, [](const QByteArray &, const Entry &) {});
    }

    // The time of the oldest note still queued (maybe of an entry removed
    // since); -1 when none.
    qint64 oldestNotedAt() const { return m_order.isEmpty() ? -1 : m_order.head().notedAt; }

    // Every entry, for a pass over all of them.
    const QHash<QByteArray, Entry> &entries() const { return m_entries; }
    int size() const { return m_entries.size(); }

private:
    struct Noted
    {
        QByteArray key;
        qint64 notedAt;
    };
    QHash<QByteArray, Entry> m_entries;
    // Every note in the order made; a note older than its key's entry is
    // skipped when it comes up.
    QQueue<Noted> m_order;
};

} // namespace MSync
