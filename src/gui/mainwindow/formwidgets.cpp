#include "gui/mainwindow/formwidgets.h"

#include <QChildEvent>
#include <QKeyEvent>
#include <QWheelEvent>

void mComboBox::wheelEvent(QWheelEvent *event)
{
    event->ignore();
}

void mSlider::wheelEvent(QWheelEvent *event)
{
    event->ignore();
}

void OnHoverWidget::childEvent(QChildEvent *event)
{
    QObject *child = event->child();
    if (event->added() && !m_watched.contains(child)) {
        child->installEventFilter(this);
        m_watched.insert(child);
    } else if (event->removed() && m_watched.contains(child)) {
        child->removeEventFilter(this);
        m_watched.remove(child);
    }
    QWidget::childEvent(event);
}

bool OnHoverWidget::eventFilter(QObject *watched, QEvent *event)
{
    if (!watched->isWidgetType() || !m_watched.contains(watched))
        return false;
    auto *widget = static_cast<QWidget *>(watched);
    switch (event->type()) {
    case QEvent::Enter:
        widget->setFocus(Qt::OtherFocusReason);
        m_over = true;
        break;
    case QEvent::Leave:
        widget->clearFocus();
        m_over = false;
        break;
    case QEvent::KeyPress:
        m_pressed = true;
        if (m_over)
            emit key_toggle(Qt::Key(static_cast<QKeyEvent *>(event)->key()), true);
        break;
    case QEvent::KeyRelease:
        if (m_over && m_pressed)
            emit key_toggle(Qt::Key(static_cast<QKeyEvent *>(event)->key()), false);
        break;
    default:
        break;
    }
    return false;
}
