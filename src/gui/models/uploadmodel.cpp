#include "gui/models/uploadmodel.h"

UploadModel::UploadModel(QObject *parent)
    : QAbstractListModel(parent)
{}

int UploadModel::rowCount(const QModelIndex &parent) const
{
    Q_UNUSED(parent)
    return 0;
}

QVariant UploadModel::data(const QModelIndex &, int) const
{
    return QVariant();
}
