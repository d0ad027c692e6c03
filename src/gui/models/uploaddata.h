#pragma once

#include <QMetaType>
#include <QString>

// One row of the upload list: a file the upload engine knows, with its
// state. A plain value, registered as "UploadData" (and its state as
// "UploadData::UploadAction") by the upload model.
struct UploadData
{
    enum UploadAction {
        Queued = 0,
        Checksumming = 1,
        Checksummed = 2,
        RetryingChecksum = 3,
        CheckingWithServer = 4,
        QueuedLater = 5,
        Uploading = 6,
        Done = 7,
        Failed = 8,
        DataChanged = 9,
    };

    QString path;
    QString filename; // the last element of path
    qint64 size = 0;
    qint64 completed = 0;
    int uploadId = 0;
    UploadAction action = Queued;
};

Q_DECLARE_METATYPE(UploadData)
Q_DECLARE_METATYPE(UploadData::UploadAction)
