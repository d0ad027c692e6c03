/*
 * Stands between the container and the dialog: showReport makes the dialog once, the upload calls
 * pass on to it and do nothing before that, and the dialog's signals come back as accepted,
 * cancelled or closed. closedByUser also decides when the window ends, and the destructor takes
 * the parentless dialog along.
 */
#include "gui/crash/crashuploadwindow.h"

#include "gui/crash/crashuploadwidget.h"

CrashUploadWindow::CrashUploadWindow(QObject *parent)
    : CrashConsentWindow(parent)
{}

CrashUploadWindow::~CrashUploadWindow()
{
    delete m_widget;
}

void CrashUploadWindow::showReport(const Crashreporter::FullReport &report,
                                   bool showQueryStage,
                                   const QString &productName)
{
    // A later call ignores its arguments and only brings the existing dialog to the front.
    if (!m_widget) {
        m_widget = new CrashUploadWidget(showQueryStage, report, productName);
        connect(m_widget, &CrashUploadWidget::start_uploading, this, &CrashConsentWindow::accepted);
        connect(m_widget,
                &CrashUploadWidget::closed_by_user,
                this,
                &CrashUploadWindow::closedByUser);
    }
    m_widget->show();
    m_widget->raise();
    m_widget->activateWindow();
}

void CrashUploadWindow::uploadStarted(int id, qint64 size, const QString &path)
{
    if (m_widget)
        m_widget->uploadStarted(id, size, path);
}

void CrashUploadWindow::uploadProgress(int id, qint64 done, qint64 total)
{
    if (m_widget)
        m_widget->uploadProgress(id, done, total);
}

void CrashUploadWindow::uploadCompleted(int id)
{
    if (m_widget)
        m_widget->uploadCompleted(id);
}

void CrashUploadWindow::reportFinished(const Error &error)
{
    if (m_widget)
        m_widget->reportFinished(error);
}

void CrashUploadWindow::closedByUser(bool aborted)
{
    // The signal goes out before deleteLater, which waits for the event loop, so receivers called
    // directly still find the window and dialog.
    if (aborted)
        emit cancelled();
    else
        emit closed();
    // Closed while sending, the dialog still counts down, hidden, and ends
    // on its close timer.
    if (aborted || !m_widget->isUploading() || m_widget->isDone())
        deleteLater();
}
