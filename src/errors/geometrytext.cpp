/*
 * Turns rectangles, points and sizes into log text; each arg() call fills the lowest placeholder
 * left, so the calls must follow the numbering.
 */
#include "errors/geometrytext.h"

QString rectText(const QRect &rect)
{
    return QStringLiteral("rect { x:%1 y:%2 - w:%3 h:%4 }")
        .arg(rect.x())
        .arg(rect.y())
        .arg(rect.width())
        .arg(rect.height());
}

QString pointText(const QPoint &point)
{
    return QStringLiteral("point{ x:%1 y:%2 }").arg(point.x()).arg(point.y());
}

QString sizeText(const QSize &size)
{
    return QStringLiteral("size { w:%1 h:%2 }").arg(size.width()).arg(size.height());
}
