#include "sync/core/blocks/blockmatcher.h"

#include "foundation/log/logger.h"
#include "sync/core/blocks/block.h"
#include "sync/core/blocks/blockindex.h"

namespace BlockMatcher {

namespace {

const Log::LoggerRef logger("BlockMatcher");

bool isUploadBlockAt(const QString &path)
{
    const int type = MSync::BlockIndex::blockTypeOf(path);
    return type == MSync::BlockedUploadFile || type == MSync::BlockedUploadCapacity;
}

bool isDownloadBlockAt(const QString &path)
{
    const int type = MSync::BlockIndex::blockTypeOf(path);
    return type == MSync::BlockedDownload404 || type == MSync::BlockedDownload
           || type == MSync::BlockNoSpaceOnDevice;
}

} // namespace

int matchDeleteLocal(int kind, const QString &path)
{
    switch (kind) {
    case 1:
        // A save of a file whose upload is blocked: the block's retry sends it.
        return isUploadBlockAt(path) ? 0 : 2;
    case 2:
        return isUploadBlockAt(path) || MSync::BlockIndex::hasUploadBlockUnder(path) ? 1 : 2;
    case 3:
        return isUploadBlockAt(path) ? 1 : 2;
    default:
        return 2;
    }
}

int matchMoveLocal(int, const QString &from, const QString &to)
{
    MLOG_TRACE(logger, QStringLiteral("Modifying local block %1 >> %2").arg(from, to));
    return 2;
}

int matchRemote(int kind, const QString &path)
{
    switch (kind) {
    case 5:
        return MSync::BlockIndex::hasDownloadBlockUnder(path) ? 1 : 2;
    case 6:
        return isDownloadBlockAt(path) ? 1 : 2;
    default:
        return 2;
    }
}

int matchMoveRemote(int, const QString &, const QString &)
{
    return 2;
}

} // namespace BlockMatcher
