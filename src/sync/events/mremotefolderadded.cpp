/*
 * Makes a folder that appeared on the service exist locally and records whether that worked. start
 * only marks the event and posts startDelayed, which does the work on a later turn of the event
 * loop through the context's folder cache. The outcome is in m_succeeded before completion is
 * requested, so whoever handles the completion can read it.
 */
#include "sync/events/mremotefolderadded.h"

#include "foundation/log/logger.h"
#include "mftp/mnote/mnotification.h"
#include "sync/core/cache/msyncfoldercache.h"
#include "sync/core/msynccontext.h"

#include <QFileInfo>

namespace MSync {

namespace {

const Log::LoggerRef remoteFolderAddedLog("MRFA");

} // namespace

MRemoteFolderAdded::MRemoteFolderAdded(const MNote::MNotification &notification, QObject *parent)
    : MRemoteFolderAdded(notification.from(), notification.uuid(), parent)
{}

MRemoteFolderAdded::MRemoteFolderAdded(const QString &remotePath,
                                       const MUuid &uuid,
                                       QObject *parent)
    : MAbstractEvent(QStringLiteral("MRemoteFolderAdded"), parent)
    , m_remotePath(remotePath)
    , m_localPath(toLocalPath(remotePath))
    , m_uuid(uuid)
{}

MRemoteFolderAdded::MRemoteFolderAdded(const QString &remotePath,
                                       const QString &localPath,
                                       const MUuid &uuid,
                                       QObject *parent)
    : MAbstractEvent(QStringLiteral("MRemoteFolderAdded"), parent)
    , m_remotePath(remotePath)
    , m_localPath(localPath)
    , m_uuid(uuid)
{}

bool MRemoteFolderAdded::start()
{
    if (hasStarted())
        return false;
    setStarted();
    // The slot is found by name at run time, so renaming startDelayed without this string still
    // compiles but the event never completes.
    QMetaObject::invokeMethod(this, "startDelayed", Qt::QueuedConnection);
    return true;
}

bool MRemoteFolderAdded::abortEvent()
{
    MLOG_TRACE(remoteFolderAddedLog, QStringLiteral("Event aborting"));
    setAborted();
    return true;
}

QString MRemoteFolderAdded::text() const
{
    return QStringLiteral("REMFADDED %1").arg(m_remotePath);
}

void MRemoteFolderAdded::startDelayed()
{
    MSyncFolderCache *cache = m_context ? m_context->folderCache.get() : nullptr;
    if (cache && checkLocalForm(remoteFolderAddedLog, m_remotePath, m_localPath)) {
        // A folder the cache knows may be gone from disk, so it is remade there rather than
        // registered again.
        if (cache->hasFolder(m_localPath))
            cache->remakeOnDisk(m_localPath);
        else
            cache->ensureFolderId(m_localPath);
        // The cache is asked again instead of trusting the calls above, so a folder it did not
        // take leaves the event failed.
        m_succeeded = cache->hasFolder(m_localPath);
    }
    addNotice(SyncNotice(9, 1, ChangeOrigin()));
    completeLater();
}

} // namespace MSync
