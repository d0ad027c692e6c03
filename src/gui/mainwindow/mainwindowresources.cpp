/*
 * Registers the compiled pictures once per process: the static's initialiser runs on the first
 * call, and C++ makes concurrent callers wait until it has finished.
 */
#include "gui/mainwindow/mainwindowresources.h"

#include "download/browse/mwmimetypes.h"
#include "gui/guiresources.h"

#include <QtGlobal>

// Outside any namespace, as Qt's resource initialisation requires.
static void registerMainWindowResources()
{
    Q_INIT_RESOURCE(guibuttons);
}

void initMainWindowResources()
{
    static const bool registered = [] {
        registerMainWindowResources();
        initGuiResources();
        mwMimeTypes::loadResources();
        return true;
    }();
    Q_UNUSED(registered);
}
