#pragma once

#include "sync/core/syncqueue.h"

#include <QObject>

#include <memory>

namespace MSync {

class MSyncEventQueue;
class msynccontext;

// The run's event queue as the sync manager sees it (SyncQueue): owns the
// MSyncEventQueue of the run and hands its finished events and working
// reports to the manager's handlers. Made by the event factory on the sync
// thread, owned by the sync manager.
class SyncQueueAdapter : public QObject, public SyncQueue
{
    Q_OBJECT

public:
    explicit SyncQueueAdapter(std::shared_ptr<msynccontext> context);
    ~SyncQueueAdapter() override;

    void setHandlers(Finished finished, Working working) override;
    void addEvent(QObject *event) override;
    bool pushNextEvent() override;
    bool abort() override;
    void reset(const MUuid &uuid) override;
    void saveFolderState() override;
    bool isProcessing() const override;
    bool hasQueued() const override;
    EventOutcome outcome(QObject *event) const override;
    QHash<int, QString> liveEvents() const override;

    bool isConfirmPending() const override;
    bool hasQueuedLocalConfirm() const override;
    bool isUploading(const QString &path) const override;
    bool uploadHoldsAsTaken(const QString &path) const override;
    bool isDeleting(const QString &path) const override;
    bool isMoving(const QString &path) const override;
    bool isDownloading(const QString &folder) override;
    bool runningCovers(const QString &path) const override;
    bool runningCoversMove(const QString &first, const QString &second) const override;
    bool isRunningUpload() const override;
    bool runningUploadHasFile(const QString &path) const override;
    bool runningUploadAddFile(const QString &path, UploadOffer offer) override;
    bool runningUploadRemoveFile(const QString &path) override;
    bool hasQueuedUpload() const override;
    bool queuedUploadAddFile(const QString &path, UploadOffer offer) override;
    bool addToTailDownload(const MNote::MNotification &note) override;
    bool updateQueuedEmpty(const MUuid &uuid) override;
    bool mayStart(QObject *event) const override;
    QString text(QObject *event) const override;

    MSyncEventQueue *queue() const { return m_queue.get(); }

private:
    // The running event when it is an upload.
    class MUploadEvent *runningUpload() const;

    std::unique_ptr<MSyncEventQueue> m_queue;
    Finished m_finished;
    Working m_working;
};

} // namespace MSync
