/*
 * Decides which entries of a remote listing may be used and converts an entry into the sync
 * engine's file message. The conversion tests nothing itself, so an entry has to be accepted first
 * for its local path to be known as usable.
 */
#include "sync/events/listedentry.h"

#include "foundation/log/logger.h"
#include "mftp/xml/file.h"
#include "sync/core/filters/mpathblacklist.h"
#include "sync/core/msynccontext.h"

#include <QDateTime>

namespace MSync {

namespace {

// An invalid time becomes 0, the same value as the start of 1970 in UTC, so the two cannot be told
// apart later.
qint64 secondsOf(const QDateTime &time)
{
    return time.isValid() ? time.toSecsSinceEpoch() : 0;
}

} // namespace

// Never returns null, so the result can be dereferenced directly. A fallback list is new on each
// call and is not stored in the context.
std::shared_ptr<MPathBlackList> listingBlackList(const msynccontext *context)
{
    if (context && context->blackList)
        return context->blackList;
    return std::make_shared<MPathBlackList>();
}

bool acceptsListedEntry(const Log::LoggerRef &logger,
                        const MPathBlackList &blackList,
                        const QString &remotePath,
                        const QString &localPath)
{
    // Tested first, so the blacklist is not asked about an empty path and the log gives the real
    // reason.
    if (localPath.isEmpty()) {
        MLOG_WARN(logger, QStringLiteral("Dropping listed %1: no local form").arg(remotePath));
        return false;
    }
    if (blackList.isBlacklisted(localPath)) {
        MLOG_WARN(logger, QStringLiteral("Dropping listed %1: a refused name").arg(remotePath));
        return false;
    }
    return true;
}

SyncManagerMessage::SyncFile syncFileOfListed(const Mftp::File &file, const QString &localPath)
{
    const Mftp::Revision revision = file.currentRevision();
    SyncManagerMessage::SyncFile sf;
    sf.size = revision.size;
    sf.revision = revision.number;
    sf.md5 = revision.md5;
    sf.created = secondsOf(revision.created);
    sf.modified = secondsOf(revision.modified);
    sf.name = file.name;
    sf.remotepath = file.abspath;
    sf.localpath = localPath;
    // Only this exact spelling counts as complete; an empty or different state becomes Incomplete.
    sf.state = revision.state == QLatin1String("COMPLETED")
                   ? SyncManagerMessage::SyncFile::Completed
                   : SyncManagerMessage::SyncFile::Incomplete;
    return sf;
}

} // namespace MSync
