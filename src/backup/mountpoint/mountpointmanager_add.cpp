// The backup-folder manager's add flow: the local checks, the look at the
// device's folders on the service, the stored record, its creation on the
// service (manager tick and the network manager's answer) and the sync
// folder.
#include "backup/mountpoint/mountpointdatabase.h"
#include "backup/mountpoint/mountpointmanager.h"
#include "backup/mountpoint/mountpointworker.h"
#include "foundation/filesystem.h"
#include "foundation/log/logger.h"
#include "foundation/text.h"
#include "lib/shell-ext/shell-ext-net/shellnotify.h"
#include "managers/messages/mountpointmessage.h"
#include "mftp/request/requestcore.h"
#include "mftp/stub.h"
#include "mftp/xml/device.h"

#include <QDebug>
#include <QPointer>
#include <QUrl>
#include <QXmlStreamReader>

#include <utility>

namespace {

const Log::LoggerRef mountpointManagerAddLog("MPM");

constexpr int kMaxNameLength = 64; // this many characters are refused

// One level of a request path: every byte but the unreserved ones encoded,
// so that a name never adds a level or a query. Empty for a name that can be
// no level: nothing, or a dot level, which addresses keep as it is.
QByteArray pathSegment(const QString &text)
{
    if (text.isEmpty() || text == QLatin1String(".") || text == QLatin1String(".."))
        return QByteArray();
    return QUrl::toPercentEncoding(text.normalized(QString::NormalizationForm_C));
}

// The path as the kernel reads it, without a look at the disk: "." levels
// and empty ones (a doubled or trailing "/") dropped; "/" itself becomes
// "". ".." levels stay: only the disk knows where they lead.
QString withoutEmptyLevels(const QString &path)
{
    QStringList levels;
    for (const QString &level : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (level != QLatin1String("."))
            levels.append(level);
    }
    const bool absolute = path.startsWith(QLatin1Char('/')) && !levels.isEmpty();
    return (absolute ? QStringLiteral("/") : QString()) + levels.join(QLatin1Char('/'));
}

bool hasParentLevel(const QString &path)
{
    return path.split(QLatin1Char('/')).contains(QStringLiteral(".."));
}

// The device's backup folders from the listing, false when the body is not
// a device record.
bool readRemoteNames(const QByteArray &body, QStringList *names)
{
    QXmlStreamReader reader(body);
    while (reader.readNextStartElement()) {
        if (reader.name() != QLatin1String("device"))
            continue;
        const Mftp::Device device(reader);
        if (reader.hasError())
            return false;
        for (const Mftp::Mountpoint &folder : device.mountpoints)
            names->append(folder.name);
        return true;
    }
    return false;
}

} // namespace

void MountpointManager::add(QString path, QString name)
{
    // Before the first start there is no request stub either; while the
    // folders stop, a new one would be left half-created.
    if (m_stopped || m_stopRequested || !m_stub || !m_database) {
        MLOG_WARN(mountpointManagerAddLog,
                  QStringLiteral("Cannot add folders to backup when stopped"));
        refuseAdd(name,
                  path,
                  Error(Error::NotAvailiable, tr("Cannot add folders to backup when stopped")));
        return;
    }
    const Error refused = validateNewFolder(path, name);
    if (refused.type() != Error::NoError) {
        refuseAdd(name, path, refused);
        return;
    }

    const QString listing = remoteFoldersUrl();
    if (listing.isEmpty()) {
        MLOG_WARN(mountpointManagerAddLog,
                  QStringLiteral("The user or device name [%1] [%2] is no server path level")
                      .arg(m_userName, m_deviceName));
        onRemoteFolders(path, name, QByteArray(), Error(Error::InvalidRequest, QString()));
        return;
    }
    MLOG_TRACE(mountpointManagerAddLog, QStringLiteral("Getting list of remote mountpoints"));
    QPointer<MountpointManager> self(this);
    const quint64 serial = ++m_lastListing;
    // The answer comes in a later event at the earliest: the add is waiting
    // for it before then.
    std::shared_ptr<Mftp::cancellable> request =
        m_stub->get_and_process(listing, [self, serial](QByteArray body, Error err) {
            if (self)
                self->onListing(serial, body, err);
        });
    m_listings.insert(serial, {path, name, std::move(request)});
}

void MountpointManager::onListing(quint64 serial, const QByteArray &body, const Error &err)
{
    const auto pending = m_listings.find(serial);
    if (pending == m_listings.end())
        return; // refused already
    const QString path = pending->path;
    const QString name = pending->name;
    m_listings.erase(pending);
    onRemoteFolders(path, name, body, err);
}

