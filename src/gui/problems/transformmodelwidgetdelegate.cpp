/*
 * Gives each error row a link button in column 0 and carries out what the user starts from it. A
 * click leads to viewDetailsClicked, which opens a details window; its retry signal returns to
 * retryClicked, which passes the transform on to the index. Between these steps only the row's
 * type and id travel, and the item is looked up again when needed. Insertions and removals in the
 * model are relayed as rowsChanged, on which the list window rebuilds the buttons.
 */
#include "gui/problems/transformmodelwidgetdelegate.h"

#include "gui/models/transformmodel.h"
#include "gui/models/transformmodelitem.h"
#include "gui/problems/transformerrordetailswidget.h"
#include "sync/core/transforms/transformindex.h"

#include <QHBoxLayout>
#include <QPushButton>

transformmodelwidgetdelegate::transformmodelwidgetdelegate(transformmodel *model, QObject *parent)
    : QItemDelegate(parent)
    , m_model(model)
{
    connect(m_model,
            &QAbstractItemModel::rowsInserted,
            this,
            &transformmodelwidgetdelegate::rowsChanged);
    connect(m_model,
            &QAbstractItemModel::rowsRemoved,
            this,
            &transformmodelwidgetdelegate::rowsChanged);
}

QWidget *transformmodelwidgetdelegate::createEditor(QWidget *parent,
                                                    const QStyleOptionViewItem &option,
                                                    const QModelIndex &index) const
{
    if (!index.isValid() || index.column() != 0)
        return QItemDelegate::createEditor(parent, option, index);
    // Relies on the model storing an item pointer of exactly this interface type in its indexes.
    const auto *item = static_cast<const transformmodeliteminterface *>(index.internalPointer());
    auto *editor = new QWidget(parent);
    auto *layout = new QHBoxLayout(editor);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *button =
        new QPushButton(item->data(transformmodeliteminterface::ShortQuery, Qt::DisplayRole)
                            .toString(),
                        editor);
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::StrongFocus);
    layout->addWidget(button);
    // The row's kind and id, not its number: rows move as others come and go.
    auto *self = const_cast<transformmodelwidgetdelegate *>(this);
    // Type and id are copied, as the item may be gone by the time of the click. The delegate as
    // context ends the connection when it is destroyed.
    connect(button, &QPushButton::clicked, self, [self, type = item->itemType(), id = item->id()] {
        self->viewDetailsClicked(type, id);
    });
    return editor;
}

QSize transformmodelwidgetdelegate::sizeHint(const QStyleOptionViewItem &option,
                                             const QModelIndex &index) const
{
    // The base class supplies the height; only the width is replaced. A text 100 pixels wide gives
    // 100 + 24 + 8 = 132. The 12 has to follow the margins in the list window's style sheet.
    QSize size = QItemDelegate::sizeHint(option, index);
    if (!index.isValid() || index.column() != 0)
        return size;
    const auto *item = static_cast<const transformmodeliteminterface *>(index.internalPointer());
    const QString text =
        item->data(transformmodeliteminterface::ShortQuery, Qt::DisplayRole).toString();
    // The link style's margins (12 pixels each side) and a little air.
    size.setWidth(option.fontMetrics.horizontalAdvance(text) + 2 * 12 + 8);
    return size;
}

void transformmodelwidgetdelegate::retryClicked(int itemType, int id)
{
    // This check is also what justifies the downcast below, which is made without a check at run
    // time.
    if (itemType != transformmodeliteminterface::FixItem)
        return;
    const auto *fix = static_cast<const transformmodelitem *>(m_model->itemForId(itemType, id));
    const std::shared_ptr<transforms::index> &index = m_model->transformIndex();
    if (!fix || !index)
        return;
    // Queued, so the retry runs in the thread the index lives in. The method and argument type are
    // matched by name at run time: renaming either still compiles, but the call then fails. The
    // transform is fetched now, so the row may vanish before delivery.
    QMetaObject::invokeMethod(index.get(),
                              "retry",
                              Qt::QueuedConnection,
                              Q_ARG(transforms::transform_ptr, fix->transform()));
}

void transformmodelwidgetdelegate::viewDetailsClicked(int itemType, int id)
{
    // Has no parent and is not kept here, as it deletes itself on closing.
    auto *details = new transformerrordetailswidget(m_model, itemType, id);
    details->setWindowModality(Qt::WindowModal);
    connect(details,
            &transformerrordetailswidget::retry_clicked,
            this,
            &transformmodelwidgetdelegate::retryClicked);
    details->show();
}
