// The changelog parser: its set-up, the change log requests and the
// committer's lifetime. Building the rows: mdownloadparser_rows.cpp.
#include "download/mdownloadparser.h"

#include "auth/error.h"
#include "auth/mauth.h"
#include "auth/store.h"
#include "auth/token.h"
#include "download/changelogreader.h"
#include "download/downloadjobcomitter.h"
#include "foundation/log/logger.h"
#include "foundation/text.h"
#include "foundation/timeutils.h"
#include "managers/messages/jobmanagermessage.h"
#include "mftp/net/mnetworkaccessmanager.h"

#include <QDebug>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>
#include <QUrl>
#include <QUrlQuery>

namespace MDownload {

namespace {

const Log::LoggerRef downloadParserLog("MDLParser");

// A change log that sends nothing for this long is given up.
constexpr int TransferTimeoutMs = 60 * 1000;
// Batches handed to the committer and not yet stored, at most: beyond, the
// replies wait, so that a long change log never piles up in memory.
constexpr int MaxBatchesInFlight = 64;
// Most bytes of a reply read and not yet parsed.
constexpr qint64 ReadBufferBytes = 64 * 1024;
// How long the end of the committer's thread is waited for.
constexpr unsigned long ThreadEndMs = 30 * 1000;

QMutex s_namesMutex;           // guards s_reservedNames
QSet<QString> s_reservedNames; // job names handed out in this process

} // namespace

MChangeLogRequest::MChangeLogRequest(const QString &folder)
    : path(folder)
{}

MChangeLogRequest::~MChangeLogRequest() = default;

MDownloadParser::MDownloadParser(const QString &userName,
                                 const QString &serverUrl,
                                 const QString &dataDirectory,
                                 QObject *parent)
    : QObject(parent)
    , m_decorator([](QNetworkRequest &) {})
    , m_userName(userName)
    , m_serverUrl(serverUrl)
    , m_dataDirectory(dataDirectory)
{
    JobmanagerMessage::registerMetaTypes();
    Count::registerMetaTypes();
    qRegisterMetaType<Error>("Error");
    qRegisterMetaType<EncounteredError>("MDownload::EncounteredError");
}

MDownloadParser::~MDownloadParser()
{
    // Replies end with the network manager: none may call back into a
    // parser being destroyed.
    for (MChangeLogRequest *request : qAsConst(m_requests)) {
        if (request->reply)
            request->reply->disconnect(this);
    }
    delete m_network;
    m_network = nullptr;
    qDeleteAll(m_requests);
    if (m_committer && !m_committerStopped) {
        m_committerStopped = true;
        QMetaObject::invokeMethod(
            m_committer,
            [committer = m_committer, keep = m_commit] { committer->stop(keep); },
            Qt::BlockingQueuedConnection);
    }
    endCommitterThread();
}

QString MDownloadParser::reserveJobName(const QString &folder)
{
    QMutexLocker locker(&s_namesMutex);
    for (qint64 second = current_secs_since_epoch();; ++second) {
        const QString name = QStringLiteral("dljdb.%1.db").arg(second);
        if (s_reservedNames.contains(name)
            || QFile::exists(folder + QLatin1Char('/') + name + QStringLiteral(".db")))
            continue;
        s_reservedNames.insert(name);
        return name;
    }
}

void MDownloadParser::setRequestDecorator(RequestDecorator decorator)
{
    m_decorator = std::move(decorator);
}

void MDownloadParser::setDeletedRoots(const QStringList &roots)
{
    m_deletedRoots = roots;
}

void MDownloadParser::addChangeLogRequest(const QString &path)
{
    if (m_requests.contains(path)) {
        MLOG_ERROR(downloadParserLog, QStringLiteral("Duplicate request %1").arg(path));
        return;
    }
    auto *request = new MChangeLogRequest(path);
    request->reader =
        std::make_unique<ChangeLogReader>(m_userName,
                                          [this, request](SyncManagerMessage::SyncFile &file) {
                                              offerFile(request, file);
                                          });
    m_requests.insert(path, request);
    m_requestOrder.append(path);
}

void MDownloadParser::addFiles(const QList<SyncManagerMessage::SyncFile> &files)
{
    m_singleFiles.append(files);
}

void MDownloadParser::startLoading()
{
    if (m_started)
        return;
    m_started = true;
    m_tokens = mauth::get_store();
    m_network = new MNetworkAccessManager;
    m_network->setParent(this);
    setUpJob();

    for (const QString &folder : qAsConst(m_requestOrder))
        startRequest(m_requests.value(folder));
    for (SyncManagerMessage::SyncFile file : qAsConst(m_singleFiles)) {
        if (m_job.uri.isEmpty())
            nameJob();
        if (file.name.isEmpty())
            file.name = file.remotepath.section(QLatin1Char('/'), -1);
        addRow(file, file.remotepath);
    }
    m_singleFiles.clear();
    if (m_requests.isEmpty()) {
        handBatch();
        reportIfComplete();
    }
}

void MDownloadParser::setUpJob()
{
    m_job.longestPath = 0;
    const QString folder = QString(m_dataDirectory + QStringLiteral("/db/jobs"))
                               .replace(QStringLiteral("//"), QStringLiteral("/"));
    m_job.name = reserveJobName(folder);
    m_job.databasepath =
        QString(m_dataDirectory + QStringLiteral("/db/jobs/") + m_job.name + QStringLiteral(".db"))
            .replace(QStringLiteral("//"), QStringLiteral("/"));

    m_committer = new DownloadJobComitter(new DownloadJobCommitContext(m_job));
    m_committerThread = new QThread;
    m_committerThread->setObjectName(QStringLiteral("DownloadJobComitter"));
    m_committer->moveToThread(m_committerThread);
    connect(m_committer, &DownloadJobComitter::failure, this, &MDownloadParser::failure);
    connect(m_committer, &DownloadJobComitter::committed, this, &MDownloadParser::committed);
    connect(m_committer, &DownloadJobComitter::finished, this, &MDownloadParser::commitCompleted);
    connect(m_committerThread, &QThread::finished, m_committer, &QObject::deleteLater);
    m_committerThread->start(QThread::InheritPriority);
}

void MDownloadParser::nameJob()
{
    const QString first =
        m_singleFiles.isEmpty() ? QString() : m_singleFiles.constFirst().remotepath;
    const QString parent = first.left(qMax(0, first.lastIndexOf(QLatin1Char('/'))));
    if (!m_requests.isEmpty())
        m_job.uri = tr("%1 folders, %2 files from %3")
                        .arg(m_requests.size())
                        .arg(m_singleFiles.size())
                        .arg(parent);
    else
        m_job.uri = tr("%1 files from %2").arg(m_singleFiles.size()).arg(parent);
}

void MDownloadParser::startRequest(MChangeLogRequest *request)
{
    // "/" and ":" stay; "%", "+" and "?" are always encoded, so that a name
    // holding them reaches the service as written.
    const QByteArray encoded = QUrl::toPercentEncoding(m_serverUrl + request->path, "/:", "%+?");
    QUrl url = QUrl::fromEncoded(encoded, QUrl::TolerantMode);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("mode"), QStringLiteral("changelog"));
    url.setQuery(query);
    // The store and its waiting callbacks end with the parser.
    m_tokens->get([this, request, url](std::shared_ptr<mauth::token> token,
                                       std::shared_ptr<mauth::error> error) {
        if (request->done)
            return;
        if (!error->ok()) {
            MLOG_WARN(downloadParserLog,
                      QStringLiteral("Error getting token : %1").arg(error->text()));
            failRequest(request, Error(Error::AuthenticationError, error->text()));
            request->done = true;
            requestDone(request);
            return;
        }
        QNetworkRequest networkRequest(url);
        networkRequest.setRawHeader("x-mftp-version", "2.4");
        networkRequest.setTransferTimeout(TransferTimeoutMs);
        m_decorator(networkRequest);
        token->authorize(networkRequest);
        QNetworkReply *reply = m_network->get(networkRequest);
        request->reply = reply;
        // Reads of 64 KiB: with 1 KiB ones the network thread and this one
        // hand a long log over in hundreds of thousands of wake-ups. The reply
        // still holds no more than that while the committer is behind.
        reply->setReadBufferSize(ReadBufferBytes);
        connect(reply, &QNetworkReply::readyRead, this, [this, request] {
            requestHasData(request);
        });
        connect(reply, &QNetworkReply::finished, this, [this, request] {
            requestFinished(request);
        });
        MLOG_TRACE(downloadParserLog,
                   QStringLiteral("Starting request %1").arg(reply->url().toString()));
    });
}

