#pragma once

#include "foundation/count.h"
#include "mftp/linktasks.h"

#include <QMutex>
#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>

class UploadErrorModel;
class transformmodel;

namespace MSync {
struct BlockState;
}

// The notification-area icon: shows the program's state and progress and
// offers its menu. One process-wide instance on the GUI thread, made by
// tray_icon_create. So far it keeps its models, visibility, run state,
// exception look, the brand's links, the transfers still to do and the sync
// engine's blocked operations, opens pages in the browser and decides
// whether the program is idle (scanner idle and no transfer); the icon,
// menu, animation and balloons come with the tray. links() may be called
// from any thread.
class MWSystemTray : public QObject
{
    Q_OBJECT

public:
    explicit MWSystemTray(QObject *parent = nullptr);

    bool isVisible() const { return m_visible; }
    void setVisible(bool visible) { m_visible = visible; }
    int runState() const { return m_runState; }
    bool isScannerIdle() const { return m_scannerIdle; }
    bool isTransferring() const { return m_transferring; }
    bool isException() const { return m_exception; }
    QString exceptionText() const { return m_exceptionText; }
    // The sync engine's blocked operations last reported; null before.
    std::shared_ptr<MSync::BlockState> blockState() const { return m_blockState; }
    // A copy of the brand's links; empty before the first good ones arrive.
    Mftp::Links links() const;
    static constexpr int LinksRetryMs = 30000;
    void setLinksRetryMs(int ms) { m_linksRetry.setInterval(ms); }

public slots:
    void setErrorModel(UploadErrorModel *model) { m_errorModel = model; }
    void setTransformModel(transformmodel *model) { m_transformModel = model; }
    // 1 running, 2 pausing, 3 stopped, 6 quitting.
    void setRunState(int state) { m_runState = state; }
    // The scanner's look: idle, or busy with the backup folders.
    void setScannerIdle(bool idle);
    // Switches the exception look on or off, with an optional text.
    void setException(bool exception);
    void setException(bool exception, const QString &text);
    // A good record replaces the stored one; a bad one is dropped, and
    // while no good one is stored the links are asked for again after
    // the retry interval (not while paused), one retry at a time.
    void receiveLinks(const Mftp::Links &links);
    // Opens a web page in the user's browser.
    void openUrl(const QString &url);
    // The sync engine's blocked operations changed.
    void BlockStateUpdated(std::shared_ptr<MSync::BlockState> state);
    // The overall progress of uploads and downloads; bps is not used.
    void uploadProgress(Count completed, Count total, qint64 bps);
    void downloadProgress(Count completed, Count total, qint64 bps);

signals:
    // The brand's links are wanted (the application object fetches them).
    void requestLinks();
    // The menu's commands: open the main window, quit, pause (toggle),
    // About, share a folder of the sync folder.
    void showMainGui();
    void quit();
    void paused();
    void showAbout();
    void GotShareCommand(QString path);
    // Whether the program is idle: the scanner is idle and nothing is
    // transferred. Emitted when that changes.
    void idle(bool idle);

private:
    // Works out the transfers and the idle state after a change.
    void checkAndChange();

    UploadErrorModel *m_errorModel = nullptr;
    transformmodel *m_transformModel = nullptr;
    bool m_visible = false;
    int m_runState = 0;
    bool m_scannerIdle = false;
    bool m_exception = false;
    QString m_exceptionText;
    std::shared_ptr<MSync::BlockState> m_blockState;
    Count m_remainingUploads;
    Count m_remainingDownloads;
    bool m_transferring = false;
    // The last idle state emitted; none before the first.
    int m_idle = -1;
    QTimer m_linksRetry;         // asks for the links again while none are stored
    mutable QMutex m_linksMutex; // guards m_links
    Mftp::Links m_links;
};

// Creates the process-wide tray object once; GUI thread.
void tray_icon_create();
// Shows the icon, creating it when needed.
void tray_icon_show();
// Hides the icon.
void tray_icon_hide();
// The process-wide tray object, null before tray_icon_create.
MWSystemTray *tray_icon();
