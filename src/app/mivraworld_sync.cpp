// Sync control in the application object: the set-up of the sync folder's
// engine at start-up, turning sync on and off and moving its folder on the
// main window's request, the shell extension's path questions and the texts
// of blocked sync operations.
#include "app/mivraworld.h"
#include "backup/mountpoint/mountpointdatabase.h"
#include "errors/errorstation.h"
#include "foundation/appdata.h"
#include "foundation/filesystem.h"
#include "foundation/log/logger.h"
#include "foundation/platform/shellutil.h"
#include "foundation/settings/mwsettings.h"
#include "foundation/whitelabel.h"
#include "gui/models/transformmodel.h"
#include "gui/tray/syncquestions.h"
#include "gui/tray/systemtray.h"
#include "gui/windowmanager.h"
#include "managers/backupwrapper.h"
#include "mftp/clientidentity.h"
#include "sync/core/blockitem.h"
#include "sync/core/eventfactory.h"
#include "sync/core/local/moveoperation.h"
#include "sync/core/sync.h"
#include "sync/events/synceventfactory.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

namespace {

// Prepares the sync engine at start-up and then carries out the requests that reach it from the
// main window and the shell extension. Start-up first brings the settings, the sync state file and
// the database path into agreement, because the engine and the later requests read the folder from
// them. Turning sync on or off and moving its folder both load the state file into the engine
// first, then work through callbacks that report to the window manager. While a move runs,
// m_syncMoving keeps toggles and further moves out. The backup component is told the current sync
// root after these changes, or an empty one while sync is off or moving.
const Log::LoggerRef mivraWorldSyncLog("MW");

#define MW_TRACE_SIGNATURE() MLOG_TRACE(mivraWorldSyncLog, QString::fromLatin1(Q_FUNC_INFO))

// A brand link for an href attribute: the service's text, escaped so that it
// stays one attribute value.
QString brand_link(int kind)
{
    // Without a tray icon the link is an empty string, so the message still shows but its href
    // leads nowhere. Escaping turns a query such as a=1&b=2 into a=1&amp;b=2 and a double quote
    // into &quot;, which would otherwise end the attribute early.
    const MWSystemTray *tray = tray_icon();
    return tray ? tray->links().url(kind).toHtmlEscaped() : QString();
}

// The transform model receives this function and block_details as a pair, so a new action needs a
// case in both. Both kinds of failed download share one title here and differ only in their
// details. An action without a case, say 42, yields "Unknown error 42".
QString block_title(int action)
{
    switch (action) {
    case blockitem::DeleteFile:
        return QObject::tr("Failed to delete file.");
    case blockitem::DeleteFolder:
        return QObject::tr("Failed to delete folder.");
    case blockitem::Upload:
        return QObject::tr("Failed to uploaded file.");
    case blockitem::AccountFull:
        return QObject::tr("Your %1 account is full.").arg(WhiteLabel::instance()->productName());
    case blockitem::Download:
    case blockitem::DownloadUnavailable:
        return QObject::tr("Failed to download file.");
    case blockitem::NoSpace:
        return QObject::tr("There is no free space on the device.");
    default:
        return QObject::tr("Unknown error %1").arg(action);
    }
}

QString block_details(int action)
{
    const QString product = WhiteLabel::instance()->productName();
    switch (action) {
    case blockitem::DeleteFile:
        return QObject::tr("The file couldn't be deleted. It's possible that the file is open "
                           "in a different program running on your computer. If you close the "
                           "program %1 should be able to delete the file..")
            .arg(product);
    case blockitem::DeleteFolder:
        return QObject::tr("The folder couldn't be deleted. It's possible it contains a file "
                           "that it's open in a different program running on your computer. If "
                           "you close the program %1 should be able to delete the folder..")
            .arg(product);
    case blockitem::Upload:
        return QObject::tr("The file couldn't be uploaded. The upload will be re-tried "
                           "automatically. If the problem persists, <a href=\"%1\">contact "
                           "support</a>.")
            .arg(brand_link(Mftp::Links::Support));
    case blockitem::AccountFull:
        // Both values go in through one arg call, which fills the places in a single pass. With
        // two chained calls, a "%2" inside the product name would be taken for the place of the
        // link.
        return QObject::tr("Your %1 account is full and you need to upgrade your subscription "
                           "to continue uploading files. Go to your <a href=\"%2\">account "
                           "settings</a> to upgrade.")
            .arg(product, brand_link(Mftp::Links::Upgrade));
    case blockitem::Download:
        return QObject::tr("Failed to download the file from server. The download will be "
                           "re-tried automatically. If the problem persists, <a "
                           "href=\"%1\">contact support</a>.")
            .arg(brand_link(Mftp::Links::Support));
    case blockitem::DownloadUnavailable:
        return QObject::tr("Failed to download the file from server. It's possible that the "
                           "file is temporary unavailable, and the download will be re-tried "
                           "automatically. If the problem persists, <a href=\"%1\">contact "
                           "support</a>.")
            .arg(brand_link(Mftp::Links::Support));
    case blockitem::NoSpace:
        return QObject::tr("Failed to download file because your device/hard drive is full. "
                           "The file will not be downloaded until you free up enough space "
                           "for the file.");
    default:
        return QStringLiteral("Unknown error %1").arg(action);
    }
}

#if defined(MIVRA_DEV_EDITION) && MIVRA_DEV_EDITION
// A development build driven by a test answers the removal question with the
// box's button this names as soon as the question shows: "keep" (keep and
// upload again, or download again) or "remove" (remove here, or delete at
// the service).
void answerRemovalFromTheEnvironment(SyncQuestions *questions)
{
    // An unset variable or any other word leaves the question to the user. "remove" asks
    // removalButton for the button with true, "keep" with false.
    const QString answer = qEnvironmentVariable("MIVRA_DEV_REMOVAL_ANSWER");
    if (answer != QLatin1String("keep") && answer != QLatin1String("remove"))
        return;
    QAbstractButton *button = questions->removalButton(answer == QLatin1String("remove"));
    // The click waits for the next turn of the event loop, so the signal handler that showed the
    // question returns first. The button is also the timer's context object: if it is destroyed
    // before then, the click is dropped.
    if (button)
        QTimer::singleShot(0, button, [button] { button->click(); });
}
#else
// The empty counterpart lets sync_create_engine make the same call in every edition without a
// condition of its own.
void answerRemovalFromTheEnvironment(SyncQuestions *) {}
#endif

} // namespace

