/*
 * Takes a fresh installation from old databases to registered backup folders as one chain. start
 * clears the old files, opens a new database, saves the exclusions and launches a service request
 * for each folder it could insert. Each request waits in m_pending under its id, together with its
 * folder, until create_finished takes it out and either stores the folder as Ready, logs the
 * problem or puts a restore request in its place. The database stays open while requests are out,
 * because their results are written to it. The step that finds m_pending empty calls finish, which
 * closes the database and reports the result.
 */
#include "backup/setup/backupsetup.h"

#include "backup/mountpoint/mountpointdatabase.h"
#include "foundation/filesystem.h"
#include "foundation/log/logger.h"
#include "mftp/net/mnetworkaccessmanager.h"
#include "mftp/request/launch.h"
#include "mftp/serverpath.h"
#include "mftp/tasks/mountpointtasks.h"

#include <QFileInfo>

namespace {

const Log::LoggerRef backupSetupLog("BackupSetup");

// The first-run set-up's own connection to the backup-folder database, apart
// from the backup-folder manager's.
const char ConnectionName[] = "backupsetup-mpdb";

} // namespace

BackupSetup::BackupSetup(const QString &deviceName, const QString &databaseFolder, QObject *parent)
    : QObject(parent)
    , m_databaseFolder(databaseFolder)
    , m_mountpointDatabasePath(databaseFolder + QStringLiteral("/mm.db"))
    , m_deviceName(deviceName)
    , m_manager(std::make_shared<MNetworkAccessManager>())
{
    // mm.db is in the list as well, so start opens the backup-folder database on a path it has
    // just cleared.
    for (const char *name :
         {"/mm.db", "/sm.db", "/um.db", "/dlc.db", "/dlq.db", "/dl.db", "/jobs.db"})
        m_databasesToClear << databaseFolder + QLatin1String(name);
}

BackupSetup::~BackupSetup()
{
    // Requests still out when the caller gives up: dropped unheard, before
    // the network access manager they use goes.
    for (PendingFolder *pending : qAsConst(m_pending)) {
        // Disconnected first, so that nothing the request emits while it is deleted can reach
        // create_finished, which would change m_pending during this loop.
        pending->request->disconnect(this);
        delete pending->request;
        delete pending;
    }
    closeDatabase();
}

void BackupSetup::start(const QList<DefaultFolder> &folders)
{
    start(folders, {});
}

void BackupSetup::start(const QList<DefaultFolder> &folders,
                        const QMultiHash<int, DefaultExclude> &defaulexcludes)
{
    for (const QString &path : qAsConst(m_databasesToClear)) {
        // exists() follows links and is false for a link whose target is gone; the second test
        // catches such a link, so it is removed too.
        if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
            continue;
        // The first failure ends the set-up. Databases earlier in the list are gone by then, later
        // ones are untouched.
        if (!delete_path(path)) {
            finish(Error(Error::AlreadyExists,
                         QStringLiteral("Unable to remove existing database %1").arg(path)));
            return;
        }
        MLOG_DEBUG(backupSetupLog, QStringLiteral("cleared existing database %1").arg(path));
    }

    // Stored in the member before it is opened, so that finish also deletes the object when
    // opening fails.
    m_database = new MountpointDatabase(m_mountpointDatabasePath, QLatin1String(ConnectionName));
    const Error opened = m_database->open();
    if (opened.type() != Error::NoError) {
        MLOG_WARN(backupSetupLog,
                  QStringLiteral("Unable to open database %1").arg(opened.toString()));
        finish(opened);
        return;
    }

    QMultiHash<int, QString> excludes;
    for (auto it = defaulexcludes.cbegin(); it != defaulexcludes.cend(); ++it) {
        // The keys passed in are dropped and empty patterns skipped: an entry (5, "*.tmp") is
        // saved as (-1, "*.tmp").
        if (!it.value().isEmpty())
            excludes.insert(-1, it.value());
    }
    const Error saved = m_database->saveExcludes(excludes);
    if (saved.type() != Error::NoError) {
        finish(saved);
        return;
    }
    MLOG_TRACE(backupSetupLog, QStringLiteral("added %1 excludes").arg(excludes.size()));

    for (const DefaultFolder &folder : folders) {
        // Resolves links, so a folder given as a link is stored under its target's path. The
        // result is empty when the path does not exist.
        const QString canonical = QFileInfo(folder.path).canonicalFilePath();
        if (canonical.isEmpty()) {
            MLOG_WARN(backupSetupLog,
                      QStringLiteral("Default folder does not exist [%1]").arg(folder.path));
            continue;
        }
        Mountpoint mountpoint(folder.name, canonical, 0);
        mountpoint.device = m_deviceName;
        const Error inserted = m_database->insert(mountpoint);
        // A folder the database refused is not created on the service either, since
        // create_finished would have no row to update.
        if (inserted.type() != Error::NoError) {
            MLOG_WARN(backupSetupLog,
                      QStringLiteral("Unable to insert mountpoint into database : %1")
                          .arg(inserted.toString()));
            continue;
        }
        // The service gets names in composed form, so an "e" followed by a combining accent is
        // sent as the single letter "é". The database row keeps the name as it was given.
        ServerPath path(m_deviceName.normalized(QString::NormalizationForm_C),
                        mountpoint.name.normalized(QString::NormalizationForm_C),
                        QString());
        auto *pending = new PendingFolder;
        pending->mountpoint = mountpoint;
        pending->folder = folder;
        pending->request = Mftp::launch<Mftp::CreateMountpointTask>(path, m_manager.get());
        track(pending);
    }
    // True when each folder was skipped or the list was empty. No request will then call
    // create_finished, so completion has to be reported from here.
    if (m_pending.isEmpty())
        finish(Error());
}

