// The sync manager's push subscription, confirm scheduling and small slots.

#include "foundation/log/logger.h"
#include "mftp/mnote/mnotification.h"
#include "sync/core/blocks/blockindex.h"
#include "sync/core/eventfactory.h"
#include "sync/core/msynccontext.h"
#include "sync/core/msyncmanager.h"
#include "sync/core/syncqueue.h"
#include "sync/core/syncsetup.h"

#include <QFileInfo>
#include <QTimerEvent>

namespace MSync {

namespace {

// Decides when a confirmation is queued and which kind. A subscription's arrival starts the sync
// by comparing its uuid with the last confirmed one; later requests and the restart timer queue
// full confirmations from the last confirmed position. Events are made by m_factory and go through
// addEvent, which copes with a missing event or queue. The remaining slots pass on the working
// state, retry blocked uploads and queue uploads of named files.
const Log::LoggerRef syncManagerConfirmLog("MSMW");

} // namespace

// Returns a reference into the context's data, so callers also assign through it despite the
// const. m_context must be set; there is no check here.
MUuid &MSyncManager::lastConfirmed() const
{
    return m_context->data->lastConfirmed;
}

// Takes over the event: it goes to the queue, or is deleted if there is none. Null is accepted, so
// a factory result can be passed straight in.
void MSyncManager::addEvent(QObject *event)
{
    if (!event) {
        MLOG_WARN(syncManagerConfirmLog, QStringLiteral("No event made; nothing queued"));
        return;
    }
    if (!m_queue) {
        delete event;
        return;
    }
    m_queue->addEvent(event);
}

void MSyncManager::subscribed_ok(std::shared_ptr<MNote::subscription> sub)
{
    // A missing subscription and one without a uuid both become a null uuid and leave by the same
    // path below.
    const MUuid u = sub ? sub->last_uuid() : MUuid();
    MLOG_TRACE(syncManagerConfirmLog,
               QStringLiteral("subscription arrived @ %1").arg(u.toString()));
    if (u.isNull()) {
        MLOG_WARN(syncManagerConfirmLog,
                  QStringLiteral("subscription is invalid. attempting retry"));
        return;
    }
    if (!m_context || m_stopping)
        return;
    const QString root = m_context->data->local;
    // With the root folder absent, no confirmation is queued and the block index is not resumed.
    if (!QFileInfo::exists(root)) {
        MLOG_WARN(syncManagerConfirmLog,
                  QStringLiteral("Ignoring start as root is missing : %1").arg(root));
        return;
    }
    if (!m_factory->loadSharedFolders(m_context->sharedFolders))
        MLOG_WARN(syncManagerConfirmLog,
                  QStringLiteral("Unable to initialize local list of shared folders"));
    MLOG_TRACE(syncManagerConfirmLog, QStringLiteral("Started sync @ %1").arg(u.toString()));
    // No confirmed uuid, or one that differs from the subscription's, leads to a full confirmation
    // at the subscription's uuid. Equal uuids need just a local one, since the service has nothing
    // new.
    const MUuid last = lastConfirmed();
    if (last.isNull()) {
        MLOG_TRACE(syncManagerConfirmLog,
                   QStringLiteral("Started in creating state... Loading new initial download"));
        addEvent(m_factory->makeConfirm(u));
    } else if (last == u) {
        MLOG_DEBUG(syncManagerConfirmLog,
                   QStringLiteral("No remote changes. Checking local state"));
        addEvent(m_factory->makeLocalConfirm(u));
    } else {
        MLOG_DEBUG(syncManagerConfirmLog,
                   QStringLiteral("Possible remote changes. Full state check"));
        // Ended uploads are settled against the new uuid before the confirmation is queued.
        if (m_context->ignoreList)
            m_context->ignoreList->settleEndedUploads(u);
        addEvent(m_factory->makeConfirm(u));
    }
    // Resumed last, after the confirmation has been handed to addEvent.
    BlockIndex::resume();
}

// The subscription's uuid is just logged and may be missing; the confirmation starts from the last
// confirmed uuid, so what came after that is covered.
void MSyncManager::shouldConfirm(std::shared_ptr<MNote::subscription> sub)
{
    if (!m_context)
        return;
    MLOG_TRACE(syncManagerConfirmLog,
               QStringLiteral("Starting confirm event as requested due to new last %1 != %2")
                   .arg(sub ? sub->last_uuid().toString() : QString(), lastConfirmed().toString()));
    addEvent(m_factory->makeConfirm(lastConfirmed()));
}

void MSyncManager::startConfirmTimer()
{
    // At most one restart is pending: a second failure replaces the running timer and the wait
    // begins anew. The value -1 means no timer.
    if (m_confirmTimer != -1)
        killTimer(m_confirmTimer);
    m_confirmTimer = startTimer(ConfirmRestartMs, Qt::CoarseTimer);
}

void MSyncManager::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_confirmTimer || m_confirmTimer == -1)
        return;
    // startTimer repeats until killed, so this makes it fire once. The id is cleared before the
    // early return below, so startConfirmTimer never kills an id that is no longer its own.
    killTimer(m_confirmTimer);
    m_confirmTimer = -1;
    if (!m_context || m_stopping)
        return;
    MLOG_TRACE(syncManagerConfirmLog, QStringLiteral("Restarting?"));
    addEvent(m_factory->makeConfirm(lastConfirmed()));
}

void MSyncManager::setWorking(bool working)
{
    MLOG_TRACE(syncManagerConfirmLog,
               QStringLiteral("setWorking %1")
                   .arg(working ? QStringLiteral("true") : QStringLiteral("false")));
    emit sync_working(working);
}

void MSyncManager::retry_blocks_requested()
{
    const bool blocked = m_context && BlockIndex::hasBlocks();
    MLOG_TRACE(syncManagerConfirmLog,
               QStringLiteral("retry_block_requested %1")
                   .arg(blocked ? QStringLiteral("Y") : QStringLiteral("N")));
    if (blocked)
        BlockIndex::retryUploadsNow();
}

void MSyncManager::reupload_please(std::vector<QPair<QString, QString>> files)
{
    if (!m_context || m_stopping)
        return;
    // The second string of each pair is the path uploaded; the first appears just in the log.
    for (const QPair<QString, QString> &file : files) {
        MLOG_TRACE(syncManagerConfirmLog,
                   QStringLiteral("Resetting : %1 %2").arg(file.first, file.second));
        addEvent(m_factory->makeUpload(file.second));
    }
}

// The factory is checked as well here, so a call made before it exists or after it is gone does
// nothing.
void MSyncManager::uploadKeptChange(const QString &localPath)
{
    if (!m_context || m_stopping || !m_factory)
        return;
    MLOG_TRACE(syncManagerConfirmLog, QStringLiteral("Uploading kept change : %1").arg(localPath));
    addEvent(m_factory->makeUpload(localPath));
}

} // namespace MSync
