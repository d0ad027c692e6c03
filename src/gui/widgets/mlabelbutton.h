#pragma once

#include <QLabel>

// A label that answers mouse clicks: the picture of the file detail dialog.
// A press emits clicked(); a double click emits doubleClicked().
class MLabelButton : public QLabel
{
    Q_OBJECT

public:
    explicit MLabelButton(QWidget *parent = nullptr);

signals:
    void clicked();
    void doubleClicked();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
};