// The order matters, as each step reads the settings left by the one before. A finished move is
// adopted before the database path is compared with the default, the old-settings patch writes a
// state file with the repaired path, and the review works only once the patch has marked sync as
// set up. The engine comes last, so it never sees the paths from before the repairs.
void MivraWorld::setup_sync()
{
    MW_TRACE_SIGNATURE();
    sync_adopt_moved_folder();
    sync_repair_database_location();
    sync_patch_old_settings();
    sync_review_state_file();
    sync_create_engine();
}

void MivraWorld::sync_adopt_moved_folder()
{
    MWSettings *settings = MWSettings::instance();
    // Kept from before the settings change, because the marker of a finished move is looked up and
    // cleared under the old database path. After setSyncDbPath the setting would name the wrong
    // one.
    const QString database = settings->syncDbPath();
    MSync::syncdata moved;
    if (!MSync::moveoperation::movedTo(database, &moved))
        return;
    MLOG_WARN(mivraWorldSyncLog,
              QStringLiteral("The sync folder was moved to %1 before the program ended; the old "
                             "folder %2 may still hold files")
                  .arg(moved.local, settings->syncLocalLocation()));
    settings->setSyncDbPath(moved.databasepath);
    settings->setSyncLocalLocation(moved.local);
    MSync::moveoperation::clearMovedMarker(database);
}

