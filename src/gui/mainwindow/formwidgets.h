#pragma once

#include <QComboBox>
#include <QSet>
#include <QSlider>
#include <QWidget>

// Widget classes the main window's form names besides the building blocks
// of their own files. All on the GUI thread.

// A combo box that leaves the mouse wheel to the widgets around it, so that
// scrolling the settings page never changes a setting.
class mComboBox : public QComboBox
{
    Q_OBJECT

public:
    using QComboBox::QComboBox;

protected:
    void wheelEvent(QWheelEvent *event) override;
};

// A slider that leaves the mouse wheel to the widgets around it.
class mSlider : public QSlider
{
    Q_OBJECT

public:
    using QSlider::QSlider;

protected:
    void wheelEvent(QWheelEvent *event) override;
};

// A page that tells which keys go down and up while the mouse is over one of
// its direct children: the child under the mouse takes the keyboard focus,
// so Ctrl is seen without a click. The general settings tab uses it to turn
// the log button into the crash reporter's while Ctrl is held. It only
// watches: no event is consumed.
class OnHoverWidget : public QWidget
{
    Q_OBJECT

public:
    using QWidget::QWidget;

signals:
    void key_toggle(Qt::Key key, bool down);

protected:
    void childEvent(QChildEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QSet<QObject *> m_watched;
    bool m_over = false;
    bool m_pressed = false; // a key went down while over; never reset
};
