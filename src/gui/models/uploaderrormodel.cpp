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

void UploadErrorModel::setErrorCounts(const QHash<int, int> &counts)
{
    m_counts = counts;
    int total = 0;
    for (int count : counts)
        total += qMax(count, 0);
    emit errors_updated(total);
}
