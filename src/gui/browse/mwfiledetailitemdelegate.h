#pragma once

#include <QItemDelegate>

class mwModelFilterProxy;

// Builds the row buttons of the file detail dialog's version table: in
// column 3 a "Download" button, which emits buttonClicked(row), and a
// "Share" or "Unshare" button (by whether the version's file is shared),
// which emits shareClicked(row). Every other cell gets the default editor.
class mwFileDetailItemDelegate : public QItemDelegate
{
    Q_OBJECT

public:
    mwFileDetailItemDelegate(QWidget *view, mwModelFilterProxy *proxy);

    QWidget *createEditor(QWidget *parent,
                          const QStyleOptionViewItem &option,
                          const QModelIndex &index) const override;

signals:
    void buttonClicked(int row);
    void shareClicked(int row);

private:
    mwModelFilterProxy *m_proxy; // the dialog's version proxy
};
