#pragma once

#include "foundation/uuid.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <deque>
#include <memory>

namespace MSync {

class MAbstractEvent;
class MEmptyEvent;
class msynccontext;

// Runs the sync events strictly one at a time, in the order the sync manager
// adds them. The manager adds events, receives eventFinished (and owns the
// event from then on: it deletes it), then asks for the next one with
// pushNextEvent; the queue never starts the next event by itself. An event
// whose validate or mayStart says false is skipped: it is not started, and
// completes on a later turn of the event loop. Besides, the queue answers
// what is running or waiting (is a path being uploaded, deleted or moved),
// resets itself to one full confirmation and aborts everything when sync
// stops.
//
// Made by the sync manager with the run's context; lives on the sync thread
// and takes no locks. It owns no event, except those that reset and abort
// drop (and a running event that abort stopped at once) and those still
// waiting when it is destroyed: it deletes them.
// Log tag "MSEQ".
class MSyncEventQueue : public QObject
{
    Q_OBJECT

public:
    // How often workingTick logs the running event.
    static constexpr int WorkingTickMs = 30000;

    explicit MSyncEventQueue(std::shared_ptr<msynccontext> context, QObject *parent = nullptr);
    ~MSyncEventQueue() override;

    // Numbers the event, appends it and starts it when nothing runs. True.
    bool addEvent(MAbstractEvent *event);
    // Starts the head event, or skips it; false while an event runs or when
    // nothing waits.
    bool pushNextEvent();
    // Drops everything (waiting events are deleted when an event runs).
    // False while the running event still has to complete; true when nothing
    // runs or the running event stopped at once (it is deleted).
    bool abort();
    // Deletes every waiting event and queues one full confirmation carrying
    // the newest notification uuid among uuid and theirs. Nothing changes
    // while a confirmation runs.
    void reset(const MUuid &uuid);
    // Marks every folder of the context's folder cache "Updated".
    void saveFolderState();

    MAbstractEvent *currentEvent() const { return m_current; }
    bool isProcessing() const { return m_current != nullptr; }
    bool hasQueued() const { return !m_fifo.empty(); }
    // Set by abort, cleared by the next completion.
    bool isAborting() const { return m_aborting; }
    MAbstractEvent *tailEvent() const;
    bool tailIsDownload() const;
    // The first waiting empty event, or null.
    MEmptyEvent *queuedEmptyEvent() const;
    // The first waiting upload event, or null.
    MAbstractEvent *queuedUploadEvent() const;
    bool hasQueuedUpload() const;
    bool hasQueuedLocalConfirm() const;
    // An event runs and it, or the head of the waiting events, is a full
    // confirmation.
    bool isConfirmPending() const;

    // Whether the running upload (or the running confirmation's upload)
    // covers the local path; waiting events are not asked.
    bool isUploading(const QString &path) const;
    // Whether the running upload (or the running confirmation's upload)
    // holds the local path, the file as it was when the upload took it.
    bool uploadHoldsAsTaken(const QString &path) const;
    // Whether the path is being deleted: by the running remote delete, by a
    // delete of the running confirmation, or by a remote delete that
    // completed while more events waited (the path is its local path or lies
    // below it).
    bool isDeleting(const QString &path) const;
    // Whether the running move, or a waiting one, covers the path.
    bool isMoving(const QString &path) const;
    // Gives up the downloads below the folder: of the running download (or
    // the running restore's), and of every waiting download. True when any
    // had one.
    bool isDownloading(const QString &folder);

signals:
    // The running event has completed (or was skipped); the receiver owns it.
    void eventFinished(MSync::MAbstractEvent *event);
    // True for every added event but an empty one; false once nothing waits.
    void working(bool isWorking);

public slots:
    void eventStarted(MSync::MAbstractEvent *event);
    void eventCompleted(MSync::MAbstractEvent *event);
    void eventAborted(MSync::MAbstractEvent *event);
    void clearRecentDelete();
    void workingTick();

private:
    MAbstractEvent *takeHead();
    // Takes every waiting event off, clears its working files and deletes
    // it; newest, when given, becomes the newest non-null notification uuid
    // among its own and theirs.
    void deleteWaiting(MUuid *newest = nullptr);
    bool isRecentDelete(const QString &path) const;
    template<typename Predicate>
    MAbstractEvent *firstWaiting(Predicate predicate) const;

    std::shared_ptr<msynccontext> m_context;
    QList<MAbstractEvent *> m_skipped;
    // The local path of the last remote delete that completed with more
    // events waiting; kept until the queue drains.
    QStringList m_recentDeletes;
    // Cleared a second after each remote delete and on drain; nothing reads it.
    QString m_recentDeleteText;
    MAbstractEvent *m_current = nullptr;
    // Waiting events, head first.
    std::deque<MAbstractEvent *> m_fifo;
    bool m_aborting = false;
    QTimer m_workingTimer;
};

} // namespace MSync