namespace {

// A reply whose body is a change log: a success status.
bool isSuccess(const QNetworkReply *reply)
{
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    return status >= 200 && status < 300;
}

} // namespace

void MDownloadParser::requestHasData(MChangeLogRequest *request, bool all)
{
    QNetworkReply *reply = request->reply;
    if (!reply) {
        MLOG_ERROR(downloadParserLog,
                   QStringLiteral("No such request in requestHasData(); %1").arg(request->path));
        return;
    }
    request->waiting = !all && m_batchesHanded - m_batchesAnswered >= MaxBatchesInFlight;
    if (request->waiting)
        return;
    const QByteArray data = reply->readAll();
    // An error status's body is no change log; it is read all the same, so
    // that the reply can end.
    if (request->failed || !isSuccess(reply))
        return;
    request->reader->add(data);
    if (m_job.uri.isEmpty() && !request->reader->basePath().isEmpty())
        m_job.uri = request->reader->basePath();
    const Error error = request->reader->error();
    if (error.type() != Error::NoError) {
        failRequest(request, error);
        reply->abort();
    }
}

void MDownloadParser::requestFinished(MChangeLogRequest *request)
{
    QNetworkReply *reply = request->reply;
    if (!reply) {
        MLOG_ERROR(downloadParserLog,
                   QStringLiteral("No such request in requestFinished(); %1").arg(request->path));
        return;
    }
    const QNetworkReply::NetworkError code = reply->error();
    if (code == QNetworkReply::NoError) {
        requestHasData(request, true);
        if (!request->failed) {
            const Error error = request->reader->error();
            if (!isSuccess(reply))
                failRequest(request,
                            Error(Error::UnkownError,
                                  QStringLiteral("Unexpected status %1")
                                      .arg(
                                          reply->attribute(QNetworkRequest::HttpStatusCodeAttribute)
                                              .toInt())));
            else if (error.type() != Error::NoError)
                failRequest(request, error);
            else if (!request->reader->isComplete())
                failRequest(request,
                            Error(Error::XmlError, tr("The change log ended before its end")));
            else
                handBatch();
        }
    } else if (code == QNetworkReply::OperationCanceledError && (m_stopping || request->failed)) {
        // Aborted by stoprightnow, or after its log proved unreadable.
    } else {
        MLOG_ERROR(downloadParserLog,
                   QStringLiteral("Error on requestFinished(); %1").arg(reply->errorString()));
        failRequest(request, Error(Error::UnkownError, reply->errorString()));
    }
    request->done = true;
    request->reply = nullptr;
    reply->disconnect(this);
    reply->deleteLater();
    requestDone(request);
}

