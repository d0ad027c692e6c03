/*
 * Puts a Download button and a Share or Unshare button into the fourth column of a version row.
 * createEditor looks the version up through the proxy, reads the shared flag of its parent item
 * and wires both buttons to signals. Downloading and sharing are left to the receivers of those
 * signals.
 */
#include "gui/browse/mwfiledetailitemdelegate.h"

#include "download/browse/treeitem.h"
#include "gui/browse/mwmodelfilterproxy.h"

#include <QHBoxLayout>
#include <QPushButton>

namespace {

QPushButton *rowButton(const QString &text, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setStyleSheet(QStringLiteral("padding:2px;"));
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::StrongFocus);
    return button;
}

} // namespace

mwFileDetailItemDelegate::mwFileDetailItemDelegate(QWidget *view, mwModelFilterProxy *proxy)
    : QItemDelegate(view)
    , m_proxy(proxy)
{}

QWidget *mwFileDetailItemDelegate::createEditor(QWidget *parent,
                                                const QStyleOptionViewItem &option,
                                                const QModelIndex &index) const
{
    if (!index.isValid() || index.column() != 3)
        return QItemDelegate::createEditor(parent, option, index);
    const treeItem *version = m_proxy->itemAt(index);
    // Read once: an editor already open keeps its label when sharing changes later. A missing
    // version or parent counts as not shared.
    const bool shared = version && version->parentItem() && version->parentItem()->isShared();
    auto *editor = new QWidget(parent);
    auto *layout = new QHBoxLayout(editor);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    QPushButton *download = rowButton(tr("Download"), editor);
    QPushButton *share = rowButton(shared ? tr("Unshare") : tr("Share"), editor);
    layout->addWidget(download);
    layout->addWidget(share);
    // Copied into both handlers, so an editor made for row 2 reports 2 as long as it lives.
    const int row = index.row();
    auto *self = const_cast<mwFileDetailItemDelegate *>(this);
    connect(download, &QPushButton::clicked, self, [self, row] { emit self->buttonClicked(row); });
    connect(share, &QPushButton::clicked, self, [self, row] { emit self->shareClicked(row); });
    return editor;
}
