#pragma once

#include <QTimer>
#include <QWidget>

#include <memory>

class UploadErrorModel;

namespace Ui {
class UploadErrorWidget;
}

// The "Upload errors" window: the table of the upload error model with an
// explanation and a "Retry" button, which asks the upload-error manager to
// retry every listed error (retryPlease(-1), also when the window was
// opened for one backup folder). Closing it emits closed() and only hides
// it: its owner decides (the main window deletes it, the tray keeps its one
// window and shows it again). Ctrl+W closes it. GUI thread; the model is not
// owned and outlives the window.
class UploadErrorWidget : public QWidget
{
    Q_OBJECT

public:
    // mountpoint: the backup folder it was opened for, -1 for all (kept,
    // not used: a retry is for every error).
    UploadErrorWidget(int mountpoint, UploadErrorModel *model, QWidget *parent = nullptr);
    ~UploadErrorWidget() override;

signals:
    void closed();

public slots:
    void on_retry_clicked();
    // Enables "Retry" again (the single-shot timer's end).
    void timeout();

protected:
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void retranslate();

    std::unique_ptr<Ui::UploadErrorWidget> m_ui;
    UploadErrorModel *m_model;
    int m_mountpoint;
    // Zero interval: "Retry" is enabled again as soon as control returns to
    // the event loop, so one click sends one request.
    QTimer m_timer;
};
