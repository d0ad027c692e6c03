#include "backup/watcher/linuxfilesystemwatcherprivate.h"

#include "backup/watcher/watch.h"
#include "backup/watcher/watchtree.h"
#include "foundation/filesystem.h"
#include "foundation/log/logger.h"

#include <QFile>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const Log::LoggerRef linuxFilesystemWatcherPrivateLog("WINFSW");

// How long the first half of a rename that ended a read waits for its second
// half before the entry is taken to have left the tree. The renaming process
// queues the second half right after the first unless it is preempted in
// between, which on a loaded machine takes a scheduler tick or a few.
constexpr int kSecondHalfMsecs = 200;

} // namespace

using namespace WatchTree;

LinuxFilesystemWatcherPrivate::LinuxFilesystemWatcherPrivate(QObject *parent)
    : FilesystemWatcherPrivate(parent)
    , m_pendingTimer(new QTimer(this))
    , m_movesTimer(new QTimer(this))
{
    m_pendingTimer->setSingleShot(true);
    connect(m_pendingTimer,
            &QTimer::timeout,
            this,
            &LinuxFilesystemWatcherPrivate::reportDuePending);
    m_movesTimer->setSingleShot(true);
    connect(m_movesTimer, &QTimer::timeout, this, &LinuxFilesystemWatcherPrivate::secondHalvesDue);
}

LinuxFilesystemWatcherPrivate::~LinuxFilesystemWatcherPrivate()
{
    delete m_notifier;
    // Closing the instance ends every watch with it.
}

int LinuxFilesystemWatcherPrivate::ensureOpen()
{
    if (m_inotify.isOpen())
        return 0;
    if (const int error = m_inotify.open())
        return error;
    m_notifier = new QSocketNotifier(m_inotify.fd(), QSocketNotifier::Read, this);
    m_notifier->setEnabled(!m_paused);
    connect(m_notifier, &QSocketNotifier::activated, this, &LinuxFilesystemWatcherPrivate::loop);
    return 0;
}

// The mount table is watched only while a root waits for its file system to
// come back: every mount anywhere on the machine wakes its reader.
void LinuxFilesystemWatcherPrivate::updateMountWatch()
{
    const bool wanted = std::any_of(m_roots.cbegin(), m_roots.cend(), [](const auto &entry) {
        return entry.second.awaitsMount;
    });
    if (wanted && !m_mounts) {
        m_mounts = new Platform::MountTable(this);
        if (!m_mounts->watch()) {
            delete m_mounts;
            m_mounts = nullptr;
            return;
        }
        connect(m_mounts,
                &Platform::MountTable::changed,
                this,
                &LinuxFilesystemWatcherPrivate::mountsChanged);
        // A mount made before the table was opened is seen now.
        mountsChanged();
    } else if (!wanted && m_mounts) {
        // This may run inside the table's own signal.
        m_mounts->disconnect(this);
        m_mounts->deleteLater();
        m_mounts = nullptr;
    }
}

// With no folder left, the instance and the mount table are closed, so an
// idle watcher holds no descriptor; the next add opens them again.
void LinuxFilesystemWatcherPrivate::closeWhenIdle()
{
    if (!m_roots.empty())
        return;
    delete m_notifier;
    m_notifier = nullptr;
    updateMountWatch();
    m_inotify.close();
    m_owners.clear();
}

