#pragma once

#include "devsetup/front.h"

#include <QDialog>

class QCheckBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace DevSetup {

// The small window of the helper where there is a display: user, password,
// device name, the standard folders to back up and other folders. Main
// thread.
class SetupWindow : public QDialog
{
    Q_OBJECT

public:
    explicit SetupWindow(QWidget *parent = nullptr);

    // Shows the window with these answers and `problem`; false when the
    // user cancelled.
    bool ask(Answers *answers, const QString &problem);
    void tell(const QString &text);
    void bringForward();

private:
    void browse();
    // The answers can be changed (asking) or not (the set-up runs); the
    // device and folders only on a first set-up.
    void setInputsEnabled(bool enabled, bool signInOnly);

    QLabel *m_message = nullptr;
    QLineEdit *m_user = nullptr;
    QLineEdit *m_password = nullptr;
    QLineEdit *m_device = nullptr;
    QList<QCheckBox *> m_standard;
    QLineEdit *m_others = nullptr;
    QPushButton *m_browse = nullptr;
    QDialogButtonBox *m_buttons = nullptr;
};

} // namespace DevSetup
