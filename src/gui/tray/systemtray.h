#pragma once

#include "mftp/linktasks.h"

#include <QMutex>
#include <QObject>
#include <QString>

class UploadErrorModel;
class transformmodel;

// The notification-area icon: shows the program's state and progress and
// offers its menu. One process-wide instance on the GUI thread, made by
// tray_icon_create. So far it keeps its models, visibility, run state,
// exception look and the brand's links; the icon, menu and balloons come
// with the tray. links() may be called from any thread.
class MWSystemTray : public QObject
{
    Q_OBJECT

public:
    explicit MWSystemTray(QObject *parent = nullptr);

    bool isVisible() const { return m_visible; }
    void setVisible(bool visible) { m_visible = visible; }
    int runState() const { return m_runState; }
    bool isScannerIdle() const { return m_scannerIdle; }
    bool isException() const { return m_exception; }
    QString exceptionText() const { return m_exceptionText; }
    // A copy of the brand's links; empty before the first ones arrive.
    Mftp::Links links() const;

public slots:
    void setErrorModel(UploadErrorModel *model) { m_errorModel = model; }
    void setTransformModel(transformmodel *model) { m_transformModel = model; }
    // 1 running, 2 pausing, 3 stopped, 6 quitting.
    void setRunState(int state) { m_runState = state; }
    // The scanner's look: idle, or busy with the backup folders.
    void setScannerIdle(bool idle) { m_scannerIdle = idle; }
    // Switches the exception look on or off, with an optional text.
    void setException(bool exception);
    void setException(bool exception, const QString &text);
    void receiveLinks(const Mftp::Links &links);
    // Opens a web page in the user's browser.
    void openUrl(const QString &url);

signals:
    // The brand's links are wanted (the application object fetches them).
    void requestLinks();
    // The menu's quit and pause (toggle) entries.
    void quit();
    void paused();

private:
    UploadErrorModel *m_errorModel = nullptr;
    transformmodel *m_transformModel = nullptr;
    bool m_visible = false;
    int m_runState = 0;
    bool m_scannerIdle = false;
    bool m_exception = false;
    QString m_exceptionText;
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