void MountpointManager::endListings()
{
    const QMap<quint64, PendingListing> pending = std::exchange(m_listings, {});
    for (const PendingListing &listing : pending) {
        if (listing.request)
            listing.request->cancel();
        MLOG_WARN(mountpointManagerAddLog,
                  QStringLiteral("Cannot add folders to backup when stopped: %1")
                      .arg(listing.path));
        refuseAdd(listing.name,
                  listing.path,
                  Error(Error::NotAvailiable, tr("Cannot add folders to backup when stopped")));
    }
}

QString MountpointManager::syncFolderConflict()
{
    return tr("The folder is located in your sync folder and can’t be added to your backup. "
              "All files and folder inside the sync folder are automatically uploaded and "
              "synchronized between all your registered devices.");
}

Error MountpointManager::validateNewFolder(QString &path, QString &name) const
{
    // "/a/./b", "/a//b" and "/a/b/" are "/a/b" for every check below and
    // are stored so.
    path = withoutEmptyLevels(path);
    if (name.isEmpty())
        name = path.split(QLatin1Char('/')).last();
    while (name.endsWith(QLatin1Char(' ')))
        name.chop(1);
    name = name.normalized(QString::NormalizationForm_C);

    if (!path_exists(path))
        return Error(Error::DoesNotExist, QString());
    for (const Mountpoint *existing : qAsConst(m_folders)) {
        if (withoutEmptyLevels(existing->path) == path)
            return Error(Error::AlreadyExists, tr("The folder is already added to backup"));
    }

    if (has_invalid_ascii(name)) {
        const int at = find_invalid_ascii(name);
        if (at > 0)
            return Error(Error::InvalidRequest,
                         tr("The folder contains an invalid character: [%1]").arg(name.at(at)));
        return Error(Error::InvalidRequest,
                     tr("The folder contains one or more invalid characters"));
    }
    // The name is a level of the folder's place on the service: a "/" or a
    // dot level would put its files somewhere else. A backslash is a
    // character of a name on Linux, as in the names of the files below.
    if (name.contains(QLatin1Char('/')))
        return Error(Error::InvalidRequest,
                     tr("The folder contains an invalid character: [%1]").arg(QLatin1Char('/')));
    // A ".." level in the path is refused as in the name: the checks below
    // compare paths as written, and it would let a folder pass as another.
    if (name == QLatin1String(".") || name == QLatin1String("..") || hasParentLevel(path))
        return Error(Error::InvalidRequest,
                     tr("The folder contains one or more invalid characters"));
    if (has_emoji(name))
        MLOG_WARN(mountpointManagerAddLog,
                  QStringLiteral(
                      "The folder contains an emojii. Deferring sanity-check to server"));
    if (name.size() >= kMaxNameLength)
        return Error(Error::UnkownError,
                     tr("The name of the folder added cannot be longer then 64 characters"));

    for (const Mountpoint *existing : qAsConst(m_folders)) {
        const QString existingPath = withoutEmptyLevels(existing->path);
        const bool insideExisting = is_path_inside(existingPath, path);
        const bool holdsExisting = is_path_inside(path, existingPath);
        if (!insideExisting && !holdsExisting)
            continue;
        if (existing->type != Mountpoint::SyncFolder)
            return Error(Error::ConflictError,
                         tr("The path is in conflict with an existing backup : %1 %2")
                             .arg(path, existing->path));
        if (insideExisting)
            return Error(Error::ConflictError, syncFolderConflict());
        // The sync folder inside the new folder: allowed, it is excluded.
    }
    // The sync folder is not among the backup folders once sync runs from
    // its own settings: its place comes from the sync side.
    if (!m_syncRoot.isEmpty() && (path == m_syncRoot || is_path_inside(m_syncRoot, path)))
        return Error(Error::ConflictError, syncFolderConflict());
    return Error();
}

void MountpointManager::setSyncRoot(QString path)
{
    m_syncRoot = withoutEmptyLevels(path);
}

QString MountpointManager::remoteFoldersUrl() const
{
    // A whole address, so that the names stay one level each.
    const QByteArray user = pathSegment(m_userName);
    const QByteArray device = pathSegment(m_deviceName);
    if (user.isEmpty() || device.isEmpty())
        return QString();
    const QUrl base = Mftp::build_url(QString(), Mftp::QStringHash(), true);
    return base.toString(QUrl::FullyEncoded) + QLatin1Char('/') + QString::fromLatin1(user)
           + QLatin1Char('/') + QString::fromLatin1(device);
}

void MountpointManager::refuseAdd(const QString &name, const QString &path, const Error &err)
{
    emit added(Mountpoint(name, path, Mountpoint::Ordinary), err);
}

