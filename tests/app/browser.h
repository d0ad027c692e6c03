#pragma once

// Stands in for the user's browser: takes the addresses the program would
// open (install with QDesktopServices::setUrlHandler for a scheme, slot "open").
#include <QList>
#include <QObject>
#include <QUrl>

namespace TestSupport {

class Browser : public QObject
{
    Q_OBJECT

public slots:
    void open(const QUrl &url) { opened << url; }

public:
    QList<QUrl> opened;
};

} // namespace TestSupport
