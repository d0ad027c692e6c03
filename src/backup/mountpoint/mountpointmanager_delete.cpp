// The backup-folder manager's delete flow: the request, the stop of the
// folder in the other managers, the delete on the service and the network
// manager's answer; and the folders whose creation had not finished at stop.
#include "backup/mountpoint/mountpointdatabase.h"
#include "backup/mountpoint/mountpointmanager.h"
#include "backup/mountpoint/mountpointworker.h"
#include "foundation/log/logger.h"
#include "lib/shell-ext/shell-ext-net/shellnotify.h"
#include "managers/messages/mountpointmessage.h"

#include <QDebug>
#include <QTimer>

namespace {

const Log::LoggerRef mountpointManagerDeleteLog("MPM");

constexpr int kDeleteDelay = 1000; // ms before an idle folder's delete is sent

} // namespace

void MountpointManager::del(Mountpoint m)
{
    if (m_stopped || !m_database) {
        MLOG_WARN(mountpointManagerDeleteLog,
                  QStringLiteral("Cannot delete while stopped [%1]%2").arg(m.id).arg(m.name));
        emit deleted(m, Error(Error::NotSetup, QStringLiteral("Not running")));
        return;
    }
    if (m_deleting.contains(m.id)) {
        MLOG_WARN(mountpointManagerDeleteLog,
                  QStringLiteral("Duplicate delete [%1]%2").arg(m.id).arg(m.name));
        emit deleted(m, Error(Error::AlreadyExists, QStringLiteral("Duplicate mountpoint")));
        return;
    }
    Mountpoint *s = m_foldersByPath.value(m.path);
    if (!s) {
        MLOG_WARN(mountpointManagerDeleteLog,
                  QStringLiteral("Unknown delete [%1]%2").arg(m.id).arg(m.name));
        emit deleted(m, Error(Error::DoesNotExist, QStringLiteral("No such mountpoint")));
        return;
    }
    s->setStatus(Mountpoint::DeleteQueue);
    if (m_database->update(*s).type() != Error::NoError) {
        // Still DeleteQueue in memory: the manager tick takes it up.
        qDebug() << Q_FUNC_INFO << "Unable to start deleting mp";
        emit error(*s, Error(Error::UnkownError, QStringLiteral("Unable to start deleting mp")));
        return;
    }
    emit updated(*s);
    QMetaObject::invokeMethod(this, "tick", Qt::QueuedConnection);
}

void MountpointManager::queueDelete(Mountpoint *s)
{
    if (MountpointWorker *w = mountpointWorker())
        w->stop(s);
    MLOG_INFO(mountpointManagerDeleteLog,
              QStringLiteral("Queuing delete of [%1]%2").arg(s->id).arg(s->name));
    m_deleting.insert(s->id);
    s->setStatus(Mountpoint::Deleting);
    const int id = s->id;
    // By id: the record may be gone when the stop or the timer completes. A
    // start or stop under way (a suspend just before) is let finish first,
    // then the folder is stopped if it runs.
    if (m_tracker.isActive(id) || m_tracker.isStarting(id) || m_tracker.isStopping(id))
        m_tracker.whenSettled(id, [this, id] { stopThenSendDelete(id); });
    else
        QTimer::singleShot(kDeleteDelay, this, [this, id] { sendDeleteMessage(id); });
    onUploadCompleted(id, Count());
}

void MountpointManager::stopThenSendDelete(int id)
{
    Mountpoint *s = m_foldersById.value(id);
    if (!s || !m_deleting.contains(id))
        return;
    if (!m_tracker.isActive(id))
        sendDeleteMessage(id);
    else if (!m_tracker.stopFolderThen(s, [this, id] { sendDeleteMessage(id); }))
        MLOG_WARN(mountpointManagerDeleteLog,
                  QStringLiteral("Unable to stop [%1]%2 for its delete").arg(id).arg(s->name));
}

void MountpointManager::sendDeleteMessage(int id)
{
    const Mountpoint *s = m_foldersById.value(id);
    if (!s || !m_deleting.contains(id))
        return;
    MLOG_TRACE(mountpointManagerDeleteLog,
               QStringLiteral("Sending delete message for [%1]%2").arg(s->id).arg(s->name));
    publish(std::make_unique<MountpointMessage>(MountpointMessage::DeleteRemote, *s, false));
}

void MountpointManager::finish_deleting_mountpoint(Mountpoint m, Error err)
{
    if (!m_deleting.contains(m.id)) {
        MLOG_WARN(mountpointManagerDeleteLog,
                  QStringLiteral("no such delete for finished delete [%1]%2")
                      .arg(m.id)
                      .arg(m.name));
        return;
    }
    m_deleting.remove(m.id);
    Mountpoint *p = m_foldersByPath.value(m.path);
    if (!p) {
        managerTick();
        return;
    }
    if (err.type() != Error::NoError) {
        // The folder stays Deleting until the next start, which finds it
        // queued for deletion again and retries.
        MLOG_WARN(mountpointManagerDeleteLog,
                  QStringLiteral("Delete of [%1]%2 refused: %3")
                      .arg(m.id)
                      .arg(m.name, err.toString()));
        Mountpoint queued(*p);
        queued.status = Mountpoint::DeleteQueue;
        m_database->update(queued);
        emit error(*p, err);
    } else {
        const Error removed = m_database->remove(*p);
        if (removed.type() != Error::NoError) {
            emit deleted(m,
                         Error(Error::UnkownError,
                               QStringLiteral("The mountpoint could not be removed from the "
                                              "database : %1")
                                   .arg(removed.toString())));
        } else {
            unlinkFolder(p);
            forgetRoot(*p);
            shell_notify_path_changed(p->path);
            MLOG_DEBUG(mountpointManagerDeleteLog,
                       QStringLiteral("Deleted [%1]%2").arg(p->id).arg(p->name));
            delete p;
            emit deleted(m, Error());
        }
    }
    managerTick();
}

void MountpointManager::deleteUnfinished()
{
    m_unfinished.clear();
    if (!m_database)
        return;
    for (const Mountpoint *folder : qAsConst(m_folders)) {
        if (folder->status != Mountpoint::AddingRemotely)
            continue;
        MLOG_TRACE(mountpointManagerDeleteLog,
                   QStringLiteral("Deleting unfinished mountpoint %1").arg(folder->id));
        m_unfinished.append(folder->name);
        // Stored as Added: the next start sends the creation again and joins
        // the folder the service may have made meanwhile. In memory it stays
        // AddingRemotely, so the ticks until then do not send it twice.
        Mountpoint again(*folder);
        again.status = Mountpoint::Added;
        m_database->update(again);
    }
}

void MountpointManager::unlinkFolder(Mountpoint *folder)
{
    m_foldersById.remove(folder->id);
    m_foldersByPath.remove(folder->path);
    m_folders.removeAll(folder);
    m_dirty.remove(folder->id);
}
