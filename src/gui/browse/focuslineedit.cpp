/*
 * Reports focus changes and the Return key to the owner through signals.
 */
#include "gui/browse/focuslineedit.h"

#include <QKeyEvent>

focusLineEdit::focusLineEdit(QWidget *parent)
    : QLineEdit(parent)
{}

void focusLineEdit::focusInEvent(QFocusEvent *event)
{
    // The base class runs first, so slots connected to focussed find the line edit's own focus
    // handling done.
    QLineEdit::focusInEvent(event);
    emit focussed(true);
}

void focusLineEdit::focusOutEvent(QFocusEvent *event)
{
    QLineEdit::focusOutEvent(event);
    emit focussed(false);
}

void focusLineEdit::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Return) {
        event->accept();
        emit returnKeyPressed();
        return;
    }
    QLineEdit::keyPressEvent(event);
}
