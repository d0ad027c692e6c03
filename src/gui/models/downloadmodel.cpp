#include "gui/models/downloadmodel.h"

DownloadModel::DownloadModel(QObject *parent)
    : KeyedRows([](const DownloadModelItem::Data &row) { return row.id; }, parent)
{}

QVariant DownloadModel::data(const QModelIndex &index, int role) const
{
    const DownloadModelItem::Data *row = rowAt(index);
    return row && role == Qt::DisplayRole ? QVariant(row->name) : QVariant();
}

void DownloadModel::addDownload(DownloadModelItem::Data data)
{
    if (rowOf(data.id) >= 0) {
        updateDownload(data);
        return;
    }
    appendRow(data);
}

void DownloadModel::updateDownload(DownloadModelItem::Data data)
{
    const int row = rowOf(data.id);
    if (row < 0)
        return;
    replaceRow(row, data);
}

void DownloadModel::addProgress(int id, qint64 bytes, qint64)
{
    const int row = rowOf(id);
    if (row < 0)
        return;
    DownloadModelItem::Data data = m_rows.at(row);
    data.transferred = bytes;
    replaceRow(row, data);
}

void DownloadModel::removeDownload(int id)
{
    const int row = rowOf(id);
    if (row < 0)
        return;
    dropRow(row);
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
    return rowOfKey(id);
}
