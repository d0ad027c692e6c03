#pragma once

#include "errors/crashreporter.h"

#include <QObject>
#include <QPointer>

#include <functional>

// The consent window of a crash report, as the container drives it. The
// window itself (a dialog of the GUI library, or a test's stand-in) lives on
// the window thread and is made through the factory the program installs;
// this library links no widgets.
class CrashConsentWindow : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // Shows the files and, with the query stage, first asks whether to send
    // them; productName fills the texts. Shows the window again on a repeat.
    virtual void showReport(const Crashreporter::FullReport &report,
                            bool showQueryStage,
                            const QString &productName) = 0;
    virtual void uploadStarted(int id, qint64 size, const QString &path) = 0;
    virtual void uploadProgress(int id, qint64 done, qint64 total) = 0;
    virtual void uploadCompleted(int id) = 0;
    // The end of the upload or of the abort. Files the collector dropped
    // never complete: this ends the sending all the same.
    virtual void reportFinished(const Error &error) = 0;

signals:
    // The user agreed to send these files (those the user kept).
    void accepted(Crashreporter::FullReport report);
    // The user cancelled before the upload or aborted it.
    void cancelled();
    // The user closed the window without aborting (Close, the close button,
    // or the close timer once all was sent); uploads under way go on.
    void closed();
};

// Holds the consent window of one report and relays between it, the
// crash-report task and the reporter's signals. No window exists until
// start() runs, on the window thread. Ends with exactly one completed():
// once the upload the user agreed to has finished (with the collector's
// result, also when the window was closed meanwhile), at once with no error
// when the window is closed before anything was sent, or at once when no
// window can be made. Cancel and Abort ask for the abort (abort_please);
// the task then ends the report. Deletes itself after completed().
class CrashWidgetContainer : public QObject
{
    Q_OBJECT

public:
    using WindowFactory = std::function<CrashConsentWindow *()>;

    CrashWidgetContainer(const Crashreporter::FullReport &report,
                         bool forced,
                         QObject *parent = nullptr);
    ~CrashWidgetContainer() override;

    // The program installs the dialog's factory at start-up; tests their own.
    static void setWindowFactory(WindowFactory factory);

    CrashConsentWindow *window() const { return m_window; }

public slots:
    void start();
    // The window went away: aborted by the user, or closed.
    void window_closed(bool abort);
    void completed_upload(int id);
    void started_upload(int id, qint64 size, QString path);
    void progress_upload(int id, qint64 done, qint64 total);
    void report_finished(Error err);

signals:
    void do_upload(Crashreporter::FullReport report);
    void abort_please();
    void completed(Error err);

private:
    void complete(const Error &error);

    Crashreporter::FullReport m_report;
    bool m_forced;
    QPointer<CrashConsentWindow> m_window;
    bool m_sending = false; // the user agreed; the collector is at work
    bool m_aborted = false;
    bool m_completed = false;
};
