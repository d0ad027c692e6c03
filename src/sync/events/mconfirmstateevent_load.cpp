// The local sides of the confirmation: what the sync database recorded
// and what the walk of the sync folder finds.
#include "backup/watcher/event.h"
#include "foundation/filesystem.h"
#include "foundation/log/logger.h"
#include "sync/core/cache/msyncfoldercache.h"
#include "sync/core/filters/mpathblacklist.h"
#include "sync/core/local/mountfolders.h"
#include "sync/core/msynccontext.h"
#include "sync/core/msyncmanager.h"
#include "sync/core/records/syncpaths.h"
#include "sync/core/store/msyncdatabase.h"
#include "sync/core/syncsetup.h"
#include "sync/core/transforms/walker.h"
#include "sync/events/listedentry.h"
#include "sync/events/mconfirmstateevent.h"

#include <QFile>
#include <QHash>
#include <QMetaObject>

#include <algorithm>
#include <cerrno>
#include <vector>

#include <sys/stat.h>

namespace MSync {

namespace {

const Log::LoggerRef confirmStateEventLoadLog("MCONF");

bool isAtOrUnder(const QString &path, const QString &folder)
{
    return path == folder
           || (path.startsWith(folder) && path.size() > folder.size()
               && (folder.endsWith(QLatin1Char('/'))
                   || path.at(folder.size()) == QLatin1Char('/')));
}

// Marks an entry of a picture's order that is held apart (not an item of
// the other picture); the rest is its index among those held apart.
constexpr quint32 kApart = 0x80000000u;

// Every field alike, not only those that decide equality: such a row's
// remote state is the listed one itself.
bool sameFields(const RemoteFileState &a, const RemoteFileState &b)
{
    return a == b && a.localPath == b.localPath && a.modified == b.modified
           && a.created == b.created && a.revision == b.revision;
}

// A picture read as far as it matches another: for each item in the order
// read, its position in the other picture, or its place among the items
// held apart (those the other has no equal of). While little changed, the
// items of the two are mostly the same values: held once, not twice.
template<typename State>
struct PictureOrder
{
    // Room for as many items as the other holds, the likely count: the
    // order is not grown by doubling while it is read.
    explicit PictureOrder(int otherSize)
        : taken(size_t(otherSize), false)
    {
        order.reserve(size_t(otherSize));
    }

    void add(int position)
    {
        order.push_back(quint32(position));
        if (!taken[size_t(position)]) {
            taken[size_t(position)] = true;
            ++distinct;
        }
    }
    void addApart(State state)
    {
        order.push_back(kApart | quint32(apart.size()));
        apart.push_back(std::move(state));
    }
    // Every item of the other read, and nothing else: the two pictures hold
    // the same items.
    bool isOther() const { return apart.empty() && distinct == int(taken.size()); }
    // The picture as read, in the order read: each item of the other
    // through adjust, the ones held apart as they are.
    template<typename Adjust>
    StateSet<State> make(const StateSet<State> &other, Adjust adjust) const
    {
        StateSet<State> made;
        made.reserve(int(order.size()));
        for (const quint32 entry : order)
            made.insert(entry & kApart ? apart[entry & ~kApart]
                                       : adjust(*(other.cbegin() + entry)));
        return made;
    }

