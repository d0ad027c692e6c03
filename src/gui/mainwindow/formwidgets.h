#pragma once

#include <QComboBox>
#include <QList>
#include <QPointer>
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

class QBoxLayout;
class QLabel;

// A slider that leaves the mouse wheel to the widgets around it.
class mSlider : public QSlider
{
    Q_OBJECT

public:
    using QSlider::QSlider;

    // Where the style draws the tick of value: the middle of the handle
    // when it stands at value, in this slider's coordinates (x for a
    // horizontal slider).
    int tickCentre(int value) const;

protected:
    void wheelEvent(QWheelEvent *event) override;
};

// A row of labels, one a tick of a horizontal slider from its minimum on,
// each centred over its tick (the outer ones kept inside the row) wherever
// the layout puts the slider. The row takes the place of the labels' own
// box layout (rowLayout, an item of its parent box layout) and places the
// labels by hand: a layout spreads them over its own width, which is not
// the slider's, and by their sizes, not by the ticks.
class TickLabels : public QWidget
{
    Q_OBJECT

public:
    TickLabels(mSlider *slider, QBoxLayout *rowLayout, const QList<QLabel *> &labels);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // Places the labels (after a text, size or position changed).
    void place();

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QObject> m_slider;
    QList<QLabel *> m_labels;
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
