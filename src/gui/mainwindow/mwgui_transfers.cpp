// The Transfers page's slots.
#include "gui/mainwindow/mwgui.h"
#include "gui/restore/downloadqueuewidget.h"

// The footers' behaviour is still to come: these are the connections the
// window makes at construction, doing nothing yet.

void mwGui::uploadProgressSlot(Count, Count, qint64) {}

void mwGui::downloadProgressSlot(Count, Count, qint64) {}

void mwGui::disconnect_downloadqueue_window()
{
    if (!m_downloadQueueWindow)
        return;
    disconnect(m_downloadQueueWindow,
               &DownloadQueueWidget::closed,
               this,
               &mwGui::disconnect_downloadqueue_window);
    m_downloadQueueWindow = nullptr;
}
