#include "app/programresources.h"

#include "gui/mainwindow/mainwindowresources.h"

#include <QtGlobal>

// Outside any namespace, as Qt's resource initialisation requires.
static void registerLibraryResources()
{
    Q_INIT_RESOURCE(sec);
    Q_INIT_RESOURCE(lang);
    Q_INIT_RESOURCE(reset);
    Q_INIT_RESOURCE(root_bundle);
}

void initProgramResources()
{
    registerLibraryResources();
    // The windows' pictures, through the libraries that own them.
    initMainWindowResources();
}