void MDownloadParser::failRequest(MChangeLogRequest *request, const Error &error)
{
    if (request->failed)
        return;
    request->failed = true;
    if (m_stopping)
        return;
    if (error.type() == Error::XmlError)
        MLOG_ERROR(downloadParserLog,
                   QStringLiteral("Unreadable change log of %1: %2")
                       .arg(request->path, error.toString()));
    m_failed = true;
    emit loadFailed(request->path, error);
}

void MDownloadParser::requestDone(MChangeLogRequest *)
{
    for (const MChangeLogRequest *request : qAsConst(m_requests)) {
        if (!request->done)
            return;
    }
    if (m_stopping) {
        // The last aborted reply: the committer's stop was waiting for it.
        stopCommitter(m_commit);
        return;
    }
    // Rows read before a failure are stored too: a cancel removes them.
    handBatch();
    MLOG_TRACE(downloadParserLog,
               QStringLiteral("Completed all requests %1 files %2")
                   .arg(m_fileCount)
                   .arg(format_size(m_byteCount)));
    reportIfComplete();
}

void MDownloadParser::handBatch()
{
    if (m_batch.isEmpty() || !m_committer || m_committerStopped)
        return;
    // The committer takes the rows over: moved, its copy is not shared.
    QMetaObject::invokeMethod(
        m_committer,
        [committer = m_committer, batch = std::move(m_batch)]() mutable {
            committer->addRows(std::move(batch));
        },
        Qt::QueuedConnection);
    m_batch = DownloadJobRows();
    ++m_batchesHanded;
    // Progress goes with each batch, not each row: the wizard shows every
    // report on its thread, and one a row for a log of a million files
    // doubled the time the job took to build.
    emit parseProgress(m_fileCount, m_byteCount);
}

