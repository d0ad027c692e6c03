#include "gui/tray/systemtray.h"

namespace {

// The tray lives until the process ends; only the GUI thread touches it.
MWSystemTray *g_tray = nullptr;

} // namespace

MWSystemTray::MWSystemTray(QObject *parent)
    : QObject(parent)
{}

void tray_icon_create()
{
    if (!g_tray)
        g_tray = new MWSystemTray;
}

void tray_icon_show()
{
    tray_icon_create();
    g_tray->setVisible(true);
}

void tray_icon_hide()
{
    if (g_tray)
        g_tray->setVisible(false);
}

MWSystemTray *tray_icon()
{
    return g_tray;
}