// An earlier folder move that was cut short can leave the sync database
// outside its default place: it goes back, and whatever sat at the default
// place is kept aside as ".save" until the move has succeeded.
void MivraWorld::sync_repair_database_location()
{
    MWSettings *settings = MWSettings::instance();
    const QString current = settings->syncDbPath();
    const QString standard = default_sync_db_path();
    if (current == standard)
        return;
    MLOG_DEBUG(mivraWorldSyncLog,
               QStringLiteral("sync db not in default location: %1 != %2").arg(current, standard));
    const QString saved = standard + QStringLiteral(".save");
    // With nothing at the default place there is nothing to set aside and the move goes ahead. If
    // the rename fails, the function gives up before anything has changed, rather than moving onto
    // the file that is there.
    if (path_exists(standard) && !rename_path(standard, saved)) {
        MLOG_TRACE(mivraWorldSyncLog, QStringLiteral("Could not move old db"));
        return;
    }
    // A failed move returns before the state file or the settings change, so both still name the
    // old path and the next run finds the difference and tries again. What was set aside stays
    // under its ".save" name.
    if (!move_file(current, standard))
        return;
    const QString local = settings->syncLocalLocation();
    MSync::syncdata data;
    // Only the database path in the record changes; the other loaded fields are written back as
    // they were. A state file that cannot be loaded or saved does not hold up the repair, since
    // the database has already moved and the settings must follow it.
    if (data.load(MSync::syncStateFilePath(local))) {
        data.databasepath = standard;
        if (!data.save(MSync::syncStateFilePath(local)))
            MLOG_WARN(mivraWorldSyncLog, QStringLiteral("Unable to persist syncstate data"));
    }
    settings->setSyncDbPath(standard);
    remove_path(saved, true);
    MLOG_DEBUG(mivraWorldSyncLog,
               QStringLiteral("successfully moved sync database back to default position after a "
                              "possible move problem"));
}

// Older installations kept the sync folder as a backup folder and had no
// state file; they finished their sync set-up with "sync/setup" off.
void MivraWorld::sync_patch_old_settings()
{
    MWSettings *settings = MWSettings::instance();
    // The patch runs once: it needs "setup" off and "setup completed" on, and it ends with "setup"
    // on and "setup completed" off, so the next start returns here.
    if (settings->isSyncSetup() || !settings->isSyncSetupCompleted())
        return;
    MLOG_DEBUG(mivraWorldSyncLog, QStringLiteral("Patching sync settings"));
    const QString local = settings->syncLocalLocation();
    {
        MountpointDatabase folders(app_data_dir() + QStringLiteral("/db/mm.db"),
                                   QStringLiteral("sync-patch-databaseconn"));
        if (folders.open().type() == Error::NoError) {
            // The entry is looked up first, so a folder that was never listed is not logged as a
            // failed removal. A database that does not open is passed over without stopping the
            // patch.
            if (folders.contains(local)
                && folders.remove(folders.mountpointByPath(local)).type() != Error::NoError)
                MLOG_WARN(mivraWorldSyncLog,
                          QStringLiteral(
                              "Unable to clear redundant sync reference in mountpointdb"));
        }
        folders.close();
    }
    const QString stateFile = MSync::syncStateFilePath(local);
    // An empty folder skips the save altogether and lands in the same warning as a save that
    // failed.
    if (!local.isEmpty() && sync_state_record().save(stateFile))
        MLOG_DEBUG(mivraWorldSyncLog, QStringLiteral("Saved patch data to %1").arg(stateFile));
    else
        MLOG_WARN(mivraWorldSyncLog, QStringLiteral("Unable to save patched syncdata"));
    // The flags change even when the state file could not be written. With sync marked as set up,
    // load_sync_state may write the record again later, provided the folder is not empty.
    settings->setSyncSetup(true);
    settings->setSyncEnabled(true);
    settings->setSyncSetupCompleted(false);
    shellutil::setup_sync_shell_folder(local, mivraWorldSyncLog);
}

void MivraWorld::sync_review_state_file()
{
    MWSettings *settings = MWSettings::instance();
    if (!settings->isSyncSetup())
        return;
    const QString stateFile = MSync::syncStateFilePath(settings->syncLocalLocation());
    MSync::syncdata data;
    // An unreadable state file is left as it is here; load_sync_state replaces it when sync is
    // next toggled or moved.
    if (!data.load(stateFile)) {
        MLOG_WARN(mivraWorldSyncLog,
                  QStringLiteral("Unable to load syncdata for review: %1").arg(stateFile));
        return;
    }
    // Only a missing path is filled in. A path that is present is kept, even if it differs from
    // the settings.
    if (!data.databasepath.isEmpty())
        return;
    data.databasepath = settings->syncDbPath();
    if (!data.save(stateFile))
        MLOG_WARN(mivraWorldSyncLog, QStringLiteral("Unable to set updated database path"));
}

