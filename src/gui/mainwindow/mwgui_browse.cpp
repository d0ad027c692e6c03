// The Browse page's slots.
#include "gui/mainwindow/mwgui.h"
#include "mftp/stub.h"

void mwGui::getPath(const QString &path, const QModelIndex &)
{
    if (m_pendingListings.contains(path))
        return;
    m_pendingListings.insert(path);
    // The stub is the window's: a reply for a closed window is dropped with it.
    m_stub->get_and_process(path, [this, path](const QByteArray &body, const Error &error) {
        listingReceived(path, body, error);
    });
}

// The rest of the page is still to come: these are the connections the
// window makes at construction, doing nothing yet.

void mwGui::gotXmlForPath(MWFolder) {}

void mwGui::gotShareInformation(QString, QString, bool, bool) {}

void mwGui::b_BreadCrumbClicked(int) {}

void mwGui::contextMenuRequestedList(const QPoint &) {}

void mwGui::search_searchResultReady(QList<MWFile *>, bool, QString) {}

void mwGui::menuRequestViewDetails() {}

void mwGui::menuRequestDirectDownload() {}

void mwGui::menuRequestSelectAll() {}

void mwGui::menuRequestClearSearch() {}

void mwGui::menuRequestShare() {}

void mwGui::menuRequestCopyPublicUrl() {}

void mwGui::menuRequestRestoreFileOrFolder() {}

void mwGui::menuRequestDeleteFileOrFolder() {}
