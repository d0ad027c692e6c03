#pragma once

#include "foundation/error.h"
#include "gui/mainwindowinterface.h"
#include "managers/messages/downloadjobdescription.h"
#include "state/clientversion.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class DownloadModel;
class DownloadQueueModel;
class MWAboutWindow;
class MountpointModel;
class UploadErrorModel;
class UploadModel;
class transformmodel;

// Opens and keeps the program's windows: the main window, built on demand
// through the factory the application installs and deleted once the user
// closes it, and the About window, made once and kept. It relays the main
// window's requests to the application object as its own signals and passes
// results and state changes to whichever main window exists; with none they
// are dropped. Also opens the dialog that asks for another backup-folder
// name. Logs as "WMN".
//
// Lives on the GUI thread, owned by the application object; the six models
// are the application object's and outlive it. It owns the main window while
// one exists, and the About window.
class WindowManager : public QObject
{
    Q_OBJECT

public:
    // What the window manager reads of the account information (the
    // application installs accountinfo's functions; tests their own):
    // subscribe adds a callback run once at the next delivery, email is the
    // cached address. Without them the e-mail is never refreshed.
    struct AccountSource
    {
        std::function<void(std::function<void()>)> subscribe;
        std::function<QString()> email;
    };

    WindowManager(UploadModel *uploads,
                  UploadErrorModel *uploadErrors,
                  MountpointModel *folders,
                  DownloadModel *downloads,
                  DownloadQueueModel *downloadQueue,
                  transformmodel *transformErrors,
                  QObject *parent = nullptr);
    ~WindowManager() override;

    // How main windows are made (mwGui's factory in the program). Without
    // one, showMainWindow has no window to show and only logs.
    void setWindowFactory(MainWindowInterface::Factory factory);
    void setAccountSource(AccountSource source);

    // The main window while it exists, else null; the About window once made.
    MainWindowInterface *mainWindow() const { return m_window; }
    MWAboutWindow *aboutWindow() const { return m_about; }

public slots:
    // Builds the main window when there is none, fits it to the primary
    // screen, restores it from the minimized state and brings it to the
    // front; then the account-full dialog, the forced-update message once
    // set, and, once set up, the attribute push and one e-mail refresh.
    // Every step but the building runs on every call.
    void showMainWindow();
    // The user closed the main window: it is deleted, as by stop.
    void windowClosedByUser();
    // Hides the main window unless hidden already, schedules its deletion
    // and forgets it; nothing without one.
    void stop();
    // Shows the About window (made on first use) with the offered version,
    // as text, and the action that installs it.
    void showAbout(const QString &version, std::function<void()> update);
    // A newer version is offered: the About window shows it when it exists
    // (hidden too).
    void updateAboutWindow(int major, int minor, int hotfix, int build, bool forced);
    // Asks the user for another name of a backup folder (new_name_please):
    // a dialog of its own, without a parent; answer gets the path and the
    // name, only when the user submits one.
    void mountpoint_new_name(QString path,
                             QString defaultname,
                             QString reason,
                             std::function<void(QString, QString)> answer);
    // The outcome of a sync_toggled request, for the main window.
    void sync_toggle_result(Error error);
    // The outcome of a move_sync_to request, for the main window.
    void move_sync_result(Error error);
    // The main window's pause button: whether it can be pressed, and its text.
    void setPauseButton(bool enabled, const QString &text);
    // The message the main window shows while this client version may not
    // run until updated; shown at every later showing once not empty.
    void setForcedUpdateMessage(const QString &text, const QString &informativeText);

signals:
    // The main window was shown while the set-up is completed.
    void please_push_intercom();
    // The main window's pause (toggle) button.
    void paused_toggled();
    // The main window's sync switch: turn sync on or off.
    void sync_toggled(bool on);
    // The main window asks to move the sync folder to folder.
    void move_sync_to(QString folder);
    // A restore job was set up in the main window.
    void download_job_started(DownloadJobDescription job);
    // No window of the program asks for it; the application ends on it.
    void userRequestedClose();
    // The main window's forced-update box was confirmed.
    void update_button_clicked();

public:
    // What the application last reported, kept whether or not a window was
    // there to take it (the application's tests read them).
    ClientVersion availableVersion() const { return m_available; }
    bool isPauseButtonEnabled() const { return m_pauseButtonEnabled; }
    QString pauseButtonText() const { return m_pauseButtonText; }
    QString forcedUpdateMessage() const { return m_forcedUpdateMessage; }
    QString forcedUpdateInformativeText() const { return m_forcedUpdateInformative; }
    QList<Error> syncToggleResults() const { return m_syncToggleResults; }
    QList<Error> moveSyncResults() const { return m_moveSyncResults; }

private:
    void buildMainWindow();
    void fitToScreen();

    MainWindowInterface::Models m_models;
    MainWindowInterface::Factory m_factory;
    AccountSource m_account;
    // Guarded: a window deleted by someone else is never touched.
    QPointer<MainWindowInterface> m_window;
    MWAboutWindow *m_about = nullptr;
    QString m_forcedUpdateMessage;
    QString m_forcedUpdateInformative;
    ClientVersion m_available;
    bool m_pauseButtonEnabled = true;
    QString m_pauseButtonText;
    QList<Error> m_syncToggleResults;
    QList<Error> m_moveSyncResults;
};
