// The Sync tab's slots: the first set-up of the sync folder, switching sync
// on and off, and moving the folder. Switching and moving are requests to
// the application object (sync_toggled, move_sync_to) whose answers come
// back through the window manager; the first set-up runs here.
#include "foundation/appdata.h"
#include "foundation/filesystem.h"
#include "foundation/log/logger.h"
#include "foundation/platform/shellutil.h"
#include "foundation/settings/mwsettings.h"
#include "foundation/whitelabel.h"
#include "gui/mainwindow/mwgui.h"
#include "gui/models/mountpointmodel.h"
#include "managers/messages/mountpoint.h"
#include "sync/core/syncsetup.h"
#include "ui_mwsettingspage.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>

namespace {

// Carries out what the user does on the Sync tab. A click on the box leads to setUpSync while no
// set-up is recorded; after that it becomes a sync_toggled request, with the box and the folder
// button disabled until sync_toggle_result enables them. A move passes through askSyncDirectory
// and refuseSyncLocation before move_sync_to is emitted, and move_sync_result finishes it. The
// settings hold the folder's location, and the shell entry is made from that stored value, so the
// location has to be stored before the entry is registered.
const Log::LoggerRef mwGuiSyncLog("GUI");

// A box without a parent, shown until the user closes it.
void showBox(QMessageBox::Icon icon, const QString &text, const QString &informative)
{
    // exec keeps the caller waiting until the box is closed, so whatever a caller does after
    // showBox happens only then.
    QMessageBox box;
    box.setIcon(icon);
    box.setText(text);
    box.setInformativeText(informative);
    box.exec();
}

} // namespace

// By the time clicked arrives the box already has its new state, so checked is what the user wants
// and not what was there before.
void mwGui::on_syncToggleCheckbox_clicked()
{
    Ui::mwSettingsPage *page = settingsForm();
    const bool checked = page->syncToggleCheckbox->isChecked();
    MLOG_TRACE(mwGuiSyncLog, QStringLiteral("mwGui::on_syncToggleCheckbox_clicked()"));
    MLOG_TRACE(mwGuiSyncLog,
               QStringLiteral("Checked: %1")
                   .arg(checked ? QStringLiteral("True") : QStringLiteral("False")));
    MWSettings *settings = MWSettings::instance();
    // Without a recorded set-up there is nothing to pause or resume, so the click starts the
    // set-up, which emits sync_toggled itself when it succeeds.
    if (!settings->isSyncSetup()) {
        setUpSync();
        return;
    }
    if (checked) {
        MLOG_DEBUG(mwGuiSyncLog, QStringLiteral("Starting/Resuming sync"));
        // Both controls stay disabled until the answer arrives, so that a second toggle or a move
        // cannot be requested while this one is pending.
        page->syncToggleCheckbox->setEnabled(false);
        page->ChangeSyncFolderSelectLocationButton->setEnabled(false);
        emit sync_toggled(true);
        // The shell entry changes at once, without waiting for sync_toggle_result.
        registerSyncEntry();
    } else if (settings->isSyncEnabled()) {
        MLOG_DEBUG(mwGuiSyncLog, QStringLiteral("Pausing sync"));
        page->syncToggleCheckbox->setEnabled(false);
        page->ChangeSyncFolderSelectLocationButton->setEnabled(false);
        emit sync_toggled(false);
        removeSyncEntry();
    }
}

// Asks for a folder, runs the set-up and stores the result only on success. Cancelling or failing
// puts the box back to off, since the click has already turned it on.
void mwGui::setUpSync()
{
    Ui::mwSettingsPage *page = settingsForm();
    const QString chosen = askSyncDirectory();
    if (chosen.isEmpty()) {
        page->syncToggleCheckbox->setChecked(false);
        return;
    }
    MWSettings *settings = MWSettings::instance();
    const QString user = settings->uname();
    // For a user named anna this gives /anna/Mivra/Sync.
    const QString remote = QStringLiteral("/") + user + QStringLiteral("/Mivra/Sync");
    // The folder already recorded as the sync folder is used as it is.
    const QString local =
        chosen == settings->syncLocalLocation()
            ? chosen
            : chosen + QLatin1Char('/') + WhiteLabel::instance()->syncFolderName();
    auto record = std::make_shared<MSync::syncdata>(remote,
                                                    local,
                                                    user,
                                                    app_data_dir() + QStringLiteral("/db"),
                                                    settings->syncDbPath());
    MLOG_DEBUG(mwGuiSyncLog, QStringLiteral("Setting up sync in %1").arg(local));
    MSync::SyncSetup setup;
    // The result is checked before any setting is written, so a failed set-up leaves isSyncSetup
    // false and the next click tries the set-up again.
    const Error error = setup.start(record);
    if (error.type() != Error::NoError) {
        // Nothing is stored: the box must not claim that sync is on.
        MLOG_ERROR(mwGuiSyncLog, QStringLiteral("Unable to setup sync: %1").arg(error.toString()));
        page->syncToggleCheckbox->setChecked(false);
        showBox(QMessageBox::Warning, tr("Unable to perform action"), error.toString());
        return;
    }
    MLOG_DEBUG(mwGuiSyncLog, QStringLiteral("Setup sync successfullt in %1").arg(chosen));
    // Stored before the signal and the shell entry: registerSyncEntry reads the location back from
    // the settings and would otherwise use the old one.
    settings->setSyncLocalLocation(local);
    settings->setSyncSetup(true);
    settings->setSyncEnabled(true);
    page->SyncFolderLocationLineedit->setText(local);
    page->SyncFolderLocationLineedit->setEnabled(true);
    page->ChangeSyncFolderSelectLocationButton->setEnabled(true);
    emit sync_toggled(true);
    registerSyncEntry();
}

