/*
 * Tracks the backup folders, excluded paths and sync folder, and uses them to answer queries and
 * carry out commands. Inbox messages change the folder map and the exclude list and restart one
 * timer, whose expiry queues a complete root list on the worker. A path query is answered at once,
 * handed on by signal, or published on the bus, in which case the result returns through the
 * inbox; answers leave through the worker's queue. A command has its path checked before it
 * becomes a bus message or a signal.
 */
#include "lib/shell-ext/shellmanager.h"

#include "foundation/filesystem.h"
#include "foundation/log/logger.h"
#include "lib/shell-ext/shell-ext-net/values.h"
#include "lib/shell-ext/shellmanagerworker.h"
#include "managers/message.h"
#include "managers/messages/mountpointmessage.h"
#include "managers/messages/scanmanagermessage.h"
#include "managers/messages/shellmanagermessage.h"
#include "mftp/serverpath.h"

#include <QHash>

#include <memory>

namespace {

const Log::LoggerRef shellManagerLog("SHEXTM");

// The folder itself or a path below it at a "/" boundary.
bool holds(const QString &folder, const QString &path)
{
    // An empty folder holds nothing, so an unset sync folder matches no path.
    return !folder.isEmpty() && (path == folder || is_path_inside(folder, path));
}

} // namespace

ShellManager::ShellManager(const QString &deviceName, const QString &userName, QObject *parent)
    : AbstractManager(new ShellmanagerWorker(), parent)
    , m_deviceName(deviceName)
    , m_userName(userName)
    , m_rootsTimer(this)
{
    // A queued signal can carry a PathState to path_queried only once the type is registered.
    shellext::net::registerPathStateMetaType();
    m_rootsTimer.setInterval(RootsDelayMs);
    ShellmanagerWorker *w = shellWorker();
    // The worker emits these from its own thread, so the default connection type queues them and
    // the slots run on this object's thread.
    connect(w, &ShellmanagerWorker::pathRequest, this, &ShellManager::pathRequest);
    connect(w, &ShellmanagerWorker::command, this, &ShellManager::command);
    connect(w, &ShellmanagerWorker::connectedToShell, this, &ShellManager::shellConnected);
    connect(&m_rootsTimer, &QTimer::timeout, this, &ShellManager::push_roots);
}

ShellmanagerWorker *ShellManager::shellWorker() const
{
    // The cast holds because the constructor gives the base a ShellmanagerWorker. Callers still
    // test the result for null.
    return static_cast<ShellmanagerWorker *>(worker());
}

void ShellManager::start()
{
    AbstractManager::start();
    if (ShellmanagerWorker *w = shellWorker())
        w->setEnabled(true);
}

void ShellManager::processInbox()
{
    while (const Message *message = take()) {
        const MessageContent *content = message->content();
        if (message->type() == Message::MountpointMessage)
            processMountpointMessages(content);
        else if (message->type() == Message::ScanManager)
            processScanMessages(content);
    }
}

void ShellManager::processScanMessages(const MessageContent *content)
{
    const auto *scan = dynamic_cast<const ScanManagerMessage *>(content);
    // Takes the scanner's reply to the PathStateQuery that pathRequest published; other scan
    // messages, or one without a state, are passed over.
    if (!scan || scan->kind() != ScanManagerMessage::PathQueried || !scan->pathState())
        return;
    if (ShellmanagerWorker *w = shellWorker())
        w->queueAnswer(scan->pathState()->path, scan->pathState()->state);
}

void ShellManager::processSyncMessages(const MessageContent *content)
{
    Q_UNUSED(content)
}

