#pragma once

#include "errors/crashreporter.h"

#include <QHash>
#include <QWidget>

class QCloseEvent;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

// The crash-report dialog: asks whether to send the report (with the query
// stage), starts the upload on consent, counts down the files and bytes
// still to go, and closes itself 5 s after everything was sent. Lives on the
// GUI thread; parentless and application modal. Closing hides it: the owner
// deletes it. Progress counts only uploads of the report's own files, by the
// id their start gave; the session data never counts.
class CrashUploadWidget : public QWidget
{
    Q_OBJECT

public:
    CrashUploadWidget(bool showQueryStage,
                      const Crashreporter::FullReport &report,
                      const QString &productName,
                      QWidget *parent = nullptr);
    ~CrashUploadWidget() override;

    // The user started the upload; done: every file is sent or the report
    // ended (all sent).
    bool isUploading() const { return m_uploading; }
    bool isDone() const { return m_done; }

    void uploadStarted(int id, qint64 size, const QString &path);
    void uploadProgress(int id, qint64 completed, qint64 total);
    void uploadCompleted(int id);
    // The collector ended: a dropped file never completes, so the sending
    // ends here with the remaining files shown.
    void reportFinished(const Error &error);

signals:
    void start_uploading(Crashreporter::FullReport report);
    void closed_by_user(bool aborted);

public slots:
    void timeout_end();
    void on_dobutton_clicked();
    void on_cancelbutton_clicked();

protected:
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    // One file of the report and how much of it was sent.
    struct Entry
    {
        qint64 sent = 0;
        qint64 total = 0;
        Crashreporter::ReportFile file;
        int id = -1; // -1 until its upload started
    };

    void buildForm();
    void applyTexts();
    void refreshLabel();
    void allSent();

    bool m_showQueryStage;
    bool m_uploading = false;
    bool m_done = false;
    Crashreporter::FullReport m_report;
    QString m_productName;
    QHash<QString, Entry> m_files; // by path
    QHash<int, QString> m_started; // by upload id, not yet completed
    QHash<int, QString> m_completed;

    QLabel *m_title = nullptr;
    QWidget *m_progressInner = nullptr;
    QLabel *m_progressLabel = nullptr;
    QProgressBar *m_progressBar = nullptr;
    QPushButton *m_doButton = nullptr;
    QPushButton *m_cancelButton = nullptr;
    QTimer *m_closeTimer = nullptr;
};
