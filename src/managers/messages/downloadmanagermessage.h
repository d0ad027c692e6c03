#pragma once

#include "managers/messagecontent.h"
#include "mftp/filemetadata.h"

#include <QList>

// What the download manager publishes (message type 3): a failure, a
// restore job's file that finished, and whether downloads are available.
// The job manager reads it; the backup-folder manager reads kinds 3 and 4.
// Built on the backup thread, owned by the bus message.
class DownloadManagerMessage : public MessageContent
{
public:
    enum Action {
        Failure = 1,    // error: what failed (an authentication failure, say)
        Downloaded = 2, // files: the one finished file, error: its outcome
        Started = 3,    // downloads are available; value: the announce value
        Stopped = 4,    // downloads are unavailable; value: the announce value
    };

    DownloadManagerMessage() = default;
    // A Downloaded message: the file and its outcome.
    DownloadManagerMessage(const Mftp::FileMetaData &file, const Error &outcome)
        : MessageContent(outcome)
        , action(Downloaded)
        , files{file}
    {}
    // A Failure message.
    explicit DownloadManagerMessage(const Error &failure)
        : MessageContent(failure)
        , action(Failure)
    {}
    // A message of that action and value, without error.
    DownloadManagerMessage(int messageAction, int messageValue)
        : action(messageAction)
        , value(messageValue)
    {}

    qint32 action = 0;
    // Started and Stopped: the announce value (-1, or a backup folder's id
    // when about one folder); -1 otherwise.
    qint32 value = -1;
    QList<Mftp::FileMetaData> files; // Downloaded: exactly one file

    bool hasPayload() const override { return action != 0; }
};
