#pragma once

#include "download/downloadjobdatabase.h"
#include "download/downloadjobrows.h"
#include "foundation/count.h"
#include "foundation/error.h"
#include "managers/messages/downloadjobdescription.h"
#include "managers/messages/syncmanagermessage.h"

#include <QHash>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class DownloadJobComitter;
class MNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;
class QThread;

namespace mauth {
class store;
}

namespace MDownload {

class ChangeLogReader;

// What the parser had to change or leave out of a job so far, handed to the
// wizard with every parseWarning.
struct EncounteredError
{
    int count = 0;          // characters replaced (one a distinct character a row)
    QSet<QChar> characters; // every character replaced by "_"
    QString text;           // empty
    int files = 0;          // rows refused for a name unsafe to restore
    qint64 bytes = 0;       // their bytes
};

// One selected folder: its change log request and the reading of its reply.
struct MChangeLogRequest
{
    explicit MChangeLogRequest(const QString &folder);
    ~MChangeLogRequest();

    QString path; // the folder's server path, "/" + user name + ...
    std::unique_ptr<ChangeLogReader> reader;
    bool done = false;
    bool failed = false;
    // Its data waits in the reply until the committer catches up.
    bool waiting = false;
    QPointer<QNetworkReply> reply;
};

// Turns a restore selection (server folders, single files or revisions) into
// one restore job: fetches the change log of every folder, reads each reply
// as it arrives, maps every complete file to a path below the restore
// folder and hands the rows in batches of 100 to a DownloadJobComitter on a
// thread of its own, which writes them into the job's file. The job is
// reported with startedQueue once every change log arrived whole and every
// row is stored; a folder whose log failed is reported with loadFailed
// instead.
//
// The wizard makes it without parent, configures it with the plain
// operations, moves it to a worker thread and invokes startLoading queued;
// every slot then runs on that thread, where the network manager, the token
// store and the replies live. It deletes itself once the committer has
// finished (after stoprightnow). Log tag "MDLParser".
class MDownloadParser : public QObject
{
    Q_OBJECT

public:
    using RequestDecorator = std::function<void(QNetworkRequest &)>;

    MDownloadParser(const QString &userName,
                    const QString &serverUrl,
                    const QString &dataDirectory,
                    QObject *parent = nullptr);
    // Stops a committer still running, keeping what it stored as the last
    // stoprightnow asked (keep when none came).
    ~MDownloadParser() override;

    // Before the move to the worker thread.
    void setRequestDecorator(RequestDecorator decorator);
    void setDeletedRoots(const QStringList &roots);
    void addChangeLogRequest(const QString &path);
    void addFiles(const QList<SyncManagerMessage::SyncFile> &files);

    // The job's file name "dljdb.<seconds>.db": the first second from now on
    // that no job of this process took and whose file in folder does not
    // exist yet.
    static QString reserveJobName(const QString &folder);

signals:
    void startedQueue(DownloadJobDescription job);
    // The rows and bytes accepted so far, with every batch handed to the
    // committer (each 100 rows and at the end of a reply).
    void parseProgress(qint64 files, qint64 bytes);
    void parseWarning(MDownload::EncounteredError err);
    // The change log of folder did not arrive whole (network error, error
    // status, no token, unreadable XML); an empty folder: the job's rows
    // could not be stored. No startedQueue follows.
    void loadFailed(QString folder, Error err);
    // After stoprightnow: the job's file is closed (kept, or removed) and
    // the committer has ended; the parser goes right after. A kept job may
    // be handed on from now on: its file is opened under the job's name.
    void stopped(bool kept);

public slots:
    void startLoading();
    void stoprightnow(bool commit);
    void failure(Error err);
    void commitCompleted();
    void startRequest(MDownload::MChangeLogRequest *request);
    void parseProgress(qint64 processedFiles, QString queueidentifier);

private:
    void setUpJob();
    void nameJob();
    // Reads what the reply holds, unless the committer is behind and all is
    // false: then the data waits (and the service with it).
    void requestHasData(MChangeLogRequest *request, bool all = false);
    void requestFinished(MChangeLogRequest *request);
    void failRequest(MChangeLogRequest *request, const Error &error);
    void requestDone(MChangeLogRequest *request);
    void offerFile(MChangeLogRequest *request, SyncManagerMessage::SyncFile &file);
    // Builds the row of file below base and adds it; false when refused.
    bool addRow(const SyncManagerMessage::SyncFile &file, const QString &base);
    // The path below the restore folder, or an empty text when the file's
    // name or path would leave it.
    QString relativePath(const SyncManagerMessage::SyncFile &file, const QString &base);
    void refuseRow(const SyncManagerMessage::SyncFile &file);
    void handBatch();
    void committed(Count stored, Count dropped, int batches);
    // Reports the job once every request is done and every row stored.
    void reportIfComplete();
    void stopCommitter(bool keep);
    void endCommitterThread();

    RequestDecorator m_decorator;
    QString m_userName;
    QString m_serverUrl;
    DownloadJobComitter *m_committer = nullptr;
    DownloadJobDescription m_job;
    QThread *m_committerThread = nullptr;
    QString m_dataDirectory;
    DownloadJobRows m_batch; // packed: a job holds up to millions of rows
    bool m_commit = true;
    EncounteredError m_warning;
    std::shared_ptr<mauth::store> m_tokens;
    QList<SyncManagerMessage::SyncFile> m_singleFiles;
    QHash<QString, MChangeLogRequest *> m_requests;
    QStringList m_requestOrder; // the folders in the order they were added
    qint64 m_fileCount = 0;
    qint64 m_byteCount = 0;
    QStringList m_deletedRoots;
    MNetworkAccessManager *m_network = nullptr;

    bool m_started = false;
    bool m_failed = false;   // a change log or the storing failed: no report
    bool m_reported = false; // startedQueue or a failure was emitted
    bool m_stopping = false; // stoprightnow came; the committer's stop is due
    bool m_committerStopped = false;
    int m_batchesHanded = 0;
    int m_batchesAnswered = 0;
    Count m_stored;  // rows the committer stored
    Count m_dropped; // rows it dropped as repeats
    Error m_commitError;
};

} // namespace MDownload

Q_DECLARE_METATYPE(MDownload::EncounteredError)
