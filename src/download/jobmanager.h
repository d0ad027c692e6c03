#pragma once

#include "foundation/count.h"
#include "managers/abstractmanager.h"
#include "managers/messages/downloadjobdescription.h"

#include <QList>
#include <QString>

// The restore-job manager: runs the restore jobs the user starts, hands
// their files to the download manager and reports each job's progress to the
// download queue list. A bus member (message type 11) on the backup thread.
// So far it keeps the jobs it was given; running them comes with the
// restore jobs.
class Jobmanager : public AbstractManager
{
    Q_OBJECT

public:
    explicit Jobmanager(const QString &databaseDir, QObject *parent = nullptr);

    QString databaseDir() const { return m_databaseDir; }
    QList<DownloadJobDescription> jobs() const { return m_jobs; }

public slots:
    void addDownloadJob(DownloadJobDescription job);
    void abortDownloadJob(int id);

signals:
    void started_download_queue(int id, DownloadJobDescription job, CountPair counts);
    void updated_download_queue(int id, CountPair counts);
    void completed_download_queue(int id);
    void download_job_completed(Count completed, Count errors, DownloadJobDescription job);

protected:
    void processInbox() override;

private:
    QString m_databaseDir;
    QList<DownloadJobDescription> m_jobs;
};