void ShellManager::processMountpointMessages(const MessageContent *content)
{
    const auto *m = dynamic_cast<const MountpointMessage *>(content);
    if (!m)
        return;
    switch (m->action) {
    case MountpointMessage::StartMountpoint:
        // A folder already known by its id keeps its stored entry; a repeated start does not
        // replace it.
        if (!m_folders.contains(m->mountpoint.id))
            m_folders.insert(m->mountpoint.id, m->mountpoint);
        restartRootsTimer();
        break;
    case MountpointMessage::StopMountpoint:
        m_folders.remove(m->mountpoint.id);
        restartRootsTimer();
        break;
    case MountpointMessage::StartMountpoints:
        // This message carries the whole set, so folders missing from it are forgotten.
        m_folders.clear();
        for (const Mountpoint &folder : m->mountpoints)
            m_folders.insert(folder.id, folder);
        restartRootsTimer();
        break;
    case MountpointMessage::AddExcludes:
        m_excluded.append(m->paths);
        restartRootsTimer();
        break;
    case MountpointMessage::RemoveExcludes:
        MLOG_TRACE(shellManagerLog, QStringLiteral("Clearing %1 excludes").arg(m->paths.size()));
        for (const QString &path : m->paths) {
            MLOG_TRACE(shellManagerLog, QStringLiteral("Clearing exclude %1").arg(path));
            // The list may hold a path several times; a copy left behind would keep the path
            // excluded.
            m_excluded.removeAll(path);
        }
        if (!m->paths.isEmpty())
            restartRootsTimer();
        break;
    default:
        break;
    }
}

void ShellManager::restartRootsTimer()
{
    // Each change starts the wait afresh, so a burst ends in one list: changes at 0 and 1000 ms
    // give a single push at 2500 ms.
    m_rootsTimer.stop();
    m_rootsTimer.start();
}

void ShellManager::push_roots()
{
    using shellext::net::Root;
    using shellext::net::RootType;
    // The list is rebuilt in full from current state: backup folders in id order, then the sync
    // folder if set, then the excluded paths.
    shellext::net::RootList list;
    list.language = QStringLiteral("en");
    list.username = m_userName;
    for (const Mountpoint &folder : qAsConst(m_folders))
        list.roots.append(Root{RootType::Mountpoint, folder.path, {}});
    if (!m_syncMountpoint.isEmpty())
        list.roots.append(Root{RootType::Sync, m_syncMountpoint, {}});
    QStringList sent;
    for (const QString &path : qAsConst(m_excluded)) {
        // Repeats are dropped here, not on arrival: excludes A, B, A go out as A, B. The sync
        // folder is skipped too, as it is already listed as a Sync root.
        if (path == m_syncMountpoint || sent.contains(path))
            continue;
        sent.append(path);
        list.roots.append(Root{RootType::Excluded, path, {}});
    }
    if (ShellmanagerWorker *w = shellWorker())
        w->queueRoots(list);
    // The timer is not single-shot, so without this it would push again every 1500 ms. After a
    // direct call it also cancels a pending push, whose changes are in the list just queued.
    m_rootsTimer.stop();
}

void ShellManager::set_sync_mountpoint(QString path)
{
    m_syncMountpoint = path;
    MLOG_TRACE(shellManagerLog, QStringLiteral("SET SYNC MOUNTPOINT [%1]").arg(path));
    // Sent without the delay. An empty path takes the Sync root out of the list.
    push_roots();
}

void ShellManager::path_queried(QString path, shellext::net::PathState state)
{
    if (ShellmanagerWorker *w = shellWorker())
        w->queueAnswer(path, state);
}

void ShellManager::shellConnected()
{
    if (!m_folders.isEmpty())
        restartRootsTimer();
}

void ShellManager::pathRequest(QString path, bool sync)
{
    ShellmanagerWorker *w = shellWorker();
    if (sync) {
        // With a sync folder set, the answer comes back later through path_queried; without one,
        // state 0 is queued right away.
        if (!m_syncMountpoint.isEmpty())
            emit path_query(path);
        else if (w)
            w->queueAnswer(path, shellext::net::PathState(0));
        return;
    }
    // No answer is queued for a path outside the backup folders; the query stays open in the
    // connection until its deadline answers Working.
    if (mountpointIdForPath(m_folders, path) < 0) {
        MLOG_TRACE(shellManagerLog, QStringLiteral("pathRequest for unmatched path %1").arg(path));
        return;
    }
    // Matches the exact path only: an item below an excluded folder still goes to the scanner.
    if (m_excluded.contains(path)) {
        if (w)
            w->queueAnswer(path, shellext::net::Excluded);
        return;
    }
    publishShellMessage(new ShellmanagerMessage(ShellmanagerMessage::PathStateQuery, 0, path));
}

