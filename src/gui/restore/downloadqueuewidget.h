#pragma once

#include <QItemDelegate>
#include <QSet>
#include <QWidget>

#include <memory>

class DownloadQueueModel;

namespace Ui {
class DownloadQueueWidget;
}

// The button in the last column of each restore queue row: "Abort" while
// the queue runs, "Clear" once it ended or its completed counts equal its
// totals. It reads the row's record through the index's internal pointer
// and hands a click to the model's abort or clear with the queue id. GUI
// thread.
class DownloadQueueWidgetButtonDelegate : public QItemDelegate
{
    Q_OBJECT

public:
    explicit DownloadQueueWidgetButtonDelegate(DownloadQueueModel *model);

    QWidget *createEditor(QWidget *parent,
                          const QStyleOptionViewItem &option,
                          const QModelIndex &index) const override;

signals:
    // Rows came or went: the window lays its buttons out again.
    void rowsChanged();

public slots:
    void abortClicked(int id);
    void clearClicked(int id);
    void rowsRemoved(const QModelIndex &parent, int first, int last);
    void rowsInserted(const QModelIndex &parent, int first, int last);

private:
    DownloadQueueModel *m_model; // not owned
};

// The window listing the restore queues the user started, one row per
// queue with its Abort or Clear button. Made by the main window without a
// parent; it emits closed when closed and deletes itself. Every show, model
// layout change, row insertion or removal and rows_updated gives every row a
// new button made for its current counts. GUI thread.
class DownloadQueueWidget : public QWidget
{
    Q_OBJECT

public:
    explicit DownloadQueueWidget(DownloadQueueModel *model, QWidget *parent = nullptr);
    ~DownloadQueueWidget() override;

signals:
    void closed();

public slots:
    void layoutchanged();

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void setTexts();

    std::unique_ptr<Ui::DownloadQueueWidget> m_ui;
    DownloadQueueModel *m_model; // not owned
    QSet<int> m_openRows;        // rows whose button editor is open
    // A child made after the table, so deleted after it.
    DownloadQueueWidgetButtonDelegate *m_delegate = nullptr;
};
