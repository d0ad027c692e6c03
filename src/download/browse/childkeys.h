#pragma once

#include <QHashFunctions>
#include <QString>

#include <memory>

// The set of the keys of a Browse node's children, holding the children
// themselves with the hash of their key: a key's text is read from its child
// when a look-up meets the same hash, so the set makes no node or copy per
// key (a folder of 100,000 files is 100,000 keys). Open addressing with
// linear probing, at most half full. keyOf gives a child's key; a child
// whose key changes after it was added (a special root's name in another
// language) is still taken out by remove, and is found under its new key
// only. A value of the node that owns it; GUI thread only.
template<typename Item, typename KeyOf>
class ChildKeys
{
public:
    explicit ChildKeys(KeyOf keyOf)
        : m_keyOf(keyOf)
    {}

    int size() const { return m_count; }
    bool contains(const QString &key) const
    {
        return m_capacity && m_slots[find(key, qHash(key, m_seed))].item;
    }
    // The child added under key, or null.
    const Item *item(const QString &key) const
    {
        return m_capacity ? m_slots[find(key, qHash(key, m_seed))].item : nullptr;
    }
    // Adds the child under key; false, and nothing added, when the key is
    // here already.
    bool insert(const Item *child, const QString &key)
    {
        reserve(m_count + 1);
        const uint hash = qHash(key, m_seed);
        Slot &slot = m_slots[find(key, hash)];
        if (slot.item)
            return false;
        slot = Slot{child, hash};
        ++m_count;
        return true;
    }
    // Takes the child out, if it is here; key is its key now.
    void remove(const Item *child, const QString &key)
    {
        if (!m_capacity)
            return;
        size_t hole = find(key, qHash(key, m_seed));
        if (m_slots[hole].item != child) {
            // Its key changed since: looked for by the child itself.
            hole = 0;
            while (hole < m_capacity && m_slots[hole].item != child)
                ++hole;
            if (hole == m_capacity)
                return;
        }
        m_slots[hole] = Slot();
        --m_count;
        // The children after it in its run move back to where a look-up
        // for them would stop.
        for (size_t at = (hole + 1) & mask(); m_slots[at].item; at = (at + 1) & mask()) {
            const size_t home = m_slots[at].hash & mask();
            if (((at - home) & mask()) >= ((at - hole) & mask())) {
                m_slots[hole] = m_slots[at];
                m_slots[at] = Slot();
                hole = at;
            }
        }
    }
    void clear()
    {
        m_slots.reset();
        m_capacity = 0;
        m_count = 0;
    }
    // Room for count keys without a move.
    void reserve(int count)
    {
        if (size_t(count) * 2 <= m_capacity)
            return;
        size_t capacity = 16;
        while (capacity < size_t(count) * 2)
            capacity *= 2;
        const std::unique_ptr<Slot[]> old = std::move(m_slots);
        const size_t oldCapacity = m_capacity;
        m_slots.reset(new Slot[capacity]());
        m_capacity = capacity;
        for (size_t at = 0; at < oldCapacity; ++at) {
            if (!old[at].item)
                continue;
            size_t to = old[at].hash & mask();
            while (m_slots[to].item)
                to = (to + 1) & mask();
            m_slots[to] = old[at];
        }
    }

private:
    struct Slot
    {
        const Item *item = nullptr;
        uint hash = 0;
    };

    size_t mask() const { return m_capacity - 1; }
    // The slot of key, or the empty one where it would go.
    size_t find(const QString &key, uint hash) const
    {
        size_t at = hash & mask();
        while (m_slots[at].item && (m_slots[at].hash != hash || m_keyOf(m_slots[at].item) != key))
            at = (at + 1) & mask();
        return at;
    }

    KeyOf m_keyOf;
    // The process's seed, as a QSet takes it: names come from the service,
    // and chosen ones must not all land in one run of slots.
    const uint m_seed = uint(qGlobalQHashSeed());
    std::unique_ptr<Slot[]> m_slots;
    size_t m_capacity = 0; // a power of two, or 0
    int m_count = 0;
};
