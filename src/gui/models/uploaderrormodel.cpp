#include "gui/models/uploaderrormodel.h"

UploadErrorModel::UploadErrorModel(QObject *parent)
    : QAbstractListModel(parent)
{}

int UploadErrorModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_rows.size();
}

QVariant UploadErrorModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size() || role != Qt::DisplayRole)
        return QVariant();
    return m_rows.at(index.row()).path;
}

void UploadErrorModel::setErrorCounts(const QHash<int, int> &counts)
{
    m_counts = counts;
    int total = 0;
    for (int count : counts)
        total += qMax(count, 0);
    emit errors_updated(total);
}

void UploadErrorModel::addErrorUpload(UploadErrorManager::UploadError error)
{
    if (rowOf(error.id) >= 0) {
        updateErrorUpload(error);
        return;
    }
    beginInsertRows(QModelIndex(), m_rows.size(), m_rows.size());
    m_rows.append(error);
    endInsertRows();
    recount();
}

void UploadErrorModel::updateErrorUpload(UploadErrorManager::UploadError error)
{
    const int row = rowOf(error.id);
    if (row < 0)
        return;
    m_rows[row] = error;
    emit dataChanged(index(row), index(row));
    recount();
}

void UploadErrorModel::removeErrorUpload(int id)
{
    const int row = rowOf(id);
    if (row < 0)
        return;
    beginRemoveRows(QModelIndex(), row, row);
    m_rows.removeAt(row);
    endRemoveRows();
    recount();
}

int UploadErrorModel::rowOf(int id) const
{
    for (int row = 0; row < m_rows.size(); ++row) {
        if (m_rows.at(row).id == id)
            return row;
    }
    return -1;
}

void UploadErrorModel::recount()
{
    QHash<int, int> counts;
    for (const UploadErrorManager::UploadError &error : qAsConst(m_rows))
        ++counts[error.error.type()];
    setErrorCounts(counts);
}
