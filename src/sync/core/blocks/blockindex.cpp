// The block index: its one instance, the stored blocks at start, adding,
// the queries and the counts.
#include "sync/core/blocks/blockindex.h"

#include "errors/errorhub.h"
#include "foundation/filesystem.h"
#include "sync/core/blocks/blockindexlog.h"
#include "sync/core/blocks/deleteattempt.h"
#include "sync/core/msynccontext.h"
#include "sync/core/store/msyncdatabase.h"
#include "sync/core/syncsetup.h"

#include <QElapsedTimer>
#include <QTimer>

namespace MSync {

namespace {

// Keeps the blocked operations in a hash by path, each with a database row behind it where the
// store accepts one. init fills the hash from the stored rows; add checks a new block, tries a
// delete at once, and only then stores, announces and inserts it; recount turns the hash into the
// BlockState that listeners receive. The static calls share one object, its context and its two
// retry clocks. init has to come before add: without roots in the context a block is refused
// unless it reports a missing root.
BlockIndex *g_instance = nullptr; // the sync thread's, see the class comment

// Milliseconds since the first call, so only differences between two readings mean anything. A
// change of the system time does not shift them, which the waits between batches depend on.
qint64 steadyMs()
{
    static const QElapsedTimer started = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return started.elapsed();
}

} // namespace

// The constructor, load and clear put in an empty context instead of null; the methods rely on
// that and read m_context->database and m_context->data without testing m_context itself.
BlockIndex::BlockIndex()
    : m_timer(new QTimer(this))
    , m_context(std::make_shared<msynccontext>())
    , m_wallClock(&current_msecs_since_epoch)
    , m_steadyClock(&steadyMs)
{
    registerBlockMetaTypes();
    m_timer->setInterval(TickMs);
    m_timer->setSingleShot(false);
    connect(m_timer, &QTimer::timeout, this, &BlockIndex::tick);
    restartUploadClock();
    restartDownloadClock();
}

BlockIndex::~BlockIndex() = default;

BlockIndex *BlockIndex::instance()
{
    if (!g_instance)
        g_instance = new BlockIndex();
    return g_instance;
}

void BlockIndex::destroyInstance()
{
    delete g_instance;
    g_instance = nullptr;
}

void BlockIndex::setClock(Clock clock)
{
    BlockIndex *index = instance();
    index->m_wallClock = clock;
    index->m_steadyClock = std::move(clock);
    // The stored starts were read from the previous clock; subtracting them from the new one would
    // give meaningless waits.
    index->restartUploadClock();
    index->restartDownloadClock();
}

bool BlockIndex::init(std::shared_ptr<msynccontext> context)
{
    return instance()->load(std::move(context));
}

bool BlockIndex::load(std::shared_ptr<msynccontext> context)
{
    m_context = context ? std::move(context) : std::make_shared<msynccontext>();
    ++m_generation; // a request of an earlier run answers into another database
    m_blocks.clear();
    m_uploadsInFlight = 0;
    m_downloadsInFlight = 0;
    // Needs the new m_context in place, since localRoot reads it.
    m_root.remember(localRoot());

    QList<Block> stored;
    MDao::MSyncDatabase *database = m_context->database.get();
    if (!database || !database->getAllBlocks(stored))
        return false;
    for (const Block &block : stored) {
        if (block.isUploadFile() || block.isUploadCapacity()) {
            // Kept only while its row cannot go, so that it is not lost.
            if (!database->deleteBlock(block))
                m_blocks.insert(block.path(), block);
            emit removed(block);
        } else if (block.isDownload() || block.isMissingRoot()) {
            // Unlike an upload block, this one is not kept when its row stays behind; the next
            // load reads that row again.
            if (!database->deleteBlock(block))
                MLOG_WARN(blockLog,
                          QStringLiteral("unable to remove dl block %1")
                              .arg(block.toString(nowSecs())));
            MLOG_DEBUG(blockLog, QStringLiteral("Removed block %1").arg(block.toString(nowSecs())));
            emit removed(block);
        } else {
            // If two rows share a path, the one read later replaces the earlier.
            m_blocks.insert(block.path(), block);
        }
    }
    recount();
    return true;
}

void BlockIndex::stop()
{
    instance()->stopTimer("NOPE2");
}

void BlockIndex::clear()
{
    BlockIndex *index = instance();
    index->stopTimer("NOPE2");
    ++index->m_generation;
    index->m_blocks.clear();
    index->m_state = BlockState();
    index->m_uploadsInFlight = 0;
    index->m_downloadsInFlight = 0;
    index->m_root.forget();
    // Releases this index's share of the database and the stub, so calls arriving after a stop
    // find neither.
    index->m_context = std::make_shared<msynccontext>();
}

void BlockIndex::add(Block block)
{
    instance()->addBlock(std::move(block));
}

// The order matters: the capacity report and the metadata request come before the duplicate check,
// so they go out for a duplicate too.
void BlockIndex::addBlock(Block block)
{
    if (!isValidBlock(block)) {
        MLOG_ERROR(blockLog,
                   QStringLiteral("Invalid blocked event added %1").arg(block.toString(nowSecs())));
        return;
    }
    if (block.isUploadCapacity())
        Errorhub::instance()->report(Error(Error::CapacityError, QString()), QString());
    // The answer looks the block up by path in m_blocks, so it can give a new block its download
    // record only after the insert below.
    if (block.type() == BlockedDownload404 || block.type() == BlockedDownload)
        requestMetadata(block.path());
    if (isDuplicate(block)) {
        // A failed upload again: the stored block takes part in the next batch.
        if (block.isUploadFile()) {
            // The lookup can fail although the block is a duplicate: a stored folder delete covers
            // paths below it that have no entry of their own.
            const auto stored = m_blocks.find(block.path());
            if (stored != m_blocks.end())
                stored->setOngoing(false);
        } else {
            MLOG_WARN(blockLog,
                      QStringLiteral("Duplicate block %1").arg(block.toString(nowSecs())));
        }
        return;
    }
    // A delete that succeeds here leaves no row, no entry and no signal.
    if (block.isDelete()) {
        takeSnapshot(block);
        if (attemptDelete(block, nowSecs(), localRoot()))
            return;
    }
    // May set the block's id, so it runs before the block is copied into the signal and the hash.
    // When storing fails, the block is still retried from memory.
    storeNew(block);
    emit added(block);
    // Stored download and capacity blocks are not seen by isDuplicate, so a second one for the
    // same path replaces the first here.
    m_blocks.insert(block.path(), block);
    startTimer();
    recount();
    restartUploadClock();
    restartDownloadClock();
}

bool BlockIndex::isValidBlock(const Block &block) const
{
    if (block.isMissingRoot() && m_root.isMissingFor(block.path()))
        return true;
    // Without a running sync (no roots) nothing lies inside the sync area:
    // an empty root would take in every path.
    const QString root = block.isDownload() ? remoteRoot() : localRoot();
    return !root.isEmpty() && is_path_inside(root, block.path());
}

// The stored block's type decides, not the new one's. A pass is needed because a folder delete
// stored for /s/a also covers /s/a/b.txt, which a lookup by path would miss.
bool BlockIndex::isDuplicate(const Block &block) const
{
    for (const Block &stored : m_blocks) {
        switch (stored.type()) {
        case BlockedDeleteFile:
        case BlockedUploadFile:
        case BlockMissingDRoot:
        case BlockMissingURoot:
        case BlockWriteLock:
            if (stored.path() == block.path())
                return true;
            break;
        case BlockedDeleteFolder:
            if (is_path_inside(stored.path(), block.path()))
                return true;
            break;
        default:
            break;
        }
    }
    return false;
}

void BlockIndex::takeSnapshot(Block &block) const
{
    if (!block.snapshot().isEmpty())
        return;
    QStringList known;
    if (m_context->database)
        known = knownNamesBelow(*m_context->database, block.path());
    block.setSnapshot(takeDeleteSnapshot(block.path(), known));
}

void BlockIndex::storeNew(Block &block)
{
    MDao::MSyncDatabase *database = m_context->database.get();
    if (database && database->insertBlock(block))
        return;
    // A row of the same type and path is stored already: this block is it.
    QList<Block> stored;
    if (database && database->getAllBlocks(stored)) {
        for (const Block &row : stored) {
            if (row == block) {
                // Only the id is taken over; the row keeps its older contents until a later
                // updateRow.
                block.setId(row.id());
                return;
            }
        }
    }
    MLOG_ERROR(blockLog,
               QStringLiteral("Unable to add block to database %1").arg(block.toString(nowSecs())));
}

void BlockIndex::startTimer()
{
    // Starting a running QTimer begins its interval anew, so without this test blocks added every
    // 20 seconds would keep putting off the 30-second tick.
    if (!m_timer->isActive())
        m_timer->start();
}

// The text is logged only when a running timer is stopped, and tells which caller stopped it.
void BlockIndex::stopTimer(const char *trace)
{
    if (!m_timer->isActive())
        return;
    MLOG_TRACE(blockLog, QLatin1String(trace));
    m_timer->stop();
}

void BlockIndex::recount()
{
    BlockState state;
    for (const Block &block : qAsConst(m_blocks))
        countBlock(state, block.type());
    m_state = state;
    // Write locks clear by themselves: they are not shown.
    auto shown = std::make_shared<BlockState>(state);
    // Changed in the copy for listeners only; m_state keeps the real count.
    shown->writeLocks = 0;
    emit StateChanged(shown);
}

// Leaves the counts alone; tick, for one, recounts once after all its drops. References and
// iterators to the block are invalid afterwards.
void BlockIndex::drop(const QString &path,
                      const char *failure,
                      Log::Level level,
                      const Log::LoggerRef *log)
{
    const auto it = m_blocks.find(path);
    if (it == m_blocks.end())
        return;
    // Copied because the entry is erased before the signal, so that a listener asking the index no
    // longer finds the block.
    const Block block = *it;
    m_blocks.erase(it);
    MDao::MSyncDatabase *database = m_context->database.get();
    if (!database || !database->deleteBlock(block))
        MLOG(log ? *log : blockLog, level, QLatin1String(failure).arg(block.toString(nowSecs())));
    emit removed(block);
}

void BlockIndex::updateRow(const Block &block, const char *failure)
{
    MDao::MSyncDatabase *database = m_context->database.get();
    if (!database || !database->updateBlock(block))
        MLOG_ERROR(blockLog, QLatin1String(failure).arg(block.toString(nowSecs())));
}

// Empty when the context holds no data; callers must test for that before comparing paths.
QString BlockIndex::localRoot() const
{
    return m_context->data ? m_context->data->local : QString();
}

QString BlockIndex::remoteRoot() const
{
    return m_context->data ? m_context->data->remote : QString();
}

bool BlockIndex::isBlocked(const QString &path)
{
    for (const Block &block : qAsConst(instance()->m_blocks)) {
        if (block.matches(path))
            return true;
    }
    return false;
}

// Looks at the exact path only: a file below a folder whose delete is blocked gives 0 unless it
// has its own block.
int BlockIndex::blockTypeOf(const QString &path)
{
    const BlockIndex *index = instance();
    const auto it = index->m_blocks.constFind(path);
    return it == index->m_blocks.constEnd() ? 0 : it->type();
}

bool BlockIndex::hasBlocks()
{
    return !instance()->m_blocks.isEmpty();
}

bool BlockIndex::hasMissingRoot()
{
    return countMissingRoots() > 0;
}

int BlockIndex::countMissingRoots()
{
    int count = 0;
    for (const Block &block : qAsConst(instance()->m_blocks)) {
        if (block.isMissingRoot())
            ++count;
    }
    return count;
}

bool BlockIndex::hasDownloadBlockUnder(const QString &folder)
{
    for (const Block &block : qAsConst(instance()->m_blocks)) {
        if (block.isDownload() && is_path_inside(folder, block.path()))
            return true;
    }
    return false;
}

bool BlockIndex::hasUploadBlockUnder(const QString &folder)
{
    for (const Block &block : qAsConst(instance()->m_blocks)) {
        if ((block.isUploadFile() || block.isUploadCapacity())
            && is_path_inside(folder, block.path()))
            return true;
    }
    return false;
}

void BlockIndex::refresh()
{
    BlockIndex *index = instance();
    if (index->m_state.isEmpty())
        return;
    index->recount();
    // The blocks may have gone since the last count; then there is nothing to tick for.
    if (!index->m_blocks.isEmpty())
        index->startTimer();
}

} // namespace MSync
