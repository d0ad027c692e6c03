#include "gui/guiresources.h"

#include <QtGlobal>

// Outside any namespace, as Qt's resource initialisation requires.
static void registerGuiResources()
{
    Q_INIT_RESOURCE(appicons);
    Q_INIT_RESOURCE(searchui);
    Q_INIT_RESOURCE(warningui);
    Q_INIT_RESOURCE(wizardicons);
}

void initGuiResources()
{
    static const bool registered = [] {
        registerGuiResources();
        return true;
    }();
    Q_UNUSED(registered);
}
