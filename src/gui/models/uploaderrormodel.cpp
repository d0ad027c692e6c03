#include "gui/models/uploaderrormodel.h"

UploadErrorModel::UploadErrorModel(QObject *parent)
    : QAbstractListModel(parent)
{}

int UploadErrorModel::rowCount(const QModelIndex &parent) const
{
    Q_UNUSED(parent)
    return 0;
}

QVariant UploadErrorModel::data(const QModelIndex &, int) const
{
    return QVariant();
}
