#pragma once

// Takes the addresses that the desktop services would open in the browser,
// for the tests of windows with links: installed with
// QDesktopServices::setUrlHandler(scheme, &recorder, "open").

#include <QList>
#include <QObject>
#include <QUrl>

namespace TestSupport {

class UrlRecorder : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> urls;

public slots:
    void open(const QUrl &url) { urls << url; }
};

} // namespace TestSupport