void LinuxFilesystemWatcherPrivate::add(int watchId,
                                        const QString &path,
                                        std::shared_ptr<WatchArming> arming)
{
    MLOG_TRACE(linuxFilesystemWatcherPrivateLog, QStringLiteral("Adding : %1").arg(path));
    Root *old = findRoot(watchId);
    if (old)
        release(*old);

    Error error;
    const auto fail = [&](const QString &text) {
        MLOG_ERROR(linuxFilesystemWatcherPrivateLog,
                   QStringLiteral("Unable to watch %1 : %2").arg(path, text));
        error = Error(text);
    };

    const bool rearming = old != nullptr;
    Root root;
    root.watchId = watchId;
    root.awaitsMount = old && old->awaitsMount;
    root.path = path;
    if (root.path.size() > 1 && root.path.endsWith(QLatin1Char('/')))
        root.path.chop(1);

    const int fd = openDirectory(root.path);
    struct stat info;
    if (fd < 0 || ::fstat(fd, &info) != 0) {
        fail(QStringLiteral("Unable to create handle for watch: %1")
                 .arg(Platform::Inotify::reason(fd < 0 ? errno : EBADF)));
    } else if (const int openError = ensureOpen()) {
        fail(QStringLiteral("Unable to create completionport for watch: %1")
                 .arg(Platform::Inotify::reason(openError)));
    } else {
        root.device = info.st_dev;
        root.inode = info.st_ino;
        if (const int watchError = watchTree(root, root.path)) {
            release(root);
            fail(armingFailure(root.path, watchError));
        }
    }
    if (fd >= 0)
        ::close(fd);

    if (error.type() == Error::NoError) {
        root.rootWd = root.dirs.key(root.path, -1);
        MLOG_TRACE(linuxFilesystemWatcherPrivateLog,
                   QStringLiteral("Watching path %1 (%2 folders)")
                       .arg(root.path)
                       .arg(root.dirs.size()));
        m_roots[watchId] = std::move(root);
    } else if (rearming) {
        // Kept unarmed, so a later mount on its path is noticed.
        m_roots[watchId] = std::move(root);
    } else {
        m_roots.erase(watchId);
        closeWhenIdle();
    }
    updateMountWatch();
    arming->armingDone(error);
}

QString LinuxFilesystemWatcherPrivate::armingFailure(const QString &path, int error) const
{
    QString text = QStringLiteral("Error when calling ReadDirectoryChangedW: %1")
                       .arg(Platform::Inotify::reason(error));
    if (error == ENOSPC) {
        text += QStringLiteral(" (fs.inotify.max_user_watches is %1; %2 needs %3 folders watched)")
                    .arg(Platform::Inotify::maxUserWatches())
                    .arg(path)
                    .arg(countDirectories(path));
    }
    return text;
}

int LinuxFilesystemWatcherPrivate::watchTree(Root &root, const QString &top)
{
    int failure = 0;
    const int error = walkTree(
        top,
        [&](const QString &dir) {
            int wd = -1;
            if (const int watchError = m_inotify.addWatch(dir, &wd)) {
                if (dir == top || watchError == ENOSPC || watchError == ENOMEM) {
                    failure = watchError;
                    return Visit::Stop;
                }
                MLOG_WARN(linuxFilesystemWatcherPrivateLog,
                          QStringLiteral("Unable to watch folder %1 : %2")
                              .arg(dir, Platform::Inotify::reason(watchError)));
                return Visit::Skip;
            }
            const auto known = root.dirs.constFind(wd);
            if (known != root.dirs.cend() && *known != dir) {
                // The same directory under another path: a bind mount while
                // the old path still names it (or cannot be looked at), a
                // move unseen once it positively no longer does.
                Arrival arrival{*known};
                if (identityOf(dir, &arrival.device, &arrival.inode)
                    && isGoneFrom(*known, arrival.device, arrival.inode)) {
                    rewritePaths(root, arrival.from, dir);
                    root.arrivals.insert(dir, arrival);
                }
                return Visit::Skip;
            }
            root.dirs.insert(wd, dir);
            QVector<int> &owners = m_owners[wd];
            if (!owners.contains(root.watchId))
                owners.append(root.watchId);
            return Visit::Descend;
        },
        [](const QString &, bool) {});
    return error ? error : failure;
}

void LinuxFilesystemWatcherPrivate::release(Root &root)
{
    for (auto it = root.dirs.cbegin(); it != root.dirs.cend(); ++it) {
        const auto owners = m_owners.find(it.key());
        if (owners == m_owners.end())
            continue;
        owners->removeAll(root.watchId);
        if (owners->isEmpty()) {
            m_owners.erase(owners);
            m_inotify.removeWatch(it.key());
        }
    }
    root.dirs.clear();
    root.arrivals.clear();
    root.rootWd = -1;
}

