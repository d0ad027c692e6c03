#pragma once

#include <QHash>
#include <QtGlobal>

#include <initializer_list>
#include <vector>

namespace MSync {

// A set of plain values held in one array, found through an index of their
// positions (open addressing, linear probing). A confirmation holds four
// sets of 100,000 file states at once: a QSet would give each state a heap
// node of its own (the state, a link and the hash, and the allocator's
// header), StateSet gives it its place in the array and four bytes of
// index. Equality and hashing are the value's own (operator==, qHash with
// the process's seed), so a set of these takes two values for one exactly
// where a QSet would. Iteration is in the order of insertion; an item is
// never changed in place. Not for sharing between threads.
template<typename T>
class StateSet
{
public:
    using value_type = T;
    using const_iterator = typename std::vector<T>::const_iterator;
    using iterator = const_iterator;

    StateSet() = default;
    StateSet(std::initializer_list<T> items)
    {
        reserve(int(items.size()));
        for (const T &item : items)
            insert(item);
    }

    int size() const { return int(m_items.size()); }
    bool isEmpty() const { return m_items.empty(); }
    void clear()
    {
        m_items.clear();
        m_slots.clear();
    }
    // Room for count items without a rebuild of the index.
    void reserve(int count)
    {
        if (count <= 0)
            return;
        m_items.reserve(size_t(count));
        if (slotsFor(size_t(count)) > m_slots.size())
            rebuild(slotsFor(size_t(count)));
    }

    const_iterator begin() const { return m_items.cbegin(); }
    const_iterator end() const { return m_items.cend(); }
    const_iterator cbegin() const { return m_items.cbegin(); }
    const_iterator cend() const { return m_items.cend(); }

    const_iterator constFind(const T &item) const
    {
        if (m_slots.empty())
            return cend();
        const size_t slot = slotOf(item);
        return m_slots[slot] ? m_items.cbegin() + (m_slots[slot] - 1) : cend();
    }
    const_iterator find(const T &item) const { return constFind(item); }
    bool contains(const T &item) const { return constFind(item) != cend(); }

    // As QSet: an item equal to one held leaves the held one as it is.
    const_iterator insert(const T &item)
    {
        if (slotsFor(m_items.size() + 1) > m_slots.size())
            rebuild(slotsFor(m_items.size() + 1));
        const size_t slot = slotOf(item);
        if (m_slots[slot])
            return m_items.cbegin() + (m_slots[slot] - 1);
        m_items.push_back(item);
        m_slots[slot] = quint32(m_items.size());
        return m_items.cend() - 1;
    }

    // Takes the item out; the last item takes its place, so the iterator
    // returned (the same position) is the next one to look at.
    const_iterator erase(const_iterator it)
    {
        const size_t position = size_t(it - m_items.cbegin());
        removeSlot(slotOf(*it));
        const size_t last = m_items.size() - 1;
        if (position != last) {
            m_slots[slotOf(m_items[last])] = quint32(position + 1);
            m_items[position] = std::move(m_items[last]);
        }
        m_items.pop_back();
        return m_items.cbegin() + position;
    }

    StateSet &unite(const StateSet &other)
    {
        reserve(size() + other.size());
        for (const T &item : other)
            insert(item);
        return *this;
    }

    bool operator==(const StateSet &other) const
    {
        if (size() != other.size())
            return false;
        for (const T &item : m_items) {
            if (!other.contains(item))
                return false;
        }
        return true;
    }
    bool operator!=(const StateSet &other) const { return !(*this == other); }

private:
    // A power of two at least twice the count: probes stay short.
    static size_t slotsFor(size_t count)
    {
        size_t capacity = 16;
        while (capacity < count * 2)
            capacity *= 2;
        return capacity;
    }

    size_t home(const T &item) const
    {
        return size_t(qHash(item, m_seed)) & (m_slots.size() - 1);
    }

    // The slot holding an item equal to this one, else the empty slot where
    // it would go.
    size_t slotOf(const T &item) const
    {
        const size_t mask = m_slots.size() - 1;
        size_t slot = home(item);
        while (m_slots[slot] && !(m_items[m_slots[slot] - 1] == item))
            slot = (slot + 1) & mask;
        return slot;
    }

    // Empties the slot and moves up the entries of its run that would no
    // longer be found past the gap.
    void removeSlot(size_t slot)
    {
        const size_t mask = m_slots.size() - 1;
        size_t gap = slot;
        for (size_t next = (gap + 1) & mask; m_slots[next]; next = (next + 1) & mask) {
            const size_t wanted = home(m_items[m_slots[next] - 1]);
            // The entry may fill the gap when its home is not in (gap, next].
            if (((next - wanted) & mask) >= ((next - gap) & mask)) {
                m_slots[gap] = m_slots[next];
                gap = next;
            }
        }
        m_slots[gap] = 0;
    }

    void rebuild(size_t capacity)
    {
        // The process's seed as a QHash takes it: chosen names cannot aim
        // at one slot. Read at each rebuild, which places every item anew.
        m_seed = uint(qGlobalQHashSeed());
        m_slots.assign(capacity, 0);
        for (size_t i = 0; i < m_items.size(); ++i)
            m_slots[slotOf(m_items[i])] = quint32(i + 1);
    }

    std::vector<T> m_items;
    // The position of an item plus one; 0 is an empty slot.
    std::vector<quint32> m_slots;
    uint m_seed = 0;
};

} // namespace MSync
