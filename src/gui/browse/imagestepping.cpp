#include "gui/browse/imagestepping.h"

#include "download/browse/treemodel.h"

QModelIndex neighbourImage(const treeModel *model, const QModelIndex &current, bool forward)
{
    if (!current.isValid())
        return current;
    const QModelIndex parent = current.parent();
    const int count = model->rowCount(parent);
    int row = current.row();
    // A ".." entry is skipped like any row that is no image, so wrapping
    // reaches the first result of a search node, which has none.
    for (int step = 0; step < count; ++step) {
        row = forward ? (row + 1) % count : (row - 1 + count) % count;
        if (row == current.row())
            break;
        const QModelIndex candidate = model->index(row, 0, parent);
        const treeItem *item = model->itemAt(candidate);
        if (!item)
            break;
        if (!item->isParentLink() && item->isImage())
            return candidate;
    }
    return current;
}

QString loadingDots(int state)
{
    static const char *const states[] = {" .", " ..", " ...", " ....", " .....", " "};
    return QLatin1String(states[state >= 0 && state < 6 ? state : 5]);
}
