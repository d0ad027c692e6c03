#pragma once

#include <QMetaType>
#include <QString>

// One file of a restore job: a row of the job's file database, handed by the
// job manager to the download manager in batches (JobmanagerMessage::Download)
// and back with its outcome. A plain value; the job file database names it
// DownloadJobDatabase::File and its status DownloadJobDatabase::FileStatus.
// Registered as "DownloadJobDatabase::File" with its list
// (JobmanagerMessage::registerMetaTypes).
struct DownloadJobFile
{
    enum Status {
        Queued = 1,    // waiting to be handed out; new rows start here
        Sent = 2,      // handed to the download manager, outcome not known yet
        Completed = 3, // on disk
        Failed = 4,    // the last attempt failed
    };

    int id = 0;    // the row in the job's file database
    int jobid = 0; // the job it belongs to; set when the row is read, not stored
    QString filename;
    QString uri;         // the remote path, unique within a job
    QString relativeuri; // the path below the job's target folder
    // Where the file is written; when empty, the job's folder + "/" + relativeuri.
    QString localpath;
    QString checksum; // the remote file's MD5 as text
    int status = Queued;
    qint64 bytes = 0;
    // Seconds since 1970 UTC, in 64 bits: files after 2038 and before 1970
    // keep their dates.
    qint64 modified = 0;
    qint64 created = 0;
    int revision = 0;
    int attempts = 0; // download tries recorded so far
    // Recorded before the file is first handed to a download: a part at its
    // temporary name may then be the job's own, and only then is it resumed.
    bool handedOut = false;
    // The job's folder, which the download never leaves; set in memory when
    // the file is handed out, never stored.
    QString root;
    // The identity of the job's folder as the job opened it when it started
    // (Platform::folderIdentity); set in memory with root, never stored.
    QString rootIdentity;
    // Set in memory for the file's last try, so that a failed download keeps
    // the partial file; never stored.
    bool lastAttempt = false;
};

Q_DECLARE_METATYPE(DownloadJobFile)
