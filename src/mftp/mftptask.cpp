/*
 * Keeps the outcome and the abort state of one request job. A subclass registers its running reply
 * or sub-task, records the outcome with setResult or setFailed and then calls sendCompleted. The
 * outcome must come first: receivers of an unqueued completed() run inside the emit and may read
 * it at once.
 */
#include "mftp/mftptask.h"

#include "foundation/log/logger.h"
#include "mftp/token/tokensource.h"

#include <QMetaObject>
#include <QNetworkReply>
#include <QTimer>

namespace MFTP {

namespace {
const Log::LoggerRef mftpTaskLog("MFTPT");
}

MftpTask::MftpTask(MNetworkAccessManager *manager, QObject *parent)
    : QObject(parent)
    , m_tokens(Mftp::make_token_source())
    , m_manager(manager)
{}

MftpTask::~MftpTask()
{
    delete m_timer;
}

void MftpTask::timeout()
{
    if (!m_currentReply)
        return;
    MLOG_DEBUG(mftpTaskLog,
               QStringLiteral("Timeout of %1 [%2]")
                   .arg(name(), m_currentReply->url().toString(QUrl::RemoveQuery)));
    m_currentReply->abort();
}

void MftpTask::abort()
{
    MLOG_TRACE(mftpTaskLog, QStringLiteral("Aborting %1").arg(name()));
    // Set first, because aborting a reply emits its finished() within the call, and the slots that
    // run then must already see isAborted().
    m_aborted = true;
    if (m_currentReply)
        m_currentReply->abort();
    else if (m_currentTask)
        m_currentTask->abort();
    MLOG_TRACE(mftpTaskLog, QStringLiteral("Aborted %1").arg(name()));
}

bool MftpTask::internalTaskFinished(MftpTask *)
{
    return true;
}

void MftpTask::setResult(const QVariant &value)
{
    m_result = value;
    m_finished = true;
    m_ok = true;
}

void MftpTask::setFailed(const QString &text)
{
    m_resultText = text;
    m_finished = true;
}

QString MftpTask::result_text() const
{
    return m_finished ? m_resultText : QStringLiteral("Not completed yet");
}

void MftpTask::sendCompleted(bool queued)
{
    if (m_completedSent)
        return;
    // Set before the emit, so a receiver that leads back here sends no second signal; a queued
    // completion also blocks any later one.
    m_completedSent = true;
    if (queued)
        QMetaObject::invokeMethod(this, &MftpTask::completed, Qt::QueuedConnection);
    else
        emit completed();
}

} // namespace MFTP
