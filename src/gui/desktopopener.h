#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

// Opens folders and pages with the desktop's opener (xdg-open) and tells the
// user when the desktop could not: a box naming the folder or address to
// open by hand, and a WARN line for a terminal. A web page handed on through
// the tray's local redirect page (gui/tray/redirectpage.h) is named as the
// page it stands for, without its login token, and that local page is
// removed at once. The program installs one as
// Qt's handler of the file, http, https and mailto addresses, so that every
// QDesktopServices::openUrl goes through it. The opener's own lines go to
// the log, not to the terminal.
//
// The opener runs in a small shell that waits at most WaitMs for it: an
// opener still running then opened something in its foreground (a browser
// started by a generic desktop) and counts as done. GUI thread; the object
// owns the shells and ends them when it goes.
class DesktopOpener : public QObject
{
    Q_OBJECT

public:
    static constexpr int WaitMs = 5000;

    explicit DesktopOpener(QObject *parent = nullptr);
    ~DesktopOpener() override;

    // Makes this object Qt's handler of the schemes it opens.
    void install();
    // The program given the address (xdg-open unless a test names another).
    void setProgram(const QString &program) { m_program = program; }
    // The folder or address as the user types it: a local path as it is.
    static QString shownAddress(const QUrl &url);

public slots:
    void open(const QUrl &url);

signals:
    // The desktop could not open url; why, in the opener's words.
    void failed(QUrl url, QString reason);

private:
    void report(const QUrl &url, const QString &reason);

    QString m_program = QStringLiteral("xdg-open");
};
