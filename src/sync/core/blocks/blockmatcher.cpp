#include "sync/core/blocks/blockmatcher.h"

#include "foundation/filesystem.h"
#include "foundation/log/logger.h"
#include "sync/core/blocks/block.h"
#include "sync/core/blocks/blockindex.h"
#include "sync/core/msynccontext.h"
#include "sync/core/store/msyncdatabase.h"

#include <QStringList>

#include <functional>

using MSync::Block;
using MSync::BlockIndex;

namespace BlockMatcher {

namespace {

const Log::LoggerRef blockMatcherLog("BlockMatcher");

bool isUpload(const Block &block)
{
    return block.isUploadFile() || block.isUploadCapacity();
}

bool isUploadBlockAt(const QString &path)
{
    const int type = BlockIndex::blockTypeOf(path);
    return type == MSync::BlockedUploadFile || type == MSync::BlockedUploadCapacity;
}

bool isDownloadBlockAt(const QString &path)
{
    const int type = BlockIndex::blockTypeOf(path);
    return type == MSync::BlockedDownload404 || type == MSync::BlockedDownload
           || type == MSync::BlockNoSpaceOnDevice;
}

bool atOrBelow(const QString &folder, const QString &path)
{
    return path == folder || is_path_inside(folder, path);
}

QString withoutTrailingSlashes(QString path)
{
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

// `path`, which is `from` or lies below it, with its leading `from` replaced
// by `to`. Only the leading one: "/S/a/S/a/x.txt" moved from "/S/a" to "/S/b"
// is "/S/b/S/a/x.txt".
QString rekeyed(const QString &path, const QString &from, const QString &to)
{
    if (path == from)
        return to;
    const QString moved =
        withoutTrailingSlashes(to) + path.mid(withoutTrailingSlashes(from).size());
    return moved.isEmpty() ? QStringLiteral("/") : moved;
}

} // namespace

// The matcher's hands on the index (a friend of it): the hash of blocks, the
// rows, the retry clocks and the counts, edited in place.
struct IndexEdit
{
    static BlockIndex *index() { return BlockIndex::instance(); }

    static QStringList keysWhere(const std::function<bool(const Block &)> &select)
    {
        QStringList keys;
        const BlockIndex *in = index();
        for (auto it = in->m_blocks.cbegin(); it != in->m_blocks.cend(); ++it) {
            if (select(it.value()))
                keys.append(it.key());
        }
        return keys;
    }

    // Each block's row deleted (a failure logged at ERROR with `failure`, %1
    // the block's text), the block forgotten all the same.
    static void remove(const QStringList &keys, const char *failure)
    {
        BlockIndex *in = index();
        for (const QString &key : keys)
            in->drop(key, failure, Log::Level::Error, &blockMatcherLog);
        if (!keys.isEmpty())
            in->recount();
    }

    // The local form of a remote path; empty without a running sync.
    static QString localForm(const QString &remotePath)
    {
        const MSync::msynccontext *context = index()->m_context.get();
        return context ? context->toLocalPath(remotePath) : QString();
    }

    // Whether the block, at its new path, still lies in the sync area.
    static bool staysInside(const QString &key, const QString &path)
    {
        Block moved = index()->m_blocks.value(key);
        moved.setPath(path);
        return index()->isValidBlock(moved);
    }

    // The download record follows its block: the remote path is the
    // block's, the local one moves the same way between the local
    // counterparts of `from` and `to`.
    static void moveRecord(Block &block, const QString &from, const QString &to)
    {
        if (!block.file())
            return;
        auto file = std::make_shared<SyncManagerMessage::SyncFile>(*block.file());
        file->remotepath = block.path();
        const MSync::msynccontext &context = *index()->m_context;
        const QString localFrom = context.toLocalPath(from);
        const QString localTo = context.toLocalPath(to);
        if (!localFrom.isEmpty() && !localTo.isEmpty() && atOrBelow(localFrom, file->localpath))
            file->localpath = rekeyed(file->localpath, localFrom, localTo);
        block.setFile(std::move(file));
    }

