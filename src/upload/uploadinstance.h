#pragma once

#include "foundation/error.h"
#include "upload/uploaddata.h"

#include <QNetworkRequest>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class MNetworkAccessManager;
class MNetworkReply;
class QNetworkReply;
class QTimerEvent;

namespace mauth {
class store;
class token;
class error;
} // namespace mauth

namespace Mftp {
class UploadDevice;
}

namespace mupl {

class uploadobserver;

// The service's answer to an allocation.
struct allocation
{
    QString name;
    QString path;
    QString state;
    QString upload_url;
    qint64 bytes = -1;
    qint64 resume_pos = 0;
};

// The service's error body.
struct uploaderror
{
    QString message;
    QString x_id;
    QString cause;
    int code = 0;
};

// The decorator of the engine's requests: the device name and User-Agent of the configuration.
std::function<void(QNetworkRequest &)> make_decorator(const config &configuration);
// The allocation's time text: local time with the zone's offset at that
// instant, of the low 32 bits of seconds (unsigned seconds since 1970).
QString allocation_time_text(qint64 seconds);

// One file carried to the service: asks for a token, allocates the file
// (the service may hold it already), then posts its bytes, from where the
// service asks, to the address it gave. Watches for stalls, maps every
// failure onto an Error and calls its completion exactly once, after the
// last reply object is gone. Lives on the engine thread, owned by the engine
// through a shared pointer until the completion.
class uploadinstance : public QObject, public std::enable_shared_from_this<uploadinstance>
{
    Q_OBJECT

public:
    using completion_t = std::function<void(std::shared_ptr<uploadrequest>, Error)>;

    uploadinstance(std::shared_ptr<uploadrequest> request,
                   std::shared_ptr<MNetworkAccessManager> network,
                   std::shared_ptr<uploadobserver> observer,
                   std::shared_ptr<mauth::store> tokens,
                   std::function<void(QNetworkRequest &)> decorate,
                   const QString &allocateUrl);
    ~uploadinstance() override;

    void start(completion_t done);
    void abort();

    qint64 timeout() const { return m_timeout; }
    QString requestId() const { return m_requestId; }

public slots:
    void progress(qint64 completed, qint64 total);
    void finishedRequest();

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    void tokenArrived(const std::shared_ptr<mauth::token> &token,
                      const std::shared_ptr<mauth::error> &authError);
    void allocateStep();
    void allocateFinished();
    void uploadStep(const allocation &answer);
    void uploadFinished();
    void abortIfAsked();
    // Whether the file read (the copy when there is one) still has the facts recorded.
    bool readUnchanged() const;
    // Whether the whole body has been read from the file and handed to the network.
    bool bodyRead() const;
    void cutReply();
    // A refused allocation answer: an Error with its text; none when usable.
    Error checkAllocation(const allocation &answer) const;
    QNetworkRequest commonRequest(const QUrl &url);
    // The outcome of a failed reply; `body` is its error body, read bounded.
    Error mapError(QNetworkReply *reply, int status, const QByteArray &body) const;
    // The outcome of a finished reply that is neither success nor an
    // ordinary HTTP error: an abort, a refused certificate, a body past its
    // limit or a time-out.
    bool earlyOutcome(MNetworkReply *finished, int status, Error *result) const;
    void finish(const Error &result, MNetworkReply *finishedReply);
    void report(Action action, qint64 completed, qint64 total);
    QString tag() const;

    std::shared_ptr<uploadrequest> m_request;
    std::shared_ptr<MNetworkAccessManager> m_network;
    std::shared_ptr<uploadobserver> m_observer;
    std::shared_ptr<mauth::store> m_tokens;
    completion_t m_completion;
    std::function<void(QNetworkRequest &)> m_decorate;
    std::shared_ptr<Mftp::UploadDevice> m_device;
    bool m_aborted = false;
    bool m_timedOut = false;
    MNetworkReply *m_reply = nullptr;
    Error m_result;
    int m_watchdog = -1;
    qint64 m_timeout = 60;
    qint64 m_lastActivity = 0;
    qint64 m_bytesSent = 0;
    qint64 m_bodySize = -1; // the bytes of the file the body carries, once it is posted
    QString m_allocateUrl;
    QString m_requestId;

    std::shared_ptr<mauth::token> m_token;
    bool m_waitingForToken = false;
    bool m_finishing = false;
    bool m_dataChanged = false;
    qint64 m_postStartMs = 0;
};

} // namespace mupl
