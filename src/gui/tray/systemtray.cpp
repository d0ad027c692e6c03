#include "gui/tray/systemtray.h"

#include "foundation/log/logger.h"
#include "foundation/settings/mwsettings.h"

#include <QDesktopServices>
#include <QMutexLocker>
#include <QTimer>
#include <QUrl>

#include <atomic>

namespace {

const Log::LoggerRef logger("TRAY");

// The tray lives until the process ends; the GUI thread creates it, any
// thread may read the pointer (for links()).
std::atomic<MWSystemTray *> g_tray{nullptr};

} // namespace

MWSystemTray::MWSystemTray(QObject *parent)
    : QObject(parent)
{
    // One retry at a time: bad records arriving while one waits start no
    // second chain of requests; a good record stops it.
    m_linksRetry.setSingleShot(true);
    m_linksRetry.setInterval(LinksRetryMs);
    connect(&m_linksRetry, &QTimer::timeout, this, [this] {
        if (!MWSettings::instance()->isPaused())
            emit requestLinks();
    });
}

void MWSystemTray::setException(bool exception)
{
    setException(exception, QString());
}

void MWSystemTray::setException(bool exception, const QString &text)
{
    m_exception = exception;
    m_exceptionText = text;
}

void MWSystemTray::setScannerIdle(bool idle)
{
    m_scannerIdle = idle;
    checkAndChange();
}

void MWSystemTray::openUrl(const QString &url)
{
    QDesktopServices::openUrl(QUrl(url));
}

void MWSystemTray::BlockStateUpdated(std::shared_ptr<MSync::BlockState> state)
{
    m_blockState = std::move(state);
}

void MWSystemTray::uploadProgress(Count completed, Count total, qint64)
{
    m_remainingUploads = total - completed;
    checkAndChange();
}

void MWSystemTray::downloadProgress(Count completed, Count total, qint64)
{
    m_remainingDownloads = total - completed;
    checkAndChange();
}

void MWSystemTray::checkAndChange()
{
    m_transferring = m_remainingUploads.files > 0 || m_remainingDownloads.files > 0;
    const bool idleNow = m_scannerIdle && !m_transferring;
    if (int(idleNow) == m_idle)
        return;
    m_idle = int(idleNow);
    emit idle(idleNow);
}

Mftp::Links MWSystemTray::links() const
{
    QMutexLocker lock(&m_linksMutex);
    return m_links;
}

void MWSystemTray::receiveLinks(const Mftp::Links &links)
{
    QMutexLocker lock(&m_linksMutex);
    if (links.ok) {
        m_links = links;
        lock.unlock();
        m_linksRetry.stop();
        return;
    }
    if (m_links.ok)
        return;
    lock.unlock();
    if (m_linksRetry.isActive())
        return;
    MLOG_TRACE(logger, QStringLiteral("invalid links returned. Queuing retry in 30s"));
    m_linksRetry.start();
}

void tray_icon_create()
{
    if (!g_tray.load())
        g_tray.store(new MWSystemTray);
}

void tray_icon_show()
{
    tray_icon_create();
    g_tray.load()->setVisible(true);
}

void tray_icon_hide()
{
    if (MWSystemTray *tray = g_tray.load())
        tray->setVisible(false);
}

MWSystemTray *tray_icon()
{
    return g_tray.load();
}