void MivraWorld::sync_create_engine()
{
    // The engine makes its queue and events through the installed factory;
    // installed before the engine can first start.
    if (!MSync::EventFactory::current())
        MSync::EventFactory::install(std::make_shared<MSync::SyncEventFactory>());
    const QString fileApi = ClientIdentity::server_roots()
                                .first.value(QStringLiteral("default"))
                                .value(QStringLiteral("default"));
    m_sync = std::make_shared<MSync::Sync>(fileApi, fileApi, WhiteLabel::instance()->portalHost());
    MSync::Sync *sync = m_sync.get();
    // The synching state is updated before account_work_ended runs, so whatever that call leads to
    // finds sync marked as idle.
    connect(sync, &MSync::Sync::working, this, [this](bool on) {
        Mivra::ApplicationState::setSynching(on);
        if (!on)
            account_work_ended();
    });
    // The engine's questions, in boxes and in the tray's menu.
    m_syncQuestions = std::make_unique<SyncQuestions>();
    SyncQuestions *questions = m_syncQuestions.get();
    // The lambda holds a plain pointer, which is sound because the same object is the connection's
    // context: Qt drops the connection when it is destroyed. The question must be asked before the
    // development answer looks for its button.
    connect(sync,
            &MSync::Sync::removalQuestion,
            questions,
            [questions](quint64 question, bool atService, qint64 removing, qint64 total) {
                questions->askAboutRemoval(question, atService, removing, total);
                answerRemovalFromTheEnvironment(questions);
            });
    connect(sync, &MSync::Sync::removalWithdrawn, questions, &SyncQuestions::withdrawRemoval);
    connect(sync, &MSync::Sync::folderAway, questions, &SyncQuestions::folderAway);
    connect(sync, &MSync::Sync::folderBack, questions, &SyncQuestions::folderBack);
    connect(sync, &MSync::Sync::awayFoldersUnknown, questions, &SyncQuestions::awayFoldersUnknown);
    connect(sync, &MSync::Sync::awayFoldersKnown, questions, &SyncQuestions::awayFoldersKnown);
    // The engine's questions come in through the connections above; this one and folderGone below
    // carry the user's decisions back to it.
    connect(questions, &SyncQuestions::removalAnswered, sync, &MSync::Sync::answerRemoval);
    connect(questions,
            &SyncQuestions::answerNotice,
            this,
            [](const QString &title, const QString &text) {
                Mivra::ApplicationState::showTrayMessage(Mivra::TrayMessage(title, text, {}));
            });
    connect(questions, &SyncQuestions::folderGone, sync, &MSync::Sync::forgetAwayFolder);
    connect(sync, &MSync::Sync::openUrl, this, [](const QUrl &url) {
        MLOG_DEBUG(mivraWorldSyncLog, QStringLiteral("sync opens %1").arg(url.toString()));
        if (tray_icon())
            tray_icon()->openUrl(url.toString());
    });
    // The backup must exist before setup_sync runs, or sync has no partner for its downloads and
    // re-uploads.
    if (m_backup) {
        backupwrapper *backup = m_backup.get();
        // These connections are given as text, so a signature that does not match is found only at
        // run time, when connect returns false. The chain stops at the first failure: if the
        // second connection fails, the first stays in place and the third and fourth are never
        // tried. The last one forwards a signal to a signal of the same name.
        const bool wired =
            connect(sync,
                    SIGNAL(download_please(SyncManagerMessage::SyncFile)),
                    backup,
                    SLOT(download_please(SyncManagerMessage::SyncFile)))
            && connect(backup,
                       SIGNAL(download_completed(SyncManagerMessage::SyncFile, Error)),
                       sync,
                       SLOT(download_complete(SyncManagerMessage::SyncFile, Error)))
            && connect(backup,
                       SIGNAL(please_reupload(std::vector<QPair<QString, QString>>)),
                       sync,
                       SLOT(reupload_please(std::vector<QPair<QString, QString>>)))
            && connect(sync,
                       SIGNAL(abort_sync_downloads()),
                       backup,
                       SIGNAL(abort_sync_downloads()));
        if (!wired)
            MLOG_ERROR(mivraWorldSyncLog,
                       QStringLiteral("sync and backup are not fully connected"));
    }
    if (m_transformModel) {
        // The name and the texts are set before the engine gets the model, so they are in place by
        // the time it can report a blocked item.
        m_transformModel->setProductName(WhiteLabel::instance()->productName());
        m_transformModel->setBlockTexts(block_title, block_details);
        sync->attachIndexes(m_transformModel.get());
    }
}

