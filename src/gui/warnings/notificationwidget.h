#pragma once

#include "errors/errorstation.h"
#include "foundation/error.h"
#include "mftp/xml/user.h"

#include <QEvent>
#include <QHash>
#include <QPoint>
#include <QWidget>

#include <memory>

namespace Ui {
class notificationwidget;
}
class trianglewidget;

// The frameless pop-up that tells the user why the account is locked and
// offers the one action that resolves it (update the card, renew the
// subscription, contact support). It places itself above the notification
// area in the bottom-right corner, takes the edition's colours, and emits
// closed when the user closes it by either button or by closing the window;
// the warning station then lets go of it.
//
// GUI thread. Made hidden by the factory below for the warning station,
// which owns it. Frameless, above other windows without the window
// manager, modal for the whole application. Log tag "WARNWIDGET".
class notificationwidget : public QWidget, public errorstation::WarningPopup
{
    Q_OBJECT

public:
    // `email` greets the user in the texts that have a greeting.
    notificationwidget(const Error &error,
                       const Mftp::User &user,
                       const QString &email,
                       QWidget *parent = nullptr);
    ~notificationwidget() override;

    // The station's side.
    void present() override;
    QRect popupGeometry() const override { return geometry(); }
    void closePopup() override { on_closeButton_clicked(); }
    QMetaObject::Connection onClosed(QObject *context, std::function<void()> handler) override;

    // The pointer on a side (trianglewidget::Side).
    trianglewidget *pointer(int side) const { return m_pointers.value(side); }
    // Dragging is switched off once the post-show step has run.
    bool isDragLocked() const { return m_dragLocked; }
    // The post-show step runs this long after the placement.
    static constexpr int PostShowDelayMs = 1;

signals:
    void closed();

public slots:
    // Opens the action link through the tray, then hides and emits closed.
    void on_updateButton_clicked();
    // Hides and emits closed.
    void on_closeButton_clicked();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void fitToContents();
    void applyTheme();
    void place();
    void afterShow(const QPoint &position);
    void sendMouse(QEvent::Type type, const QPoint &at, Qt::MouseButton button);

    std::unique_ptr<Ui::notificationwidget> m_ui;
    Error m_error;
    QHash<int, trianglewidget *> m_pointers; // owned by the form
    QPoint m_pressPosition;
    bool m_pressed = false;
    bool m_dragLocked = false;
    bool m_raisedOnce = false;
};

// A new hidden pop-up for the station. Its pointer's deleter frees the
// window with deleteLater, since the station lets go of it from inside its
// closed signal.
std::shared_ptr<errorstation::WarningPopup> make_notification_popup(const Error &error,
                                                                    const Mftp::User &user,
                                                                    const QString &email);
