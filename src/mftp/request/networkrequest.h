#pragma once

#include "foundation/error.h"
#include "mftp/request/requestcore.h"
#include "mftp/serverpath.h"
#include "mftp/token/tokensource.h"
#include "mftp/xml/errorreply.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QNetworkRequest>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QSslError>

#include <memory>

class MNetworkAccessManager;
class QNetworkReply;

namespace Mftp {

class DownloadRateController;

// The base of every HTTP task that talks to the service's file-system and
// REST API. A task decides what to ask for (describe, start, parseData); this
// base builds the URL and the common headers, fetches the bearer token for
// authorised sends, sends through the network access manager, watches the
// request for inactivity (from the token wait on, with the process-wide idle
// limit unless the task sets its own), streams rate-limited bodies to the task
// (paused while its consumer is behind, see setReadAllowance), maps the reply
// onto an Error, and ends the request exactly once with finished(id), always
// in a later event than the call that ended it.
//
// Bodies are bounded: a successful body read whole (delivery mode other than
// 2) fails past the task's body limit, if it sets one; of an error body at
// most MaxErrorBodyBytes are kept, and one longer than MaxWholeBodyBytes
// fails.
//
// A request lives on the thread that created it, which must run an event
// loop: the token, the reply's signals, the time-out and finished() arrive
// there. Its owner deletes it after finished(); it never deletes itself.
// It owns its reply and time-out timer, not the manager or rate controller.
class NetworkRequest : public QObject
{
    Q_OBJECT

public:
    // The most of a streamed body that waits in the reply for its task.
    static constexpr qint64 StreamedReadBufferBytes = 64 * 1024;
    // The body limit of the generic GET and POST tasks, whose replies are
    // XML read whole, and the longest error body read.
    static constexpr qint64 MaxWholeBodyBytes = 16 * 1024 * 1024;
    // The most of an error body kept for the outcome.
    static constexpr qint64 MaxErrorBodyBytes = 64 * 1024;

    // deliveryMode 2 streams the body to addData as it arrives; any other
    // value reads the whole body when the reply ends.
    NetworkRequest(const ServerPath &serverPath,
                   MNetworkAccessManager *manager,
                   QObject *parent = nullptr,
                   int deliveryMode = 0,
                   DownloadRateController *rateController = nullptr);
    ~NetworkRequest() override;

    // Task operations, in this order.
    virtual QString describe() const = 0;
    virtual Error start() = 0;
public slots:
    virtual void abort();

public:
    virtual QHash<QString, QString> details() const;
    virtual QString localPath() const;
    virtual void afterReply();
    virtual void parseData(const QByteArray &body) = 0;
    virtual void addData(const QByteArray &chunk);
    virtual bool retry();
    virtual void renew();
    virtual void idleTick();

    // What the owner reads after finished().
    int id() const { return m_id; }
    // Replaces the process-wide sequence number with the owner's own, which
    // finished() then carries; set before start() (see launchWithId).
    void setId(int id) { m_id = id; }
    const Error &requestError() const { return m_error; }
    const ErrorReply &serverError() const { return m_serverError; }
    int httpStatus() const { return m_httpStatus; }
    // Every header of the latest reply, name and value in lower case.
    const QHash<QString, QString> &replyHeaders() const;
    // The "X-ID" of the latest prepared request.
    QString requestIdHeader() const { return QString::fromLatin1(m_requestIdHeader); }
    const QNetworkRequest &request() const { return m_request; }
    const ServerPath &serverPath() const { return m_serverPath; }
    int attempts() const { return m_attempts; }
    bool isFinished() const { return m_finished; }
    bool isAborted() const { return m_aborted; }
    bool isTimedOut() const { return m_timedOut; }
    // Stores the outcome the owner reads after finished(); returns a copy.
    Error setError(const Error &error)
    {
        m_error = error;
        return m_error;
    }
    Error setError(Error::ErrorType type) { return setError(Error(type, QString())); }
    // True from the adoption of a reply until the reply has been released.
    bool hasReply() const { return !m_reply.isNull(); }
    void setRetryLimit(int limit) { m_retryLimit = limit; }
    int retryLimit() const { return m_retryLimit; }
    // Replaces the token handle (tests use a handle of their own).
    void setTokenSource(std::shared_ptr<TokenSource> source);

    // Request preparation.
    QNetworkRequest applyHeaders(const QUrl &url);
    QNetworkRequest makeRequest(const QString &path,
                                const QStringHash &parameters,
                                bool fileSystemPrefix);
    // Idle limit in seconds; a value below 1 is ignored. Every request starts
    // with request_idle_limit() (requestcore.h).
    void setTimeout(int seconds);

