#pragma once

#include <QLineEdit>

// The search box's line edit: tells its owner when it gains or loses the
// focus, and when the Return key is pressed (which it then leaves at that;
// the keypad's Enter key keeps the line edit's own handling).
// GUI thread only; owned by its form.
class focusLineEdit : public QLineEdit
{
    Q_OBJECT

public:
    explicit focusLineEdit(QWidget *parent = nullptr);

signals:
    void focussed(bool hasFocus);
    void returnKeyPressed();

protected:
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
};
