/*
 * A transfer fills its report through progress and hands it, queued, to the one networkthread,
 * which gathers reports in m_pending and posts them together when its timer fires. The gathering
 * needs no lock because it happens on the sender's thread alone; the mutex in Sender covers only
 * the pointers and the interval that other threads reach through the free functions. The interval
 * is copied into the sender when it is made, so set_batch_interval has to come before
 * start_networkthread.
 */
#include "upload/uplr.h"

#include "foundation/log/logger.h"
#include "foundation/platform/crashhandler.h"
#include "foundation/settings/mwsettings.h"
#include "foundation/timeutils.h"
#include "mftp/net/mnetworkaccessmanager.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QMutex>
#include <QMutexLocker>
#include <QNetworkReply>
#include <QThread>
#include <QTimerEvent>
#include <QUrl>
#include <QUrlQuery>

namespace uplr {

namespace {

const Log::LoggerRef uplrLog("UPLR");

// thread and sender are set together, once, and stay set after shutdown, so a later
// start_networkthread does nothing.
struct Sender
{
    QMutex mutex; // guards every field below
    QThread *thread = nullptr;
    networkthread *sender = nullptr;
    int intervalMsecs = 5000;
};

// Never destroyed: the sender's thread may outlive every other object.
Sender &senderState()
{
    static Sender *instance = new Sender;
    return *instance;
}

// Gives counts, not durations: 12 active ticks with a tick_len_ms of 50 stand for 600 ms.
QJsonObject ticks(int active, int idle)
{
    QJsonObject object;
    object.insert(QStringLiteral("active"), active);
    object.insert(QStringLiteral("idle"), idle);
    object.insert(QStringLiteral("tick_len_ms"), report::TickMsecs);
    return object;
}

} // namespace

void report::progress(qint64 bytes, qint64 total)
{
    progress(bytes, total, current_msecs_since_epoch());
}

// Calls with 100 bytes at 1000, 100 bytes at 1500 and 250 bytes at 4000 give a longest pause of
// 3000 ms that began at 100 bytes: the repeated count returns early and leaves the time mark at
// 1000.
void report::progress(qint64 bytes, qint64 total, qint64 nowMsecs)
{
    Q_UNUSED(total)
    if (bytes <= lastProgressBytes)
        return;
    // A time mark of 0 means no step yet, so the wait for the first bytes is not a pause. If the
    // clock was set back, the difference is negative and cannot exceed longestPause.
    if (lastProgressTime > 0 && nowMsecs - lastProgressTime > longestPause) {
        longestPause = nowMsecs - lastProgressTime;
        // Must read the old byte count, so the marks are moved only after this block.
        longestPauseBytes = lastProgressBytes;
    }
    lastProgressTime = nowMsecs;
    lastProgressBytes = bytes;
}

// Empty xid, uri and randomData and an error of NoError leave their keys out; tags and metrics are
// present in every object, even with an empty tag list.
QJsonObject report::toJson() const
{
    QJsonObject object;
    if (!xid.isEmpty())
        object.insert(QStringLiteral("xid"), xid);
    QJsonArray labels;
    for (const QString &tag : tags)
        labels.append(tag);
    object.insert(QStringLiteral("tags"), labels);
    if (!uri.isEmpty())
        object.insert(QStringLiteral("uri"), uri);
    if (error.type() != Error::NoError)
        object.insert(QStringLiteral("error"), error.toString());
    if (!randomData.isEmpty())
        object.insert(QStringLiteral("random_data"), QJsonObject::fromVariantMap(randomData));

    QJsonObject metrics;
    // Without the test an unmeasured tlsDone of 0 would give a huge negative time. Started at 1000
    // and done at 1080 gives 80.
    metrics.insert(QStringLiteral("tls_setup"), tlsDone == 0 ? 0 : tlsDone - started);
    metrics.insert(QStringLiteral("total_bytes"), totalBytes);
    metrics.insert(QStringLiteral("total_time"), ended - started);
    metrics.insert(QStringLiteral("transferred_bytes"), transferredBytes);
    metrics.insert(QStringLiteral("time_to_first_byte"), timeToFirstByte);
    metrics.insert(QStringLiteral("longest_pause"), longestPause);
    metrics.insert(QStringLiteral("resume_pos"), resumePos);
    metrics.insert(QStringLiteral("transfer-ticks"), ticks(activeTicks, idleTicks));
    // The same active ticks over the longer span of the whole request: 10 active, 4 idle and 6
    // request idle ticks give 10 and 4 above, 10 and 10 here.
    metrics.insert(QStringLiteral("request-ticks"),
                   ticks(activeTicks, idleTicks + requestIdleTicks));
    object.insert(QStringLiteral("metrics"), metrics);
    return object;
}

// Null entries are skipped; with no reports the body is an empty array.
QByteArray batch_body(const std::vector<std::shared_ptr<report>> &reports)
{
    QJsonArray batch;
    for (const auto &transfer : reports) {
        if (transfer)
            batch.append(transfer->toJson());
    }
    return QJsonDocument(batch).toJson(QJsonDocument::Indented);
}

QNetworkRequest batch_request(const QString &baseAddress,
                              const QByteArray &userAgent,
                              const QString &apiKey,
                              qint64 bodySize)
{
    // Joined as plain text, so baseAddress must come without a trailing slash.
    QUrl url(baseAddress + QStringLiteral("/stats/batch/desktop"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("apikey"), apiKey);
    url.setQuery(query);
    QNetworkRequest request(url);
    // A statistics host that stalls must not keep batches in memory.
    request.setTransferTimeout(TransferTimeoutMsecs);
    request.setRawHeader("User-Agent", userAgent);
    request.setRawHeader("Content-Type", "application/json");
    // bodySize must be the exact length of the body posted with this request; send takes it from
    // the finished body.
    request.setRawHeader("Content-Length", QByteArray::number(bodySize));
    return request;
}

networkthread::networkthread(const QString &baseAddress,
                             const QByteArray &userAgent,
                             int intervalMsecs)
    : m_baseAddress(baseAddress)
    , m_userAgent(userAgent)
    , m_intervalMsecs(intervalMsecs)
{}

networkthread::~networkthread() = default;

// Has to run on the sender's thread, since a QObject's timer can be started only there and the
// network manager belongs to the thread that makes it. A second call finds the timer id set and
// returns.
void networkthread::init()
{
    if (m_timerId != -1)
        return;
    m_network = std::make_shared<MNetworkAccessManager>();
    m_timerId = startTimer(m_intervalMsecs, Qt::CoarseTimer);
}

// Touches m_pending without a lock, so from other threads it must be queued, not called directly.
void networkthread::report(std::shared_ptr<uplr::report> transfer)
{
    if (transfer)
        m_pending.push_back(std::move(transfer));
}

void networkthread::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_timerId) {
        QObject::timerEvent(event);
        return;
    }
    // Taken before send, which empties m_pending.
    const int count = static_cast<int>(m_pending.size());
    if (count > 0)
        send();
    emit batch_checked(count);
}

