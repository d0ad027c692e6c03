/*
 * Paints the tray's icons with QPainter at three pixel sizes. Both public functions go through
 * drawn(), which lays down a coloured disc and hands the painter to a lambda that adds the sign.
 * trayPicture chooses colour and sign for a state, and trayFrames reuses the App colour under a
 * turning arc.
 */
#include "gui/tray/trayicons.h"

#include <QPainter>
#include <QPixmap>

#include <functional>

namespace MTray {

namespace {

const int sizes[] = {16, 32, 64};

// A base disc; paint adds the sign in a 16-unit coordinate system.
QIcon drawn(const QColor &disc, const std::function<void(QPainter &)> &paint)
{
    QIcon icon;
    for (int size : sizes) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        // The scale lets one set of coordinates serve each size: at 64 pixels the factor is 4, so
        // the disc from unit 1 to 15 spans pixels 4 to 60.
        painter.scale(size / 16.0, size / 16.0);
        painter.setPen(Qt::NoPen);
        painter.setBrush(disc);
        painter.drawEllipse(QRectF(1, 1, 14, 14));
        paint(painter);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

QPen signPen()
{
    QPen pen(Qt::white, 2.0);
    pen.setCapStyle(Qt::RoundCap);
    return pen;
}

} // namespace

QIcon trayPicture(Picture picture)
{
    switch (picture) {
    case Picture::App:
        return drawn(QColor(0x2a, 0x7a, 0xd8), [](QPainter &p) {
            p.setBrush(Qt::white);
            p.drawEllipse(QRectF(5, 5, 6, 6));
        });
    case Picture::Error:
        return drawn(QColor(0x8a, 0x8f, 0x98), [](QPainter &p) {
            p.setPen(signPen());
            p.drawLine(QPointF(5.5, 5.5), QPointF(10.5, 10.5));
            p.drawLine(QPointF(10.5, 5.5), QPointF(5.5, 10.5));
        });
    case Picture::Complete:
        return drawn(QColor(0x2e, 0xa0, 0x4f), [](QPainter &p) {
            p.setPen(signPen());
            p.drawLine(QPointF(4.5, 8.5), QPointF(7, 11));
            p.drawLine(QPointF(7, 11), QPointF(11.5, 5.5));
        });
    case Picture::Attention:
        return drawn(QColor(0xe0, 0x8a, 0x1e), [](QPainter &p) {
            p.setPen(signPen());
            p.drawLine(QPointF(8, 4.5), QPointF(8, 8.5));
            p.drawPoint(QPointF(8, 11.5));
        });
    }
    // Reached only with a value outside the enum, since each enumerator returns above.
    return QIcon();
}

QList<QIcon> trayFrames()
{
    QList<QIcon> frames;
    for (int i = 0; i < 18; ++i) {
        frames.append(drawn(QColor(0x2a, 0x7a, 0xd8), [i](QPainter &p) {
            QPen pen = signPen();
            // Negative angles turn clockwise in Qt. Frame 17 starts at -340 degrees, so going back
            // to frame 0 is one more 20-degree step.
            p.setPen(pen);
            // A quarter arc turning 20 degrees a frame (angles in 1/16 deg).
            p.drawArc(QRectF(4, 4, 8, 8), -i * 20 * 16, 90 * 16);
        }));
    }
    frames.append(frames.last());
    return frames;
}

} // namespace MTray