void LinuxFilesystemWatcherPrivate::forgetTree(Root &root, const QString &dir)
{
    for (auto it = root.dirs.begin(); it != root.dirs.end();) {
        if (!isOrInside(dir, it.value())) {
            ++it;
            continue;
        }
        const auto owners = m_owners.find(it.key());
        if (owners != m_owners.end()) {
            owners->removeAll(root.watchId);
            if (owners->isEmpty()) {
                m_owners.erase(owners);
                m_inotify.removeWatch(it.key());
            }
        }
        it = root.dirs.erase(it);
    }
}

void LinuxFilesystemWatcherPrivate::rewritePaths(Root &root, const QString &from, const QString &to)
{
    for (auto it = root.dirs.begin(); it != root.dirs.end(); ++it) {
        if (isOrInside(from, it.value()))
            it.value() = to + it.value().mid(from.size());
    }
    for (PendingDir &pending : m_pending) {
        if (pending.watchId == root.watchId && isOrInside(from, pending.path))
            pending.path = to + pending.path.mid(from.size());
    }
}

void LinuxFilesystemWatcherPrivate::loseRoot(Root &root, bool awaitMount)
{
    if (root.rootWd < 0)
        return;
    MLOG_WARN(linuxFilesystemWatcherPrivateLog,
              QStringLiteral("Notifications for %1 were dropped").arg(root.path));
    release(root);
    dropPending(root.watchId, root.path);
    root.rescanRequested = true;
    root.awaitsMount = awaitMount;
    emit rescan(root.watchId);
    updateMountWatch();
}

void LinuxFilesystemWatcherPrivate::remove(int watchId)
{
    const auto it = m_roots.find(watchId);
    if (it == m_roots.end())
        return;
    release(it->second);
    MLOG_TRACE(linuxFilesystemWatcherPrivateLog,
               QStringLiteral("Stopped watching %1").arg(it->second.path));
    m_roots.erase(it);
    m_pending.erase(std::remove_if(m_pending.begin(),
                                   m_pending.end(),
                                   [watchId](const PendingDir &p) { return p.watchId == watchId; }),
                    m_pending.end());
    closeWhenIdle();
}

void LinuxFilesystemWatcherPrivate::setReadingPaused(bool paused)
{
    m_paused = paused;
    if (m_notifier)
        m_notifier->setEnabled(!paused);
    if (!paused)
        loop();
}

void LinuxFilesystemWatcherPrivate::loop()
{
    if (m_paused || !m_inotify.isOpen())
        return;
    std::vector<Platform::Inotify::Record> records;
    const int error = m_readSize > 0 ? m_inotify.readAvailable(records, 1, std::size_t(m_readSize))
                                     : m_inotify.readAvailable(records);
    if (error)
        MLOG_ERROR(linuxFilesystemWatcherPrivateLog,
                   QStringLiteral("Unable to read notifications: %1")
                       .arg(Platform::Inotify::reason(error)));
    process(records);
}

LinuxFilesystemWatcherPrivate::Root *LinuxFilesystemWatcherPrivate::findRoot(int watchId)
{
    const auto it = m_roots.find(watchId);
    return it == m_roots.end() ? nullptr : &it->second;
}

void LinuxFilesystemWatcherPrivate::process(std::vector<Platform::Inotify::Record> &records)
{
    using Kind = Platform::Inotify::Kind;
    dropSettledArrivals();
    // Writes reported more than once in one read are reported once:
    // (watch id and path) -> nothing, cleared when another kind of event
    // comes for the same path.
    QHash<QString, int> updatedThisRead;

    for (const Platform::Inotify::Record &record : records) {
        const Kind kind = record.kind();
        // The kernel queues both halves of a rename together: another
        // record at the same path first means the entry left the tree, and
        // it is reported before what follows (a new file of that name, say).
        if (kind == Kind::Overflow || kind == Kind::WatchDropped)
            flushMoves(Flush::All);
        else
            flushMovesAround(record);
        if (kind == Kind::Overflow) {
            handleOverflow();
            continue;
        }
        if (kind == Kind::WatchDropped) {
            const QVector<int> owners = m_owners.take(record.wd);
            for (int watchId : owners) {
                Root *root = findRoot(watchId);
                if (!root)
                    continue;
                if (record.wd == root->rootWd)
                    loseRoot(*root);
                else
                    root->dirs.remove(record.wd);
            }
            continue;
        }
        const QVector<int> owners = m_owners.value(record.wd);
        for (int watchId : owners) {
            Root *root = findRoot(watchId);
            if (root && root->rootWd >= 0 && root->dirs.contains(record.wd))
                handle(*root, record, updatedThisRead);
        }
    }
    // A first half that ended the read waits for the next read, a while.
    flushMoves(Flush::Due);
    if (!m_moves.empty() && !m_movesTimer->isActive())
        m_movesTimer->start(kSecondHalfMsecs);
}