// The controls are released first, whatever the result, and only then is an error shown, because
// showBox holds the slot until the user closes it.
void mwGui::sync_toggle_result(Error error)
{
    Ui::mwSettingsPage *page = settingsForm();
    MLOG_TRACE(mwGuiSyncLog,
               QStringLiteral("mwGui::sync_toggle_result(Error): %1").arg(error.toString()));
    page->syncToggleCheckbox->setEnabled(true);
    const bool on = page->syncToggleCheckbox->isChecked();
    // The folder can be changed only while the box is on, the same rule that buildSettingsPage
    // applies.
    page->ChangeSyncFolderSelectLocationButton->setEnabled(on);
    page->SyncFolderLocationLineedit->setEnabled(on);
    if (error.type() == Error::NoError)
        return;
    MLOG_WARN(mwGuiSyncLog,
              QStringLiteral("Unable to perform sync_toggle: %1").arg(error.toString()));
    showBox(QMessageBox::NoIcon, tr("Unable to perform action"), error.toString());
}

void mwGui::on_ChangeSyncFolderSelectLocationButton_clicked()
{
    Ui::mwSettingsPage *page = settingsForm();
    MLOG_TRACE(mwGuiSyncLog,
               QStringLiteral("mwGui::on_ChangeSyncFolderSelectLocationButton_clicked()"));
    QString directory = askSyncDirectory();
    if (directory.isEmpty())
        return;
    // Before the first set-up there is no folder to move, so the choice is only displayed and
    // nothing is stored.
    if (!MWSettings::instance()->isSyncSetup()) {
        page->SyncFolderLocationLineedit->setText(directory);
        return;
    }
    // Passed by pointer because the check also collapses repeated slashes. The path sent with
    // move_sync_to is the cleaned one.
    if (refuseSyncLocation(&directory))
        return;
    page->ChangeSyncFolderSelectLocationButton->setEnabled(false);
    page->syncToggleCheckbox->setEnabled(false);
    // Taken away before the folder moves, so that it does not point to a place being emptied.
    // move_sync_result registers it anew after a successful move.
    removeSyncEntry();
    emit move_sync_to(directory);
}

// Returns true when the place is refused, after telling the user why; the caller only has to stop.
// The slashes are replaced in a loop because one pass is not enough: it turns "///" into "//", and
// the second pass makes that "/".
bool mwGui::refuseSyncLocation(QString *directory)
{
    for (const Mountpoint &folder : m_mountpointModel->mountpoints()) {
        // The folder itself is refused as well as anything below it: with a backup folder
        // /home/anna/docs, both that path and /home/anna/docs/sync are turned down.
        if (*directory == folder.path || is_path_inside(folder.path, *directory)) {
            showBox(QMessageBox::Warning,
                    tr("Invalid location"),
                    tr("The sync folder cannot be placed within a backup folder"));
            return true;
        }
    }
    // A backslash is a byte of a folder's name here, not a separator.
    while (directory->contains(QLatin1String("//")))
        directory->replace(QLatin1String("//"), QLatin1String("/"));
    const QString programDir = QCoreApplication::applicationDirPath();
    if (*directory == programDir || is_path_inside(programDir, *directory)) {
        showBox(QMessageBox::Critical,
                tr("Invalid sync folder"),
                tr("The sync folder cannot be placed in the installation directory"));
        return true;
    }
    if (!isInternalDrivePath(*directory)) {
        showBox(QMessageBox::Warning,
                tr("Invalid location"),
                tr("The sync folder must be on a internal drive"));
        return true;
    }
    return false;
}

// Both the shell entry and the displayed path come from the stored location, so the new path must
// be in the settings before this slot runs. After a failure sync is asked to run again. An error
// of type NoError can still carry a message, which is shown as information.
void mwGui::move_sync_result(Error error)
{
    Ui::mwSettingsPage *page = settingsForm();
    if (error.type() != Error::NoError) {
        showBox(QMessageBox::Warning, tr("Unable to move the sync folder"), error.toString());
        emit sync_toggled(true);
    } else {
        registerSyncEntry();
        page->SyncFolderLocationLineedit->setText(MWSettings::instance()->syncLocalLocation());
        // Moved, with a part of the old folder left behind.
        if (!error.message().isEmpty())
            showBox(QMessageBox::Information, tr("The sync folder was moved"), error.message());
    }
    page->ChangeSyncFolderSelectLocationButton->setEnabled(true);
    page->syncToggleCheckbox->setEnabled(true);
}

void mwGui::syncFolderLocationChange(const QString &path)
{
    settingsForm()->SyncFolderLocationLineedit->setText(path);
}

// Returns an empty string both when the dialog is cancelled and when the chosen path does not
// exist, so callers need just one test.
QString mwGui::askSyncDirectory()
{
    const QString chosen =
        QFileDialog::getExistingDirectory(this,
                                          tr("Choose where to put the syncronization folder"),
                                          QDir::homePath(),
                                          QFileDialog::ShowDirsOnly);
    if (chosen.isEmpty() || !path_exists(chosen))
        return QString();
    return chosen;
}

void mwGui::registerSyncEntry()
{
    shellutil::setup_sync_shell_folder(MWSettings::instance()->syncLocalLocation(), mwGuiSyncLog);
}

void mwGui::removeSyncEntry()
{
    shellutil::clear_sync_shell_folder();
}
