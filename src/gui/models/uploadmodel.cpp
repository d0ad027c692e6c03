#include "gui/models/uploadmodel.h"

UploadModel::UploadModel(QObject *parent)
    : QAbstractListModel(parent)
{
    qRegisterMetaType<UploadData>("UploadData");
    qRegisterMetaType<UploadData::UploadAction>("UploadData::UploadAction");
}

int UploadModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_rows.size();
}

QVariant UploadModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size() || role != Qt::DisplayRole)
        return QVariant();
    return m_rows.at(index.row()).filename;
}

void UploadModel::add(UploadData data)
{
    for (int row = 0; row < m_rows.size(); ++row) {
        if (m_rows.at(row).uploadId == data.uploadId) {
            m_rows[row] = data;
            emit dataChanged(index(row), index(row));
            return;
        }
    }
    beginInsertRows(QModelIndex(), m_rows.size(), m_rows.size());
    m_rows.append(data);
    endInsertRows();
}

void UploadModel::rem(int uploadid)
{
    for (int row = 0; row < m_rows.size(); ++row) {
        if (m_rows.at(row).uploadId == uploadid) {
            beginRemoveRows(QModelIndex(), row, row);
            m_rows.removeAt(row);
            endRemoveRows();
            return;
        }
    }
}
