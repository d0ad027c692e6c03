#pragma once

#include <QSize>
#include <QString>
#include <QWidget>

#include <memory>

namespace Ui {
class MSharedFileDialog;
}

// The panel laid over the main window when the user shares a file of the
// Browse view: right after it is shown it asks the main window to share the
// file (shareFile), and shows the public link the answer brings
// (showShareInformation) with a button that copies it, or an error. The main
// window owns it as a child, hides it and deletes it later on closedByUser.
// GUI thread only.
class MSharedFileDialog : public QWidget
{
    Q_OBJECT

public:
    // The panel's nominal size, centred over the main window.
    static constexpr QSize PanelSize{640, 480};

    MSharedFileDialog(const QString &name,
                      const QString &path,
                      int parentWidth,
                      int parentHeight,
                      QWidget *parent = nullptr);
    ~MSharedFileDialog() override;

    // The main window's answer to shareFile: the public path of the share,
    // put behind the service's share link, or an error. Only an http or
    // https address is shown as a link; anything else is shown as an error.
    void showShareInformation(const QString &path,
                              const QString &publicPath,
                              const bool &isShared,
                              const bool &error);

    // The address shown and copied; empty until one is shown.
    QString publicUrl() const { return m_publicUrl; }

signals:
    void closedByUser();
    void shareFile(QString path, bool enabled);

public slots:
    void delayedStart();
    void callShare(bool on);
    void on_closeButton_clicked();
    void on_copyButton_clicked();

private:
    void showError();

    std::unique_ptr<Ui::MSharedFileDialog> m_ui;
    QString m_name; // kept, not shown
    QString m_path; // the file's server path
    QString m_publicUrl;
};