void LinuxFilesystemWatcherPrivate::flushMovesAround(const Platform::Inotify::Record &record)
{
    if (m_moves.empty())
        return;
    QVector<QPair<int, QString>> paths;
    for (int watchId : m_owners.value(record.wd)) {
        const Root *root = findRoot(watchId);
        if (root && root->dirs.contains(record.wd))
            paths.append({watchId, joinPath(root->dirs.value(record.wd), record.name)});
    }
    // A second half leaves its own first half waiting for it.
    const bool secondHalf = record.kind() == Platform::Inotify::Kind::MovedTo;
    flushMoves(Flush::Around, paths, secondHalf ? record.cookie : 0);
}

void LinuxFilesystemWatcherPrivate::flushMoves(Flush which,
                                               const QVector<QPair<int, QString>> &around,
                                               quint32 pairedCookie)
{
    const qint64 now = monotonicMsecs();
    const auto goes = [&](const MoveFrom &move) {
        switch (which) {
        case Flush::All:
            return true;
        case Flush::Due:
            return now - move.readAt >= kSecondHalfMsecs;
        case Flush::Around:
            break;
        }
        if (pairedCookie != 0 && move.cookie == pairedCookie)
            return false;
        return std::any_of(around.cbegin(), around.cend(), [&move](const QPair<int, QString> &p) {
            return p.first == move.watchId
                   && (isOrInside(p.second, move.path) || isOrInside(move.path, p.second));
        });
    };
    std::vector<MoveFrom> gone;
    std::vector<MoveFrom> waiting;
    for (MoveFrom &move : m_moves)
        (goes(move) ? gone : waiting).push_back(std::move(move));
    m_moves = std::move(waiting);
    for (const MoveFrom &move : gone) {
        // A rename whose second half never came: the entry left the tree.
        Root *root = findRoot(move.watchId);
        if (!root || root->rootWd < 0)
            continue;
        if (move.isDir && leftForArrival(*root, move.path))
            continue;
        if (move.isDir)
            forgetTree(*root, move.path);
        emit deleted(move.watchId, move.isDir, move.path);
    }
}

void LinuxFilesystemWatcherPrivate::secondHalvesDue()
{
    // While reading is paused the second halves may wait unread in the
    // system's queue; otherwise what came since pairs first, and a first
    // half still alone then is overdue.
    if (!m_paused) {
        loop();
        flushMoves(Flush::Due);
    }
    if (!m_moves.empty() && !m_movesTimer->isActive())
        m_movesTimer->start(kSecondHalfMsecs);
}

