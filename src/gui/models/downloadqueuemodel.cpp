#include "gui/models/downloadqueuemodel.h"

DownloadQueueModel::DownloadQueueModel(QObject *parent)
    : QAbstractListModel(parent)
{}

int DownloadQueueModel::rowCount(const QModelIndex &parent) const
{
    Q_UNUSED(parent)
    return 0;
}

QVariant DownloadQueueModel::data(const QModelIndex &, int) const
{
    return QVariant();
}