void networkthread::send()
{
    std::vector<std::shared_ptr<uplr::report>> batch;
    // Takes the reports and leaves m_pending empty in one step, so each goes into one batch only.
    batch.swap(m_pending);
    const QByteArray body = batch_body(batch);
    const QNetworkRequest request = batch_request(m_baseAddress,
                                                  m_userAgent,
                                                  MWSettings::instance()->statsApiKey(),
                                                  body.size());
    QNetworkReply *reply = m_network->post(request, body);
    const int count = static_cast<int>(batch.size());
    // The answer is not read; neither the address nor the reply's error text
    // (which quotes the address) is logged: the key travels in the query.
    connect(reply, &QNetworkReply::finished, this, [reply, count] {
        MLOG_DEBUG(uplrLog,
                   QStringLiteral("Transfer report batch of %1 ended: HTTP %2, network error %3")
                       .arg(count)
                       .arg(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt())
                       .arg(int(reply->error())));
        // The caller of post owns the reply; it is still emitting finished here, so it is deleted
        // later from the event loop.
        reply->deleteLater();
    });
}

void start_networkthread(const QString &baseAddress, const QByteArray &userAgent)
{
    QMutexLocker lock(&senderState().mutex);
    Sender &current = senderState();
    if (current.sender)
        return;
    // Queued calls that carry this type need it registered, so this comes before the sender can be
    // seen by anyone.
    qRegisterMetaType<std::shared_ptr<uplr::report>>("std::shared_ptr<uplr::report>");
    current.sender = new networkthread(baseAddress, userAgent, current.intervalMsecs);
    current.thread = new QThread;
    current.thread->setObjectName(QStringLiteral("TransferReports"));
    crash_stack_on_start(current.thread);
    current.thread->start(QThread::InheritPriority);
    current.sender->moveToThread(current.thread);
    // Queued after the move, so init runs on the new thread. The lock is held to the end, so
    // sender() cannot return the object before init is queued.
    QMetaObject::invokeMethod(current.sender, &networkthread::init, Qt::QueuedConnection);
}

void set_batch_interval(int msecs)
{
    QMutexLocker lock(&senderState().mutex);
    // A Qt timer of 0 ms would fire on every idle turn of the event loop, hence at least 1.
    senderState().intervalMsecs = qMax(1, msecs);
}

// The pointer can be used after the lock is released because the sender is not deleted once
// started.
networkthread *sender()
{
    QMutexLocker lock(&senderState().mutex);
    return senderState().sender;
}

void shutdown()
{
    QThread *thread = nullptr;
    {
        QMutexLocker lock(&senderState().mutex);
        // Copied out so that the wait below does not hold the mutex and block callers of sender().
        thread = senderState().thread;
    }
    if (!thread)
        return;
    thread->quit();
    // A thread still running after this is left alone, never destroyed.
    thread->wait(100);
}

} // namespace uplr
