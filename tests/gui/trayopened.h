#pragma once

// What the tray handed to the desktop, for the tests of its commands: every
// address the desktop services were asked to open, with the redirect pages
// read back to the address they send the browser to.

#include "support/urlrecorder.h"

#include <QDesktopServices>
#include <QFile>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUrlQuery>

namespace TrayTesting {

// One address the desktop was asked to open.
struct Opened
{
    QUrl address;     // where the browser goes
    QString page;     // the redirect page's file; empty when opened directly
    QString username; // the query items the handler added, empty without
    QString token;
};

// The address a redirect page sends the browser to (its refresh target).
inline QUrl pageTarget(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QUrl();
    const QString page = QString::fromUtf8(file.readAll());
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("content=\"0; URL=([^\"]*)\"")).match(page);
    QString target = match.captured(1);
    target.replace(QLatin1String("&quot;"), QLatin1String("\""));
    target.replace(QLatin1String("&lt;"), QLatin1String("<"));
    target.replace(QLatin1String("&gt;"), QLatin1String(">"));
    target.replace(QLatin1String("&amp;"), QLatin1String("&"));
    return QUrl(target, QUrl::StrictMode);
}

// One address the desktop was asked to open, read as in Opened: a page's
// target, without the two query items the handler adds.
inline Opened openedAddress(const QUrl &url)
{
    Opened one;
    one.address = url;
    if (url.isLocalFile() && url.toLocalFile().endsWith(QLatin1String(".html"))) {
        one.page = url.toLocalFile();
        one.address = pageTarget(one.page);
    }
    QUrlQuery query(one.address);
    one.username = query.queryItemValue(QStringLiteral("username"));
    one.token = query.queryItemValue(QStringLiteral("token"));
    query.removeAllQueryItems(QStringLiteral("username"));
    query.removeAllQueryItems(QStringLiteral("token"));
    one.address.setQuery(query);
    if (one.address.query().isEmpty())
        one.address.setQuery(QString());
    return one;
}

// Takes the addresses of every scheme the tray could hand on, so no browser
// starts; removes the handlers when it goes.
class DesktopRecorder
{
public:
    DesktopRecorder()
    {
        for (const QString &scheme : schemes())
            QDesktopServices::setUrlHandler(scheme, &m_recorder, "open");
    }
    ~DesktopRecorder()
    {
        for (const QString &scheme : schemes())
            QDesktopServices::unsetUrlHandler(scheme);
    }

    int count() const { return m_recorder.urls.size(); }
    void clear() { m_recorder.urls.clear(); }
    QList<QUrl> urls() const { return m_recorder.urls; }

    // Everything opened so far, pages read back; the two query items the
    // handler adds are taken out of the address.
    QList<Opened> opened() const
    {
        QList<Opened> result;
        for (const QUrl &url : m_recorder.urls)
            result << openedAddress(url);
        return result;
    }

private:
    static QStringList schemes()
    {
        return {QStringLiteral("http"),
                QStringLiteral("https"),
                QStringLiteral("mailto"),
                QStringLiteral("file"),
                QStringLiteral("javascript")};
    }

    TestSupport::UrlRecorder m_recorder;
};

} // namespace TrayTesting
