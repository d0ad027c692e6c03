#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

namespace Ui {
class MountpointCreateDialog;
}

// Asks the user for another name for a backup folder whose name is taken,
// and hands (path, new name) to the function that resumes the add. Made by
// the window manager for each request, without a parent and not modal; it
// lives until it is first hidden (submit, Cancel, Ctrl+W or the window's
// close; not a minimisation) and then deletes itself. The function runs at
// most once, only on submit. GUI thread.
class MountpointCreateDialog : public QWidget
{
    Q_OBJECT

public:
    MountpointCreateDialog(const QString &path,
                           const QString &defaultname,
                           const QString &reason,
                           std::function<void(QString, QString)> fn,
                           QWidget *parent = nullptr);
    ~MountpointCreateDialog() override;

    // The name as the dialog passes it on: trailing blanks, then trailing
    // "/", then leading blanks taken off, in that order.
    static QString cleanName(QString text);

public slots:
    void on_submitButton_clicked();
    void on_cancelButton_clicked();

protected:
    void hideEvent(QHideEvent *event) override;

private:
    std::unique_ptr<Ui::MountpointCreateDialog> m_ui;
    std::function<void(QString, QString)> m_callback;
    QString m_path;
    QString m_defaultName; // the refused name; kept, not shown
};
