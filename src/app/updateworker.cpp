/*
 * Runs the update check, one at a time, with m_task marking the one in flight. start_check()
 * creates the task and finished() takes its result, which goes out through done(); a
 * default-constructed channel stands for a failed check. When network access is reported as
 * disabled, finished() sends no answer but sets m_stuck and schedules start_check() again, which
 * then replaces the manager.
 */
#include "app/updateworker.h"

#include "app/updateworker_p.h"
#include "foundation/log/logger.h"
#include "mftp/net/mnetworkaccessmanager.h"
#include "mftp/tasks/checkupdatetask.h"

#include <QTimer>

namespace {

const Log::LoggerRef updateWorkerLog("UW");

} // namespace

UpdateWorker::UpdateWorker(const QString &brandId,
                           const QString &channel,
                           const QString &tempDir,
                           const QByteArray &userAgent,
                           const ClientVersion &current,
                           QObject *parent)
    : QObject(parent)
    , m_brandId(brandId)
    , m_channel(channel)
    , m_tempDir(tempDir)
    , m_userAgent(userAgent)
    , m_current(current)
{}

void UpdateWorker::start_check()
{
    if (m_task) {
        // One check at a time; the running one answers for both.
        MLOG_TRACE(updateWorkerLog, QStringLiteral("Update check already running"));
        return;
    }
    // Replaced here and not in finished(), where the old task still exists; the pause before the
    // repeat leaves time for its deferred deletion.
    if (m_stuck) {
        m_manager.reset();
        m_stuck = false;
    }
    if (!m_manager)
        m_manager = std::make_unique<MNetworkAccessManager>();

    // Brand "a" and channel "b" give the path "a/b".
    auto *task = new Mftp::CheckUpdateTask(m_brandId + QLatin1Char('/') + m_channel,
                                           m_userAgent,
                                           m_manager.get(),
                                           this);
    task->setTimeout(m_checkTimeout);
    const Error started = task->start();
    if (started.type() != Error::NoError) {
        MLOG_WARN(updateWorkerLog,
                  QStringLiteral("Unable to start update check: %1").arg(started.toString()));
        // Deleted at once: it is not connected yet and m_task never pointed to it, so the next
        // check can start normally.
        delete task;
        emit done(Mftp::Channel());
        return;
    }
    m_task = task;
    connect(task, &Mftp::NetworkRequest::finished, this, &UpdateWorker::finished);
}

void UpdateWorker::finished(int id)
{
    // Ignores a signal that does not belong to the current check.
    if (!m_task || m_task->id() != id)
        return;
    // Cleared before done() is emitted, so a receiver may call start_check() directly from its
    // slot.
    Mftp::CheckUpdateTask *task = std::exchange(m_task, nullptr);
    task->disconnect(this);
    // Deleted after its own signal has returned.
    task->deleteLater();
    const Error &error = task->requestError();
    // Recognised by the message text, not by the error type, so a change of wording would turn
    // this into an ordinary failure.
    if (error.message().contains(QLatin1String("Network access is disabled"),
                                 Qt::CaseInsensitive)) {
        MLOG_WARN(updateWorkerLog,
                  QStringLiteral("Network access disabled; checking again with a new manager"));
        m_stuck = true;
        QTimer::singleShot(1000, this, &UpdateWorker::start_check);
        return;
    }
    if (error.type() != Error::NoError)
        MLOG_WARN(updateWorkerLog, QStringLiteral("Update check failed: %1").arg(error.toString()));
    emit done(error.type() == Error::NoError ? task->channel() : Mftp::Channel());
}
