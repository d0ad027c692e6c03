#include "gui/tray/systemtray.h"

#include <QDesktopServices>
#include <QMutexLocker>
#include <QUrl>

#include <atomic>

namespace {

// The tray lives until the process ends; the GUI thread creates it, any
// thread may read the pointer (for links()).
std::atomic<MWSystemTray *> g_tray{nullptr};

} // namespace

MWSystemTray::MWSystemTray(QObject *parent)
    : QObject(parent)
{}

void MWSystemTray::setException(bool exception)
{
    setException(exception, QString());
}

void MWSystemTray::setException(bool exception, const QString &text)
{
    m_exception = exception;
    m_exceptionText = text;
}

Mftp::Links MWSystemTray::links() const
{
    QMutexLocker lock(&m_linksMutex);
    return m_links;
}

void MWSystemTray::receiveLinks(const Mftp::Links &links)
{
    QMutexLocker lock(&m_linksMutex);
    m_links = links;
}

void MWSystemTray::openUrl(const QString &url)
{
    QDesktopServices::openUrl(QUrl(url));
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
