#pragma once

// The restore tests' run: the download manager and the job manager of one
// data folder on the bus, started, against the test service; the job
// worker's clock in the test's hand, the job manager's signals recorded.

#include "download/downloadmanager.h"
#include "download/jobmanager.h"
#include "download/jobmanagerworker.h"
#include "managers/message.h"
#include "managers/messages/mountpointmessage.h"
#include "restorebed.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>

namespace RestoreBed {

// Both managers of one data folder on the bus, started, the job worker's
// clock in the test's hand.
struct RestoreRun
{
    static constexpr qint64 Start = 1700000000;

    explicit RestoreRun(const QString &folder, int maxDownloads = 4)
        : db(folder + QStringLiteral("/db"))
        , downloads(maxDownloads, 0, db, Downloadmanager::Credentials())
        , jobs(db)
    {
        jobs.jobWorker()->setClock([this] { return now.load(); });
        downloads.addSubscriber(&jobs);
        jobs.addSubscriber(&downloads);
        jobs.addSubscriber(&probe);
        probe.addSubscriber(&jobs);
        probe.addSubscriber(&downloads);
        QObject::connect(&jobs,
                         &Jobmanager::download_job_completed,
                         &jobs,
                         [this](Count done, Count errors, DownloadJobDescription job) {
                             ended.append({done, errors});
                             failures.append(job.failure);
                         });
        QObject::connect(&jobs,
                         &Jobmanager::updated_download_queue,
                         &jobs,
                         [this](int, CountPair c) { updates.append(c); });
        QObject::connect(&jobs,
                         &Jobmanager::started_download_queue,
                         &jobs,
                         [this](int, DownloadJobDescription, CountPair c) { started.append(c); });
        downloads.start();
        jobs.start();
    }
    ~RestoreRun()
    {
        probe.send(Message::MountpointMessage,
                   std::make_unique<MountpointMessage>(MountpointMessage::StopWork, 0));
        jobs.stop(false);
        downloads.stop(false);
    }

    // The job of these rows, restoring into target, started.
    DownloadJobDescription startJob(const QString &target,
                                    const QString &name,
                                    const QList<File> &rows)
    {
        const DownloadJobDescription job = RestoreBed::makeJob(db, target, name, rows);
        jobs.addDownloadJob(job);
        return job;
    }

    QString db;
    std::atomic<qint64> now{Start};
    Downloadmanager downloads;
    Jobmanager jobs;
    BusProbe probe;
    QList<QPair<Count, Count>> ended;
    QStringList failures; // the reason each ended job gave, in order
    QList<CountPair> updates;
    QList<CountPair> started;
};

} // namespace RestoreBed
