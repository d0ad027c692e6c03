#pragma once

#include <QMenu>

// The tray's context menu: a QMenu that says when it was hidden. GUI thread;
// the tray owns it.
class custommenu : public QMenu
{
    Q_OBJECT

public:
    using QMenu::QMenu;

signals:
    void hidden();

protected:
    void hideEvent(QHideEvent *event) override;
};
