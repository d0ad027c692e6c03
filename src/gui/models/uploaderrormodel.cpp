#include "gui/models/uploaderrormodel.h"

UploadErrorModel::UploadErrorModel(QObject *parent)
    : KeyedRows(parent)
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
    recount();
}

void UploadErrorModel::updateErrorUpload(UploadErrorManager::UploadError error)
{
    const int row = rowOf(error.id);
    if (row < 0)
        return;
    replaceRow(row, error);
    recount();
}

void UploadErrorModel::removeErrorUpload(int id)
{
    const int row = rowOf(id);
    if (row < 0)
        return;
    dropRow(row);
    recount();
}

int UploadErrorModel::rowOf(int id) const
{
    return findRow([id](const UploadErrorManager::UploadError &error) { return error.id == id; });
}

void UploadErrorModel::recount()
{
    QHash<int, int> counts;
    for (const UploadErrorManager::UploadError &error : qAsConst(m_rows))
        ++counts[error.error.type()];
    setErrorCounts(counts);
}
