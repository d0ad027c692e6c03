#include "gui/models/downloadqueuemodel.h"

DownloadQueueModel::DownloadQueueModel(QObject *parent)
    : KeyedRows([](const DownloadQueueJob &job) { return job.id; }, parent)
{}

QVariant DownloadQueueModel::data(const QModelIndex &index, int role) const
{
    const DownloadQueueJob *row = rowAt(index);
    return row && role == Qt::DisplayRole ? QVariant(row->id) : QVariant();
}

void DownloadQueueModel::queue_started(int id, DownloadJobDescription job, CountPair counts)
{
    const int row = rowOf(id);
    if (row >= 0)
        replaceRow(row, {id, job, counts});
    else
        appendRow({id, job, counts});
}

void DownloadQueueModel::queue_updated(int id, CountPair counts)
{
    const int row = rowOf(id);
    if (row < 0)
        return;
    DownloadQueueJob job = m_rows.at(row);
    job.counts = counts;
    replaceRow(row, job);
}

void DownloadQueueModel::queue_completed(int id)
{
    const int row = rowOf(id);
    if (row < 0)
        return;
    dropRow(row);
}

int DownloadQueueModel::rowOf(int id) const
{
    return rowOfKey(id);
}
