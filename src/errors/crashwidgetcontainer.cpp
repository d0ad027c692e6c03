/*
 * Takes one crash report from the consent window to a single completed() signal. start() makes and
 * connects the window; the user's consent becomes do_upload, and the upload slots pass the
 * collector's news back to the window. Cancelling does not end the report here: it asks for
 * abort_please and waits for report_finished. Flags for sending, aborted and completed decide
 * which later signals still count.
 */
#include "errors/crashwidgetcontainer.h"

#include "foundation/log/logger.h"
#include "foundation/whitelabel.h"

#include <QMutex>
#include <QMutexLocker>

namespace {

const Log::LoggerRef crashWidgetContainerLog("CRWC");

QMutex &factoryMutex()
{
    static QMutex mutex;
    return mutex;
}

CrashWidgetContainer::WindowFactory &factory()
{
    static CrashWidgetContainer::WindowFactory make; // guarded by factoryMutex()
    return make;
}

} // namespace

CrashWidgetContainer::CrashWidgetContainer(const Crashreporter::FullReport &report,
                                           bool forced,
                                           QObject *parent)
    : QObject(parent)
    , m_report(report)
    , m_forced(forced)
{}

// The window is not ours: it stays, showing the outcome, until the user
// closes it (the dialog then deletes itself).
CrashWidgetContainer::~CrashWidgetContainer() = default;

void CrashWidgetContainer::setWindowFactory(WindowFactory make)
{
    QMutexLocker locker(&factoryMutex());
    factory() = std::move(make);
}

void CrashWidgetContainer::start()
{
    if (m_completed)
        return;
    // The QPointer turns null once the dialog has deleted itself. A repeated start() therefore
    // shows the living window again without connecting it twice.
    if (!m_window) {
        WindowFactory make;
        {
            // Copied under the lock but called after it, so a factory that itself calls
            // setWindowFactory() does not deadlock on the non-recursive mutex.
            QMutexLocker locker(&factoryMutex());
            make = factory();
        }
        m_window = make ? make() : nullptr;
        if (!m_window) {
            // Nothing is sent without the user's consent.
            MLOG_WARN(crashWidgetContainerLog, QStringLiteral("No crash-report window"));
            complete(Error(Error::Cancelled, QStringLiteral("No crash-report window")));
            return;
        }
        connect(m_window,
                &CrashConsentWindow::accepted,
                this,
                [this](const Crashreporter::FullReport &kept) {
                    // A second accepted, or one after a cancel, is dropped, so do_upload goes out
                    // at most once.
                    if (m_sending || m_aborted || m_completed)
                        return;
                    m_sending = true;
                    emit do_upload(kept);
                });
        connect(m_window, &CrashConsentWindow::cancelled, this, [this] { window_closed(true); });
        connect(m_window, &CrashConsentWindow::closed, this, [this] { window_closed(false); });
    }
    MLOG_TRACE(crashWidgetContainerLog, QStringLiteral("Showing chrash reporter"));
    m_window->showReport(m_report, m_forced, WhiteLabel::instance()->productName());
}

void CrashWidgetContainer::window_closed(bool abort)
{
    if (m_aborted || m_completed)
        return;
    if (abort) {
        m_aborted = true;
        MLOG_TRACE(crashWidgetContainerLog, QStringLiteral("Window closed. Aborting"));
        // Queued, so abort_please goes out from the event loop after the window's signal has
        // returned. m_aborted is already set and mutes a closed that follows the cancel.
        QMetaObject::invokeMethod(this, &CrashWidgetContainer::abort_please, Qt::QueuedConnection);
        return;
    }
    if (m_sending) {
        // Reporting now would let the task delete the collector under its
        // replies: the end comes with the collector's finished().
        MLOG_TRACE(crashWidgetContainerLog,
                   QStringLiteral("Window closed. Waiting for the upload"));
        return;
    }
    MLOG_TRACE(crashWidgetContainerLog, QStringLiteral("Window closed. Done"));
    complete(Error());
}

void CrashWidgetContainer::completed_upload(int id)
{
    if (m_window && !m_aborted)
        m_window->uploadCompleted(id);
}

void CrashWidgetContainer::started_upload(int id, qint64 size, QString path)
{
    if (m_window && !m_aborted)
        m_window->uploadStarted(id, size, path);
}

void CrashWidgetContainer::progress_upload(int id, qint64 done, qint64 total)
{
    if (m_window && !m_aborted)
        m_window->uploadProgress(id, done, total);
}

void CrashWidgetContainer::report_finished(Error err)
{
    // Not held back by m_aborted, unlike the progress calls: the window needs the outcome of an
    // abort too.
    if (m_window)
        m_window->reportFinished(err);
    complete(err);
}

void CrashWidgetContainer::complete(const Error &error)
{
    if (m_completed)
        return;
    // Set before the signal, so a slot that leads back here cannot complete twice.
    m_completed = true;
    emit completed(error);
    deleteLater();
}
