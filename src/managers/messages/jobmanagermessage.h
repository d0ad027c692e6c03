#pragma once

#include "foundation/count.h"
#include "managers/messagecontent.h"
#include "managers/messages/downloadjobdescription.h"
#include "managers/messages/downloadjobfile.h"

#include <QList>

#include <memory>

// What the restore-job manager publishes (message type 11) for the download
// manager: a batch of files to download, a job's counts, an abort, and its
// worker's activation. Built by the job manager, owned by the bus message,
// read by subscribers on any thread; it owns what it carries and releases it
// when destroyed. Its error is always no error.
class JobmanagerMessage : public MessageContent
{
public:
    enum Action {
        Download = 1,    // files: a batch to download
        Deactivated = 2, // the job worker stopped working on jobs
        Activated = 3,   // the job worker started working on jobs
        Abort = 4,       // id: the job the user aborts
        Started = 5,     // jobId, counts, description: a job's progress (re)announced
    };

    JobmanagerMessage() = default;
    explicit JobmanagerMessage(int messageAction)
        : action(messageAction)
    {}
    ~JobmanagerMessage() override;

    // A Download message with its batch.
    static std::unique_ptr<JobmanagerMessage> download(QList<DownloadJobFile> batch);
    // An Abort message for the job.
    static std::unique_ptr<JobmanagerMessage> abort(int jobId);
    // A Started message: the job, its counts (done, total).
    static std::unique_ptr<JobmanagerMessage> started(int jobId,
                                                      const DownloadJobDescription &job,
                                                      const CountPair &jobCounts);

    int id = -1; // the job of an Abort
    int action = 0;
    int jobId = -2;                                      // the job of a Started
    std::unique_ptr<CountPair> counts;                   // Started
    std::unique_ptr<DownloadJobDescription> description; // Started
    std::unique_ptr<QList<DownloadJobFile>> files;       // Download

    bool hasPayload() const override { return true; }

    // Registers "DownloadJobDescription", "DownloadJobDatabase::File" and
    // "QList<DownloadJobDatabase::File>"; calling it again is harmless.
    static void registerMetaTypes();
};
