#pragma once

#include "mftp/filemetadata.h"

#include <QString>

#include <memory>

namespace Mftp {
class DownloadTask;
} // namespace Mftp

// One download request in the download worker's memory: from the manager's
// hand-over until it is stored, and again from its load until its outcome is
// reported. Owned by whichever list of the worker holds it; the task, once
// started, by the request. Touched only under the worker's data mutex.
struct DownloadRequest
{
    DownloadRequest();
    ~DownloadRequest();
    DownloadRequest(const DownloadRequest &) = delete;
    DownloadRequest &operator=(const DownloadRequest &) = delete;

    // A request of the queue for the requester's file: the caller's id is
    // its request id until the database gives one; the remote path moves
    // from the metadata to the request (it is filled again in the outcome).
    static std::unique_ptr<DownloadRequest> make(int queue,
                                                 int callerid,
                                                 const Mftp::FileMetaData &meta);

    qint32 queue = -1;    // -1 the sync engine; else the restore job's id
    qint32 callerid = -1; // the requester's id of the file
    // What the task reads; its id is the request id while the request is in
    // the worker (the row id once stored, the caller's id before).
    Mftp::FileMetaData meta;
    QString remotepath; // the file's path on the service
    std::unique_ptr<Mftp::DownloadTask> task;

    // "id:%1 callerid:%2 localpath:" and the local path, for the log.
    QString describe() const;
};

using DownloadRequestPtr = std::unique_ptr<DownloadRequest>;
