#include "gui/models/uploaderrormodel.h"

UploadErrorModel::UploadErrorModel(QObject *parent)
    : KeyedRows([](const UploadErrorManager::UploadError &error) { return error.id; }, parent)
{}

QVariant UploadErrorModel::data(const QModelIndex &index, int role) const
{
    const UploadErrorManager::UploadError *row = rowAt(index);
    return row && role == Qt::DisplayRole ? QVariant(row->path) : QVariant();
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
    appendRow(error);
    count(error, 1);
    setErrorCounts(m_rowCounts);
}

void UploadErrorModel::updateErrorUpload(UploadErrorManager::UploadError error)
{
    const int row = rowOf(error.id);
    if (row < 0)
        return;
    count(m_rows.at(row), -1);
    replaceRow(row, error);
    count(error, 1);
    setErrorCounts(m_rowCounts);
}

void UploadErrorModel::removeErrorUpload(int id)
{
    const int row = rowOf(id);
    if (row < 0)
        return;
    count(m_rows.at(row), -1);
    dropRow(row);
    setErrorCounts(m_rowCounts);
}

int UploadErrorModel::rowOf(int id) const
{
    return rowOfKey(id);
}

void UploadErrorModel::count(const UploadErrorManager::UploadError &error, int change)
{
    const int type = error.error.type();
    const int now = m_rowCounts.value(type) + change;
    if (now > 0)
        m_rowCounts.insert(type, now);
    else
        m_rowCounts.remove(type);
}
