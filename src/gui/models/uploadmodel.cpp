#include "gui/models/uploadmodel.h"

UploadModel::UploadModel(QObject *parent)
    : KeyedRows([](const UploadData &row) { return row.uploadId; }, parent)
{
    qRegisterMetaType<UploadData>("UploadData");
    qRegisterMetaType<UploadData::UploadAction>("UploadData::UploadAction");
}

QVariant UploadModel::data(const QModelIndex &index, int role) const
{
    const UploadData *row = rowAt(index);
    return row && role == Qt::DisplayRole ? QVariant(row->filename) : QVariant();
}

void UploadModel::add(UploadData data)
{
    const int row = rowOfKey(data.uploadId);
    if (row >= 0)
        replaceRow(row, data);
    else
        appendRow(data);
}

void UploadModel::rem(int uploadid)
{
    const int row = rowOfKey(uploadid);
    if (row >= 0)
        dropRow(row);
}
