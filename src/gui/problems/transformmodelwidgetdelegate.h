#pragma once

#include <QItemDelegate>

class transformmodel;

// The list window's delegate: column 0 of every row gets an editor holding
// one link-styled button with the row's short description, which opens the
// row's details window; the details window's Retry comes back here and
// retries a file-name fix through the transform index. Rows are known by
// kind and id (transformmodel::itemForId). GUI thread; the model is not
// owned and outlives the delegate.
class transformmodelwidgetdelegate : public QItemDelegate
{
    Q_OBJECT

public:
    explicit transformmodelwidgetdelegate(transformmodel *model, QObject *parent = nullptr);

    QWidget *createEditor(QWidget *parent,
                          const QStyleOptionViewItem &option,
                          const QModelIndex &index) const override;
    // Column 0 is as wide as its button's text (the list sizes that column
    // to its contents, which the model leaves empty).
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

signals:
    // Rows were inserted into or removed from the model.
    void rowsChanged();

public slots:
    // Retries the fix of that row through the transform index (queued); a
    // block row or a row no longer listed: nothing.
    void retryClicked(int itemType, int id);
    // Opens the details window of that row (window-modal, no parent, deleted
    // once closed).
    void viewDetailsClicked(int itemType, int id);

private:
    transformmodel *m_model;
};
