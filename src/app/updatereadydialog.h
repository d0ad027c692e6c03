#pragma once

#include "state/clientversion.h"

#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

// While an update-offer window exists, and when one was last opened or
// closed (seconds since 1970, UTC). GUI thread only.
extern bool update_dialog_visible;
extern qint64 update_dialog_time;

// The window that tells the user that a downloaded update is ready: restart
// now or later. A top-level window on the GUI thread that deletes itself once
// answered; its callback runs exactly once, with true for "restart now" and
// false for "Not now" or a closed window.
class UpdateReadyDialog : public QWidget
{
    Q_OBJECT

public:
    UpdateReadyDialog(const ClientVersion &version,
                      const QString &productName,
                      std::function<void(bool)> callback,
                      QWidget *parent = nullptr);
    ~UpdateReadyDialog() override;

    QLabel *messageLabel() const { return m_message; }
    QPushButton *updateButton() const { return m_update; }
    QPushButton *cancelButton() const { return m_cancel; }

public slots:
    void on_updateButton_clicked();
    void on_cancelButton_clicked();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void answer(bool install);

    std::function<void(bool)> m_callback;
    QLabel *m_message = nullptr;
    QPushButton *m_update = nullptr;
    QPushButton *m_cancel = nullptr;
};
