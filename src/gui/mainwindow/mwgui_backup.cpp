// The Backup folders page's slots.
#include "gui/mainwindow/mwgui.h"

// The page's behaviour is still to come: these are the connections the
// window makes at construction, doing nothing yet.

void mwGui::add_error(Error) {}

void mwGui::folderListSelectionChanged(const QItemSelection &, const QItemSelection &) {}

void mwGui::folderView_doubleClicked() {}

void mwGui::showAccountFullDialog() {}
