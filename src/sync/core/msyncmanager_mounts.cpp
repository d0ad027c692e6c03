// The sync manager's watch of the drives mounted below the sync folder: the
// mount table followed while the engine runs, and the local intake's check
// for deletes below a drive that went away.

#include "foundation/log/logger.h"
#include "foundation/platform/mounttable.h"
#include "sync/core/eventfactory.h"
#include "sync/core/filesystemevents.h"
#include "sync/core/local/mountfolders.h"
#include "sync/core/msynccontext.h"
#include "sync/core/msyncmanager.h"
#include "sync/core/store/msyncdatabase.h"
#include "sync/core/syncqueue.h"
#include "sync/core/syncsetup.h"

#include <utility>

namespace MSync {

namespace {

const Log::LoggerRef syncManagerMountsLog("MSMW");

} // namespace

void MSyncManager::watchMounts()
{
    std::shared_ptr<Platform::MountTable> table = m_mountTableSource;
    if (!table)
        table = std::make_shared<Platform::MountTable>();
    // The walks read the table without it; only the live notice is lost.
    if (!table->watch())
        MLOG_WARN(syncManagerMountsLog,
                  QStringLiteral("Unable to watch the mount table %1: a drive below the sync "
                                 "folder that goes away is noticed by the next comparison")
                      .arg(table->file()));
    connect(table.get(), &Platform::MountTable::changed, this, &MSyncManager::checkMounts);
    m_context->mountTable = std::move(table);
    m_mounted.clear();
    m_mountsChecked = false;
}

void MSyncManager::checkMounts()
{
    if (!m_context || m_stopping || !m_context->data || !m_context->database || !m_queue)
        return;
    MountFolders folders;
    if (!MountFolders::load(*m_context, &folders)) {
        MLOG_ERROR(syncManagerMountsLog, QStringLiteral("Unable to read the mount folders"));
        return;
    }
    // A drive the table lists below the sync folder is recorded at once: its
    // going away is then told, whether or not a walk met it (its files may
    // have come in through the watcher alone).
    bool arrived = false;
    for (const QString &folder : folders.mounted()) {
        arrived = arrived || !m_mounted.contains(folder);
        if (!folders.isRecorded(folder) && m_context->database->setMountFolder(folder, true))
            MLOG_INFO(syncManagerMountsLog,
                      QStringLiteral("A drive is mounted below the sync folder at %1").arg(folder));
    }
    m_mounted = folders.mounted();
    QHash<QString, qint64> away;
    for (const QString &folder : folders.recorded()) {
        if (folders.isPresent(folder))
            continue;
        qint64 files = 0;
        // The count is told; unknown, the next comparison tells it.
        if (!m_context->database->countUpdatedFilesBelow(folder, &files))
            return;
        away.insert(folder, files);
    }
    bool back = false;
    for (auto it = m_awayFolders.cbegin(); it != m_awayFolders.cend(); ++it)
        back = back || !away.contains(it.key());
    reportAwayFolders(away);
    const bool first = !std::exchange(m_mountsChecked, true);
    if (first || !(arrived || back))
        return;
    // A drive that came or came back: the watcher still watches the folder
    // it covers, and saw none of what it holds.
    MLOG_INFO(syncManagerMountsLog,
              QStringLiteral("A drive below the sync folder came: watching and comparing the "
                             "sync folder"));
    if (m_fileSystem)
        m_fileSystem->rewatch();
    if (!m_queue->hasQueuedLocalConfirm())
        addEvent(m_factory->makeLocalConfirm(lastConfirmed()));
}

bool MSyncManager::isBelowAwayMount(const QString &path) const
{
    // An unmounted drive's files vanish from under its mount point, and an
    // automounter may remove the mount point itself: no sign that anything
    // was deleted. Nor is a record that cannot be read: the delete waits
    // for the next full comparison.
    MountFolders folders;
    if (!MountFolders::load(*m_context, &folders, true)) {
        MLOG_ERROR(syncManagerMountsLog,
                   QStringLiteral("Unable to read the mount folders for %1: not deleted for now")
                       .arg(path));
        return true;
    }
    return !folders.unmountedAbove(path).isEmpty();
}

} // namespace MSync
