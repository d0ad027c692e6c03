#pragma once

#include "foundation/count.h"
#include "gui/models/keyedrows.h"
#include "managers/messages/downloadjobdescription.h"

// The queued restore downloads, one row per restore job.
// Lives on the GUI thread, owned by the application object; the job
// manager's reports arrive as queued slot calls. So far it keeps the jobs
// and their counts; the columns come with the views that show them.
// One restore job with its counts.
struct DownloadQueueJob
{
    int id = 0;
    DownloadJobDescription description;
    CountPair counts;
};

class DownloadQueueModel : public KeyedRows<DownloadQueueJob, int>
{
    Q_OBJECT

public:
    explicit DownloadQueueModel(QObject *parent = nullptr);

    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

public slots:
    void queue_started(int id, DownloadJobDescription job, CountPair counts);
    void queue_updated(int id, CountPair counts);
    void queue_completed(int id);

signals:
    // The user cancels the job.
    void abort_please(int id);

private:
    int rowOf(int id) const;
};
