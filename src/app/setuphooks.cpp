/*
 * Builds the two set-up callbacks as lambdas without captures and hands them over in one
 * SetupHooks: the backup one answers later through its done callback, while the sync one returns
 * its outcome directly.
 */
#include "app/setuphooks.h"

#include "auth/wizard/setupsteps.h"
#include "backup/setup/backupsetup.h"
#include "sync/core/syncsetup.h"

void install_setup_hooks()
{
    SetupHooks hooks;
    hooks.backupSetup = [](const QString &deviceName,
                           const QString &databaseFolder,
                           const QList<DefaultFolder> &folders,
                           const QMultiHash<int, DefaultExclude> &excludes,
                           std::function<void(Error)> done) {
        auto *setup = new BackupSetup(deviceName, databaseFolder);
        // Connected before start(), so a completion reported from inside start() still reaches
        // done. The object has no parent and frees itself here, with deleteLater() because it is
        // still emitting the signal.
        QObject::connect(setup, &BackupSetup::completed, setup, [setup, done](Error err) {
            done(err);
            setup->deleteLater();
        });
        setup->start(folders, excludes);
    };
    hooks.syncSetup = [](const SyncRequest &request) {
        const MSync::FolderSetupOutcome done =
            MSync::setUpFolder(std::make_shared<MSync::syncdata>(request.remote,
                                                                 request.local,
                                                                 request.username,
                                                                 request.appdata,
                                                                 request.databasepath));
        // Filled by position: the order must follow SyncOutcome's fields.
        return SyncOutcome{done.error, done.saved, done.stateFile, done.json};
    };
    set_setup_hooks(std::move(hooks));
}
