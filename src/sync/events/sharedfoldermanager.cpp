// The shared-folder manager's registry: adding, updating, clearing and
// moving shares in the registry, the sync database and the folder cache.
#include "sync/events/sharedfoldermanager.h"

#include "sync/core/cache/msyncfoldercache.h"
#include "sync/core/msynccontext.h"
#include "sync/core/store/msyncdatabase.h"
#include "sync/events/sharedfoldermanagerlog.h"

#include <QDebug>

namespace MSync {

SharedFolderManager::SharedFolderManager(std::shared_ptr<msynccontext> context, QObject *parent)
    : QObject(parent)
    , m_context(std::move(context))
{
    // Qt finds the type of a queued signal argument by name, so this string has to match the
    // spelling in DelayedEvent's signature.
    qRegisterMetaType<std::shared_ptr<Event>>("std::shared_ptr<Event>");
    qRegisterMetaType<SharedFolderSet>();
    m_clock.start();
    // Sets the interval and the slot without starting the timer. The delete and event timers start
    // when something is queued, so an idle manager has no ticks from them.
    const auto setUp = [this](QTimer &timer, int interval, void (SharedFolderManager::*slot)()) {
        timer.setInterval(interval);
        connect(&timer, &QTimer::timeout, this, slot);
    };
    setUp(m_deleteTimer, DeleteTickMs, &SharedFolderManager::timeout_delayed_deletes);
    // With no interval it would fire on every turn of the sync thread's loop
    // for the whole wait, spinning a core.
    setUp(m_parentDeleteTimer, DeleteTickMs, &SharedFolderManager::timeout_delayed_parent_deletes);
    setUp(m_subShareDeleteTimer,
          DeleteTickMs,
          &SharedFolderManager::timeout_delayed_subshare_deletes);
    setUp(m_clearDotfileTimer,
          ClearDotfileTickMs,
          &SharedFolderManager::timeout_delayed_clear_dotfile);
    setUp(m_delayedEventsTimer, DelayedEventsMs, &SharedFolderManager::timeout_delayed_events);
    // Handed back no sooner than the wait: a coarse timer may fire 5% early.
    m_delayedEventsTimer.setTimerType(Qt::PreciseTimer);
}

SharedFolderManager::~SharedFolderManager()
{
    qDebug() << Q_FUNC_INFO;
}

bool SharedFolderManager::addShare(const SharedFolder &share)
{
    MLOG_TRACE(sfmLog, QStringLiteral("Adding shared folder %1").arg(share.toString()));
    // Refused before the database sees it: a row of a refused share would
    // come back at the next start and could take the place of the share
    // that holds its path.
    if (!canRegister(share)) {
        MLOG_ERROR(sfmLog, QStringLiteral("Unable to add share... %1").arg(share.toString()));
        return false;
    }
    // A failed insert is logged and the share still enters the registry. canRegister has passed
    // above and insertRow does not touch the indexes, so recordShare finds the id and paths free.
    if (!insertRow(share))
        MLOG_ERROR(sfmLog,
                   QStringLiteral("unable to add new shared folder %1").arg(share.localPath()));
    recordShare(share);
    if (!writeDotfile(share)) {
        MLOG_ERROR(sfmLog,
                   QStringLiteral("Unable to verify shared folder settings %1")
                       .arg(share.toString()));
        return false;
    }
    announce();
    return true;
}

// True means that the row was stored. The folder cache entry comes second, is made only when
// missing, and a failure there is logged without changing the result. Without a database nothing
// is done, not even in the cache.
bool SharedFolderManager::insertRow(const SharedFolder &share)
{
    if (!m_context->database || !m_context->database->insertShare(share))
        return false;
    MSyncFolderCache *cache = m_context->folderCache.get();
    if (cache && !cache->hasFolder(share.localPath())) {
        if (cache->ensureFolder(share.localPath()) <= 0)
            MLOG_ERROR(sfmLog, QStringLiteral("Unable to add shared folder to folder cache"));
        else
            MLOG_TRACE(sfmLog,
                       QStringLiteral("Added new share to folder cache %1").arg(share.localPath()));
    }
    return true;
}

bool SharedFolderManager::updateShare(const SharedFolder &share)
{
    const Record stored = m_byRemotePath.value(share.remotePath());
    if (!stored && !m_byLocalPath.contains(share.remotePath())) {
        MLOG_ERROR(sfmLog,
                   QStringLiteral("Cannot update shared folder that does not exist %1")
                       .arg(share.toString()));
        return false;
    }
    // The owner is not compared: a change of owner alone is no work.
    if (stored && !(*stored != share))
        return true;
    // The database goes first: when it refuses, neither the dotfile nor the registry has been
    // touched.
    if (!m_context->database || !m_context->database->updateShare(share)) {
        MLOG_ERROR(sfmLog,
                   QStringLiteral("Unable to update database with new shared folder information %1")
                       .arg(share.toString()));
        return false;
    }
    // Only a dotfile that exists is rewritten. A folder without one is no failure, and the update
    // goes on to the registry.
    if (has_share_dotfile(share.localPath()) && !rewriteDotfile(share)) {
        MLOG_ERROR(sfmLog,
                   QStringLiteral("Unable to update dotfile for shared folder %1")
                       .arg(share.toString()));
        return false;
    }
    if (updateOrAddShare(share))
        announce();
    return true;
}

// The held record is looked up by remote path alone. A share that keeps id 7 but comes with the
// remote path /b, while the registry holds 7 under /a, is therefore not found here and goes to
// recordShare, which refuses it because id 7 is taken.
bool SharedFolderManager::updateOrAddShare(const SharedFolder &share)
{
    const Record stored = m_byRemotePath.value(share.remotePath());
    if (!stored) {
        MLOG_TRACE(sfmLog,
                   QStringLiteral("No folder for update %1. Adding it instead")
                       .arg(share.remotePath()));
        return recordShare(share);
    }
    if (!(*stored != share))
        return true;
    // Out of the indexes under the old record, back under the new one; a
    // path or id another share holds refuses the update.
    const SharedFolder old = *stored;
    // The old record has to leave first, since canRegister would otherwise find the share's own id
    // and remote path taken. If the new one is refused, the old one goes back under the keys just
    // freed.
    unregisterShare(old);
    if (!canRegister(share)) {
        recordShare(old);
        return false;
    }
    recordShare(share);
    // By now the registry holds the new record. False here means that the row was not updated,
    // unlike the refusal above, which restores the old record.
    return m_context->database && m_context->database->updateShare(share);
}

// Brings the registry to the wanted set in three passes: add the unknown shares, clear those no
// longer wanted, then update each wanted share and check its dotfile. With A and B known and B and
// C wanted, C gets a row and a record, A is found missing and cleared, and B and C go through the
// last pass.
void SharedFolderManager::setShares(const SharedFolderSet &wanted)
{
    const SharedFolderSet known = shares();
    if (wanted != known) {
        for (const SharedFolder &share : wanted) {
            if (known.contains(share))
                continue;
            MLOG_TRACE(sfmLog, QStringLiteral("Setting shared folder %1").arg(share.toString()));
            // A refusal here need not be final. When the share that holds the id or path is
            // cleared by clearMissing, updateOrAddShare tries this one again in the last pass.
            if (!canRegister(share)) {
                MLOG_ERROR(sfmLog,
                           QStringLiteral("Unable to add new share %1").arg(share.toString()));
                continue;
            }
            if (!insertRow(share))
                MLOG_ERROR(sfmLog,
                           QStringLiteral("unable to add new shared folder %1")
                               .arg(share.localPath()));
            recordShare(share);
        }
        bool missing = false;
        // known was taken before the additions, so this looks only for shares held on entry that
        // are no longer wanted.
        for (const SharedFolder &share : known)
            missing = missing || !wanted.contains(share);
        if (missing)
            clearMissing(wanted);
    }
    if (!m_byId.isEmpty()) {
        for (const SharedFolder &share : wanted) {
            // A share the registry refuses (its path belongs to another
            // share) gets no dotfile: it would overwrite that share's.
            if (!updateOrAddShare(share)) {
                qDebug() << "Failed update";
                continue;
            }
            // Reached for unchanged shares too, because updateOrAddShare returns true for them
            // without any work. Each call of setShares thus checks the dotfiles again, even when
            // the wanted set equals the known one.
            if (!writeDotfile(share))
                MLOG_ERROR(sfmLog,
                           QStringLiteral("Unable to verify shared folder settings %1")
                               .arg(share.toString()));
        }
    }
    // Sent once for the whole call, also when nothing changed.
    announce();
}

void SharedFolderManager::clearMissing(const SharedFolderSet &wanted)
{
    // Emptied before the reload because recordShare refuses ids and paths that are already held.
    // The stored rows then decide what is compared with the wanted set, including rows that the
    // registry did not hold.
    emptyRegistry();
    reloadShares();
    // A separate set, since forgetShare takes records out of the indexes while the loop runs.
    const SharedFolderSet stored = shares();
    for (const SharedFolder &share : stored) {
        if (wanted.contains(share))
            continue;
        MLOG_TRACE(sfmLog, QStringLiteral("Clearing shared folder %1").arg(share.toString()));
        // Announced once, at the end of setShares.
        if (!forgetShare(share))
            MLOG_ERROR(sfmLog,
                       QStringLiteral("Unable to delete_share_and_dotfile %1")
                           .arg(share.toString()));
    }
}

// SharesUpdated goes out only when a record really left the registry. A listener may destroy this
// manager, so no member may be touched after announce().
bool SharedFolderManager::clearShare(const SharedFolder &share)
{
    if (!forgetShare(share))
        return false;
    announce();
    return true;
}

// Handles the dotfile, then the row, then the registry. The result speaks for the registry alone:
// a row that could not be deleted is logged, and the record is still removed.
bool SharedFolderManager::forgetShare(const SharedFolder &share)
{
    checkDotfile(share.localPath());
    if (!m_context->database || !m_context->database->deleteShare(share))
        MLOG_ERROR(sfmLog,
                   QStringLiteral("Unable to delete shared folder %1").arg(share.toString()));
    if (unregisterShare(share))
        return true;
    qDebug() << "Cannot remove shared folder."
             << "ID" << m_byId.contains(share.shareId()) << "LOC"
             << m_byLocalPath.contains(share.localPath()) << "REM"
             << m_byRemotePath.contains(share.remotePath());
    qDebug() << "CURRENT" << share.toString() << "Existing" << m_byLocalPath.keys();
    MLOG_ERROR(sfmLog, QStringLiteral("Unable to clear share ... %1").arg(share.toString()));
    return false;
}

bool SharedFolderManager::removeShareAt(const QString &path)
{
    return removeAt(path, "No such share for remove share %1");
}

bool SharedFolderManager::removeShare(const QString &path)
{
    return removeAt(path, "No such remote share for remove share %1");
}

// Serves removeShareAt and removeShare, which differ only in the text logged when nothing is
// found. The %1 in missingText takes the path.
bool SharedFolderManager::removeAt(const QString &path, const char *missingText)
{
    const Record record = findByPath(path);
    if (!record) {
        MLOG_ERROR(sfmLog, QString::fromLatin1(missingText).arg(path));
        return false;
    }
    return clearShare(SharedFolder(*record));
}

bool SharedFolderManager::moveSharedFolder(const QString &oldLocalPath, const QString &newLocalPath)
{
    // take() removes the local key and yields null when the path is not registered. That case
    // still cancels a waiting delete and announces below.
    const Record record = m_byLocalPath.take(oldLocalPath);
    if (!record) {
        qDebug() << "Cannot move folder. Local path is not registered as shared  " << oldLocalPath
                 << newLocalPath;
        MLOG_TRACE(sfmLog,
                   QStringLiteral("NO such file for MoveSharedFolder %1 - %2")
                       .arg(oldLocalPath, newLocalPath));
    } else {
        // The old remote key has to go before setPaths, since afterwards the record no longer
        // knows it. The id index needs no change: it points to the same record, which is altered
        // in place.
        m_byRemotePath.remove(record->remotePath());
        record->setPaths(newLocalPath, m_context->toRemotePath(newLocalPath));
        if (m_context->database && m_context->database->updateShare(*record)) {
            m_byLocalPath.insert(record->localPath(), record);
            m_byRemotePath.insert(record->remotePath(), record);
        } else {
            // Reachable by its share id alone until the next reload.
            qDebug() << "Error updating local file state... " << record->toString();
        }
        if (!rewriteDotfile(*record))
            return false;
    }
    // The folder has moved rather than vanished, so a delete waiting under its old path must stop
    // blocking uploads.
    clearDelayedDelete(oldLocalPath);
    announce();
    return true;
}

// Adds to the registry and removes nothing from it. A row whose id is already held with other
// content is refused by recordShare and logged, and the held record stays. A full refresh needs
// emptyRegistry first, as in clearMissing.
void SharedFolderManager::reloadShares()
{
    if (!m_context->database)
        return;
    const SharedFolderSet stored = m_context->database->getAllShares();
    for (const SharedFolder &share : stored) {
        MLOG_TRACE(sfmLog, QStringLiteral("Loaded existing share %1").arg(share.localPath()));
        // A reload at a later subscription finds the shares it knows.
        const Record known = m_byId.value(share.shareId());
        if (known && *known == share)
            continue;
        if (!recordShare(share))
            MLOG_ERROR(sfmLog, QStringLiteral("Unable to add share... %1").arg(share.toString()));
    }
}

// Built from the id index, so it also contains a share that is missing from the path indexes after
// a refused move. Callers can change the registry while they walk the result.
SharedFolderSet SharedFolderManager::shares() const
{
    SharedFolderSet set;
    for (const Record &record : m_byId)
        set.insert(*record);
    return set;
}

// Each path is checked against both path indexes, because findByPath looks up one string in both.
// If a share has the local path /a, a new share with the remote path /a is refused too; otherwise
// a lookup of /a could find either.
bool SharedFolderManager::canRegister(const SharedFolder &share) const
{
    const auto taken = [this](const QString &path) {
        return m_byRemotePath.contains(path) || m_byLocalPath.contains(path);
    };
    return !m_byId.contains(share.shareId()) && !taken(share.localPath())
           && !taken(share.remotePath());
}

// The three indexes share one record object, so a change made through one shows in all. The keys
// do not follow such a change: whoever alters a path has to move the entries, as moveSharedFolder
// does.
bool SharedFolderManager::recordShare(const SharedFolder &share)
{
    if (!canRegister(share))
        return false;
    const Record record = std::make_shared<SharedFolder>(share);
    m_byId.insert(share.shareId(), record);
    m_byRemotePath.insert(share.remotePath(), record);
    m_byLocalPath.insert(share.localPath(), record);
    return true;
}

// Tries the id first, then the remote path, then the local path, and removes the keys of the
// record found, not those of the argument. Given id 7 with the path /new while the record of 7 is
// held under /old, it is the /old entry that goes.
bool SharedFolderManager::unregisterShare(const SharedFolder &share)
{
    Record record = m_byId.value(share.shareId());
    if (!record)
        record = m_byRemotePath.value(share.remotePath());
    if (!record)
        record = m_byLocalPath.value(share.localPath());
    if (!record)
        return false;
    m_byId.remove(record->shareId());
    // Only the entries that lead to this record: a path index may already
    // hold another share under the same key.
    if (m_byRemotePath.value(record->remotePath()) == record)
        m_byRemotePath.remove(record->remotePath());
    if (m_byLocalPath.value(record->localPath()) == record)
        m_byLocalPath.remove(record->localPath());
    return true;
}

void SharedFolderManager::emptyRegistry()
{
    m_byId.clear();
    m_byRemotePath.clear();
    m_byLocalPath.clear();
}

// Null when neither index has the path. A share left in the id index alone by a refused move is
// not found here.
SharedFolderManager::Record SharedFolderManager::findByPath(const QString &path) const
{
    const Record record = m_byRemotePath.value(path);
    return record ? record : m_byLocalPath.value(path);
}

// Sends the whole set rather than the change. Directly connected listeners run before emit
// returns, so callers have to finish their changes to the registry first.
void SharedFolderManager::announce()
{
    emit SharesUpdated(shares());
}

} // namespace MSync