void MountpointManager::onRemoteFolders(const QString &path,
                                        const QString &name,
                                        const QByteArray &body,
                                        const Error &err)
{
    QStringList remoteNames;
    if (err.type() != Error::NoError || !readRemoteNames(body, &remoteNames)) {
        refuseAdd(name,
                  path,
                  Error(Error::UnkownError,
                        tr("Unable to check server state prior to adding folder to backup. "
                           "Please try again later")));
        return;
    }
    // The backup may have stopped while the service answered.
    if (m_stopped || m_stopRequested || !m_database) {
        refuseAdd(name,
                  path,
                  Error(Error::NotAvailiable, tr("Cannot add folders to backup when stopped")));
        return;
    }

    // Checked again: another add of this path, or of one around it, may
    // have been stored while the service answered.
    QString checkedPath = path;
    QString checkedName = name;
    const Error again = validateNewFolder(checkedPath, checkedName);
    if (again.type() != Error::NoError) {
        refuseAdd(name, path, again);
        return;
    }

    QString use = name;
    for (const QString &remote : qAsConst(remoteNames)) {
        if (remote.compare(name, Qt::CaseInsensitive) == 0) {
            MLOG_TRACE(mountpointManagerAddLog,
                       QStringLiteral("Possible remote conflict: [%1] == [%2]").arg(remote, name));
            use = remote;
            break;
        }
    }
    const QString candidate = freeName(use);
    if (candidate.isEmpty()) {
        MLOG_TRACE(mountpointManagerAddLog,
                   QStringLiteral("Requesting new name.. %1 %2 ").arg(name, path));
        QPointer<MountpointManager> self(this);
        emit new_name_please(path,
                             name,
                             tr("The name we attempted to use was '%1', but this name was "
                                "already taken")
                                 .arg(name),
                             [self](QString newPath, QString newName) {
                                 if (self)
                                     QMetaObject::invokeMethod(self.data(),
                                                               "add",
                                                               Qt::QueuedConnection,
                                                               Q_ARG(QString, newPath),
                                                               Q_ARG(QString, newName));
                             });
        return;
    }
    if (candidate != name)
        MLOG_DEBUG(mountpointManagerAddLog,
                   QStringLiteral("Changed default name %1 for %2 to %3")
                       .arg(name, path, candidate));

    const Error created = createMountpoint(candidate, path);
    if (created.type() != Error::NoError) {
        refuseAdd(candidate, path, created);
        return;
    }
    const Mountpoint *stored = m_foldersByPath.value(path);
    MLOG_TRACE(mountpointManagerAddLog,
               QStringLiteral("Adding %1 -  %2").arg(path, stored->toString()));
    emit added(*stored, Error());
    QMetaObject::invokeMethod(this, "tick", Qt::QueuedConnection);
}

