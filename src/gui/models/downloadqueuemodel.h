#pragma once

#include <QAbstractListModel>

// The queued restore downloads.
// Lives on the GUI thread, owned by the application object. So far it holds
// no rows; its rows come with the views that show them.
class DownloadQueueModel : public QAbstractListModel
{
    Q_OBJECT

public:
    explicit DownloadQueueModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
};
