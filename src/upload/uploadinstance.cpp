/*
 * Carries one file to the service in two requests: an allocation that announces size, checksum,
 * times and path, then the bytes themselves, unless the answer shows they are not needed. A token
 * is fetched first; after that each finished request either leads to the next step or to an end.
 * Every end goes through finish, which keeps the first outcome, and finishedRequest, which hands
 * it to the completion once. m_reply is set only while a request is under way, and m_aborted,
 * m_timedOut and m_dataChanged tell why a request was cut off.
 */
#include "upload/uploadinstance.h"

#include "auth/error.h"
#include "auth/store.h"
#include "auth/token.h"
#include "foundation/filesystem.h"
#include "foundation/log/logger.h"
#include "foundation/text.h"
#include "mftp/json/jsonreader.h"
#include "mftp/net/mnetworkaccessmanager.h"
#include "mftp/net/mnetworkreply.h"
#include "mftp/request/requestcore.h"
#include "mftp/upload/uploaddevice.h"
#include "upload/uploadobserver.h"

#include <QDateTime>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QPointer>
#include <QTimerEvent>
#include <QUrl>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <random>

namespace mupl {

namespace {

const Log::LoggerRef uploadInstanceLog("U");

// In milliseconds, unlike m_timeout and m_lastActivity, which count seconds.
constexpr int WatchdogMs = 2000;
// The longest answer read: an allocation or an error body is a few hundred
// bytes; a longer one ends the transfer before it is held whole.
constexpr qint64 MaxAnswerBytes = 64 * 1024;

qint64 nowSecs()
{
    return QDateTime::currentSecsSinceEpoch();
}

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// A fresh twelve-digit request id.
QString newRequestId()
{
    // One generator for each thread, seeded on first use, so no lock is needed.
    thread_local std::mt19937_64 generator{std::random_device{}()};
    // The lower bound is the smallest number of twelve digits, so the text needs no padding.
    std::uniform_int_distribution<qint64> digits(100000000000LL, 999999999999LL);
    return QString::number(digits(generator));
}

// A JSON number as a byte count: -1 for anything that is not a whole
// number a file could have (fractions truncate, as the service means them).
qint64 byteCount(const Mftp::Json *value)
{
    // A missing or null member counts as 0, so an answer without resume_pos starts at the first
    // byte, while the -1 of a malformed one is refused by checkAllocation.
    if (!value || value->is_null())
        return 0;
    if (!value->is_number())
        return -1;
    const double number = value->get<double>();
    // Up to this bound a double still holds every whole number exactly and the cast below is
    // defined. 1024.7 passes and becomes 1024.
    if (!std::isfinite(number) || number < 0 || number > 9.0e15)
        return -1;
    return static_cast<qint64>(number);
}

// A JSON number as an int: 0 for anything else, fractions and numbers out of range.
int wholeNumber(const Mftp::Json *value)
{
    if (!value || !value->is_number())
        return 0;
    const double number = value->get<double>();
    // The range is tested before the cast, because converting a double that does not fit an int is
    // undefined. Not-a-number fails both comparisons and gives 0.
    const int whole = number >= INT_MIN && number <= INT_MAX ? static_cast<int>(number) : 0;
    // A fraction shows itself by differing from its truncation: 4.5 becomes 4, which is not equal,
    // and so reads as 0.
    return whole == number ? whole : 0;
}

// Read with the leak-free reader: a hostile answer may repeat its keys.
allocation readAllocation(const Mftp::Json &object)
{
    allocation answer;
    answer.name = Mftp::jsonText(object, "name");
    answer.path = Mftp::jsonText(object, "path");
    answer.state = Mftp::jsonText(object, "state");
    answer.upload_url = Mftp::jsonText(object, "upload_url");
    answer.bytes = byteCount(Mftp::jsonMember(object, "bytes"));
    answer.resume_pos = byteCount(Mftp::jsonMember(object, "resume_pos"));
    return answer;
}

uploaderror readUploadError(const QByteArray &body)
{
    const Mftp::Json object = Mftp::parseJson(body);
    uploaderror error;
    error.message = Mftp::jsonText(object, "message");
    error.x_id = Mftp::jsonText(object, "x-id");
    error.cause = Mftp::jsonText(object, "cause");
    // A code that is not a whole number reads as 0, and is shown as such in mapError's text.
    error.code = wholeNumber(Mftp::jsonMember(object, "code"));
    return error;
}

// Turns the cause named in the answer into the matching lock error for writing or reading. An
// unknown cause gives NoError, which mapError takes as a sign to fall back to its general error.
Error lockError(const QString &cause, bool write)
{
    const int base = write ? Error::WritePaymentLock : Error::ReadPaymentLock;
    // The order is part of the result: the position is added to the base type, so EXPIRE_LOCK at
    // index 1 gives the type right after the payment lock. The error types must follow the same
    // order for both bases.
    static const QStringList causes{QStringLiteral("PAYMENT_LOCK"),
                                    QStringLiteral("EXPIRE_LOCK"),
                                    QStringLiteral("BUSINESS_LOCK"),
                                    QStringLiteral("BREACH_LOCK")};
    const int index = causes.indexOf(cause);
    if (index < 0)
        return Error(Error::NoError, QString());
    return Error(static_cast<Error::ErrorType>(base + index), QString());
}

// 0 stands for no reply object as well as for a reply that never got a status line; earlyOutcome
// relies on that to recognise a request cut off before its answer.
int httpStatus(QNetworkReply *reply)
{
    return reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
}

// Used for the log only; a missing or unreadable header gives 0.
qint64 serverTime(QNetworkReply *reply)
{
    return reply ? reply->rawHeader("X-RESP").toLongLong() : 0;
}

} // namespace

// The values are encoded once and copied into the function, so a later configuration needs a new
// decorator. Base64 lets a device name in any script travel in a header.
std::function<void(QNetworkRequest &)> make_decorator(const config &configuration)
{
    const QByteArray deviceName = configuration.device_name.toUtf8().toBase64();
    const QByteArray userAgent = configuration.user_agent.toLatin1();
    return [deviceName, userAgent](QNetworkRequest &request) {
        request.setRawHeader("X-Mfs-DeviceName-Base64", deviceName);
        request.setRawHeader("User-Agent", userAgent);
    };
}

QString allocation_time_text(qint64 seconds)
{
    const QDateTime local =
        QDateTime::fromSecsSinceEpoch(static_cast<quint32>(seconds), Qt::LocalTime);
    // The offset is taken for this very moment, so summer time is right for the file's date and
    // not for today's. An offset of 19800 seconds is 330 minutes and ends the text in +05:30;
    // -12600 gives -03:30, the sign being written separately from the absolute value.
    const int offset = local.offsetFromUtc();
    const int minutes = std::abs(offset) / 60;
    return local.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss"))
           + (offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
           + QStringLiteral("%1:%2")
                 .arg(minutes / 60, 2, 10, QLatin1Char('0'))
                 .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

// The request and its data must not be null, as both are read here already. The completion starts
// as a function that does nothing, so finishedRequest can call it without a test.
uploadinstance::uploadinstance(std::shared_ptr<uploadrequest> request,
                               std::shared_ptr<MNetworkAccessManager> network,
                               std::shared_ptr<uploadobserver> observer,
                               std::shared_ptr<mauth::store> tokens,
                               std::function<void(QNetworkRequest &)> decorate,
                               const QString &allocateUrl)
    : m_request(std::move(request))
    , m_network(std::move(network))
    , m_observer(std::move(observer))
    , m_tokens(std::move(tokens))
    , m_completion([](std::shared_ptr<uploadrequest>, Error) {})
    , m_decorate(std::move(decorate))
    , m_lastActivity(nowSecs())
    , m_allocateUrl(allocateUrl)
{
    // Gives the steps something to call, so they need no test for an empty function.
    if (!m_decorate)
        m_decorate = [](QNetworkRequest &) {
        };
    // Zero or a negative value keeps the default.
    if (m_request->data->timeout > 0) {
        m_timeout = m_request->data->timeout;
        MLOG_DEBUG(uploadInstanceLog,
                   QStringLiteral("[%1] Overriding timeout. Set to %2s").arg(tag()).arg(m_timeout));
    }
}

uploadinstance::~uploadinstance()
{
    if (m_reply) {
        // Destroyed mid-request (the engine went): nothing is reported. The
        // network layer may still hold the body device until the reply goes.
        disconnect(m_reply, nullptr, this, nullptr);
        // An abort can emit finished before it returns; without the disconnect above it would run
        // a handler on an object that is being destroyed.
        if (QNetworkReply *reply = m_reply->reply())
            reply->abort();
        m_reply->deleteLater();
    }
    // The reply may keep the device alive beyond this transfer, so it is marked closed rather than
    // left to its destructor.
    if (m_device)
        m_device->setClosed(true);
}

QString uploadinstance::tag() const
{
    return QString::number(m_request->id);
}

void uploadinstance::report(Action action, qint64 completed, qint64 total)
{
    if (m_observer)
        m_observer->update(m_request->data->local, action, completed, total);
}

// Begins the transfer by asking for a token. An empty function leaves the completion that does
// nothing in place.
void uploadinstance::start(completion_t done)
{
    if (done)
        m_completion = std::move(done);
    if (!m_tokens) {
        // With no reply to wait for, finish calls the completion before it returns, so a caller of
        // start can get the result while still inside the call.
        finish(Error(Error::UnkownError, QStringLiteral("No token store")), nullptr);
        return;
    }
    // Tells tokenArrived whether its answer is still wanted. It is set before the request for the
    // token, so an answer cannot overtake it.
    m_waitingForToken = true;
    // The answer comes later on this thread; a transfer destroyed meanwhile is not called.
    QPointer<uploadinstance> self(this);
    m_tokens->get(
        [self](std::shared_ptr<mauth::token> token, std::shared_ptr<mauth::error> authError) {
            if (self)
                self->tokenArrived(token, authError);
        });
}

void uploadinstance::tokenArrived(const std::shared_ptr<mauth::token> &token,
                                  const std::shared_ptr<mauth::error> &authError)
{
    if (!m_waitingForToken)
        return; // aborted while waiting: already finished
    m_waitingForToken = false;
    if (token && token->valid() && !m_aborted) {
        m_token = token;
        // Started only now, and allocateStep renews m_lastActivity before posting, so the wait for
        // the token does not count as idle time.
        m_watchdog = startTimer(WatchdogMs, Qt::CoarseTimer);
        allocateStep();
        return;
    }
    if (m_aborted) {
        finish(Error(Error::Cancelled, QString()), nullptr);
        return;
    }
    // The token store's own explanation is passed on where there is one.
    const QString text = authError ? authError->text() : QString();
    finish(Error(Error::UnkownError,
                 text.isEmpty() ? QStringLiteral("No valid token for the upload") : text),
           nullptr);
}

// Builds what both requests share. Each gets an id of its own, kept in m_requestId so that the
// finished handler logs the one that was sent. The token is attached whatever the address, so an
// address taken from an answer must have passed checkAllocation first.
QNetworkRequest uploadinstance::commonRequest(const QUrl &url)
{
    QNetworkRequest request(url);
    m_requestId = newRequestId();
    request.setRawHeader("Accept", "application/json");
    request.setRawHeader("X-ID", m_requestId.toLatin1());
    if (m_token)
        m_token->authorize(request);
    return request;
}

// Announces the file to the service. The size and checksum sent here are what the later bytes must
// match, which is why uploadStep checks the file again before sending them.
void uploadinstance::allocateStep()
{
    if (m_aborted) {
        finish(Error(Error::Cancelled, QString()), nullptr);
        return;
    }
    const uploaddata &data = *m_request->data;
    QJsonObject body;
    // JSON numbers are doubles, which hold byte counts exactly up to 2^53.
    body.insert(QStringLiteral("bytes"), static_cast<double>(data.size));
    body.insert(QStringLiteral("created"), allocation_time_text(data.created));
    body.insert(QStringLiteral("md5"), data.checksum);
    body.insert(QStringLiteral("modified"), allocation_time_text(data.modified));
    body.insert(QStringLiteral("path"), data.remote);
    const QByteArray bytes = QJsonDocument(body).toJson(QJsonDocument::Indented);

    const QUrl url(m_allocateUrl);
    QNetworkRequest request = commonRequest(url);
    m_decorate(request);
    request.setRawHeader("Content-Type", "application/json");
    // The length is that of the encoded bytes, which differs from the number of characters when
    // the path is not plain ASCII.
    request.setRawHeader("Content-Length", QByteArray::number(bytes.size()));

    MLOG_TRACE(uploadInstanceLog,
               QStringLiteral("[%1] POST [%2]").arg(tag(), Mftp::urlForLog(url)));
    report(Allocating, 0, data.size);
    m_lastActivity = nowSecs();
    m_reply = m_network->postWrapped(request, bytes);
    m_reply->setBodyLimit(MaxAnswerBytes);
    m_postStartMs = nowMs();
    connect(m_reply, &MNetworkReply::finished, this, &uploadinstance::allocateFinished);
    // Stays after the connect, so that the finished signal of an abort made here still reaches
    // allocateFinished and the transfer ends. That handler clears m_reply, so nothing may use it
    // below.
    abortIfAsked();
}

// Names the outcomes that make the service's answer meaningless, the most specific first. False
// tells the caller two things: the answer may be read, and reply is not null, which both finished
// handlers rely on.
bool uploadinstance::earlyOutcome(MNetworkReply *finished, int status, Error *result) const
{
    QNetworkReply *reply = finished->reply();
    // An abort is not a time-out: the watchdog's own abort is told apart.
    if (m_dataChanged) {
        *result = Error(Error::DataChanged, QStringLiteral("The file changed during the upload"));
        return true;
    }
    // A time-out is let through here and named further down; finish replaces the result with
    // Timeout in that case anyway.
    if (m_aborted && !m_timedOut) {
        *result = Error(Error::Cancelled, QString());
        return true;
    }
    if (!reply) {
        *result = Error(Error::UnkownError, QStringLiteral("The network layer went away"));
        return true;
    }
    // Tested before the cancelled case below, which would otherwise call a request that was cut
    // off for its certificate a time-out.
    if (reply->property(CertificateRejectedProperty).toBool()) {
        *result = Error(Error::SSLError, QStringLiteral("Server certificate check failed"));
        return true;
    }
    // Comes before any look at the status, so a partly read answer is never parsed as if it were
    // whole.
    if (finished->bodyTooLarge()) {
        *result = Error(Error::UnkownError,
                        Mftp::replyTooLargeText(status, finished->bodyLimit(), reply->url()));
        return true;
    }
    // Neither an abort nor a change explains the cancellation by now, and no status arrived, so it
    // is taken for a time-out.
    if (status == 0 && reply->error() == QNetworkReply::OperationCanceledError) {
        *result = Error(Error::Timeout, QStringLiteral("The request timed out"));
        return true;
    }
    return false;
}

// Decides from the allocation's answer whether the transfer is over or the bytes must follow. Only
// the branch that goes on to uploadStep returns early; all others meet in the finish at the end.
void uploadinstance::allocateFinished()
{
    m_lastActivity = nowSecs();
    MNetworkReply *finishedReply = m_reply;
    // Cleared at once, as the request is no longer under way. From here the local pointer owns the
    // wrapper, which goes either through finish or by the deleteLater below.
    m_reply = nullptr;
    QNetworkReply *reply = finishedReply->reply();
    const uploaddata &data = *m_request->data;
    const qint64 xresp = serverTime(reply);
    report(Allocating, data.size, data.size);
    const int status = httpStatus(reply);
    const QByteArray body = finishedReply->readBody();
    const qint64 elapsed = nowMs() - m_postStartMs;
    MLOG_TRACE(uploadInstanceLog,
               QStringLiteral("[%1] POSTED [%2] [%3] in %4ms (%5ms) [%6]")
                   .arg(tag())
                   .arg(status)
                   .arg(Mftp::urlForLog(finishedReply->request().url()))
                   .arg(elapsed)
                   .arg(xresp)
                   .arg(m_requestId));

    Error result;
    if (earlyOutcome(finishedReply, status, &result)) {
    } else if (reply->error() == QNetworkReply::NoError && (status == 200 || status == 201)) {
        // 200 and 201 end the transfer as a success with no bytes sent, and the flag lets the
        // request's owner know that. result stays at its default, which is no error.
        m_request->heldAlready = true;
        MLOG_DEBUG(uploadInstanceLog,
                   QStringLiteral("allocate ok id:%1 checksum:%2 size:%3 in %4ms")
                       .arg(tag(), data.checksum, format_size(data.size))
                       .arg(elapsed));
    } else if (reply->error() == QNetworkReply::NoError && (status == 202 || status == 207)) {
        const Mftp::Json document = Mftp::parseJson(body);
        if (document.is_object()) {
            // Released here and not by finish, because the transfer goes on: uploadStep puts its
            // own reply in m_reply.
            finishedReply->deleteLater();
            uploadStep(readAllocation(document));
            return;
        }
        result = Error(Error::UnkownError,
                       QStringLiteral("The service's answer to the allocation is not a JSON "
                                      "object"));
    } else {
        result = mapError(reply, status, body);
    }
    finish(result, finishedReply);
}

// Returns an Error of type NoError when the answer can be followed, else the reason to refuse it.
// uploadStep calls it before the token or any byte of the file leaves.
Error uploadinstance::checkAllocation(const allocation &answer) const
{
    // Resuming must leave at least one byte to send: for 1000 bytes 999 is accepted and 1000
    // refused. Position 0 is accepted for an empty file too, and the -1 of a malformed number is
    // refused.
    const qint64 size = m_request->data->size;
    if (answer.resume_pos < 0 || (answer.resume_pos > 0 && answer.resume_pos >= size))
        return Error(Error::UnkownError,
                     QStringLiteral("The service asked to resume at an invalid position (%1 of "
                                    "%2 bytes)")
                         .arg(answer.resume_pos)
                         .arg(size));
    const QUrl url(answer.upload_url);
    // The bearer token and the file go to the service's own hosts only.
    if (!url.isValid() || url.scheme() != QLatin1String("https") || !Mftp::is_server_root_url(url))
        return Error(Error::UnkownError,
                     QStringLiteral("The service gave an upload address outside its servers"));
    return Error();
}

// Sends the file's bytes to the address from the allocation. Everything that can refuse runs
// before the request is made, and each refusal returns right after finish, since the completion
// may already have dropped this transfer.
void uploadinstance::uploadStep(const allocation &answer)
{
    if (m_aborted) {
        finish(Error(Error::Cancelled, QString()), nullptr);
        return;
    }
    const Error refused = checkAllocation(answer);
    if (refused.type() != Error::NoError) {
        MLOG_WARN(uploadInstanceLog, QStringLiteral("[%1] %2").arg(tag(), refused.toString()));
        finish(refused, nullptr);
        return;
    }
    const uploaddata &data = *m_request->data;
    // When the request has a source, that copy is what gets read; data.local stays the name used
    // for progress reports.
    const QString path = m_request->source.isEmpty() ? data.local : m_request->source;
    const int fd = m_request->fileDescriptor();
    // With a descriptor the file is already open, so its name no longer matters and is not looked
    // up.
    const int lookup = fd < 0 ? path_lookup_error_any_normalization(path) : 0;
    if (lookup == ENOENT) {
        MLOG_WARN(uploadInstanceLog,
                  QStringLiteral("[%1] File no longer exists => %2").arg(tag(), path));
        finish(Error(Error::DoesNotExist, QString()), nullptr);
        return;
    }
    if (lookup != 0) {
        // A look-up that failed otherwise (a name longer than the disk
        // takes, a folder that may not be read) is no sign that the file is
        // gone, and is not reported as one.
        const QString text = QStringLiteral("Unable to open %1: %2")
                                 .arg(path, QString::fromLocal8Bit(std::strerror(lookup)));
        MLOG_WARN(uploadInstanceLog, QStringLiteral("[%1] %2").arg(tag(), text));
        finish(Error(Error::NotOpen, text), nullptr);
        return;
    }
    // The service was told the checksum of the file as it was read earlier; a file changed since
    // then would send bytes that do not belong to it.
    if (!readUnchanged()) {
        finish(Error(Error::DataChanged, QString()), nullptr);
        return;
    }
    // The file the checksum read, opened once from the backup folder.
    m_device = fd >= 0 ? std::make_shared<Mftp::UploadDevice>(fd, path, data.size)
                       : std::make_shared<Mftp::UploadDevice>(path, data.size);
    // Cleared so that the text below cannot come from some earlier call that failed.
    errno = 0;
    if (!m_device->open(QIODevice::ReadOnly)) {
        const QString text = QString::fromLocal8Bit(std::strerror(errno));
        MLOG_WARN(uploadInstanceLog,
                  QStringLiteral("Unable to open file for upload : %1").arg(text));
        finish(Error(Error::UnkownError, text), nullptr);
        return;
    }

    const QUrl url(answer.upload_url);
    QNetworkRequest request = commonRequest(url);
    // For 1000 bytes resumed at 400 the header says bytes=400-999, the device is moved to 400, and
    // the length sent and m_bodySize are both 600. All of them have to agree, or the body would
    // not be the part that the header announces.
    if (answer.resume_pos > 0) {
        request.setRawHeader("Range",
                             QStringLiteral("bytes=%1-%2")
                                 .arg(answer.resume_pos)
                                 .arg(data.size - 1)
                                 .toLatin1());
        MLOG_DEBUG(uploadInstanceLog,
                   QStringLiteral("Resuming %1 @ %2 / %3")
                       .arg(data.local)
                       .arg(answer.resume_pos)
                       .arg(data.size));
        // Without a working seek the body would begin at the first byte while the header promises
        // a later one, so the transfer ends instead.
        if (!m_device->seek(answer.resume_pos)) {
            finish(Error(Error::UnkownError,
                         QStringLiteral("Unable to read %1 from byte %2")
                             .arg(data.local)
                             .arg(answer.resume_pos)),
                   nullptr);
            return;
        }
    }
    request.setRawHeader("Content-Type", "application/octet-stream");
    request.setRawHeader("Content-Length", QByteArray::number(data.size - answer.resume_pos));
    m_bodySize = data.size - answer.resume_pos;
    m_decorate(request);

    MLOG_TRACE(uploadInstanceLog,
               QStringLiteral("[%1] POST [%2]").arg(tag(), Mftp::urlForLog(url)));
    report(Uploading, 0, data.size);
    m_reply = m_network->postWrapped(request, m_device.get());
    m_reply->setBodyLimit(MaxAnswerBytes);
    // Qt's network thread may read the body until the reply object itself is
    // gone, which can be after this transfer and the wrapper: the device lives
    // as long as the reply does.
    if (QNetworkReply *inner = m_reply->reply())
        connect(inner, &QObject::destroyed, [keep = m_device] { Q_UNUSED(keep) });
    m_lastActivity = nowSecs();
    connect(m_reply, &MNetworkReply::uploadProgress, this, &uploadinstance::progress);
    connect(m_reply, &MNetworkReply::finished, this, &uploadinstance::uploadFinished);
    m_postStartMs = nowMs();
    abortIfAsked();
}

// Makes up for an abort that found no reply to stop. The cut-off request still finishes through
// its usual handler, where earlyOutcome turns it into Cancelled.
void uploadinstance::abortIfAsked()
{
    // An observer told of the POST may have aborted before the reply existed.
    if (m_aborted && m_reply && m_reply->reply())
        m_reply->reply()->abort();
}

void uploadinstance::progress(qint64 completed, qint64 total)
{
    // Each progress signal counts as activity, so a slow upload that still moves does not look
    // idle.
    m_lastActivity = nowSecs();
    m_bytesSent = completed;
    report(Uploading, completed, total);
}

// Names the outcome of the byte transfer. The file is compared again only when the service did not
// accept the bytes, to tell a changed file from a failure of the network or the service.
void uploadinstance::uploadFinished()
{
    MNetworkReply *finishedReply = m_reply;
    // Cleared before anything else, so the destructor leaves this reply alone; finish disposes of
    // it.
    m_reply = nullptr;
    if (m_device)
        m_device->setClosed(true);
    // The wrapper lives on until its deferred deletion, and no progress should be reported once
    // the result is being settled.
    disconnect(finishedReply, &MNetworkReply::uploadProgress, this, &uploadinstance::progress);
    QNetworkReply *reply = finishedReply->reply();
    const int status = httpStatus(reply);
    const QByteArray body = finishedReply->readBody();
    const qint64 elapsed = nowMs() - m_postStartMs;
    MLOG_TRACE(uploadInstanceLog,
               QStringLiteral("[%1] POSTED [%2] [%3] in %4ms [%5]")
                   .arg(tag())
                   .arg(status)
                   .arg(Mftp::urlForLog(finishedReply->request().url()))
                   .arg(elapsed)
                   .arg(m_requestId));
    const uploaddata &data = *m_request->data;
    Error result;
    if (earlyOutcome(finishedReply, status, &result)) {
    } else if (reply->error() == QNetworkReply::NoError && (status == 200 || status == 204)) {
        MLOG_DEBUG(uploadInstanceLog,
                   QStringLiteral("upload ok id:%1 checksum:%2 size:%3 in %4ms")
                       .arg(tag(), data.checksum, format_size(data.size))
                       .arg(elapsed));
    } else if (!readUnchanged()) {
        // A file cut shorter ends its body early, which the network layer
        // reports as some failure of its own: it is a change, which the scan
        // takes up again.
        MLOG_WARN(uploadInstanceLog,
                  QStringLiteral("[%1] File changed during the upload => %2")
                      .arg(tag(), data.local));
        result = Error(Error::DataChanged, QStringLiteral("The file changed during the upload"));
    } else {
        // The file is as it was, so the cause has to be in the reply.
        result = mapError(reply, status, body);
    }
    finish(result, finishedReply);
}

// Looks at connection failures first, since with those there is no answer from the service to
// read, then at the HTTP status together with the body. The reply must not be null, which
// earlyOutcome has made sure of.
Error uploadinstance::mapError(QNetworkReply *reply, int status, const QByteArray &body) const
{
    if (m_aborted && !m_timedOut)
        return Error(Error::Cancelled, QString());
    switch (reply->error()) {
    case QNetworkReply::ConnectionRefusedError:
        return Error(Error::HostNotFound, QStringLiteral("Connection refused"));
    case QNetworkReply::RemoteHostClosedError:
        return Error(Error::HostNotFound, QStringLiteral("Connection reset"));
    case QNetworkReply::HostNotFoundError:
        return Error(Error::HostNotFound, QStringLiteral("Host not found"));
    case QNetworkReply::SslHandshakeFailedError:
        return Error(Error::SSLError, reply->errorString());
    default:
        break;
    }
    const uploaderror answer = readUploadError(body);
    switch (status) {
    case 401:
        return Error(Error::AuthenticationError, QString());
    case 409:
        return Error(Error::ConflictError, QStringLiteral("Constraint violation"));
    case 420:
        return Error(Error::DataChanged, QStringLiteral("Incomplete upload. Assume data changed"));
    case 460:
    case 507:
        return Error(Error::CapacityError, QString());
    case 480:
    case 481: {
        // 480 is a lock on writing, 481 one on reading. With a cause that lockError does not know,
        // the general error below is used, so the service's message is not lost.
        const Error lock = lockError(answer.cause, status == 480);
        if (lock.type() != Error::NoError)
            return lock;
        break;
    }
    default:
        break;
    }
    // The code shown is the one in the body, not the HTTP status.
    return Error(Error::UnkownError,
                 QStringLiteral("code:%1 xid:%2 message:%3")
                     .arg(answer.code)
                     .arg(answer.x_id, answer.message));
}

// The single way out. The first call settles the result and later ones change nothing, so an abort
// and a finished request may both arrive here. With a reply the completion comes later from the
// event loop; without one it runs inside this call.
void uploadinstance::finish(const Error &result, MNetworkReply *finishedReply)
{
    if (m_finishing) {
        // A late caller's reply still has to be released, or nobody would.
        if (finishedReply)
            finishedReply->deleteLater();
        return;
    }
    m_finishing = true;
    // A time-out shows up in the handlers as a cut-off request, so the flag overrides whatever
    // they made of it.
    m_result = m_timedOut ? Error(Error::Timeout, QString()) : result;
    // No tick may act on a transfer that has its result, even while the reply's deletion is
    // pending.
    if (m_watchdog >= 0) {
        killTimer(m_watchdog);
        m_watchdog = -1;
    }
    if (finishedReply) {
        // Delivered once the reply object is gone, so nothing of it outlives the completion.
        connect(finishedReply,
                &QObject::destroyed,
                this,
                &uploadinstance::finishedRequest,
                Qt::QueuedConnection);
        finishedReply->deleteLater();
        return;
    }
    finishedRequest();
}

void uploadinstance::finishedRequest()
{
    // The reply that was reading the device is gone by now, so closing it takes nothing away from
    // a request.
    if (m_device && m_device->fileIsOpen())
        m_device->close();
    // Moved into a local variable, so the completion cannot run twice and stays alive through its
    // own call even when that call destroys this transfer.
    completion_t done = std::exchange(m_completion, [](std::shared_ptr<uploadrequest>, Error) {});
    // The engine may drop this transfer in the completion: nothing after it.
    done(m_request, m_result);
}

// Tells whether the file is still the one whose size and checksum were announced. It is asked
// before the bytes are sent and again after a failed upload. For an original the request's data
// makes the comparison; for a copy only the size counts.
bool uploadinstance::readUnchanged() const
{
    // The open file's facts, where the engine opened it.
    OpenFileFacts facts;
    const int fd = m_request->fileDescriptor();
    // When the descriptor's facts cannot be read, the comparison falls back to the file found by
    // its path.
    const bool opened = fd >= 0 && open_file_facts(fd, &facts);
    if (m_request->source.isEmpty())
        return opened ? m_request->data->unchanged(facts) : m_request->data->unchanged();
    // A copy's size and checksum were taken from the copy itself; its times
    // are not the ones announced (those stay the original's).
    const QFileInfo copy(m_request->source);
    // A copy that has vanished has size 0 by its path, so it counts as changed unless the file was
    // empty.
    const qint64 copySize = opened ? facts.size : copy.size();
    if (copySize == m_request->data->size)
        return true;
    MLOG_WARN(uploadInstanceLog,
              QStringLiteral("[%1] copy size changed from %2 to %3 for %4")
                  .arg(tag())
                  .arg(m_request->data->size)
                  .arg(copy.size())
                  .arg(m_request->source));
    return false;
}

} // namespace mupl
