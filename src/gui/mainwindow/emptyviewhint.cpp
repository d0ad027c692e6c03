/*
 * Paints the hint from an event filter on the view's viewport, checking at each paint event
 * whether the model has rows, so no row signals are needed.
 */
#include "gui/mainwindow/emptyviewhint.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QPainter>

EmptyViewHint::EmptyViewHint(QAbstractItemView *view, const QString &text)
    : QObject(view)
    , m_view(view)
    , m_text(text)
{
    view->viewport()->installEventFilter(this);
}

void EmptyViewHint::setText(const QString &text)
{
    m_text = text;
    if (m_view)
        m_view->viewport()->update();
}

bool EmptyViewHint::isShown() const
{
    // Rows are counted under the view's root index, not in the whole model.
    return m_view && (!m_view->model() || m_view->model()->rowCount(m_view->rootIndex()) == 0);
}

bool EmptyViewHint::eventFilter(QObject *watched, QEvent *event)
{
    // The viewport's background is filled before its paint event; an empty
    // list draws nothing over the text after it.
    if (event->type() == QEvent::Paint && m_view && watched == m_view->viewport() && isShown()) {
        QPainter painter(m_view->viewport());
        painter.setPen(QColor(0x66, 0x66, 0x66));
        painter.drawText(m_view->viewport()->rect(), Qt::AlignCenter | Qt::TextWordWrap, m_text);
    }
    // The event goes on, so the view still paints itself.
    return QObject::eventFilter(watched, event);
}