bool MountpointManager::nameTaken(const QString &name) const
{
    for (const Mountpoint *folder : qAsConst(m_folders)) {
        if (folder->type != Mountpoint::SyncFolder
            && folder->name.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QString MountpointManager::freeName(const QString &name) const
{
    if (nameTaken(name))
        return QString();
    QString free = name;
    while (free.endsWith(QLatin1Char(' ')))
        free.chop(1);
    return free;
}

Error MountpointManager::createMountpoint(const QString &name, const QString &path)
{
    if (name.size() >= kMaxNameLength)
        return Error(Error::UnkownError,
                     tr("The name of the folder added cannot be longer then 64 characters"));
    auto folder = std::make_unique<Mountpoint>(name, path, Mountpoint::Ordinary);
    folder->device = m_deviceName;
    const Error inserted = m_database->insert(*folder);
    if (inserted.type() != Error::NoError)
        return inserted;
    Mountpoint *record = folder.release();
    m_folders.append(record);
    m_foldersByPath.insert(path, record);
    m_foldersById.insert(record->id, record);
    // A root added anew is judged by the mount it is on now.
    m_roots.forget(path);
    m_roots.test(path);
    watchRoot(record);
    record->setStatusCallback(m_statusCallback);
    return Error();
}

void MountpointManager::managerTick()
{
    if (!m_database)
        return;
    // By id: an answer that arrives while a message is published may add or
    // drop folders.
    QList<int> ids;
    for (const Mountpoint *folder : qAsConst(m_folders))
        ids.append(folder->id);
    for (int id : qAsConst(ids)) {
        Mountpoint *folder = m_foldersById.value(id);
        if (!folder || folder->type != Mountpoint::Ordinary)
            continue;
        switch (folder->status) {
        case Mountpoint::Added:
            folder->ip = FileSystem::GetIpForPath(folder->path);
            folder->setStatus(Mountpoint::AddingRemotely);
            m_database->update(*folder);
            publish(
                std::make_unique<MountpointMessage>(MountpointMessage::AddRemote, *folder, false));
            break;
        case Mountpoint::Ready:
            folder->setStatus(Mountpoint::QueuedForScan);
            m_database->update(*folder);
            break;
        case Mountpoint::DeleteQueue:
            queueDelete(folder);
            break;
        default:
            break;
        }
    }
    const qint64 now = m_clock();
    if (now - m_lastFlush > FlushSpacing && !m_dirty.isEmpty()) {
        flushUpdates();
        m_lastFlush = now;
    }
}

void MountpointManager::finish_creating_mountpoint(Mountpoint mp, Error err)
{
    Mountpoint *p = m_foldersByPath.value(mp.path);
    if (!p)
        return;
    if (p->status == Mountpoint::DeleteQueue || p->status == Mountpoint::Deleting) {
        // Deleted while the service created it: the delete goes on, and the
        // folder is neither started nor stored as ready.
        MLOG_TRACE(mountpointManagerAddLog,
                   QStringLiteral("Mountpoint %1 created while being deleted: %2")
                       .arg(p->id)
                       .arg(err.toString()));
        return;
    }
    p->setStatus(err.type() == Error::NoError ? Mountpoint::Ready : Mountpoint::AddError);
    if (err.type() != Error::NoError) {
        unlinkFolder(p);
        if (MountpointWorker *w = mountpointWorker())
            w->stop(p);
        forgetRoot(*p);
        const Error removed = m_database->remove(*p);
        if (removed.type() != Error::NoError)
            qDebug() << Q_FUNC_INFO << "Remove after failed add error" << removed.toString();
        qDebug() << "Error err" << err.toString();
        const Mountpoint copy(*p);
        delete p;
        emit error(copy,
                   Error(Error::DatabaseError,
                         QStringLiteral("Unable to add mountpoint : %1").arg(err.toString())));
    } else {
        const Error updatedRow = m_database->update(*p);
        if (updatedRow.type() != Error::NoError) {
            qDebug() << Q_FUNC_INFO << "Update error" << updatedRow.toString();
            emit error(*p,
                       Error(Error::DatabaseError,
                             QStringLiteral("Unable to update database after remote add : %1")
                                 .arg(updatedRow.toString())));
        } else {
            p->unscheduled = !m_hasSchedules;
            if (m_excluder && m_excluder->isExcluded(p->path)) {
                p->setStatus(Mountpoint::ExcludedAboveRoot);
                m_excludedAboveRoot.insert(p->id);
            } else if (m_stopRequested || m_stopped) {
                // The backup stops: the folder stays Ready and starts with
                // the next start.
                MLOG_TRACE(mountpointManagerAddLog,
                           QStringLiteral("Not starting %1 while stopping").arg(p->path));
            } else if (p->suspended) {
                // Suspended while the service created it: it waits for its
                // resume.
                MLOG_TRACE(mountpointManagerAddLog,
                           QStringLiteral("Not starting suspended %1").arg(p->path));
            } else if (p->unscheduled) {
                m_tracker.startFolder(p);
            } else {
                p->setStatus(Mountpoint::ScheduleWaiting);
                if (MountpointWorker *w = mountpointWorker())
                    w->requestScheduleUpdate();
            }
            MLOG_TRACE(mountpointManagerAddLog,
                       QStringLiteral("Mountpoint created %1 %2 %3")
                           .arg(p->id)
                           .arg(p->path, Mountpoint::statusName(p->status)));
            emit updated(*p);
            shell_notify_path_changed(p->path);
            watchRoot(p);
        }
    }
    managerTick();
}

void MountpointManager::add_sync_mountpoint(QString name, QString localpath, QString remotepath)
{
    Q_UNUSED(name)
    Q_UNUSED(remotepath)
    localpath = withoutEmptyLevels(localpath);
    if (!m_database) {
        MLOG_WARN(mountpointManagerAddLog,
                  QStringLiteral("Cannot add the sync folder when stopped: %1").arg(localpath));
        return;
    }
    if (Mountpoint *known = m_foldersByPath.value(localpath)) {
        m_tracker.startFolder(known);
        return;
    }
    auto folder =
        std::make_unique<Mountpoint>(QStringLiteral("Sync"), localpath, Mountpoint::SyncFolder);
    folder->device = QStringLiteral("Mivra");
    folder->setStatus(Mountpoint::Ready);
    const Error inserted = m_database->insert(*folder);
    if (inserted.type() != Error::NoError)
        qDebug() << "Could not add sync mountpoint" << inserted.toString();
    Mountpoint *record = folder.release();
    m_folders.append(record);
    m_foldersById.insert(record->id, record);
    m_foldersByPath.insert(record->path, record);
    record->setStatusCallback(m_statusCallback);
    m_roots.test(record->path);
    watchRoot(record);

    m_excluder->add(localpath);
    m_excludes.insert(-1, localpath);
    const Error saved = m_database->saveExcludes(m_excludes);
    if (saved.type() != Error::NoError)
        MLOG_WARN(mountpointManagerAddLog,
                  QStringLiteral("Unable to add the sync folder exclude : %1")
                      .arg(saved.toString()));
    m_tracker.startFolder(record);
}
