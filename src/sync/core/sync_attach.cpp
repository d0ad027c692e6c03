// The sync front object's link to the synchronisation errors' model: the
// transform index attached by the model, the block index's blocks mirrored
// into it by slot name (the engine links no windows).
#include "foundation/log/logger.h"
#include "sync/core/blocks/blockindex.h"
#include "sync/core/sync.h"
#include "sync/core/syncthreadwrapper.h"
#include "sync/core/transforms/transformindex.h"

#include <QtGlobal>

namespace MSync {

namespace {

const Log::LoggerRef syncAttachLog("SYNC");

} // namespace

void Sync::attachIndexes(QObject *model)
{
    transforms::register_meta_types();
    registerBlockMetaTypes();
    m_transformModel = model;
    if (!model)
        return;
    const std::shared_ptr<transforms::index> index = transforms::index::instance();
    if (!QMetaObject::invokeMethod(model,
                                   "attach",
                                   Qt::DirectConnection,
                                   Q_ARG(std::shared_ptr<transforms::index>, index)))
        MLOG_WARN(syncAttachLog,
                  QStringLiteral("The error model cannot attach the transform index"));
    // Names kept out of the sync for good are rows of the list too.
    connect(index.get(),
            &transforms::index::keptOut,
            this,
            [this](transforms::blockerror_ptr report) {
                if (m_transformModel)
                    QMetaObject::invokeMethod(m_transformModel,
                                              "added_block",
                                              Qt::QueuedConnection,
                                              Q_ARG(transforms::blockerror_ptr, report));
            });
    followBlockIndex();
    // The block index of a later run may be a new one: followed once that
    // run has started.
    connect(m_wrapper, &sync_thread_wrapper::started, this, &Sync::followBlockIndex);
}

void Sync::followBlockIndex()
{
    BlockIndex *index = BlockIndex::instance();
    if (!m_transformModel || index == m_blockIndex)
        return;
    m_blockIndex = index;
    // The index lives on the sync thread: both arrive queued, in order.
    connect(index, &BlockIndex::added, this, &Sync::blockAdded);
    connect(index, &BlockIndex::removed, this, &Sync::blockRemoved);
}

void Sync::blockAdded(const Block &block)
{
    if (!m_transformModel || m_reportedBlocks.contains(block.id()))
        return;
    const int type = block.type() >= BlockedDeleteFile && block.type() <= BlockNoSpaceOnDevice
                         ? block.type()
                         : int(InvalidBat);
    const auto reported = std::make_shared<transforms::blockerror>(type,
                                                                   int(block.id()),
                                                                   block.path(),
                                                                   block.lastAttempt(),
                                                                   QString());
    m_reportedBlocks.insert(block.id(), reported);
    QMetaObject::invokeMethod(m_transformModel,
                              "added_block",
                              Qt::QueuedConnection,
                              Q_ARG(transforms::blockerror_ptr, reported));
}

void Sync::blockRemoved(const Block &block)
{
    const bool reported = m_reportedBlocks.contains(block.id());
    MLOG_TRACE(syncAttachLog,
               QStringLiteral("Removing block? %1 contained[%2]")
                   .arg(block.toString(), reported ? QStringLiteral("yes") : QStringLiteral("no")));
    if (!reported) {
        qWarning("remove of invalid block id: %lld", static_cast<long long>(block.id()));
        return;
    }
    m_reportedBlocks.remove(block.id());
    if (m_transformModel)
        QMetaObject::invokeMethod(m_transformModel,
                                  "removed_block",
                                  Qt::QueuedConnection,
                                  Q_ARG(int, int(block.id())));
}

} // namespace MSync
