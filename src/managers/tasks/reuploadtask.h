#pragma once

#include "managers/tasks/abstracetask.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <vector>

class MNetworkAccessManager;
class QNetworkReply;
class QTimer;

namespace mauth {
class store;
}

// The task behind the service's "UPLOAD_CHECKSUMS": looks each checksum the
// service misses up in the backup scan database and then in the sync
// database (the first hit wins), reports how many it found to the
// maintenance host, and leaves the files found in `results` for the worker,
// which asks for them to be uploaded again. Lives and runs on the task
// worker's thread, which must run an event loop for the report.
class reuploadtask : public abstracetask
{
public:
    struct result
    {
        QString checksum;
        QString source; // "scan" or "sync"
        QString path;   // the local file
    };

    // The pause after each checksum, so that a long list does not hog the
    // disk; shorter for a long list, so that the pauses of one list add up
    // to at most LookupPausesMsecs.
    static constexpr int LookupPauseMsecs = 50;
    static constexpr qint64 LookupPausesMsecs = 60000;
    // The most checksums one task looks up; the rest of a longer list is
    // dropped (the service asks again for what it still misses).
    static constexpr size_t MaxChecksums = 100000;
    // How long the report waits for a token, and for the service's answer.
    static constexpr int TokenWaitMsecs = 60000;
    static constexpr int ReportTimeoutMsecs = 60000;

    reuploadtask(const QString &scanDatabasePath, const QString &syncDatabasePath);
    ~reuploadtask() override;

    // The lookup, the statistics report and then onDone. Runs the whole
    // lookup before it returns, checking isCancelled after every checksum;
    // the report ends later, through this thread's event loop. Call once.
    void start(std::vector<QString> list);
    // Whether start was called.
    bool lookupStarted() const { return m_lookupStarted; }
    // Ends a task that has not started its lookup with Error::Cancelled,
    // without lookup or report.
    void cancel();
    // The same with another error (its checksum list never came).
    void endWithoutLookup(const Error &why);
    // Ends a task whose report is still under way: drops the token request
    // and the reply, and calls onDone with what was found. Call it on the
    // task's thread before that thread ends.
    void abandonReport();

    std::vector<QString> checksums;
    std::vector<result> results;
    std::shared_ptr<MNetworkAccessManager> reportAccessManager;
    std::shared_ptr<mauth::store> tokenStore;

private:
    void report(int found, qint64 elapsedMsecs);
    void post(const QString &user, const QByteArray &authorization, const QByteArray &body);
    // Calls onDone once with `error`; later calls do nothing.
    void finish();

    // Drops the report's timer, token request and reply; their callbacks
    // are not called.
    void dropReport();

    bool m_lookupStarted = false;
    std::unique_ptr<QTimer> m_tokenWait;
    // Ours to delete (the access manager hands its replies to the caller).
    QPointer<QNetworkReply> m_reply;
    QMetaObject::Connection m_replyFinished;
};
