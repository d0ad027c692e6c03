/*
 * Builds the job manager's messages, each factory filling only the fields its action uses and
 * handing ownership to the caller, and registers the types that jobs travel as.
 */
#include "managers/messages/jobmanagermessage.h"

JobmanagerMessage::~JobmanagerMessage() = default;

std::unique_ptr<JobmanagerMessage> JobmanagerMessage::download(QList<DownloadJobFile> batch)
{
    auto message = std::make_unique<JobmanagerMessage>(Download);
    // The batch is taken by value and moved, so a caller that passes a temporary or moves its list
    // in pays for no copy.
    message->files = std::make_unique<QList<DownloadJobFile>>(std::move(batch));
    return message;
}

std::unique_ptr<JobmanagerMessage> JobmanagerMessage::abort(int jobId)
{
    auto message = std::make_unique<JobmanagerMessage>(Abort);
    message->id = jobId;
    return message;
}

std::unique_ptr<JobmanagerMessage> JobmanagerMessage::started(int jobId,
                                                              const DownloadJobDescription &job,
                                                              const CountPair &jobCounts)
{
    // Fills jobId, not id, which stays -1; counts and description are copies, so later changes to
    // the job don't reach subscribers.
    auto message = std::make_unique<JobmanagerMessage>(Started);
    message->jobId = jobId;
    message->counts = std::make_unique<CountPair>(jobCounts);
    message->description = std::make_unique<DownloadJobDescription>(job);
    return message;
}

void JobmanagerMessage::registerMetaTypes()
{
    qRegisterMetaType<DownloadJobDescription>("DownloadJobDescription");
    qRegisterMetaType<DownloadJobFile>("DownloadJobDatabase::File");
    qRegisterMetaType<QList<DownloadJobFile>>("QList<DownloadJobDatabase::File>");
}
