#pragma once

#include <QMetaType>
#include <QString>

// One restore job: what the changelog parser built, what the download wizard
// starts, what the job manager records and the download queue list shows.
// A plain value copied through queued signals, registered as
// "DownloadJobDescription" (JobmanagerMessage::registerMetaTypes).
struct DownloadJobDescription
{
    // The job's display name: the remote base folder of its first change log,
    // or "%1 files from %2" for a job that includes single files.
    QString uri;
    // "dljdb.<seconds>.db": the job's name and the connection name of its file
    // database.
    QString name;
    // The local folder the job restores into; a file without a local path of
    // its own goes to path + "/" + its relative remote path.
    QString path;
    QString databasepath; // the job's file database in the jobs folder
    int reserved = 0;     // copied with the description, never read
    int longestPath = 0;  // the longest relative path of the job's files; not stored
    int files = 0;
    qint64 bytes = 0;
    // Why the first of the job's files that failed for good failed (the
    // folder and the system's reason, say), given with the job's end so the
    // user sees it; empty while none has. Not stored.
    QString failure;
};

Q_DECLARE_METATYPE(DownloadJobDescription)
