/*
 * Switches a push button between two texts and two kinds of click by tracking hover and the Ctrl
 * key. Entering takes the keyboard focus so that key events arrive, and leaving gives it up;
 * setCtrlDown feeds the same flag from outside. Handlers that change m_ctrlDown then call
 * updateText, which chooses the text from that flag alone.
 */
#include "gui/mainwindow/onhoverbutton.h"

#include <QEvent>
#include <QKeyEvent>

OnHoverButton::OnHoverButton(QWidget *parent)
    : QPushButton(parent)
{
    setAttribute(Qt::WA_MacShowFocusRect, false);
    updateText();
}

void OnHoverButton::updateText()
{
    setText(m_ctrlDown ? QObject::tr("Show crash reporter") : QObject::tr("Open logfile location"));
}

void OnHoverButton::setCtrlDown(bool down)
{
    m_ctrlDown = down;
    updateText();
}

void OnHoverButton::enterEvent(QEvent *event)
{
    m_hovered = true;
    QPushButton::enterEvent(event);
    // Key events come only with the focus.
    setFocus(Qt::OtherFocusReason);
    updateText();
}

void OnHoverButton::leaveEvent(QEvent *event)
{
    m_hovered = false;
    // Without the focus the release of Ctrl would not be seen here, so the flag is dropped
    // together with it.
    m_ctrlDown = false;
    clearFocus();
    QPushButton::leaveEvent(event);
    updateText();
}

void OnHoverButton::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Control)
        m_ctrlDown = true;
    QPushButton::keyPressEvent(event);
    updateText();
}

void OnHoverButton::keyReleaseEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Control)
        m_ctrlDown = false;
    QPushButton::keyReleaseEvent(event);
    updateText();
}

void OnHoverButton::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_ctrlDown || !m_hovered) {
        QPushButton::mouseReleaseEvent(event);
        return;
    }
    // Goes out before the base class emits clicked(), and the progress flag is set only around
    // that second signal.
    emit ctrl_clicked(false);
    m_ctrlClickInProgress = true;
    QPushButton::mouseReleaseEvent(event);
    m_ctrlDown = false;
    m_ctrlClickInProgress = false;
    m_hovered = true;
    updateText();
}

void OnHoverButton::changeEvent(QEvent *event)
{
    // The text is set in code, so a language change has to set it again.
    QPushButton::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        updateText();
}