// Builds the state record from the settings alone, so folder, user and database path must be
// correct there before a caller saves it. For the user "ann" the first field becomes
// "/ann/Mivra/Sync".
MSync::syncdata MivraWorld::sync_state_record() const
{
    const MWSettings *settings = MWSettings::instance();
    const QString user = settings->uname();
    return MSync::syncdata(QStringLiteral("/") + user + QStringLiteral("/Mivra/Sync"),
                           settings->syncLocalLocation(),
                           user,
                           app_data_dir() + QStringLiteral("/db"),
                           settings->syncDbPath());
}

// Loads the folder's state file into the engine and, if that fails, writes a new one from the
// settings and loads once more. The caller must have checked that m_sync exists. The record always
// names the folder from the settings, so the argument should be that same folder.
bool MivraWorld::load_sync_state(const QString &folder)
{
    if (m_sync->loadSyncData(folder))
        return true;
    MLOG_WARN(mivraWorldSyncLog, QStringLiteral("sync is suddenly not setup @ %1").arg(folder));
    // Without a folder there is nowhere to put a state file.
    if (!MWSettings::instance()->isSyncSetup() || folder.isEmpty())
        return false;
    const QString stateFile = MSync::syncStateFilePath(folder);
    if (path_exists(stateFile)) {
        MLOG_WARN(mivraWorldSyncLog, QStringLiteral("recreating sync config file"));
        remove_path(stateFile, true);
    } else {
        MLOG_WARN(mivraWorldSyncLog, QStringLiteral("sync config file does not exist. recreating"));
    }
    // A failed save is only logged, because the second load below decides the result either way.
    if (!sync_state_record().save(stateFile))
        MLOG_WARN(mivraWorldSyncLog, QStringLiteral("Unable to save syncdata"));
    return m_sync->loadSyncData(folder);
}

// Refusals are reported at once; otherwise the result follows when the engine's start or stop
// completes. The "sync enabled" setting changes only after success, so a failed attempt leaves the
// earlier choice in force for the next start.
void MivraWorld::sync_toggled(bool on)
{
    // The engine's callbacks may run after this object is gone. The guarded pointer then reads as
    // null, and they return without touching it.
    QPointer<MivraWorld> self(this);
    const auto report = [self](const Error &err) {
        if (self && self->m_windowManager)
            self->m_windowManager->sync_toggle_result(err);
    };
    if (!m_sync) {
        report(Error(Error::NotSetup, QString()));
        return;
    }
    const Error lock = m_errorstation ? m_errorstation->currentLockError() : Error();
    // A lock prevents only turning sync on; it can still be turned off while locked.
    if (on && lock.type() != Error::NoError) {
        MLOG_WARN(mivraWorldSyncLog, QStringLiteral("cannot start sync when locked"));
        report(lock);
        return;
    }
    // The state file is not recreated under a folder move.
    if (m_syncMoving) {
        report(Error(Error::InvalidState, QStringLiteral("sync is moving. cannot start yet")));
        return;
    }
    const QString folder = MWSettings::instance()->syncLocalLocation();
    // Turning off needs a loadable state file as well, and reports NotSetup without one.
    if (!load_sync_state(folder)) {
        report(Error(Error::NotSetup, QString()));
        return;
    }
    if (on) {
        MLOG_DEBUG(mivraWorldSyncLog, QStringLiteral("Toggling sync ON %1").arg(folder));
        m_sync->start([self, report](Error err) {
            if (!self)
                return;
            if (err.type() != Error::NoError) {
                MLOG_WARN(mivraWorldSyncLog,
                          QStringLiteral("Sync not toggled ON : %1").arg(err.toString()));
            } else {
                MWSettings::instance()->setSyncEnabled(true);
                MLOG_DEBUG(mivraWorldSyncLog, QStringLiteral("Toggled sync ON"));
            }
            report(err);
            // The folder is read anew instead of captured, so the backup gets the setting as it
            // stands when the start completes. This happens after a failed start too.
            if (self->m_backup)
                self->m_backup->set_sync_root(MWSettings::instance()->syncLocalLocation());
        });
        return;
    }
    MLOG_DEBUG(mivraWorldSyncLog, QStringLiteral("Toggling sync OFF %1").arg(folder));
    m_sync->stop([self, report](Error err) {
        if (!self)
            return;
        if (self->m_backup)
            self->m_backup->set_sync_root(QString());
        if (err.type() != Error::NoError) {
            MLOG_WARN(mivraWorldSyncLog,
                      QStringLiteral("Sync not toggled OFF : %1").arg(err.toString()));
        } else {
            MWSettings::instance()->setSyncEnabled(false);
            MLOG_DEBUG(mivraWorldSyncLog, QStringLiteral("Toggled sync OFF"));
        }
        report(err);
    });
}

