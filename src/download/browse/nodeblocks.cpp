#include "download/browse/nodeblocks.h"

#include "foundation/sanitizers.h"

#include <algorithm>
#include <cstdint>

#include <sys/mman.h>

#if MIVRA_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
#define MIVRA_POISON(at, bytes) ASAN_POISON_MEMORY_REGION(at, bytes)
#define MIVRA_UNPOISON(at, bytes) ASAN_UNPOISON_MEMORY_REGION(at, bytes)
#else
#define MIVRA_POISON(at, bytes) ((void)(at), (void)(bytes))
#define MIVRA_UNPOISON(at, bytes) ((void)(at), (void)(bytes))
#endif

namespace {

constexpr std::size_t BlockBytes = NodeBlocks::BlockBytes;
constexpr std::size_t SlotAlign = 16;

// A block of 2 MiB at a 2 MiB boundary (where a huge page fits), or null.
void *mapBlock()
{
    const std::size_t bytes = 2 * BlockBytes;
    void *mapped = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t block = (start + BlockBytes - 1) & ~(BlockBytes - 1);
    if (block > start)
        munmap(mapped, block - start);
    if (start + bytes > block + BlockBytes)
        munmap(reinterpret_cast<void *>(block + BlockBytes), start + bytes - block - BlockBytes);
    return reinterpret_cast<void *>(block);
}

} // namespace

// The head of a block; the slots follow it.
struct NodeBlocks::Block
{
    void *freed = nullptr; // freed slots, each holding the next
    std::size_t next = 0;  // offset of the first slot never handed out
    std::size_t used = 0;  // slots handed out and not freed
    bool open = false;     // listed among the blocks with room
};

std::size_t NodeBlocks::firstSlot()
{
    return (sizeof(Block) + SlotAlign - 1) / SlotAlign * SlotAlign;
}

NodeBlocks::NodeBlocks(std::size_t nodeSize)
    : m_slot(std::max<std::size_t>((nodeSize + SlotAlign - 1) / SlotAlign * SlotAlign, SlotAlign))
{}

NodeBlocks::~NodeBlocks()
{
    // Only the blocks with room are known here; a user gives every node
    // back first.
    for (Block *block : m_open) {
        MIVRA_UNPOISON(block, BlockBytes);
        munmap(block, BlockBytes);
    }
}

std::size_t NodeBlocks::nodesPerBlock() const
{
    return (BlockBytes - firstSlot()) / m_slot;
}

int NodeBlocks::blockCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_blocks;
}

void NodeBlocks::expect(qsizetype count)
{
    QMutexLocker lock(&m_mutex);
    m_expected = std::max<qsizetype>(count, 0);
}

void *NodeBlocks::allocate()
{
    QMutexLocker lock(&m_mutex);
    if (m_expected > 0)
        --m_expected;
    Block *block = m_open.empty() ? openBlock() : m_open.back();
    if (!block)
        qBadAlloc();
    void *slot = block->freed;
    if (slot) {
        MIVRA_UNPOISON(slot, m_slot);
        block->freed = *static_cast<void **>(slot);
    } else {
        slot = reinterpret_cast<char *>(block) + block->next;
        block->next += m_slot;
        MIVRA_UNPOISON(slot, m_slot);
    }
    ++block->used;
    if (!block->freed && block->next + m_slot > BlockBytes) {
        block->open = false;
        m_open.erase(std::find(m_open.begin(), m_open.end(), block));
    }
    return slot;
}

void NodeBlocks::release(void *slot)
{
    QMutexLocker lock(&m_mutex);
    auto *block =
        reinterpret_cast<Block *>(reinterpret_cast<std::uintptr_t>(slot) & ~(BlockBytes - 1));
    *static_cast<void **>(slot) = block->freed;
    block->freed = slot;
    MIVRA_POISON(slot, m_slot);
    if (--block->used == 0 && m_open.size() > (block->open ? 1u : 0u)) {
        // Given back, unless it is the one block with room left.
        if (block->open)
            m_open.erase(std::find(m_open.begin(), m_open.end(), block));
        // Whatever is mapped here next starts unpoisoned.
        MIVRA_UNPOISON(block, BlockBytes);
        munmap(block, BlockBytes);
        --m_blocks;
        return;
    }
    if (!block->open) {
        block->open = true;
        m_open.push_back(block);
    }
}

NodeBlocks::Block *NodeBlocks::openBlock()
{
    void *mapped = mapBlock();
    if (!mapped)
        return nullptr;
#ifdef MADV_HUGEPAGE
    // A fill that fills a good part of the block: huge pages, one fault.
    if (std::size_t(m_expected) >= nodesPerBlock() / 4)
        madvise(mapped, BlockBytes, MADV_HUGEPAGE);
#endif
    auto *block = static_cast<Block *>(mapped);
    *block = Block();
    block->next = firstSlot();
    block->open = true;
    MIVRA_POISON(static_cast<char *>(mapped) + firstSlot(), BlockBytes - firstSlot());
    m_open.push_back(block);
    ++m_blocks;
    return block;
}
