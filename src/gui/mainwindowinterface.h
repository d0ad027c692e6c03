#pragma once

#include "foundation/error.h"
#include "managers/messages/downloadjobdescription.h"
#include "state/accountinfo.h"

#include <QString>
#include <QWidget>

#include <functional>

class DownloadModel;
class DownloadQueueModel;
class MountpointModel;
class UploadErrorModel;
class UploadModel;
class transformmodel;

// The main window as the window manager and the application see it. The
// window itself (mwGui) lives in the mainwindow library, above gui: the
// window manager builds it through the factory the application installs and
// reaches it only through this interface, so gui never links mainwindow.
//
// A top-level widget on the GUI thread, owned by the window manager from its
// creation to the user's close.
class MainWindowInterface : public QWidget
{
    Q_OBJECT

public:
    // The six models of the application, handed to every main window; the
    // application owns them and they outlive every window.
    struct Models
    {
        UploadModel *uploads = nullptr;
        UploadErrorModel *uploadErrors = nullptr;
        MountpointModel *folders = nullptr;
        DownloadModel *downloads = nullptr;
        DownloadQueueModel *downloadQueue = nullptr;
        transformmodel *transformErrors = nullptr;
    };
    // Makes a new main window without a parent over the models.
    using Factory = std::function<MainWindowInterface *(const Models &models)>;

    // What a window reads of the application state hub, which lives in the
    // application: the application installs it once at start-up (tests
    // their own). Without one, the window sees a default account that was
    // not received and a program that is not paused.
    struct StateSource
    {
        std::function<Mivra::AccountInfo()> accountInfo;
        std::function<bool()> isPaused;
        // The account line for that user name.
        std::function<QString(const QString &userName)> statusText;
        // Connects the hub's AccountInfoChanged, ApplicationPaused and
        // ApplicationResumed to the window's slots of the same names.
        std::function<void(MainWindowInterface *window)> attach;
    };
    static void setStateSource(const StateSource &source);
    // Each call reads the installed source's function, or the default.
    static Mivra::AccountInfo stateAccountInfo();
    static bool stateIsPaused();
    static QString stateStatusText(const QString &userName);
    static void attachToState(MainWindowInterface *window);

    explicit MainWindowInterface(QWidget *parent = nullptr);
    ~MainWindowInterface() override;

    // The pause button: enabled state and text, changed only together with
    // the enabled state.
    virtual void setPauseButton(bool enabled, const QString &text) = 0;
    // The client may not run until updated: the message box, then
    // update_button_clicked.
    virtual void forceUpdate(const QString &text, const QString &informativeText) = 0;
    // The account's e-mail for the account line.
    virtual void setEmail(const QString &email) = 0;
    // Shown each time the window is shown: the account-full or locked dialog
    // when uploads failed for lack of room.
    virtual void showAccountFullDialog() = 0;
    // The results of sync_toggled and move_sync_to.
    virtual void sync_toggle_result(Error error) = 0;
    virtual void move_sync_result(Error error) = 0;
    // The sync folder moved.
    virtual void syncFolderLocationChange(const QString &path) = 0;

public slots:
    // The application state hub's signals.
    virtual void AccountInfoChanged(Mivra::AccountInfo info) = 0;
    virtual void ApplicationPaused() = 0;
    virtual void ApplicationResumed() = 0;

signals:
    // The user asks to pause or resume backup and sync.
    void paused_clicked();
    // The user closed the window (close button, Ctrl+W, Escape).
    void windowClosedByUser();
    // The forced-update box was closed: install the pending update.
    void update_button_clicked();
    void sync_toggled(bool enabled);
    void move_sync_to(QString newpath);
    // A restore job was set up.
    void download_job_started(DownloadJobDescription job);
};
