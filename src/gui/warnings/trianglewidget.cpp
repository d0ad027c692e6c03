#include "gui/warnings/trianglewidget.h"

trianglewidget::trianglewidget(QWidget *parent)
    : QWidget(parent)
{}

QString trianglewidget::sideName(int side)
{
    switch (side) {
    case Top:
        return QStringLiteral("Top");
    case Bottom:
        return QStringLiteral("Bottom");
    case Left:
        return QStringLiteral("Left");
    case Right:
        return QStringLiteral("Right");
    default:
        return QString();
    }
}

void trianglewidget::paintEvent(QPaintEvent *)
{
    // The pointer shows only what its style sheet gives it.
}
