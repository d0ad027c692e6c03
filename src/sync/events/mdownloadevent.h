#pragma once

#include "sync/events/mabstractevent.h"

namespace MSync {

// Brings a batch of remote files into the sync folder (type 3). So far the
// least one the queue needs: an empty batch whose start completes without
// success on the next turn of the event loop, and the cancellation of the
// files below a folder that the queue's isDownloading asks for (an empty
// batch has none). Sync thread only. Log tag "MDLE".
class MDownloadEvent : public MAbstractEvent
{
    Q_OBJECT

public:
    // An empty batch.
    explicit MDownloadEvent(QObject *parent = nullptr);

    bool start() override;
    // Sets the aborted mark; the event still completes (false).
    bool abortEvent() override;
    QString text() const override;
    int type() const override { return DownloadEventType; }
    bool isLocal() const override { return false; }
    MUuid notificationUuid() const override { return m_uuid; }
    bool succeeded() const override { return false; }

    void setNotificationUuid(const MUuid &uuid) { m_uuid = uuid; }
    int fileCount() const { return 0; }
    // Gives up the files of the batch below the folder; true when there was
    // one. An empty batch has none.
    bool cancelUnder(const QString &folder);

private:
    MUuid m_uuid;
};

} // namespace MSync
