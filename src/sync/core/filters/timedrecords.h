#pragma once

#include <QByteArray>

#include <deque>
#include <memory>
#include <memory_resource>
#include <string>
#include <string_view>
#include <unordered_map>

namespace MSync {

// Things that happened, one per key, each with the time it was noted (on
// the owner's monotonic clock): the ignore list's landed downloads, taken
// upload echoes, local saves and marks whose operation ended. Noting a key
// again replaces its entry. dropNotedBefore() removes, oldest first, the
// entries noted before a time, in one pass over those only.
//
// Movable, not copyable; the owner's thread only.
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
        if (!m_storage)
            m_storage = std::make_unique<Storage>();
        Key own = m_storage->keyOf(key);
        m_storage->entries.insert_or_assign(own, Entry{now, std::move(value)});
        m_storage->order.push_back(Noted{std::move(own), now});
    }

    // Null when nothing is noted under key.
    const Entry *find(const QByteArray &key) const { return lookup(key); }
    Entry *find(const QByteArray &key) { return lookup(key); }

    // The entry under key noted at most age ago; null otherwise.
    const Entry *findWithin(const QByteArray &key, qint64 now, qint64 age) const
    {
        const Entry *entry = find(key);
        return entry && now - entry->notedAt <= age ? entry : nullptr;
    }

    bool remove(const QByteArray &key)
    {
        return m_storage && m_storage->entries.erase(m_storage->keyOf(key)) > 0;
    }

    // Removes the entries noted before `before`, telling gone(key, entry)
    // of each; entries removed or noted again meanwhile are skipped.
    template<typename Gone>
    void dropNotedBefore(qint64 before, Gone gone)
    {
        if (!m_storage)
            return;
        auto &order = m_storage->order;
        auto &entries = m_storage->entries;
        while (!order.empty() && order.front().notedAt < before) {
            const Noted old = std::move(order.front());
            order.pop_front();
            const auto found = entries.find(old.key);
            if (found == entries.end() || found->second.notedAt != old.notedAt)
                continue;
            const Entry entry = std::move(found->second);
            entries.erase(found);
            gone(QByteArray(old.key.data(), int(old.key.size())), entry);
        }
        // Every entry has a note queued: with none left, the storage goes.
        if (order.empty())
            m_storage.reset();
    }
    void dropNotedBefore(qint64 before)
    {
        dropNotedBefore(before, [](const QByteArray &, const Entry &) {});
    }

    // The time of the oldest note still queued (maybe of an entry removed
    // since); -1 when none.
    qint64 oldestNotedAt() const
    {
        return m_storage && !m_storage->order.empty() ? m_storage->order.front().notedAt : -1;
    }

    // Tells each(key, entry) of every entry, in no order; the key's bytes
    // are valid during the call only, and each must not change the records.
    template<typename Each>
    void forEach(Each each) const
    {
        if (!m_storage)
            return;
        for (const auto &item : m_storage->entries)
            each(QByteArray::fromRawData(item.first.data(), int(item.first.size())), item.second);
    }
    int size() const { return m_storage ? int(m_storage->entries.size()) : 0; }

    // The pool the entries live in, for a value's own allocations (a
    // std::pmr string made with it): they then go with the entry, among
    // the records' blocks, not the heap's. Valid until dropNotedBefore
    // drops the last entry; take it for the value of a note made at once.
    std::pmr::memory_resource *resource()
    {
        if (!m_storage)
            m_storage = std::make_unique<Storage>();
        return &m_storage->pool;
    }

private:
    using Key = std::pmr::string;
    struct Noted
    {
        Key key;
        qint64 notedAt;
    };
    struct KeyHash
    {
        std::size_t operator()(const Key &key) const
        {
            return std::hash<std::string_view>()(std::string_view(key.data(), key.size()));
        }
    };
    // The entries, their keys and notes live in blocks of a pool of their
    // own, not each in a block of the heap: a burst's thousands of records,
    // noted among everything else it allocated and freed, would otherwise
    // keep most of the heap's pages resident for as long as they last.
    struct Storage
    {
        std::pmr::unsynchronized_pool_resource pool;
        std::pmr::unordered_map<Key, Entry, KeyHash> entries{&pool};
        std::pmr::deque<Noted> order{&pool};

        Key keyOf(const QByteArray &key) { return Key(key.constData(), key.size(), &pool); }
    };
    // The storage is not part of the records' value: a look-up only takes
    // a key's copy from the pool for the time of the search.
    Entry *lookup(const QByteArray &key) const
    {
        if (!m_storage)
            return nullptr;
        const auto found = m_storage->entries.find(m_storage->keyOf(key));
        return found == m_storage->entries.end() ? nullptr : &found->second;
    }

    std::unique_ptr<Storage> m_storage;
};

} // namespace MSync
