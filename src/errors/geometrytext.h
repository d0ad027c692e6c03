#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

// The text forms of geometry in the warning station's and the warning
// pop-up's log lines: "rect { x:%1 y:%2 - w:%3 h:%4 }", "point{ x:%1 y:%2 }"
// and "size { w:%1 h:%2 }".
QString rectText(const QRect &rect);
QString pointText(const QPoint &point);
QString sizeText(const QSize &size);