    // The blocks under the keys, which are `from` or lie below it, taken out
    // and stored under the same place below `to`, then put back; one whose
    // new path is blocked already is dropped with its row (`clash`, %1 the
    // dropped block, %2 the one in place). Each restarts the retry clock of
    // its kind.
    static void rekey(const QStringList &keys,
                      const QString &from,
                      const QString &to,
                      bool download,
                      const char *clash)
    {
        BlockIndex *in = index();
        const qint64 now = in->nowSecs();
        MDao::MSyncDatabase *database = in->m_context->database.get();
        QList<Block> aside;
        for (const QString &key : keys) {
            Block block = in->m_blocks.take(key);
            block.setPath(rekeyed(key, from, to));
            if (download)
                moveRecord(block, from, to);
            if (!database || !database->updateBlock(block))
                MLOG_WARN(blockMatcherLog,
                          QStringLiteral("Unable to update moved block %1 >> %2 %3")
                              .arg(key, block.path(), block.toString(now)));
            aside.append(block);
        }
        for (const Block &block : qAsConst(aside)) {
            const auto existing = in->m_blocks.constFind(block.path());
            if (existing == in->m_blocks.cend()) {
                in->m_blocks.insert(block.path(), block);
            } else {
                MLOG_WARN(blockMatcherLog,
                          QLatin1String(clash).arg(block.toString(now), existing->toString(now)));
                // One block a path: its row goes with it.
                if (!database || !database->deleteBlock(block))
                    MLOG_ERROR(blockMatcherLog,
                               QStringLiteral("Failed to remove block from database %1")
                                   .arg(block.toString(now)));
                emit in->removed(block);
            }
            if (download)
                in->restartDownloadClock();
            else
                in->restartUploadClock();
        }
        if (!keys.isEmpty())
            in->recount();
    }
};

int matchDeleteLocal(int kind, const QString &path)
{
    switch (kind) {
    case 0:
        IndexEdit::remove(IndexEdit::keysWhere([&path](const Block &block) {
                              return isUpload(block) && atOrBelow(path, block.path());
                          }),
                          "DeleteLocalPath Failed to remove block from database %1");
        return 2;
    case 1:
        // A save of a file whose upload is blocked: the block's retry sends it.
        return isUploadBlockAt(path) ? 0 : 2;
    case 2:
        return isUploadBlockAt(path) || BlockIndex::hasUploadBlockUnder(path) ? 1 : 2;
    case 3:
        return isUploadBlockAt(path) ? 1 : 2;
    default:
        return 2;
    }
}

int matchMoveLocal(int kind, const QString &from, const QString &to)
{
    MLOG_TRACE(blockMatcherLog, QStringLiteral("Modifying local block %1 >> %2").arg(from, to));
    if (kind != 2 && kind != 3)
        return 2;
    const bool folder = kind == 2;
    const QStringList keys = IndexEdit::keysWhere([&](const Block &block) {
        return isUpload(block)
               && (block.path() == from || (folder && is_path_inside(from, block.path())));
    });
    IndexEdit::rekey(keys, from, to, false, "Already L exists %1 >> %2");
    return 2;
}

int matchRemote(int kind, const QString &path)
{
    switch (kind) {
    case 0: {
        // A download waiting for its root is kept under its local path.
        const QString local = IndexEdit::localForm(path);
        IndexEdit::remove(IndexEdit::keysWhere([&path, &local](const Block &block) {
                              if (block.type() == MSync::BlockMissingDRoot)
                                  return !local.isEmpty() && atOrBelow(local, block.path());
                              return block.isDownload() && atOrBelow(path, block.path());
                          }),
                          "DeleteRemoteDir Failed to remove block from database %1");
        return 2;
    }
    case 4:
        IndexEdit::remove(IndexEdit::keysWhere([&path](const Block &block) {
                              return block.isDownload() && block.path() == path;
                          }),
                          "DownloadRemoteFile Failed to remove block from database %1");
        return 2;
    case 5:
        return BlockIndex::hasDownloadBlockUnder(path) ? 1 : 2;
    case 6:
        return isDownloadBlockAt(path) ? 1 : 2;
    default:
        return 2;
    }
}

int matchMoveRemote(int kind, const QString &from, const QString &to)
{
    if (kind != 5 && kind != 6)
        return 2;
    QStringList staying;
    QStringList leaving;
    const QStringList keys = IndexEdit::keysWhere([&from](const Block &block) {
        return block.isDownload() && atOrBelow(from, block.path());
    });
    for (const QString &key : keys)
        (IndexEdit::staysInside(key, rekeyed(key, from, to)) ? staying : leaving).append(key);
    // Moved out of the sync folder: nothing is left to download here.
    IndexEdit::remove(leaving, "MoveRemote Failed to remove block from database %1");
    IndexEdit::rekey(staying, from, to, true, "Already R exists %1 >> %2");
    return 2;
}

} // namespace BlockMatcher
