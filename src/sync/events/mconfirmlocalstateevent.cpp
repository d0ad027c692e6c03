/*
 * Compares the sync folder on disk with the sync database's files and the cached folders by
 * building a set of each for both sides and testing them for equality. A start queues the
 * comparison, which walks the disk on a pool thread while the database is read, leaves its verdict
 * in m_inSync and then queues the completion signal. The order of the steps matters: the walk
 * takes the mount folders loaded before it, and the disk sets are completed from the database
 * sets, which must be filled by then.
 */
#include "sync/events/mconfirmlocalstateevent.h"

#include "foundation/log/logger.h"
#include "sync/core/cache/msyncfoldercache.h"
#include "sync/core/msynccontext.h"
#include "sync/core/msyncmanager.h"
#include "sync/core/records/filestate.h"
#include "sync/core/store/msyncdatabase.h"
#include "sync/core/syncsetup.h"
#include "sync/events/localtree.h"

#include <QElapsedTimer>
#include <QFuture>
#include <QHash>
#include <QtConcurrent/QtConcurrentRun>

namespace MSync {

namespace {

const Log::LoggerRef confirmLocalStateEventLog("MCONFLCL");

} // namespace

MConfirmLocalStateEvent::MConfirmLocalStateEvent(const MUuid &uuid, QObject *parent)
    : MAbstractEvent(QStringLiteral("MConfirmLocalStateEvent"), parent)
    , m_uuid(uuid)
{}

bool MConfirmLocalStateEvent::start()
{
    if (hasStarted())
        return false;
    setStarted();
    // Queued, so start returns before anything is compared and the completion cannot arrive inside
    // the call. The slot is found by its name at run time: renaming it compiles but breaks this
    // call.
    QMetaObject::invokeMethod(this, "startComparing", Qt::QueuedConnection);
    return true;
}

// The queue deletes an event that answers true at once; a comparison still
// queued is dropped with it.
bool MConfirmLocalStateEvent::abortEvent()
{
    MLOG_DEBUG(confirmLocalStateEventLog,
               QStringLiteral("MConfirmLocalStateEvent::abortEvent %1").arg(text()));
    setAborted();
    return true;
}

QString MConfirmLocalStateEvent::text() const
{
    const bool known = m_context && m_context->data;
    // Both values go in through one arg call, so a "%2" inside a folder name is not taken for a
    // placeholder.
    return QStringLiteral("LCE %2 - %1")
        .arg(known ? m_context->data->local : QString(), uuid_to_string(m_uuid));
}

void MConfirmLocalStateEvent::startComparing()
{
    // An aborted event has said it will not report again.
    if (isAborted())
        return;
    if (!m_context || !m_context->data || !m_context->database || !m_context->folderCache) {
        // Nothing compared is no proof of agreement.
        MLOG_ERROR(confirmLocalStateEventLog,
                   QStringLiteral("No sync run to compare with %1").arg(text()));
        m_inSync = false;
        QMetaObject::invokeMethod(this, "eventCompleted", Qt::QueuedConnection);
        return;
    }
    QElapsedTimer elapsed;
    elapsed.start();
    // The walk reads the disk on a pool thread while the database is read
    // here; the comparison waits for both.
    const bool mountsRead = readMountFolders();
    // The path and the mount folders are copied into the call, but the blacklist goes as a bare
    // pointer; it must outlive the walk, which the wait on result() below ensures.
    QFuture<LocalTree> walk = QtConcurrent::run(walk_local_tree,
                                                m_context->data->local,
                                                m_context->blackList.get(),
                                                m_mountFolders);
    loadDatabaseData();
    takeDiskPicture(walk.result());
    // A failed read is no empty table: nothing can be said to agree.
    m_inSync = m_databaseRead && mountsRead;
    if (!m_databaseRead)
        MLOG_ERROR(confirmLocalStateEventLog,
                   QStringLiteral("Unable to read the synchronised files"));
    // The sets are compared by content, the log shows only sizes: {a, b} against {a, c} is a
    // difference logged as Fs:2 Db:2. Files are checked even when folders differ, so one run logs
    // both.
    if (m_diskFolders != m_databaseFolders) {
        MLOG_ERROR(confirmLocalStateEventLog,
                   QStringLiteral("Folder diff.... Fs:%1 Db:%2")
                       .arg(m_diskFolders.size())
                       .arg(m_databaseFolders.size()));
        m_inSync = false;
    } else {
        MLOG_TRACE(confirmLocalStateEventLog,
                   QStringLiteral("No folder diff %1 folders").arg(m_databaseFolders.size()));
    }
    if (m_diskFiles == m_databaseFiles) {
        MLOG_TRACE(confirmLocalStateEventLog,
                   QStringLiteral("No file diff %1 files").arg(m_databaseFiles.size()));
    } else {
        MLOG_ERROR(confirmLocalStateEventLog,
                   QStringLiteral("File diff.... Fs:%1 Db:%2")
                       .arg(m_diskFiles.size())
                       .arg(m_databaseFiles.size()));
        m_inSync = false;
    }
    MLOG_TRACE(confirmLocalStateEventLog,
               QStringLiteral("Completed local confirm in %1 ms").arg(elapsed.elapsed()));
    QMetaObject::invokeMethod(this, "eventCompleted", Qt::QueuedConnection);
}

void MConfirmLocalStateEvent::loadDatabaseData()
{
    m_databaseRead = m_context->database->readUpdatedFileFacts(
        [this](qint64 size, qint64 modified, const QString &path) {
            m_databaseFiles.insert(LocalFileState(size, modified, path, UpdatedFileState));
        });
    const QStringList folders = m_context->folderCache->folderPaths();
    m_databaseFolders = QSet<QString>(folders.cbegin(), folders.cend());
}

void MConfirmLocalStateEvent::loadFilesystemData()
{
    readMountFolders();
    takeDiskPicture(
        walk_local_tree(m_context->data->local, m_context->blackList.get(), m_mountFolders));
}

bool MConfirmLocalStateEvent::readMountFolders()
{
    // Starts from an empty object, so nothing of an earlier read survives a failed one.
    m_mountFolders = MountFolders();
    return MountFolders::load(*m_context, &m_mountFolders);
}

void MConfirmLocalStateEvent::takeDiskPicture(LocalTree tree)
{
    // Only these two sets are moved out; tree.mounts stays intact for the loops below.
    m_diskFolders = std::move(tree.folders);
    m_diskFiles = std::move(tree.files);
    for (const QString &folder : qAsConst(tree.mounts)) {
        if (!m_mountFolders.isRecorded(folder))
            m_context->database->setMountFolder(folder, true);
    }
    // A recorded mount folder the walk did not enter (its drive away, or
    // its mount point gone) says nothing of the drive's files: what the
    // database holds below it stands for them.
    const QSet<QString> walked(tree.mounts.cbegin(), tree.mounts.cend());
    QHash<QString, qint64> away;
    for (const QString &folder : m_mountFolders.recorded()) {
        if (walked.contains(folder))
            continue;
        // The lookup creates the entry with 0, so an away folder without any synchronised files is
        // reported too.
        qint64 &files = away[folder];
        // The slash test keeps siblings apart: for "/s/usb", "/s/usb/a" is below it, while
        // "/s/usb2/a" has '2' at index 6 and is not.
        const auto below = [&folder](const QString &path) {
            return path.size() > folder.size() && path.startsWith(folder)
                   && path.at(folder.size()) == QLatin1Char('/');
        };
        MLOG_WARN(confirmLocalStateEventLog,
                  QStringLiteral("Mount point below the sync folder is away, keeping its rows: %1")
                      .arg(folder));
        for (const LocalFileState &state : qAsConst(m_databaseFiles)) {
            if (below(state.path)) {
                // The same row is now on both sides, so it cannot count as a difference.
                m_diskFiles.insert(state);
                ++files;
            }
        }
        for (const QString &path : qAsConst(m_databaseFolders)) {
            // The mount folder itself is included, since its mount point may be gone from the disk
            // as well.
            if (path == folder || below(path))
                m_diskFolders.insert(path);
        }
    }
    // Called with an empty map too, when no recorded mount folder is away.
    if (m_context->manager)
        m_context->manager->reportAwayFolders(away);
}

} // namespace MSync
