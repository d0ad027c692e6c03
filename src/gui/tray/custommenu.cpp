/*
 * Emits hidden() before QMenu handles the hide event itself.
 */
#include "gui/tray/custommenu.h"

void custommenu::hideEvent(QHideEvent *event)
{
    emit hidden();
    QMenu::hideEvent(event);
}
