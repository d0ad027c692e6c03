#pragma once

#include <QMutex>
#include <QtGlobal>

#include <cstddef>
#include <vector>

// Memory for many nodes of one size, in blocks of 2 MiB: where the Browse
// tree's nodes live. A folder of 100,000 files makes 100,000 nodes at once,
// and each small page of fresh heap costs a fault when it is first written;
// in blocks that ask for huge pages a big folder takes a few faults in place
// of thousands. A block opened while a fill of many nodes is announced asks
// for huge pages; one opened for a few nodes takes small pages as they are
// written, so a small tree holds little. A block whose last node goes is
// given back, but for the last one with room. Under the address sanitizer
// a freed slot is poisoned until it is handed out again. Any thread: a
// mutex guards the blocks.
class NodeBlocks
{
public:
    static constexpr std::size_t BlockBytes = 2 * 1024 * 1024;

    explicit NodeBlocks(std::size_t nodeSize);
    ~NodeBlocks();
    NodeBlocks(const NodeBlocks &) = delete;
    NodeBlocks &operator=(const NodeBlocks &) = delete;

    // Room for one node; out of memory, as a failed operator new.
    void *allocate();
    // Takes back what allocate gave.
    void release(void *node);
    // A fill is about to make count nodes (0 once it is done).
    void expect(qsizetype count);

    std::size_t nodesPerBlock() const;
    // Blocks mapped now.
    int blockCount() const;

private:
    struct Block;

    static std::size_t firstSlot(); // offset of a block's first slot
    Block *openBlock();

    mutable QBasicMutex m_mutex;
    const std::size_t m_slot;
    std::vector<Block *> m_open; // blocks with room; the last is taken from
    int m_blocks = 0;
    qsizetype m_expected = 0; // nodes announced and not made yet
};
