#include "gui/models/downloadqueuemodel.h"

DownloadQueueModel::DownloadQueueModel(QObject *parent)
    : QAbstractListModel(parent)
{}

int DownloadQueueModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_rows.size();
}

QVariant DownloadQueueModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size() || role != Qt::DisplayRole)
        return QVariant();
    return m_rows.at(index.row()).id;
}

void DownloadQueueModel::queue_started(int id, DownloadJobDescription job, CountPair counts)
{
    const int row = rowOf(id);
    if (row >= 0) {
        m_rows[row].description = job;
        m_rows[row].counts = counts;
        emit dataChanged(index(row), index(row));
        return;
    }
    beginInsertRows(QModelIndex(), m_rows.size(), m_rows.size());
    m_rows.append({id, job, counts});
    endInsertRows();
}

void DownloadQueueModel::queue_updated(int id, CountPair counts)
{
    const int row = rowOf(id);
    if (row < 0)
        return;
    m_rows[row].counts = counts;
    emit dataChanged(index(row), index(row));
}

void DownloadQueueModel::queue_completed(int id)
{
    const int row = rowOf(id);
    if (row < 0)
        return;
    beginRemoveRows(QModelIndex(), row, row);
    m_rows.removeAt(row);
    endRemoveRows();
}

int DownloadQueueModel::rowOf(int id) const
{
    for (int row = 0; row < m_rows.size(); ++row) {
        if (m_rows.at(row).id == id)
            return row;
    }
    return -1;
}
