#pragma once

// Helpers of the window tests: clicking a link inside a label, answering a
// window once it shows, finding a message box by its text, and saving
// screenshots for a person to look at.

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QPoint>
#include <QSignalSpy>
#include <QString>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace WindowTesting {

// Runs `act` on the widget of type T that `current` gives (the active
// modal widget or popup) once it shows: its own event loop is running then.
// The timer goes with the test step that made it.
template<typename T>
QTimer *whenShown(QObject *context, QWidget *(*current)(), std::function<void(T *)> act)
{
    auto *timer = new QTimer(context);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, context, [timer, current, act] {
        if (auto *widget = qobject_cast<T *>(current())) {
            timer->stop();
            act(widget);
        }
    });
    timer->start();
    return timer;
}

// Clicks the label on a grid of points, row by row, until a click lands on
// a link, which `reached` tells (by default: the label emitted
// linkActivated); the point of that click, or a null point when none did.
// The test needs no knowledge of where the text lays the link out.
inline QPoint clickLink(QLabel *label, const std::function<bool()> &reached = {})
{
    QSignalSpy activated(label, &QLabel::linkActivated);
    for (int y = 1; y < label->height(); y += 3) {
        for (int x = 1; x < label->width(); x += 3) {
            QTest::mouseClick(label, Qt::LeftButton, Qt::NoModifier, QPoint(x, y));
            if (reached ? reached() : !activated.isEmpty())
                return QPoint(x, y);
        }
    }
    return QPoint();
}

// The visible message box whose text is that, or null.
inline QMessageBox *messageBox(const QString &text)
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        auto *box = qobject_cast<QMessageBox *>(widget);
        if (box && box->isVisible() && box->text() == text)
            return box;
    }
    return nullptr;
}

// Saves the picture as "screenshots/<name>.png" below the test's folder (its
// home, which holds nothing else of value); true on success.
inline bool saveImage(const QImage &image, const QString &name)
{
    const QDir folder(QDir::current().filePath(QStringLiteral("screenshots")));
    if (!folder.mkpath(QStringLiteral(".")))
        return false;
    const QString path = folder.filePath(name + QStringLiteral(".png"));
    if (!image.save(path))
        return false;
    qInfo("screenshot: %s", qPrintable(path));
    return true;
}

// Saves what the widget shows, at the screen's scale.
inline bool saveScreenshot(QWidget *widget, const QString &name)
{
    return saveImage(widget->grab().toImage(), name);
}

// Saves what the widget shows at one device pixel a pixel, whatever the
// screen's scale: a grab below scale 1 keeps only the top left part.
inline bool saveRendered(QWidget *widget, const QString &name)
{
    QImage image(widget->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    widget->render(&image);
    return saveImage(image, name);
}

} // namespace WindowTesting