void MDownloadParser::committed(Count stored, Count dropped, int batches)
{
    m_stored += stored;
    m_dropped += dropped;
    m_batchesAnswered += batches;
    for (MChangeLogRequest *request : qAsConst(m_requests)) {
        if (request->waiting && request->reply)
            requestHasData(request);
    }
    reportIfComplete();
}

void MDownloadParser::reportIfComplete()
{
    if (m_reported || m_failed || m_stopping || !m_started || !m_batch.isEmpty()
        || m_batchesAnswered < m_batchesHanded)
        return;
    for (const MChangeLogRequest *request : qAsConst(m_requests)) {
        if (!request->done)
            return;
    }
    m_reported = true;
    if (m_stored.files + m_dropped.files < m_fileCount) {
        // Rows the job file does not hold would later count as restored.
        m_failed = true;
        emit loadFailed(QString(),
                        m_commitError.type() != Error::NoError
                            ? m_commitError
                            : Error(Error::DatabaseError, tr("The job could not be stored")));
        return;
    }
    m_job.files = m_stored.files;
    m_job.bytes = m_stored.bytes;
    emit startedQueue(m_job);
}

void MDownloadParser::stoprightnow(bool commit)
{
    m_commit = commit;
    if (!m_started) {
        emit stopped(false);
        deleteLater();
        return;
    }
    if (m_stopping)
        return;
    m_stopping = true;
    QList<QPointer<QNetworkReply>> running;
    for (MChangeLogRequest *request : qAsConst(m_requests)) {
        if (request->done)
            continue;
        if (request->reply)
            running.append(request->reply);
        else
            request->done = true; // still waiting for its token: never sent
    }
    if (running.isEmpty()) {
        stopCommitter(commit);
        return;
    }
    // The last aborted reply to finish stops the committer (requestDone).
    for (const QPointer<QNetworkReply> &reply : qAsConst(running)) {
        if (reply)
            reply->abort();
    }
}

void MDownloadParser::stopCommitter(bool keep)
{
    if (!m_committer || m_committerStopped)
        return;
    // A kept job holds every row read.
    if (keep)
        handBatch();
    m_committerStopped = true;
    QMetaObject::invokeMethod(
        m_committer,
        [committer = m_committer, keep] { committer->stop(keep); },
        Qt::QueuedConnection);
}

void MDownloadParser::failure(Error err)
{
    qDebug() << "Error from committer" << err.toString();
    m_commitError = err;
}

void MDownloadParser::commitCompleted()
{
    endCommitterThread();
    emit stopped(m_commit);
    deleteLater();
}

void MDownloadParser::endCommitterThread()
{
    if (!m_committerThread)
        return;
    m_committerThread->quit();
    // The committer goes with its thread's end (deleteLater).
    if (m_committerThread->wait(ThreadEndMs))
        delete m_committerThread;
    else
        MLOG_ERROR(downloadParserLog, QStringLiteral("The committer's thread did not end"));
    m_committerThread = nullptr;
    m_committer = nullptr;
}

void MDownloadParser::parseProgress(qint64, QString) {}

} // namespace MDownload