QString ShellManager::servicePath(const QString &localPath) const
{
    // Both sides are brought to one Unicode form, since an "é" stored as one code point would not
    // equal an "e" with a combining accent. The first backup folder in id order that holds the
    // path wins, and the sync folder is tried last.
    const QString path = localPath.normalized(QString::NormalizationForm_C);
    for (const Mountpoint &folder : m_folders) {
        const QString root = folder.path.normalized(QString::NormalizationForm_C);
        if (holds(root, path))
            return QLatin1Char('/') + m_userName
                   + ServerPath(m_deviceName, folder.name, root).remotePath(path);
    }
    const QString syncRoot = m_syncMountpoint.normalized(QString::NormalizationForm_C);
    if (holds(syncRoot, path))
        return QLatin1Char('/') + m_userName
               + ServerPath(QStringLiteral("Mivra"), QStringLiteral("Sync"), syncRoot)
                     .remotePath(path);
    return QString();
}

namespace {

// An absolute path without a ".", ".." or empty level (a last "/" aside).
bool isPlainAbsolute(const QString &path)
{
    if (!path.startsWith(QLatin1Char('/')))
        return false;
    // "/a//b" splits into "a", "", "b" and is refused for its inner empty level; "/a/" ends in an
    // empty level and passes, as does "/" alone.
    const QStringList levels = path.mid(1).split(QLatin1Char('/'));
    for (int i = 0; i < levels.size(); ++i) {
        const QString &level = levels.at(i);
        if (level == QLatin1String(".") || level == QLatin1String("..")
            || (level.isEmpty() && i + 1 < levels.size()))
            return false;
    }
    return true;
}

} // namespace

void ShellManager::command(QString cmd, QString path)
{
    static const QHash<QString, int> actions = {
        {QStringLiteral("sharedfolderoptions"), ShellmanagerMessage::SharedFolderOptions},
        {QStringLiteral("share"), ShellmanagerMessage::Share},
        {QStringLiteral("view"), ShellmanagerMessage::View},
        {QStringLiteral("delete"), ShellmanagerMessage::Delete},
        {QStringLiteral("addtobackup"), ShellmanagerMessage::AddToBackup},
        {QStringLiteral("copytosync"), ShellmanagerMessage::CopyToSync},
        {QStringLiteral("excludefile"), ShellmanagerMessage::Exclude},
        {QStringLiteral("exclude"), ShellmanagerMessage::Exclude},
        {QStringLiteral("unexcludefile"), ShellmanagerMessage::Unexclude},
        {QStringLiteral("unexclude"), ShellmanagerMessage::Unexclude},
    };
    // Needs no path, so it is handled before the path check.
    if (cmd == QLatin1String("openapp")) {
        emit openAppRequested();
        return;
    }
    // The extension names an item by its absolute path: a relative one, or
    // one with a "." or ".." level or an empty level, would be taken for
    // another item than the one it resolves to (an exclude of
    // "Docs/../outside" stored as an item inside Docs).
    const bool plain = isPlainAbsolute(path);
    // An empty target marks a refused path and stops the command at the check below.
    QString target = plain ? path : QString();
    if (cmd == QLatin1String("sharefile")) {
        target = plain ? servicePath(path) : QString();
        if (!target.isEmpty()) {
            emit share_file_path(target);
            return;
        }
        // "sharefile" has no entry in the table, so after this warning the lookup gives 0 and
        // nothing is published.
        MLOG_WARN(shellManagerLog,
                  QStringLiteral("unable to generate path for shared file: %1").arg(path));
    } else if (cmd == QLatin1String("view")) {
        // "view" carries the path on the service, while the other table commands carry the local
        // path. An item in no known folder leaves the target empty.
        target = plain ? servicePath(path) : QString();
    }
    const int action = actions.value(cmd, 0);
    if (action == 0 || target.isEmpty()) {
        MLOG_TRACE(shellManagerLog,
                   QStringLiteral("Unable to process shell command [%1] '%2' [%3]")
                       .arg(cmd, path, target));
        return;
    }
    MLOG_TRACE(shellManagerLog, QStringLiteral("Executing  [%1] '%2'").arg(cmd, target));
    publishShellMessage(
        new ShellmanagerMessage(ShellmanagerMessage::ContextMenuCommand, action, target));
}

void ShellManager::publishShellMessage(ShellmanagerMessage *m)
{
    // Ownership passes to the bus message here, so callers must not use the pointer afterwards.
    publish(std::make_unique<Message>(Message::ShellManager, std::unique_ptr<MessageContent>(m)));
}
