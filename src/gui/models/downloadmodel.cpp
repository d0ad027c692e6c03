#include "gui/models/downloadmodel.h"

DownloadModel::DownloadModel(QObject *parent)
    : QAbstractListModel(parent)
{}

int DownloadModel::rowCount(const QModelIndex &parent) const
{
    Q_UNUSED(parent)
    return 0;
}

QVariant DownloadModel::data(const QModelIndex &, int) const
{
    return QVariant();
}
