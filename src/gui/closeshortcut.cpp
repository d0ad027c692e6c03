/*
 * Parents a Ctrl+W action to the window, whose action list must hold it for the shortcut to fire.
 */
#include "gui/closeshortcut.h"

#include <QAction>
#include <QKeySequence>
#include <QWidget>

void addCloseShortcut(QWidget *window)
{
    auto *closeAction = new QAction(window);
    closeAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
    QObject::connect(closeAction, &QAction::triggered, window, &QWidget::close);
    window->addAction(closeAction);
}