    // The largest successful body read whole: past it the request fails with
    // a clear error. Below 0 (the default): no limit.
    void setBodyLimit(qint64 bytes) { m_bodyLimit = bytes; }

    // Back-pressure of a streamed body: the task takes at most `bytes` more
    // from the reply until allowMoreReading; below 0 (the default) there is
    // no such limit. While nothing may be read the reply's bounded buffer
    // fills and the network waits, and the idle limit does not run.
    void setReadAllowance(qint64 bytes);
    void allowMoreReading(qint64 bytes);

    // Sends. The authorised ones return code 0 at once; the rest happens
    // when the token arrives.
    Error sendAuthorizedGet(const QNetworkRequest &request);
    Error sendGet(const QNetworkRequest &request);
    Error sendAuthorizedPost(const QNetworkRequest &request, const QByteArray &body);
    Error sendAuthorizedPostData(const QNetworkRequest &request,
                                 const QString &contentType,
                                 const QByteArray &data);
    // Adopts a reply the manager has just created.
    Error Send(QNetworkReply *reply);
    // Ends the request: finished(id) follows in a later event, once.
    void finish();

protected:
    // The reply in flight, or null (tasks read its status before it ends).
    QNetworkReply *currentReply() const;
    // The idle watch's tick.
    void timerEvent(QTimerEvent *event) override;

signals:
    void streamed(QByteArray data);
    void progress(qint64 sofar, qint64 total);
    void finished(int id);

public slots:
    void sslerror(const QList<QSslError> &errors);
    void readyRead();
    void progress_update(qint64 done, qint64 total);
    void timeoutTick();

private:
    enum class Method { Get, Post };

    Error sendAuthorized(Method method, const QNetworkRequest &request, const QByteArray &body);
    void sendWithToken(Method method,
                       const QByteArray &body,
                       const TokenSource::Authorizer &authorize);
    // Send, told whether the request and its reply are logged.
    Error adopt(QNetworkReply *reply, bool logged);
    void networkFinished(QNetworkReply *reply);
    // The reply in flight was destroyed before it ended (with its manager).
    void replyLost();
    void decideOutcome(QNetworkReply *reply, const QByteArray &body);
    void lockOutcome(bool writeLock, const QByteArray &body);
    void errorBodyOutcome(QNetworkReply *reply, const QByteArray &body);
    void logReply(QNetworkReply *reply) const;
    void endAfterReply();
    void startTimeoutTimer();
    void stopTimeoutTimer();
    // Starts watching for inactivity, unless it runs already.
    void watchIdle();
    void limitReadBuffer(QNetworkReply *reply) const;
    // Keeps the start of an error body, drops the rest.
    void takeErrorBody(QNetworkReply *reply);
    void failTooLarge(QNetworkReply *reply);
    // The limit that the latest reply's body broke.
    qint64 replyLimit() const;

    // The raw headers of the latest reply not yet lowered into m_replyHeaders.
    void lowerReplyHeaders() const;

    QNetworkRequest m_request;
    mutable QList<QPair<QByteArray, QByteArray>> m_rawReplyHeaders;
    mutable QHash<QString, QString> m_replyHeaders;
    std::shared_ptr<TokenSource> m_token;
    Error m_error;
    ErrorReply m_serverError;
    int m_deliveryMode;
    int m_httpStatus = 0;
    int m_timeout;
    int m_timerId = 0; // the idle watch's timer, ticking once a second
    QElapsedTimer m_lastActivity;
    QElapsedTimer m_sentAt;
    int m_attempts = 0;
    int m_retryLimit = 0;
    int m_id;
    bool m_finished = false;
    QByteArray m_requestIdHeader;
    QPointer<DownloadRateController> m_rateController;
    bool m_timedOut = false;
    bool m_cancelledAfterTimeout = false; // the owner's abort came after the idle watch's
    bool m_aborted = false;
    QPointer<QNetworkReply> m_reply;
    // The latest reply that ended, counted out of the manager's table and
    // deleted (deleteLater) with this request or at its next reply; null
    // once the manager deleted it with itself.
    QPointer<QNetworkReply> m_spentReply;
    QPointer<MNetworkAccessManager> m_manager;
    ServerPath m_serverPath;
    bool m_sent = false;
    bool m_logReply = false; // the reply in flight or latest is logged
    bool m_replyHandled = false;
    bool m_waitingForToken = false;
    qint64 m_readAllowance = -1;
    qint64 m_bodyLimit = -1;
    QByteArray m_errorBody;      // the start of the latest error body
    qint64 m_errorBodyBytes = 0; // all of it, kept or not
    bool m_bodyTooLarge = false;
};

} // namespace Mftp