// Every refusal comes before anything is changed. After that a stopped engine moves at once, while
// a running one is stopped first and moves from the stop's callback. Both ways end in
// sync_move_done, which is told whether sync was running so that it can start it again.
void MivraWorld::move_sync_to(const QString &folder)
{
    const QString current = MWSettings::instance()->syncLocalLocation();
    MLOG_DEBUG(mivraWorldSyncLog, QStringLiteral("Moving sync [%1] => [%2]").arg(current, folder));
    // A second request while a move runs would recreate the state file in
    // the folder being moved, and restore the old folder as sync root when
    // the front refuses it.
    if (m_syncMoving) {
        MLOG_WARN(mivraWorldSyncLog, QStringLiteral("Sync is moving already"));
        if (m_windowManager)
            m_windowManager->move_sync_result(
                Error(Error::InvalidState, tr("The sync folder is being moved already.")));
        return;
    }
    // A move begun now would be cut off by the end of the program.
    if (shutdown_running()) {
        MLOG_WARN(mivraWorldSyncLog, QStringLiteral("Not moving sync while shutting down"));
        if (m_windowManager)
            m_windowManager->move_sync_result(
                Error(Error::InvalidState, tr("The sync folder cannot be moved while closing.")));
        return;
    }
    // The order of the test matters, since load_sync_state uses m_sync unchecked. It is the
    // current folder's state that is loaded, not the target's.
    if (!m_sync || !load_sync_state(current)) {
        if (m_windowManager)
            m_windowManager->move_sync_result(
                Error(Error::InvalidState,
                      tr("Sync configuration error.\n\nSetup was probably not completed "
                         "successfully.")));
        return;
    }
    // From here on each outcome has to reach sync_move_done, which clears the flag; a path that
    // skipped it would leave later toggles and moves refused.
    m_syncMoving = true;
    // While files are in transit the backup has no sync root. sync_move_done names the old folder
    // after a failure, or the new one after a running sync has moved.
    if (m_backup)
        m_backup->set_sync_root(QString());
    QPointer<MivraWorld> self(this);
    if (!m_sync->isRunning()) {
        m_sync->move(folder, [self, current](Error err, MSync::syncdata moved) {
            if (!self)
                return;
            if (err.type() != Error::NoError)
                MLOG_WARN(mivraWorldSyncLog,
                          QStringLiteral("Could not move sync: %1").arg(err.toString()));
            self->sync_move_done(err, moved, current, false);
        });
        return;
    }
    MLOG_TRACE(mivraWorldSyncLog, QStringLiteral("Stopping sync before move"));
    m_sync->stop([self, folder, current](Error err) {
        if (!self)
            return;
        if (err.type() != Error::NoError) {
            MLOG_WARN(mivraWorldSyncLog,
                      QStringLiteral("Could not stop sync before move: %1").arg(err.toString()));
            // The record is empty because no move took place, and sync_move_done does not read it
            // when given an error. Passing true lets it start sync again.
            self->sync_move_done(err, MSync::syncdata(), current, true);
            return;
        }
        MLOG_TRACE(mivraWorldSyncLog, QStringLiteral("Stopped sync"));
        self->m_sync->move(folder, [self, current](Error moveErr, MSync::syncdata moved) {
            if (!self)
                return;
            if (moveErr.type() != Error::NoError)
                MLOG_WARN(mivraWorldSyncLog,
                          QStringLiteral("Could not move sync: %1").arg(moveErr.toString()));
            self->sync_move_done(moveErr, moved, current, true);
        });
    });
}

