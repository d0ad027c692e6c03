/*
 * Adds a doubleClicked signal to a label, sent after QLabel's own handling.
 */
#include "gui/widgets/mdoubleclicklabel.h"

MDoubleClickLabel::MDoubleClickLabel(QWidget *parent)
    : QLabel(parent)
{}

void MDoubleClickLabel::mouseDoubleClickEvent(QMouseEvent *event)
{
    QLabel::mouseDoubleClickEvent(event);
    emit doubleClicked();
}
