#pragma once

#include "foundation/error.h"
#include "managers/messages/downloadjobdescription.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>

class DownloadModel;
class DownloadQueueModel;
class MountpointModel;
class UploadErrorModel;
class UploadModel;
class transformmodel;

// Opens and keeps the program's windows: the main window and the secondary
// windows, relaying their requests to the application object as its own
// signals and passing results back. Lives on the GUI thread, owned by the
// application object; the models are the application object's. So far
// there are no windows to open: it keeps what they would show (the About
// window's version and update action, the forced-update message, the sync
// results) and emits please_push_intercom as the main window's
// showing does.
class WindowManager : public QObject
{
    Q_OBJECT

public:
    WindowManager(UploadModel *uploads,
                  UploadErrorModel *uploadErrors,
                  MountpointModel *folders,
                  DownloadModel *downloads,
                  DownloadQueueModel *downloadQueue,
                  transformmodel *transformErrors,
                  QObject *parent = nullptr);

public slots:
    // Shows the main window and brings it to the front.
    void showMainWindow();
    // Closes every window for the end of the program.
    void stop();
    // Shows the About window with the program's version and the action that
    // installs a downloaded update.
    void showAbout(const QString &version, std::function<void()> update);
    // A newer version is available: the About window shows it when open.
    void updateAboutWindow(int major, int minor, int hotfix, int build, bool forced);
    // Asks the user for another name of a backup folder (new_name_please):
    // a dialog of its own, without a parent; answer gets the path and the
    // name, only when the user submits one.
    void mountpoint_new_name(QString path,
                             QString defaultname,
                             QString reason,
                             std::function<void(QString, QString)> answer);
    // The outcome of a sync_toggled request (type 0: done).
    void sync_toggle_result(Error error);
    // The outcome of a move_sync_to request (type 0: done).
    void move_sync_result(Error error);
    // The main window's action button: whether it can be pressed, and its text.
    void setUpdateButton(bool enabled, const QString &text);
    // The message the main window shows while this client version may not
    // run until updated.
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
    // The main window's close request.
    void userRequestedClose();
    // The main window's update button.
    void update_button_clicked();

public:
    // The version last passed to updateAboutWindow: four numbers (-1 none)
    // and the forced flag.
    struct AvailableVersion
    {
        int major = -1;
        int minor = -1;
        int hotfix = -1;
        int build = -1;
        bool forced = false;
    };
    AvailableVersion availableVersion() const { return m_available; }
    bool isUpdateButtonEnabled() const { return m_updateButtonEnabled; }
    QString updateButtonText() const { return m_updateButtonText; }
    QString forcedUpdateMessage() const { return m_forcedUpdateMessage; }
    QString forcedUpdateInformativeText() const { return m_forcedUpdateInformative; }
    // What the About window shows: whether it was opened, the version and
    // the update action (null before the first showAbout).
    bool isAboutShown() const { return m_aboutShown; }
    QString aboutVersion() const { return m_aboutVersion; }
    std::function<void()> aboutUpdate() const { return m_aboutUpdate; }
    // The results reported so far, oldest first.
    QList<Error> syncToggleResults() const { return m_syncToggleResults; }
    QList<Error> moveSyncResults() const { return m_moveSyncResults; }

private:
    UploadModel *m_uploads;
    UploadErrorModel *m_uploadErrors;
    MountpointModel *m_folders;
    DownloadModel *m_downloads;
    DownloadQueueModel *m_downloadQueue;
    transformmodel *m_transformErrors;
    AvailableVersion m_available;
    bool m_updateButtonEnabled = true;
    QString m_updateButtonText;
    QString m_forcedUpdateMessage;
    QString m_forcedUpdateInformative;
    bool m_aboutShown = false;
    QString m_aboutVersion;
    std::function<void()> m_aboutUpdate;
    QList<Error> m_syncToggleResults;
    QList<Error> m_moveSyncResults;
};
