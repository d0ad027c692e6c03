#pragma once

#include <QMetaType>
#include <QString>

// One row of the download list: what the download manager reports about a
// download to the download model of the window. Registered as
// "DownloadModelItem::Data".
class DownloadModelItem
{
public:
    struct Data
    {
        enum State {
            Queued = 0,
            Starting = 1,
            Downloading = 2,
        };

        qint64 id = 0; // the download request's id
        qint32 reserved1 = 0;
        qint32 reserved2 = 0;
        qint64 size = 0;
        qint64 transferred = 0;
        qint32 state = Queued; // 1 and 2 count as running
        QString name;
        QString remotePath;
        QString localPath;
    };
};

Q_DECLARE_METATYPE(DownloadModelItem::Data)
