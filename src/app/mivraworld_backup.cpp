// The backup side as the application object builds it: BackupManager on the
// backup thread, with the application state behind its state interface and
// the factories of the managers that live in the other libraries, and the
// GUI thread's facade around it.
#include "app/applicationstate.h"
#include "app/backupwiring.h"
#include "app/mivraworld.h"
#include "backup/mountpoint/mountpointmanager.h"
#include "backup/mountpoint/mountpointworker.h"
#include "backup/scan/scanmanager.h"
#include "backup/scan/scanmanagerworker.h"
#include "download/downloadmanager.h"
#include "download/jobmanager.h"
#include "errors/exceptionmanager.h"
#include "foundation/log/logger.h"
#include "foundation/settings/mwsettings.h"
#include "gui/models/downloadmodel.h"
#include "gui/models/downloadqueuemodel.h"
#include "gui/models/mountpointmodel.h"
#include "gui/models/uploaderrormodel.h"
#include "lib/shell-ext/shellmanager.h"
#include "managers/backupmanager.h"
#include "managers/backupwrapper.h"
#include "upload/uploaderrormanager.h"

#include <QMetaObject>

#include <algorithm>

namespace {

const Log::LoggerRef mivraWorldBackupLog("MW");

class ApplicationBackupState : public BackupState
{
public:
    ApplicationBackupState()
    {
        // The hub exists before the backup side: the application object
        // makes it first.
        if (Mivra::ApplicationState *hub = Mivra::ApplicationState::instance())
            connect(hub,
                    &Mivra::ApplicationState::AccountInfoChanged,
                    this,
                    &BackupState::AccountInfoChanged);
    }

    bool isWriteLocked() const override { return Mivra::ApplicationState::isWriteLocked(); }
    Error lockError() const override { return Mivra::ApplicationState::lockError(); }
    void showTrayMessage(const Mivra::TrayMessage &message) override
    {
        Mivra::ApplicationState::showTrayMessage(message);
    }
};

} // namespace

std::unique_ptr<BackupState> make_backup_state()
{
    return std::make_unique<ApplicationBackupState>();
}

BackupFactories make_backup_factories()
{
    BackupFactories f;
    f.exceptionManager = [] {
        return new ExceptionManager();
    };
    f.scanWorker = [](const QString &path, bool includeHidden) {
        return new ScanManagerWorker(path, includeHidden);
    };
    f.mountpointManager = [](const QString &path, const QString &device, const QString &user) {
        return new MountpointManager(path, device, user, new MountpointWorker());
    };
    f.scanManager = [](AbstractManagerWorker *worker) {
        // The worker comes from the scan-worker factory above.
        return new ScanManager(static_cast<ScanManagerWorker *>(worker));
    };
    f.uploadErrorManager = [] {
        return new UploadErrorManager();
    };
    f.downloadManager = [](int threads,
                           qint64 rate,
                           const QString &dir,
                           const BackupFactories::Credentials &credentials) {
        return new Downloadmanager(threads, rate, dir, credentials);
    };
    f.jobManager = [](const QString &dir) {
        return new Jobmanager(dir);
    };
    f.shellManager = [](const QString &device, const QString &user) {
        return new ShellManager(device, user);
    };
    return f;
}

void MivraWorld::setup_backup()
{
    MLOG_TRACE(mivraWorldBackupLog, QString::fromLatin1(Q_FUNC_INFO));
    // Owned here, and deleted with this object after BackupManager.
    BackupState *state = make_backup_state().release();
    state->setParent(this);
    m_backupManager = std::make_unique<BackupManager>(m_downloadModel.get(),
                                                      m_downloadQueueModel.get(),
                                                      m_mountpointModel.get(),
                                                      m_uploadErrorModel.get(),
                                                      state,
                                                      make_backup_factories());
    m_backupManager->moveToThread(&m_backupThread);
    connect(m_backupManager.get(),
            &BackupManager::backup_finished,
            this,
            &MivraWorld::backup_finished);
    QMetaObject::invokeMethod(m_backupManager.get(), "prepare", Qt::QueuedConnection);
    m_backup = std::make_shared<backupwrapper>(m_backupManager.get());
    // The file-manager extension's requests that BackupManager passes on.
    connect(m_backup.get(), &backupwrapper::share_file_path, this, &MivraWorld::share_file);
    connect(m_backup.get(), &backupwrapper::sync_path_query, this, &MivraWorld::sync_path_query);
    connect(m_backup.get(),
            &backupwrapper::stopped_for_network,
            this,
            &MivraWorld::backup_stopped_for_network);
}

void MivraWorld::backup_stopped_for_network()
{
    // A backup that ran a good while since its last restart waits the
    // shortest time again.
    if (!m_backupRestarted.isValid() || m_backupRestarted.elapsed() > m_backupRestartMaxMs)
        m_backupRestartWaitMs = m_backupRestartMs;
    MLOG_INFO(mivraWorldBackupLog,
              QStringLiteral("backup stopped by itself; starting it again in %1 ms")
                  .arg(m_backupRestartWaitMs));
    m_backupRestart.start(m_backupRestartWaitMs);
    m_backupRestartWaitMs = std::min(m_backupRestartWaitMs * 2, m_backupRestartMaxMs);
}

void MivraWorld::restart_backup()
{
    // Started or being stopped by the program meanwhile: its own way holds.
    if (!m_backup || m_backup->is_running() || m_backup->is_stopping())
        return;
    // Paused, disconnected, disabled, locked or ending: the program's own
    // start (resume, reconnect, unlock) brings the backup back, or nothing
    // should.
    if (shutdown_running() || m_clientDisabled || MWSettings::instance()->isPaused()
        || !Mivra::ApplicationState::isNetConnected()
        || Mivra::ApplicationState::lockError().isBreachLock()) {
        MLOG_TRACE(mivraWorldBackupLog,
                   QStringLiteral("backup not started again: it should not run now"));
        return;
    }
    MLOG_INFO(mivraWorldBackupLog, QStringLiteral("starting backup again after its own stop"));
    m_backupRestarted.start();
    m_backup->start([](Error err) {
        if (err.type() != Error::NoError)
            MLOG_WARN(mivraWorldBackupLog,
                      QStringLiteral("backup did not start again: %1").arg(err.toString()));
    });
}
