#pragma once

#include "foundation/count.h"
#include "gui/models/keyedrows.h"
#include "managers/messages/downloadjobdescription.h"

#include <QList>
#include <QSet>
#include <QTimer>

#include <functional>

// One restore job of the queue list: where it comes from and goes to, and
// how far it is.
struct DownloadQueueRow
{
    QString to;   // the folder restored into (the description's path)
    QString from; // the job's readable summary (the description's uri)
    Count completed;
    Count total;
    int id = 0; // the job's id
    // The job reported its completion: it is over even when some of its
    // files could not be restored and its counts never met.
    bool ended = false;
};

// The restore jobs (download queues) the user started, one row per job in
// start order: id, from, to, completed and total counts, and a last column
// where the queue window puts its Abort and Clear buttons. The job manager's
// reports arrive as queued slot calls (BackupManager connects them by
// signature); the queue window calls abort and clear. A finished job stays
// listed for ten minutes and then goes by itself; an aborted one goes as
// soon as its completion arrives. Lives on the GUI thread; one instance,
// owned by the application object.
class DownloadQueueModel : public KeyedRows<DownloadQueueRow, int>
{
    Q_OBJECT

public:
    enum Column {
        IdColumn = 0,
        FromColumn,
        ToColumn,
        CompletedColumn,
        TotalColumn,
        ButtonColumn,
        ColumnCount,
    };
    // How often completed jobs are looked at, and how long they stay.
    static constexpr int ExpiryIntervalMs = 10000;
    static constexpr qint64 KeepCompletedSecs = 600;

    using Clock = std::function<qint64()>; // seconds since the epoch

    explicit DownloadQueueModel(QObject *parent = nullptr);

    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section,
                        Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    // The user aborts the job: abort_please, and the row goes when the job
    // reports its completion (at once when it has ended already). Nothing
    // for an id without a row.
    void abort(int id);
    // Removes the row of a job that ended or whose completed counts equal
    // its totals; refuses (a WARN line) an unknown or running one.
    void clear(int id);
    // Calls callback with the index (row, column) of every row, in order.
    void forEachRow(const std::function<void(const QModelIndex &)> &callback, int column) const;

    // The clock of the completion times; current_secs_since_epoch unless a
    // test sets another.
    void setClock(Clock clock) { m_clock = std::move(clock); }

public slots:
    // A new job appended; for a known id only its counts change.
    void queue_started(int id, DownloadJobDescription description, CountPair total);
    void queue_updated(int id, CountPair total);
    void queue_completed(int id);

signals:
    // The user asked to abort the job.
    void abort_please(int id);
    // A job completed: the queue window lays out its buttons again.
    void rows_updated();

private:
    // A completed job waiting for its removal.
    struct PendingRemoval
    {
        int id = 0;
        qint64 completedAt = 0; // seconds since the epoch
    };

    void expire();
    void removeJob(int id);

    QSet<int> m_aborted;
    QTimer m_expiryTimer;
    QList<PendingRemoval> m_pending;
    Clock m_clock;
};