void BackupSetup::track(PendingFolder *pending)
{
    // Must be called before control returns to the event loop, so that the entry and the
    // connection exist when the request finishes.
    m_pending.insert(pending->request->id(), pending);
    connect(pending->request, &Mftp::NetworkRequest::finished, this, &BackupSetup::create_finished);
}

// Launches a restore under a new request id with a copy of the folder's data. The previous entry
// is only read here; create_finished deletes it afterwards.
void BackupSetup::restore(PendingFolder *previous)
{
    MLOG_WARN(backupSetupLog,
              QStringLiteral("backup folder is deleted on remote. starting restore"));
    ServerPath path(m_deviceName.normalized(QString::NormalizationForm_C),
                    previous->mountpoint.name.normalized(QString::NormalizationForm_C),
                    previous->mountpoint.path);
    auto *pending = new PendingFolder;
    pending->mountpoint = previous->mountpoint;
    pending->folder = previous->folder;
    pending->restoring = true;
    pending->request = Mftp::launch<Mftp::RestoreMountpointTask>(path, m_manager.get());
    track(pending);
}

void BackupSetup::create_finished(int id)
{
    // Taken out before anything else, so that the emptiness check at the end counts only requests
    // still out.
    PendingFolder *pending = m_pending.take(id);
    if (!pending) {
        MLOG_ERROR(backupSetupLog,
                   QStringLiteral("Create_finished for unknown request %1").arg(id));
        return;
    }
    const Error err = pending->request->requestError();
    // Incomplete is the answer for a folder the service holds as deleted. A first request answered
    // so leads to a restore; a restore answered so is only logged. restore adds its entry before
    // the check below, so the set-up cannot complete while the restore is out.
    if (err.type() == Error::Incomplete && !pending->restoring) {
        restore(pending);
    } else if (err.type() == Error::Incomplete) {
        // The service still holds it deleted after one restore: asking again
        // could go on for ever. The folder stays as inserted.
        MLOG_WARN(backupSetupLog,
                  QStringLiteral("backup folder %1 is still deleted on remote after a restore")
                      .arg(pending->mountpoint.path));
    } else if (err.type() != Error::NoError) {
        MLOG_TRACE(backupSetupLog,
                   QStringLiteral("%1 : %2").arg(pending->mountpoint.path, err.toString()));
    } else {
        // Changes only the copy held in memory; the update that follows writes it to the database.
        // If that fails, the set-up still goes on.
        pending->mountpoint.setStatus(Mountpoint::Ready);
        const Error updated = m_database->update(pending->mountpoint);
        if (updated.type() != Error::NoError)
            MLOG_WARN(backupSetupLog,
                      QStringLiteral("Error updating mp after remote add : %1")
                          .arg(updated.toString()));
    }
    // This slot runs from the request's own finished signal, so the request may only be deleted
    // once control is back in the event loop.
    pending->request->deleteLater();
    delete pending;
    if (m_pending.isEmpty())
        finish(Error());
}

void BackupSetup::closeDatabase()
{
    if (!m_database)
        return;
    m_database->close();
    delete m_database;
    m_database = nullptr;
}

void BackupSetup::finish(const Error &err)
{
    // Closed before the signal goes out, so a receiver of completed() no longer finds this
    // connection open.
    closeDatabase();
    if (m_completed)
        return;
    // Set before the signal, so a nested call of finish cannot report a second time. Callers do
    // nothing after finish but return.
    m_completed = true;
    emit completed(err);
}