    std::vector<quint32> order;
    std::vector<State> apart;
    std::vector<bool> taken;
    int distinct = 0;
};

// The folder paths, each the very text of the equal path of another set
// when there is one: the folders of a sync folder are held once, not once
// a picture.
QSet<QString> sharingPaths(const QSet<QString> &paths, const QSet<QString> &other)
{
    QSet<QString> shared;
    shared.reserve(paths.size());
    for (const QString &path : paths) {
        const auto equal = other.constFind(path);
        shared.insert(equal != other.cend() ? *equal : path);
    }
    return shared;
}

} // namespace

bool MConfirmStateEvent::loadDatabaseData()
{
    if (!m_context->database || !m_context->folderCache)
        return false;
    DatabasePicture &db = m_pictures.database;
    // Row by row: the rows themselves are never all held at once. The
    // listing's size is the likely size of the tables.
    RemotePicture &remote = m_pictures.remote;
    db.localStates.reserve(remote.states.size());
    // The rows whose remote state is a listed one, field for field, are
    // noted by its place: when every listed file is such a row and no row
    // differs, the database's remote states are the listing's (shared);
    // else they are made in the order of the rows.
    PictureOrder<RemoteFileState> rows(remote.states.size());
    if (!m_context->database->readUpdatedFileStates([&db, &remote, &rows](const MSyncFile &row) {
            RemoteFileState state = RemoteFileState::fromRow(row);
            // An unchanged file's texts are the listing's: held once.
            const auto listed = remote.states.constFind(state);
            if (listed != remote.states.cend() && listed->remotePath == state.remotePath
                && listed->localPath == state.localPath && listed->checksum == state.checksum) {
                state.remotePath = listed->remotePath;
                state.localPath = listed->localPath;
                state.checksum = listed->checksum;
            }
            // The same text as the row's local path, the listing's when shared.
            db.localStates.insert(
                LocalFileState(row.localSize(), row.modified(), state.localPath, row.state()));
            if (listed != remote.states.cend() && sameFields(*listed, state))
                rows.add(int(listed - remote.states.cbegin()));
            else
                rows.addApart(std::move(state));
        }))
        return false;
    db.remoteStates =
        rows.isOther()
            ? remote.states
            : rows.make(remote.states, [](const RemoteFileState &listed) { return listed; });
    rows = PictureOrder<RemoteFileState>(0);
    const QStringList remoteFolders = m_context->folderCache->secondKeyList();
    db.remoteFolders = QSet<QString>(remoteFolders.cbegin(), remoteFolders.cend());
    remote.folders = sharingPaths(remote.folders, db.remoteFolders);
    const QStringList folders = m_context->folderCache->folderPaths();
    db.folders = QSet<QString>(folders.cbegin(), folders.cend());
    if (!m_context->database->readMovingFiles(db.movingFiles))
        return false;
    for (const MSyncFile &row : qAsConst(db.movingFiles)) {
        db.renameByNewPath.insert(row.newPath(), row.localPath());
        db.renameByLocalPath.insert(row.localPath(), row.newPath());
    }
    MLOG_TRACE(confirmStateEventLoadLog,
               QStringLiteral(
                   "Found %1 db files %2 db folders. %3 renamingfiles %4 renamingfolders")
                   .arg(db.localStates.size())
                   .arg(db.folders.size())
                   .arg(db.movingFiles.size())
                   .arg(0));
    return true;
}

bool MConfirmStateEvent::loadFilesystemData()
{
    const QString root = m_context->data->local;
    DiskPicture &disk = m_pictures.disk;
    MLOG_TRACE(confirmStateEventLoadLog, QStringLiteral("starting walk of root : %1").arg(root));
    // The recorded folders are the likely count: no rehash while it grows.
    disk.folders.reserve(m_pictures.database.folders.size());
    disk.folders.insert(root);
    // Most files on disk are the recorded ones, as recorded: they are noted
    // by their place in the database's picture. When the walk finds exactly
    // the recorded files, the disk's picture is the database's (shared);
    // else it is made in the order of the walk.
    const LocalStateSet &recorded = m_pictures.database.localStates;
    PictureOrder<LocalFileState> walked(recorded.size());
    const std::shared_ptr<MPathBlackList> blackList = listingBlackList(m_context.get());
    transforms::filesystem::walker walker(root);
    // A failed read is no empty table: a drive away would read as deleted.
    MountFolders mountFolders;
    if (!MountFolders::load(*m_context, &mountFolders))
        return false;
    walker.setMountFolders(mountFolders);
    QStringList unreadable;
    // The walk hands each entry's lstat (kind, size and time, the time as
    // seconds, with no detour through a local date-time), looked up in its
    // listed folder.
    const QList<transforms::transform_ptr> unfinished =
        walker.walk([&](const QString &path, const struct stat *status, int error) {
            if (blackList->isBlacklisted(path))
                return;
            // An entry that could not be looked at says nothing of it.
            if (!status) {
                if (error != ENOENT)
                    unreadable.append(path);
                return;
            }
            if (S_ISDIR(status->st_mode)) {
                disk.folders.unite(sync_ancestor_paths(path, root));
                return;
            }
            if (S_ISREG(status->st_mode)) {
                LocalFileState state(status->st_size, status->st_mtim.tv_sec, path);
                const auto equal = recorded.constFind(state);
                if (equal != recorded.cend())
                    walked.add(int(equal - recorded.cbegin()));
                else
                    walked.addApart(std::move(state));
            }
        });
    // A recorded file's state as the walk gives it: the database's values
    // and texts, no file state.
    disk.localStates =
        walked.isOther() ? recorded : walked.make(recorded, [](LocalFileState state) {
            state.state = 0;
            return state;
        });
    walked = PictureOrder<LocalFileState>(0);
    disk.folders = sharingPaths(disk.folders, m_pictures.database.folders);
    // What the walk could not see is not gone: a folder it could not list
    // and a name it could not repair keep what the database knows of them,
    // so that nothing below them reads as deleted.
    QStringList unknown = walker.unlisted() + unreadable;
    for (const transforms::transform_ptr &tr : unfinished)
        unknown.append(tr->path());
    unknown += keepMountFolders(mountFolders, walker.mounts(), walker.unlisted());
    for (const QString &folder : qAsConst(unknown)) {
        MLOG_WARN(confirmStateEventLoadLog,
                  QStringLiteral("Not seen by the walk, kept as recorded: %1").arg(folder));
        for (const LocalFileState &state : qAsConst(m_pictures.database.localStates)) {
            if (isAtOrUnder(state.path, folder))
                disk.localStates.insert(state);
        }
        for (const QString &path : qAsConst(m_pictures.database.folders)) {
            if (isAtOrUnder(path, folder))
                disk.folders.insert(path);
        }
    }
    MLOG_TRACE(confirmStateEventLoadLog, QStringLiteral("tr.count %1").arg(unfinished.size()));
    const std::weak_ptr<msynccontext> context = m_context;
    for (const transforms::transform_ptr &tr : unfinished) {
        // Runs when the transform index finally repairs the name, long after
        // this event: it holds no part of the event.
        const std::weak_ptr<transforms::transform> weak = tr;
        tr->addCallback([context, weak] {
            const transforms::transform_ptr done = weak.lock();
            const std::shared_ptr<msynccontext> run = context.lock();
            if (!done)
                return;
            MLOG_TRACE(confirmStateEventLoadLog,
                       QStringLiteral("AfterFunc called for %1").arg(done->transformed()));
            if (!run || !run->manager)
                return;
            // On the manager's turn; dropped when the manager goes first.
            MSyncManager *manager = run->manager;
            const std::shared_ptr<Event> event =
                make_event(Event::NeedsAttention, done->transformed(), done->isDir());
            QMetaObject::invokeMethod(
                manager,
                [manager, event] { manager->local_filesystem_event(event); },
                Qt::QueuedConnection);
        });
        MLOG_WARN(confirmStateEventLoadLog,
                  QStringLiteral("Unable to perform walk-transform : %1").arg(tr->description()));
    }
    return true;
}

QStringList MConfirmStateEvent::keepMountFolders(const MountFolders &folders,
                                                 const QStringList &listed,
                                                 const QStringList &unlisted)
{
    // A mount folder met and listed is the drive itself: recorded, its
    // files count.
    for (const QString &folder : listed) {
        if (!folders.isRecorded(folder))
            m_context->database->setMountFolder(folder, true);
    }
    // One recorded and not listed (away, missing, or below a folder the
    // walk could not list) says nothing of its drive's files; nor does the
    // empty mount point of a drive that no walk recorded.
    QSet<QString> recorded = folders.recorded();
    for (const QString &folder : unrecordedAwayMounts(folders, unlisted)) {
        if (m_context->database->setMountFolder(folder, true))
            recorded.insert(folder);
    }
    const QSet<QString> seen(listed.cbegin(), listed.cend());
    QStringList unknown;
    QHash<QString, qint64> away;
    for (const QString &folder : qAsConst(recorded)) {
        if (seen.contains(folder))
            continue;
        const qint64 files = std::count_if(m_pictures.database.localStates.cbegin(),
                                           m_pictures.database.localStates.cend(),
                                           [&](const LocalFileState &state) {
                                               return isAtOrUnder(state.path, folder);
                                           });
        const bool hasRows = files > 0
                             || std::any_of(m_pictures.database.folders.cbegin(),
                                            m_pictures.database.folders.cend(),
                                            [&](const QString &path) {
                                                return path != folder && isAtOrUnder(path, folder);
                                            });
        // A plain folder with nothing synced below it where a mount was (the
        // old one deleted with its rows) is an ordinary folder again.
        if (!hasRows && is_directory(folder) && !folders.isPresent(folder)) {
            m_context->database->setMountFolder(folder, false);
            continue;
        }
        MLOG_WARN(confirmStateEventLoadLog,
                  QStringLiteral("Mount point below the sync folder is away, keeping its rows: %1")
                      .arg(folder));
        unknown.append(folder);
        away.insert(folder, files);
    }
    if (m_context->manager)
        m_context->manager->reportAwayFolders(away);
    return unknown;
}

QStringList MConfirmStateEvent::unrecordedAwayMounts(const MountFolders &folders,
                                                     const QStringList &unlisted)
{
    const QString root = m_context->data->local;
    // When the engine last knew its rows to be true: the state file is
    // written as each run of the engine stops (the first confirmation of a
    // run still sees the last run's).
    struct stat state;
    if (::stat(QFile::encodeName(syncStateFilePath(root)).constData(), &state) != 0)
        return {};
    // The folders below which recorded files are gone, with how many (a
    // file changed since counts too: its folder is not empty).
    const DiskPicture &disk = m_pictures.disk;
    const auto parentOf = [](const QString &path) {
        return path.left(std::max(0, int(path.lastIndexOf(QLatin1Char('/')))));
    };
    QHash<QString, qint64> lost;
    for (const LocalFileState &file : qAsConst(m_pictures.database.localStates)) {
        if (disk.localStates.contains(file))
            continue;
        for (QString folder = parentOf(file.path); folder.size() > root.size();
             folder = parentOf(folder))
            ++lost[folder];
    }
    // Of those, the ones the walk listed that show an empty mount point. One
    // the user said is gone is an ordinary folder again.
    const QSet<QString> unread(unlisted.cbegin(), unlisted.cend());
    QHash<QString, qint64> files;
    for (auto it = lost.cbegin(); it != lost.cend(); ++it) {
        const QString &folder = it.key();
        if (disk.folders.contains(folder) && !folders.isRecorded(folder) && !unread.contains(folder)
            && !m_answer.goneFolders.contains(folder)
            && folders.isEmptyMountPointSince(folder, state.st_mtim))
            files.insert(folder, it.value());
    }
    QStringList found;
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        MLOG_WARN(confirmStateEventLoadLog,
                  QStringLiteral("%1 is empty and unchanged since before sync last stopped, when "
                                 "its %2 synchronised files were there: the mount point of a "
                                 "drive that is away")
                      .arg(it.key())
                      .arg(it.value()));
        found.append(it.key());
    }
    return found;
}

} // namespace MSync
