#pragma once

#include <QAbstractListModel>

// The sync operations blocked by names the service or the local file
// system cannot hold.
// Lives on the GUI thread, owned by the application object. So far it holds
// no rows; its rows come with the views that show them.
class transformmodel : public QAbstractListModel
{
    Q_OBJECT

public:
    explicit transformmodel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
};
