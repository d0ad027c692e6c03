/*
 * Sends one copy-by-hash request and reads the File record from the reply. start() turns down a
 * busy task, a vanished local file or an empty checksum before anything is sent, then builds and
 * posts the request in the callback given to withUserName(). retry() judges from the service's
 * error whether another attempt makes sense, and renew() clears the old result and runs start()
 * again, with the same checks.
 */
#include "mftp/tasks/cphashtask.h"

#include "foundation/filesystem.h"
#include "foundation/log/logger.h"
#include "mftp/xml/xmlinput.h"

#include <QDateTime>
#include <QTime>
#include <QXmlStreamReader>
#include <QtDebug>

namespace Mftp {

namespace {

const Log::LoggerRef cpHashTaskLog("CPHASH");

} // namespace

CphashTask::CphashTask(const ServerPath &root,
                       const FileMetaData &file,
                       std::shared_ptr<CphashRequestData> data,
                       MNetworkAccessManager *manager,
                       QObject *parent)
    : AccountRequest(root, manager, parent)
    , m_file(file)
    , m_data(std::move(data))
{
    setRetryLimit(2);
}

QString CphashTask::describe() const
{
    return QStringLiteral("Cphash %1").arg(m_file.remotePath(serverPath()));
}

// The offset is literal text in the format, so the time must be in UTC for the header to be true:
// 0 gives "1970-01-01T00:00:00+00:00" and -1 gives "1969-12-31T23:59:59+00:00".
QByteArray CphashTask::timeHeader(qint64 seconds)
{
    const QDateTime time = QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
    return time.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss+00:00")).toLatin1();
}

Error CphashTask::start()
{
    if (isBusy())
        return setError(Error::AlreadyStarted);
    // The local file is looked for only when the task carries no owner's record; with one, the
    // request goes out without this check.
    if (!m_data && !path_exists_any_normalization(m_file.readPath())) {
        MLOG_TRACE(cpHashTaskLog,
                   QStringLiteral("Nope. does not exist anymore : %1").arg(m_file.localPath));
        return Error(Error::DoesNotExist, QString());
    }
    if (m_file.md5.isEmpty()) {
        MLOG_TRACE(cpHashTaskLog,
                   QStringLiteral("Nope. Checksum cannot be null : %1").arg(m_file.readPath()));
        return Error(Error::UnkownError, QStringLiteral("Checksum cannot be null"));
    }
    return withUserName([this](const QString &user) {
        const QString path = QLatin1Char('/') + user + m_file.remotePath(serverPath());
        QNetworkRequest request = makeRequest(path, {{QStringLiteral("cphash"), m_file.md5}}, true);
        request.setRawHeader("MCreated", timeHeader(m_file.created));
        request.setRawHeader("MModified", timeHeader(m_file.modified));
        request.setRawHeader("MMd5", m_file.md5.toLatin1());
        request.setRawHeader("MSize", QByteArray::number(m_file.size));
        return sendAuthorizedPost(request, QByteArray());
    });
}

QHash<QString, QString> CphashTask::details() const
{
    return {{QStringLiteral("cphash-local-path"), m_file.localPath},
            {QStringLiteral("cphash-local-size"), QString::number(m_file.size)}};
}

void CphashTask::parseData(const QByteArray &body)
{
    QXmlStreamReader reader;
    setReplyBody(reader, body);
    m_result = File(reader);
}

// The base class is asked first and its refusal is final. After that a 400 or 409 qualifies only
// when the message contains the matching exception's class name, and a 500 qualifies whatever its
// message says.
bool CphashTask::retry()
{
    if (!NetworkRequest::retry())
        return false;
    const ErrorReply &reply = serverError();
    if (reply.code == 400 && reply.message.contains(QLatin1String(UniqueMountpointException)))
        return true;
    if (reply.code == 409
        && reply.message.contains(
            QLatin1String("org.hibernate.exception.ConstraintViolationException")))
        return true;
    return reply.code == 500;
}

void CphashTask::renew()
{
    NetworkRequest::renew();
    // Without this, result() would still show the previous attempt's record if the new one fails.
    m_result = File();
    qDebug() << "Retrying" << m_file.remotePath(serverPath());
    const Error started = start();
    // A start that fails sends no request, so no reply will come to end the task. Some of
    // start()'s errors are also only returned, not recorded, hence the setError() before
    // finishing.
    if (started.type() != Error::NoError) {
        // As the launcher ends a task whose first start fails.
        setError(started);
        finish();
    }
}

} // namespace Mftp
