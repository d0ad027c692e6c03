/*
 * Searches for crash reports and, when there is something to offer, lets a consent window that may
 * live on another thread decide about the upload. Task, reporter and container work together
 * through signals: start() connects them, the container answers with do_upload or abort_please,
 * and the reporter's progress goes to the container. Normally the container's completed ends the
 * task; after an abort the reporter's finished does. Both lead to report_finished, which announces
 * completion and schedules deletion.
 */
#include "errors/reportcrashtask.h"

#include "errors/crashwidgetcontainer.h"
#include "foundation/log/logger.h"
#include "foundation/settings/mwsettings.h"
#include "mftp/clientidentity.h"
#include "mftp/request/requestcore.h"

#include <QThread>
#include <QUrl>

namespace MFTP {

namespace {

const Log::LoggerRef reportCrashTaskLog("CRT");

// The maintenance host ("tasks" server root) as host[:port].
QString maintenance_host()
{
    const QUrl root(
        Mftp::server_roots().value(QStringLiteral("tasks")).value(QStringLiteral("tasks")));
    // QUrl::port() gives -1 when the address names no port, and the host then goes out alone.
    if (root.port() > 0)
        return root.host() + QLatin1Char(':') + QString::number(root.port());
    return root.host();
}

} // namespace

ReportCrashTask::ReportCrashTask(MNetworkAccessManager *manager,
                                 const QString &appDataDir,
                                 QThread *windowThread,
                                 bool force,
                                 bool offerOnAnyFile,
                                 QObject *parent)
    : MftpTask(manager, parent)
    , m_reporter(manager, MWSettings::instance()->uname(), appDataDir, client_identity().userAgent)
    , m_windowThread(windowThread)
    , m_offerOnAnyFile(offerOnAnyFile)
    , m_force(force)
{
    m_reporter.setTarget(443, MWSettings::instance()->uname(), maintenance_host());
    MLOG_DEBUG(reportCrashTaskLog,
               QStringLiteral("ReportCrashTask(manager, %1, thread, force %2, any file %3)")
                   .arg(appDataDir)
                   .arg(force)
                   .arg(offerOnAnyFile));
}

bool ReportCrashTask::start()
{
    // The flag is read once here, so set() has to be called before start().
    m_reporter.setForced(m_reporterFlag);
    const Crashreporter::FullReport report = m_reporter.findReports(15); // every kind
    if ((m_offerOnAnyFile && !report.files.isEmpty()) || report.hasCrash()) {
        // Created without a parent, because Qt refuses to move an object that has one to another
        // thread.
        auto *container = new CrashWidgetContainer(report, m_force);
        m_container = container;
        if (m_windowThread)
            container->moveToThread(m_windowThread);
        // Automatic connections pick direct or queued delivery at each emission, so after the move
        // these slots run on the container's thread.
        connect(&m_reporter,
                &Crashreporter::Reporter::completed,
                container,
                &CrashWidgetContainer::completed_upload);
        connect(&m_reporter,
                &Crashreporter::Reporter::started,
                container,
                &CrashWidgetContainer::started_upload);
        connect(&m_reporter,
                &Crashreporter::Reporter::progress,
                container,
                &CrashWidgetContainer::progress_upload);
        connect(&m_reporter,
                &Crashreporter::Reporter::finished,
                container,
                &CrashWidgetContainer::report_finished);
        connect(container,
                &CrashWidgetContainer::completed,
                this,
                &ReportCrashTask::report_finished);
        connect(container, &CrashWidgetContainer::do_upload, this, &ReportCrashTask::do_upload);
        connect(container,
                &CrashWidgetContainer::abort_please,
                this,
                &ReportCrashTask::abort_requested);
        // Queued so that the container starts from its own thread's event loop while this method
        // returns at once.
        QMetaObject::invokeMethod(container, &CrashWidgetContainer::start, Qt::QueuedConnection);
        return true;
    }
    setResult(true);
    MLOG_TRACE(reportCrashTaskLog, QStringLiteral("No crashes. Defering complete"));
    sendCompleted(true);
    deleteLater();
    return true;
}

void ReportCrashTask::do_upload(Crashreporter::FullReport report)
{
    MLOG_TRACE(reportCrashTaskLog, QStringLiteral("Sending report"));
    m_reporter.upload(report);
}

// Takes the ending away from the container: both directions are cut, so a completed it emits later
// no longer ends the task while the reporter is stopping. Qt::UniqueConnection keeps a repeated
// request from connecting report_finished twice.
void ReportCrashTask::abort_requested()
{
    MLOG_TRACE(reportCrashTaskLog, QStringLiteral("Abort received"));
    if (m_container) {
        m_containerCutOff = true;
        disconnect(&m_reporter, nullptr, m_container, nullptr);
        disconnect(m_container, nullptr, this, nullptr);
    }
    // Rewired before the abort, so that its one finished() completes us.
    connect(&m_reporter,
            &Crashreporter::Reporter::finished,
            this,
            &ReportCrashTask::report_finished,
            Qt::UniqueConnection);
    m_reporter.abort();
}

void ReportCrashTask::report_finished(Error err)
{
    // Disconnecting does not withdraw calls already queued, so a late completed may still arrive;
    // without this check completion could be announced twice.
    if (isFinished())
        return;
    MLOG_TRACE(reportCrashTaskLog, QStringLiteral("Report over %1").arg(err.toString()));
    setResult(err.type() == Error::NoError);
    if (err.type() != Error::NoError)
        setFailed(err.toString());
    // A container cut off by an abort still shows the end and goes away.
    if (m_container && m_containerCutOff) {
        // The lambda holds its own QPointer instead of this, since the task may be deleted before
        // the call runs on the container's thread.
        QMetaObject::invokeMethod(
            m_container,
            [container = m_container, err] {
                if (container)
                    container->report_finished(err);
            },
            Qt::QueuedConnection);
    }
    sendCompleted();
    deleteLater();
}

} // namespace MFTP
