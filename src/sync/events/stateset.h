#pragma once

#include <QHash>
#include <QSharedData>
#include <QSharedDataPointer>
#include <QtGlobal>

#include <deque>
#include <initializer_list>
#include <utility>
#include <vector>

namespace MSync {

// A set of plain values held in blocks of a few hundred bytes (a deque),
// found through an index of their positions (open addressing, linear
// probing). A confirmation holds four sets of 100,000 file states at once:
// a QSet would give each state a heap node of its own (the state, a link
// and the hash, and the allocator's header), StateSet gives it its place in
// a block and four bytes of index. Small blocks, not one array: the heap
// freed by what came before (a listing's parse, the database's cached
// pages) takes them, where an array of megabytes would be fresh memory, and
// a listing gathered in a deque becomes a set without a second copy.
// Equality and hashing are the value's own (operator==, qHash with the
// process's seed), so a set of these takes two values for one exactly where
// a QSet would. Iteration is in the order of insertion; an item is
// never changed in place. A copy shares the items until one of the two
// changes (implicit sharing, as Qt's containers). Not for sharing between
// threads.
template<typename T>
class StateSet
{
public:
    using value_type = T;
    using const_iterator = typename std::deque<T>::const_iterator;
    using iterator = const_iterator;

    StateSet() = default;
    StateSet(std::initializer_list<T> items)
    {
        reserve(int(items.size()));
        for (const T &item : items)
            insert(item);
    }
    // The items in their order, taken over: as inserted one by one (an item
    // equal to one before it is dropped), without a copy of the others.
    explicit StateSet(std::deque<T> items)
    {
        if (items.empty())
            return;
        m_d = new Data;
        Data &d = *m_d;
        d.items = std::move(items);
        d.seed = uint(qGlobalQHashSeed());
        d.table.assign(slotsFor(d.items.size()), 0);
        // Each kept item moves up to the next place; the index points only
        // at places already filled.
        size_t kept = 0;
        for (size_t read = 0; read < d.items.size(); ++read) {
            const size_t slot = d.slotOf(d.items[read]);
            if (d.table[slot])
                continue;
            if (read != kept)
                d.items[kept] = std::move(d.items[read]);
            d.table[slot] = quint32(++kept);
        }
        d.items.erase(d.items.begin() + std::ptrdiff_t(kept), d.items.end());
    }

    int size() const { return int(data().items.size()); }
    bool isEmpty() const { return data().items.empty(); }
    void clear() { m_d = QSharedDataPointer<Data>(); }
    // Room for count items in the index, which then needs no rebuild.
    void reserve(int count)
    {
        if (count <= 0)
            return;
        Data &d = own();
        if (slotsFor(size_t(count)) > d.table.size())
            d.rebuild(slotsFor(size_t(count)));
    }

    const_iterator begin() const { return cbegin(); }
    const_iterator end() const { return cend(); }
    const_iterator cbegin() const { return data().items.cbegin(); }
    const_iterator cend() const { return data().items.cend(); }

    const_iterator constFind(const T &item) const
    {
        const Data &d = data();
        if (d.table.empty())
            return cend();
        const size_t slot = d.slotOf(item);
        return d.table[slot] ? d.items.cbegin() + (d.table[slot] - 1) : cend();
    }
    const_iterator find(const T &item) const { return constFind(item); }
    bool contains(const T &item) const { return constFind(item) != cend(); }

    // As QSet: an item equal to one held leaves the held one as it is.
    const_iterator insert(const T &item)
    {
        // Looked up first: a set that shares its items with another keeps
        // sharing them when nothing is added.
        const const_iterator held = constFind(item);
        if (held != cend())
            return held;
        Data &d = own();
        if (slotsFor(d.items.size() + 1) > d.table.size())
            d.rebuild(slotsFor(d.items.size() + 1));
        const size_t slot = d.slotOf(item);
        d.items.push_back(item);
        d.table[slot] = quint32(d.items.size());
        return d.items.cend() - 1;
    }

    // Takes the item out; the last item takes its place, so the iterator
    // returned (the same position) is the next one to look at.
    const_iterator erase(const_iterator it)
    {
        // The position before the items are made this set's own: the
        // iterator may point into items shared with another set.
        const size_t position = size_t(it - cbegin());
        Data &d = own();
        d.removeSlot(d.slotOf(d.items[position]));
        const size_t last = d.items.size() - 1;
        if (position != last) {
            d.table[d.slotOf(d.items[last])] = quint32(position + 1);
            d.items[position] = std::move(d.items[last]);
        }
        d.items.pop_back();
        return d.items.cbegin() + position;
    }

    StateSet &unite(const StateSet &other)
    {
        if (other.m_d == m_d)
            return *this;
        reserve(size() + other.size());
        for (const T &item : other)
            insert(item);
        return *this;
    }

    bool operator==(const StateSet &other) const
    {
        if (m_d == other.m_d)
            return true;
        if (size() != other.size())
            return false;
        for (const T &item : data().items) {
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

    // The items and their index, shared by copies of the set until one of
    // them changes (as a QSet's are): a picture equal to another can be
    // that other at no cost.
    struct Data : public QSharedData
    {
        size_t home(const T &item) const { return size_t(qHash(item, seed)) & (table.size() - 1); }

        // The slot holding an item equal to this one, else the empty slot
        // where it would go.
        size_t slotOf(const T &item) const
        {
            const size_t mask = table.size() - 1;
            size_t slot = home(item);
            while (table[slot] && !(items[table[slot] - 1] == item))
                slot = (slot + 1) & mask;
            return slot;
        }

        // Empties the slot and moves up the entries of its run that would
        // no longer be found past the gap.
        void removeSlot(size_t slot)
        {
            const size_t mask = table.size() - 1;
            size_t gap = slot;
            for (size_t next = (gap + 1) & mask; table[next]; next = (next + 1) & mask) {
                const size_t wanted = home(items[table[next] - 1]);
                // The entry may fill the gap when its home is not in (gap, next].
                if (((next - wanted) & mask) >= ((next - gap) & mask)) {
                    table[gap] = table[next];
                    gap = next;
                }
            }
            table[gap] = 0;
        }

        void rebuild(size_t capacity)
        {
            // The process's seed as a QHash takes it: chosen names cannot
            // aim at one slot. Read at each rebuild, which places every item
            // anew.
            seed = uint(qGlobalQHashSeed());
            table.assign(capacity, 0);
            for (size_t i = 0; i < items.size(); ++i)
                table[slotOf(items[i])] = quint32(i + 1);
        }

        std::deque<T> items;
        // The position of an item plus one; 0 is an empty slot.
        std::vector<quint32> table;
        uint seed = 0;
    };

    const Data &data() const
    {
        static const Data empty;
        return m_d ? *m_d : empty;
    }
    // The set's own items, copied first when they are shared.
    Data &own()
    {
        if (!m_d)
            m_d = new Data;
        return *m_d;
    }

    // Null for a set that never held anything (or was moved from).
    QSharedDataPointer<Data> m_d;
};

} // namespace MSync
