#pragma once

#include <QObject>

class UploadErrorModel;
class transformmodel;

// The notification-area icon: shows the program's state and progress and
// offers its menu. One process-wide instance on the GUI thread, made by
// tray_icon_create. So far it keeps its models, visibility and run state;
// the icon, menu and balloons come with the tray.
class MWSystemTray : public QObject
{
    Q_OBJECT

public:
    explicit MWSystemTray(QObject *parent = nullptr);

    bool isVisible() const { return m_visible; }
    void setVisible(bool visible) { m_visible = visible; }
    int runState() const { return m_runState; }

public slots:
    void setErrorModel(UploadErrorModel *model) { m_errorModel = model; }
    void setTransformModel(transformmodel *model) { m_transformModel = model; }
    // 1 running, 2 pausing, 3 stopped, 6 quitting.
    void setRunState(int state) { m_runState = state; }

private:
    UploadErrorModel *m_errorModel = nullptr;
    transformmodel *m_transformModel = nullptr;
    bool m_visible = false;
    int m_runState = 0;
};

// Creates the process-wide tray object once; GUI thread.
void tray_icon_create();
// Shows the icon, creating it when needed.
void tray_icon_show();
// Hides the icon.
void tray_icon_hide();
// The process-wide tray object, null before tray_icon_create.
MWSystemTray *tray_icon();
