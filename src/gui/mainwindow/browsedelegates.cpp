/*
 * Sets a fixed row height for a table and puts share buttons into it. createEditor makes a button
 * in the share column for files that are not revisions, and a click leaves as shareLinkClicked
 * with the row; the button words itself by the shared state and follows a language change on its
 * own.
 */
#include "gui/mainwindow/browsedelegates.h"

#include "download/browse/treeitem.h"

#include <QEvent>

QSize mwTableViewDelegate::sizeHint(const QStyleOptionViewItem &option,
                                    const QModelIndex &index) const
{
    return QSize(QItemDelegate::sizeHint(option, index).width(), 40);
}

MPushButtonAttr::MPushButtonAttr(bool shared, QWidget *parent)
    : QPushButton(parent)
    , m_shared(shared)
{
    // The button filters its own events, so eventFilter sees a language change before QPushButton
    // does and ends it there.
    installEventFilter(this);
    retranslate();
}

void MPushButtonAttr::retranslate()
{
    setText(m_shared ? tr("Unshare") : tr("Share"));
}

bool MPushButtonAttr::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == this && event->type() == QEvent::LanguageChange) {
        retranslate();
        return true;
    }
    return QPushButton::eventFilter(watched, event);
}

MSharedFileDelegate::MSharedFileDelegate(QObject *, QObject *) {}

QWidget *MSharedFileDelegate::createEditor(QWidget *parent,
                                           const QStyleOptionViewItem &,
                                           const QModelIndex &index) const
{
    treeItem *node = index.isValid() && index.column() == ShareColumn && m_proxy
                         ? m_proxy->itemAt(index)
                         : nullptr;
    // Non-files, revisions, other columns and a missing proxy get an empty widget, never null.
    if (!node || !node->isFile() || node->isRevision())
        return new QWidget(parent);
    auto *button = new MPushButtonAttr(node->isShared(), parent);
    button->setCursor(Qt::PointingHandCursor);
    // Taken when the button is made: the signal carries this number.
    const int row = index.row();
    // Making an editor changes nothing of the delegate; its buttons speak
    // through its signal.
    auto *self = const_cast<MSharedFileDelegate *>(this);
    connect(button, &QPushButton::clicked, self, [self, row] { emit self->shareLinkClicked(row); });
    return button;
}
