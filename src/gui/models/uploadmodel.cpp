#include "gui/models/uploadmodel.h"

UploadModel::UploadModel(QObject *parent)
    : KeyedRows(parent)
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
    const int row =
        findRow([&data](const UploadData &held) { return held.uploadId == data.uploadId; });
    if (row >= 0)
        replaceRow(row, data);
    else
        appendRow(data);
}

void UploadModel::rem(int uploadid)
{
    const int row =
        findRow([uploadid](const UploadData &held) { return held.uploadId == uploadid; });
    if (row >= 0)
        dropRow(row);
}
