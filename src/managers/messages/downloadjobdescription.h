#pragma once

#include <QMetaType>
#include <QString>

// One restore job as the job manager reports it: its name, the remote
// folder it restores and the local folder it restores into. A plain value,
// registered as "DownloadJobDescription".
struct DownloadJobDescription
{
    QString name;
    QString remotePath;
    QString localPath;
};

Q_DECLARE_METATYPE(DownloadJobDescription)
