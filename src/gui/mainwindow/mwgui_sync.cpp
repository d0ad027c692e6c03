// The Sync tab's slots.
#include "gui/mainwindow/mwgui.h"

// The tab's behaviour is still to come: these are the window manager's
// calls, doing nothing yet.

void mwGui::sync_toggle_result(Error) {}

void mwGui::move_sync_result(Error) {}

void mwGui::syncFolderLocationChange(const QString &) {}
