#pragma once

#include "errors/crashwidgetcontainer.h"
#include "gui/crash/crashuploadwidget.h"

#include <QPointer>

// The crash-report dialog as the container drives it: makes the
// CrashUploadWidget on the first showReport and relays both ways. What the
// program's factory makes (CrashWidgetContainer::setWindowFactory). Lives on
// the GUI thread. Outlives the container while the dialog is still up and
// deletes itself, with the dialog, once the user's dialogue is over
// (Cancel, Abort, Close, the close timer, or closing before sending).
class CrashUploadWindow : public CrashConsentWindow
{
    Q_OBJECT

public:
    explicit CrashUploadWindow(QObject *parent = nullptr);
    ~CrashUploadWindow() override;

    // The dialog; null before showReport.
    CrashUploadWidget *widget() const { return m_widget; }

    void showReport(const Crashreporter::FullReport &report,
                    bool showQueryStage,
                    const QString &productName) override;
    void uploadStarted(int id, qint64 size, const QString &path) override;
    void uploadProgress(int id, qint64 done, qint64 total) override;
    void uploadCompleted(int id) override;
    void reportFinished(const Error &error) override;

private:
    void closedByUser(bool aborted);

    QPointer<CrashUploadWidget> m_widget;
};
