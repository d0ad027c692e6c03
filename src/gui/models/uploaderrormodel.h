#pragma once

#include <QAbstractListModel>

// The uploads that failed and wait for a retry.
// Lives on the GUI thread, owned by the application object. So far it holds
// no rows; its rows come with the views that show them.
class UploadErrorModel : public QAbstractListModel
{
    Q_OBJECT

public:
    explicit UploadErrorModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
};