void MivraWorld::sync_move_done(const Error &err,
                                const MSync::syncdata &moved,
                                const QString &oldFolder,
                                bool wasRunning)
{
    QPointer<MivraWorld> self(this);
    const auto report = [self](const Error &result) {
        if (self && self->m_windowManager)
            self->m_windowManager->move_sync_result(result);
    };
    MWSettings *settings = MWSettings::instance();
    // Cleared before any result is reported, so a request made in answer to that report is not
    // turned away as a second move.
    m_syncMoving = false;
    // The shut-down stopped the components meanwhile: sync stays stopped.
    const bool restart = wasRunning && !shutdown_running() && push_connected();
    if (err.type() != Error::NoError) {
        // Nothing moved: the old folder is the sync root again, and a sync
        // that ran before runs again. (A move whose removal of the old
        // folder began has succeeded: the removal starts only once the copy
        // is in use.)
        if (m_backup)
            m_backup->set_sync_root(oldFolder);
        // The outcome of this restart is only logged. The window gets the move's own error
        // straight away, without waiting for the start.
        if (restart) {
            m_sync->start([](Error startErr) {
                if (startErr.type() != Error::NoError)
                    MLOG_WARN(mivraWorldSyncLog,
                              QStringLiteral("Could not restart sync after a failed move: %1")
                                  .arg(startErr.toString()));
            });
        }
        report(err);
        return;
    }
    MLOG_DEBUG(mivraWorldSyncLog,
               wasRunning ? QStringLiteral("Moved sync")
                          : QStringLiteral("Moved sync while not started"));
    // Read before the setting is overwritten, because the marker is filed under the old database
    // path. The marker is cleared only after both settings name the new place: until the first of
    // them changes, sync_adopt_moved_folder can still find it at the next start.
    const QString movedFrom = settings->syncDbPath();
    settings->setSyncDbPath(moved.databasepath);
    settings->setSyncLocalLocation(moved.local);
    MSync::moveoperation::clearMovedMarker(movedFrom);
    // A sync that was off stays off, and the backup's sync root stays empty as move_sync_to left
    // it, the same state as after turning sync off.
    if (!wasRunning) {
        report(err);
        return;
    }
    // A move's own words (what of the old folder is left) unless the start
    // failed.
    if (restart)
        m_sync->start([report, err](Error startErr) {
            // The window hears of the move only when the start has completed. The error captured
            // here has type NoError but may carry text: a start that succeeds passes that on, a
            // start that fails replaces it with its own error.
            report(startErr.type() != Error::NoError ? startErr : err);
        });
    else
        report(err);
    // Set without waiting for the start above, and also when sync was not restarted.
    if (m_backup)
        m_backup->set_sync_root(moved.local);
}

void MivraWorld::sync_path_query(const QString &path)
{
    // The shell extension still gets an answer without an engine: the asked path with state 0, the
    // same state a failed query gives below.
    if (!m_sync) {
        MLOG_TRACE(mivraWorldSyncLog,
                   QStringLiteral("Cannot query sync paths when sync does not exist"));
        if (m_backup)
            m_backup->sync_path_query_response(path, static_cast<shellext::net::PathState>(0));
        return;
    }
    // A weak reference keeps a pending query from prolonging the backup's life. If the backup is
    // gone when the answer arrives, or never existed, the answer is dropped.
    const std::weak_ptr<backupwrapper> backup = m_backup;
    m_sync->query(path, [backup](Error err, QString queried, shellext::net::PathState state) {
        if (const std::shared_ptr<backupwrapper> target = backup.lock())
            target->sync_path_query_response(queried,
                                             err.type() == Error::NoError
                                                 ? state
                                                 : static_cast<shellext::net::PathState>(0));
    });
}

// Gone before the next source of a unity batch, which traces to its own logger.
#undef MW_TRACE_SIGNATURE
