#include "gui/models/downloadmodel.h"

DownloadModel::DownloadModel(QObject *parent)
    : QAbstractListModel(parent)
{}

int DownloadModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_rows.size();
}

QVariant DownloadModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size() || role != Qt::DisplayRole)
        return QVariant();
    return m_rows.at(index.row()).name;
}

void DownloadModel::addDownload(DownloadModelItem::Data data)
{
    if (rowOf(data.id) >= 0) {
        updateDownload(data);
        return;
    }
    beginInsertRows(QModelIndex(), m_rows.size(), m_rows.size());
    m_rows.append(data);
    endInsertRows();
}

void DownloadModel::updateDownload(DownloadModelItem::Data data)
{
    const int row = rowOf(data.id);
    if (row < 0)
        return;
    m_rows[row] = data;
    emit dataChanged(index(row), index(row));
}

void DownloadModel::addProgress(int id, qint64 bytes, qint64)
{
    const int row = rowOf(id);
    if (row < 0)
        return;
    m_rows[row].transferred = bytes;
    emit dataChanged(index(row), index(row));
}

void DownloadModel::removeDownload(int id)
{
    const int row = rowOf(id);
    if (row < 0)
        return;
    beginRemoveRows(QModelIndex(), row, row);
    m_rows.removeAt(row);
    endRemoveRows();
    if (m_rows.isEmpty())
        emit downloadProgress(m_completed, m_total, 0);
}

void DownloadModel::setGlobalProgress(Count completed, Count total)
{
    m_completed = completed;
    m_total = total;
    emit downloadProgress(completed, total, 0);
}

int DownloadModel::rowOf(qint64 id) const
{
    for (int row = 0; row < m_rows.size(); ++row) {
        if (m_rows.at(row).id == id)
            return row;
    }
    return -1;
}
