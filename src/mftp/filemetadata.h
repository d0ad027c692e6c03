#pragma once

#include "mftp/serverpath.h"

#include <QMetaType>
#include <QString>

namespace Mftp {

// The description of one local file that the checksum, upload, download and
// sync components pass around. A plain value.
struct FileMetaData
{
    QString localPath;
    // When not empty the content is read from here instead of the local path.
    QString alternatePath;
    qint64 size = 0;
    QString md5;         // lower-case hexadecimal
    qint64 created = 0;  // seconds since 1970-01-01 UTC; earlier times are negative
    qint64 modified = 0; // seconds since 1970-01-01 UTC; earlier times are negative
    int revision = 0;
    // What the download manager carries along with a download: the
    // requester's queue (-1 the sync engine, else the restore job) and its id
    // of the file, both set when the outcome is reported; the remote path of
    // a restore job's file; the download task's flags.
    int queue = 0;
    int id = 0;
    QString remotepath;
    int flags = 0;
    // When not empty, the folder that the local path lies below and that a
    // download never leaves: every step is taken from an open descriptor of
    // it, no link below it is followed, and the file is created exclusively
    // (see DownloadTask::Resume).
    QString root;
    // When not empty, the identity of the folder root as the restore job
    // opened it when it started (Platform::folderIdentity): a link at root
    // is refused, and so is another folder put in its place since.
    QString rootIdentity;

    // The alternate path when there is one, else the local path.
    QString readPath() const { return alternatePath.isEmpty() ? localPath : alternatePath; }
    // The file's path on the service below the root (ServerPath::remotePath).
    QString remotePath(const ServerPath &root) const;
};

// The argument of the request worker's download slot: one file to fetch.
// A plain value, registered as the meta-type "Mftp::DownloadFileMetadata".
struct DownloadFileMetadata
{
    QString remotePath; // the file's path on the service, or a whole URL
    // The file to write, as a rule the target with ".mivraclouddownload" appended.
    QString localPath;
    QString checksum; // the expected MD5 of the whole file, lower-case hexadecimal
    qint64 size = 0;
    qint64 created = 0;  // seconds since 1970-01-01 UTC; carried along
    qint64 modified = 0; // seconds since 1970-01-01 UTC; the finished file gets it
    int revision = 0;

    FileMetaData toFileMetaData() const;
};

} // namespace Mftp

Q_DECLARE_METATYPE(Mftp::FileMetaData)
Q_DECLARE_METATYPE(Mftp::DownloadFileMetadata)
