/*
 * Turns mouse presses into clicked and double clicks into doubleClicked; a double click sends
 * clicked first.
 */
#include "gui/widgets/mlabelbutton.h"

MLabelButton::MLabelButton(QWidget *parent)
    : QLabel(parent)
{}

void MLabelButton::mousePressEvent(QMouseEvent *event)
{
    QLabel::mousePressEvent(event);
    emit clicked();
}

void MLabelButton::mouseDoubleClickEvent(QMouseEvent *event)
{
    QLabel::mouseDoubleClickEvent(event);
    emit doubleClicked();
}
