/*
 * Turns drags, drops and double clicks on the list into signals, leaving any change to the model
 * to the receivers. A drag is accepted by its format alone; the lock and the paths are checked at
 * the drop.
 */
#include "gui/mainwindow/mwfolderview.h"

#include "foundation/filesystem.h"

#include <QDragEnterEvent>
#include <QMimeData>
#include <QSet>
#include <QUrl>

namespace {

// One check for all views, empty until installed; dropEvent tests it before calling, as an empty
// std::function throws.
mwFolderView::WriteLockedCheck &writeLockedCheck()
{
    static mwFolderView::WriteLockedCheck check;
    return check;
}

} // namespace

mwFolderView::mwFolderView(QWidget *parent)
    : QListView(parent)
{
    setAcceptDrops(true);
}

void mwFolderView::setWriteLockedCheck(WriteLockedCheck check)
{
    writeLockedCheck() = std::move(check);
}

void mwFolderView::dragEnterEvent(QDragEnterEvent *event)
{
    const QMimeData *mime = event->mimeData();
    if (mime->hasFormat(QStringLiteral("text/uri-list")) && mime->hasUrls())
        event->acceptProposedAction();
    else
        event->ignore();
}

// Empty so that QListView's own handling, which asks the model, cannot refuse the drag.
void mwFolderView::dragMoveEvent(QDragMoveEvent *) {}

void mwFolderView::dragLeaveEvent(QDragLeaveEvent *) {}

void mwFolderView::dropEvent(QDropEvent *event)
{
    const WriteLockedCheck &locked = writeLockedCheck();
    if (locked && locked()) {
        emit write_locked();
        return;
    }
    // A folder named twice (with and without its trailing "/") is reported
    // once.
    QSet<QString> reported;
    for (const QUrl &url : event->mimeData()->urls()) {
        QString path = url.toLocalFile();
        // "/home/" becomes "/home", but "C:/" (3 characters) keeps the slash that makes it a root.
        if (path.size() >= 4 && path.endsWith(QLatin1Char('/')))
            path.chop(1);
        // A URL that is not a local file gives an empty path.
        if (path.isEmpty() || reported.contains(path))
            continue;
        if (path_exists(path) && is_directory(path)) {
            reported.insert(path);
            emit pathDropped(path);
        }
    }
    event->acceptProposedAction();
}

void mwFolderView::mouseDoubleClickEvent(QMouseEvent *event)
{
    // The base class is not called, so no doubleClicked follows.
    event->accept();
    emit doubleClickedManually();
}
