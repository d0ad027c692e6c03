#pragma once

#include <QLabel>

// A label that emits doubleClicked() on a double click: the picture of the
// full-screen image viewer.
class MDoubleClickLabel : public QLabel
{
    Q_OBJECT

public:
    explicit MDoubleClickLabel(QWidget *parent = nullptr);

signals:
    void doubleClicked();

protected:
    void mouseDoubleClickEvent(QMouseEvent *event) override;
};