void LinuxFilesystemWatcherPrivate::handle(Root &root,
                                           const Platform::Inotify::Record &record,
                                           QHash<QString, int> &updatedThisRead)
{
    using Kind = Platform::Inotify::Kind;
    const Kind kind = record.kind();
    const int id = root.watchId;
    const QString path = joinPath(root.dirs.value(record.wd), record.name);
    const bool isDir = record.isDirectory();

    switch (kind) {
    case Kind::Unmounted:
        loseRoot(root, true);
        return;
    case Kind::SelfDeleted:
    case Kind::SelfMoved:
        // A sub-folder's own deletion or move is reported by its parent.
        if (record.wd == root.rootWd)
            loseRoot(root);
        return;
    default:
        break;
    }

    reportPendingAround(id, path);
    if (kind == Kind::Deleted || kind == Kind::MovedFrom)
        dropPending(id, path);
    const QString key = QString::number(id) + QLatin1Char(':') + path;
    if (kind != Kind::Modified && kind != Kind::ClosedAfterWrite && kind != Kind::Attributes)
        updatedThisRead.remove(key);

    switch (kind) {
    case Kind::Created:
        appeared(root, isDir, path);
        break;
    case Kind::Deleted:
        emit deleted(id, isDir, path);
        break;
    case Kind::Modified:
    case Kind::ClosedAfterWrite:
    case Kind::Attributes:
        if (!updatedThisRead.contains(key)) {
            updatedThisRead.insert(key, 0);
            emit updated(id, isDir, path);
        }
        break;
    case Kind::MovedFrom:
        m_moves.push_back({id, record.wd, record.cookie, isDir, path, monotonicMsecs()});
        break;
    case Kind::MovedTo: {
        const auto from = std::find_if(m_moves.begin(), m_moves.end(), [&](const MoveFrom &m) {
            return m.watchId == id && m.cookie == record.cookie;
        });
        if (from == m_moves.end()) {
            // Moved in from outside the tree.
            appeared(root, isDir, path);
            break;
        }
        // The kernel's cookie pairs the two halves wherever in the tree they
        // are: a rename within a folder and a move into another folder are
        // both one move, and the watches below a moved folder stay.
        const MoveFrom move = *from;
        m_moves.erase(from);
        if (isDir)
            rewritePaths(root, move.path, path);
        emit moved(id, isDir, move.path, path);
        break;
    }
    default:
        MLOG_TRACE(linuxFilesystemWatcherPrivateLog,
                   QStringLiteral("Unknown event %1 [%2]").arg(path).arg(record.mask));
        emit changed(id, path);
        break;
    }
}

void LinuxFilesystemWatcherPrivate::appeared(Root &root, bool isDir, const QString &path)
{
    if (!isDir) {
        emit added(root.watchId, false, path);
        return;
    }
    // Watched first, so nothing made inside it from now on is missed.
    const int error = watchTree(root, path);
    if (error == ENOSPC || error == ENOMEM) {
        MLOG_ERROR(linuxFilesystemWatcherPrivateLog, armingFailure(path, error));
        loseRoot(root);
        return;
    }
    if (is_empty_directory(path)) {
        emit added(root.watchId, true, path);
        return;
    }
    m_pending.append({monotonicMsecs(), root.watchId, path});
    schedulePending();
}

void LinuxFilesystemWatcherPrivate::handleOverflow()
{
    MLOG_WARN(linuxFilesystemWatcherPrivateLog,
              QStringLiteral("Notifications were lost; every watched folder is rescanned"));
    for (auto &entry : m_roots) {
        Root &root = entry.second;
        if (root.rootWd < 0)
            continue;
        // Folders made or renamed while notifications were lost are not
        // known as they are now: the tree is armed afresh.
        release(root);
        dropPending(root.watchId, root.path);
        if (const int error = watchTree(root, root.path)) {
            MLOG_ERROR(linuxFilesystemWatcherPrivateLog, armingFailure(root.path, error));
            release(root);
            root.rescanRequested = true;
            emit rescan(root.watchId);
            continue;
        }
        root.rootWd = root.dirs.key(root.path, -1);
        emit changed(root.watchId, root.path);
    }
}

void LinuxFilesystemWatcherPrivate::mountsChanged()
{
    // A folder that something was mounted over or unmounted from is no
    // longer the directory that was armed.
    for (auto &entry : m_roots) {
        Root &root = entry.second;
        if (!root.awaitsMount)
            continue;
        struct stat info;
        const bool exists = ::stat(QFile::encodeName(root.path).constData(), &info) == 0;
        if (root.rootWd >= 0) {
            if (!exists || info.st_dev != root.device || info.st_ino != root.inode)
                loseRoot(root);
        } else if (exists && !root.rescanRequested) {
            root.rescanRequested = true;
            emit rescan(root.watchId);
        }
    }
}
