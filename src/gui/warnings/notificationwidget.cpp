/*
 * Shows one error as a frameless, application-modal pop-up and reports when it closes. The
 * constructor fills the form and fits the window to its texts; each show runs place(), which
 * positions the window and starts a timer for afterShow. That step plays a short mouse gesture,
 * restores the position, fits the window again and ends dragging. Both buttons and closeEvent emit
 * closed, which onClosed passes to a handler.
 */
#include "gui/warnings/notificationwidget.h"

#include "errors/geometrytext.h"
#include "foundation/log/logger.h"
#include "foundation/text.h"
#include "foundation/whitelabel.h"
#include "gui/guiresources.h"
#include "gui/tray/systemtray.h"
#include "gui/warnings/trianglewidget.h"
#include "gui/warnings/warningtexts.h"
#include "ui_notificationwidget.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGraphicsDropShadowEffect>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QTimer>

namespace {

const Log::LoggerRef notificationWidgetLog("WARNWIDGET");

} // namespace

// Of user only the usage is needed, for the text. The error is kept because the button's link is
// looked up when it is clicked.
notificationwidget::notificationwidget(const Error &error,
                                       const Mftp::User &user,
                                       const QString &email,
                                       QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint)
    , m_ui(std::make_unique<Ui::notificationwidget>())
    , m_error(error)
{
    setWindowModality(Qt::ApplicationModal);
    setAttribute(Qt::WA_TranslucentBackground);
    setAutoFillBackground(false);
    setMouseTracking(false);
    initGuiResources();
    m_ui->setupUi(this);

    const WarningTexts texts = warning_texts(error.type(),
                                             email,
                                             WhiteLabel::instance()->productName(),
                                             format_size(user.usage));
    m_ui->title->setText(texts.title);
    m_ui->bodyRichText->setText(texts.body);
    m_ui->updateButton->setText(texts.button);

    // Runs after the texts are set, because it measures them. afterShow fits again once the style
    // sheets are in place.
    fitToContents();
    applyTheme();

    auto *shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(10);
    shadow->setOffset(0, 0);
    m_ui->failframe->setGraphicsEffect(shadow);
    // The margin equals the blur radius, which leaves the shadow room inside the translucent
    // window.
    layout()->setContentsMargins(10, 10, 10, 10);

    m_ui->closeButton->setCursor(Qt::PointingHandCursor);
    m_ui->updateButton->setCursor(Qt::PointingHandCursor);

    m_pointers = {{trianglewidget::Top, m_ui->topTriangle},
                  {trianglewidget::Bottom, m_ui->bottomTriangle},
                  {trianglewidget::Left, m_ui->leftTriangle},
                  {trianglewidget::Right, m_ui->rightTriangle}};
    for (trianglewidget *pointer : std::as_const(m_pointers))
        pointer->hide();
    // place() later aims this one at the tray icon; the other three stay hidden.
    m_ui->bottomTriangle->show();
}

// Defined here, where Ui::notificationwidget is a complete type, as the unique_ptr needs to delete
// it.
notificationwidget::~notificationwidget() = default;

void notificationwidget::fitToContents()
{
    adjustSize();
    // adjustSize keeps a window within two thirds of the screen, which on a
    // small or scaled screen squeezes the button's text and cuts the wrapped
    // body off: the pop-up takes the width its contents ask for (within its
    // maximum) and the height its texts need at that width.
    const int width = qMax(this->width(), qMin(sizeHint().width(), maximumWidth()));
    int height = this->height();
    // Wrapped text needs a different height at each width, so the height is asked for only once
    // the width is settled.
    if (layout()->hasHeightForWidth())
        height = qMax(height, layout()->totalHeightForWidth(width));
    resize(width, height);
    // This sets minimum and maximum to the same size. afterShow has to raise the maximum before it
    // can fit again.
    setFixedSize(size());
}

void notificationwidget::applyTheme()
{
    const WhiteLabel *edition = WhiteLabel::instance();
    // The edition's colours come without the "#", which the sheets add. %1 fills both the hover
    // and the normal background, so the button keeps its colour under the pointer.
    m_ui->updateButton->setStyleSheet(
        QStringLiteral("QPushButton:hover { background-color: #%1; }\n"
                       "QPushButton { border-radius: %3; padding: 5px 20px 2px 20px; "
                       "background-color: #%1; color: #%2; text-align: center; "
                       "border: 1px solid rgb(226, 226, 226); }\n"
                       "QPushButton:disabled { background: transparent #e5e9ee; "
                       "padding-top: 2px; padding-left: 3px; color: black; }")
            .arg(edition->notificationButtonColor(),
                 edition->notificationButtonTextColor(),
                 warning_button_radius(edition->brandCode())));
    m_ui->title->setStyleSheet(QStringLiteral("color: #%1;").arg(edition->notificationLinkColor()));
    m_ui->bodyRichText->setStyleSheet(
        QStringLiteral("color: #%1").arg(edition->notificationTextColor()));
}

void notificationwidget::present()
{
    show();
    raise();
}

QMetaObject::Connection notificationwidget::onClosed(QObject *context,
                                                     std::function<void()> handler)
{
    // The connection ends with context, so the handler is not called after that object is gone.
    // The returned handle allows an earlier disconnect.
    return connect(this, &notificationwidget::closed, context, std::move(handler));
}

// setupUi connects this slot by its name, on_<object>_<signal>, so renaming it or the button in
// the form breaks the click without a compile error. Without a tray no page opens, but the pop-up
// still closes.
void notificationwidget::on_updateButton_clicked()
{
    MWSystemTray *tray = tray_icon();
    const QString link = warning_link(m_error.type(),
                                      tray ? tray->links() : Mftp::Links(),
                                      WhiteLabel::instance()->upgradeUrl());
    if (tray)
        tray->openUrl(link);
    hide();
    emit closed();
}

void notificationwidget::on_closeButton_clicked()
{
    // hide() sends no close event, so closeEvent does not emit a second closed for the same click.
    hide();
    emit closed();
}

void notificationwidget::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        m_pressed = true;
        // Kept relative to the window, as the point at which it was grabbed.
        m_pressPosition = event->pos();
    }
}

void notificationwidget::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        m_pressed = false;
}

void notificationwidget::mouseMoveEvent(QMouseEvent *event)
{
    // Keeps the grabbed point under the pointer: pressed at (20, 10) with the pointer now at (320,
    // 210) on the screen, the window moves to (300, 200). Once afterShow has set m_dragLocked,
    // moves are ignored.
    if (m_pressed && !m_dragLocked)
        move(event->globalPos() - m_pressPosition);
}

void notificationwidget::closeEvent(QCloseEvent *event)
{
    QWidget::closeEvent(event);
    emit closed();
}

void notificationwidget::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Runs on each show, so the position follows the screen and tray as they are at that moment.
    place();
    // Without a window manager in between nothing brings the window
    // forward: it does so itself on its first show.
    if (!m_raisedOnce) {
        m_raisedOnce = true;
        raise();
        activateWindow();
    }
}

void notificationwidget::place()
{
    const auto trace = [](const QString &line) {
        MLOG_TRACE(notificationWidgetLog, line);
    };
    // Never below 1, so it can be used as a divisor. A fractional ratio is cut to a whole number:
    // 1.5 counts as 1.
    const int ratio = qMax(1, int(qApp->devicePixelRatio()));
    MWSystemTray *tray = tray_icon();
    const QRect trayGeometry = tray ? tray->geometry() : QRect();
    // Without a notification area the icon has no geometry: T is the origin.
    const QPoint trayPosition = trayGeometry.isEmpty() ? QPoint()
                                                       : QPoint(trayGeometry.center().x() / ratio,
                                                                trayGeometry.center().y() / ratio);
    QScreen *screen = QGuiApplication::primaryScreen();
    // Without a primary screen the rectangle is empty, and warning_popup_position is still called
    // with it.
    const QRect available = screen ? screen->availableGeometry() : QRect();
    const QPoint position = warning_popup_position(available, size());
    trianglewidget *bottom = m_ui->bottomTriangle;
    bottom->setSide(trianglewidget::Bottom);
    // The offset is counted from the pop-up's left edge, so the triangle follows the icon. An icon
    // at x 1800 and a pop-up at x 1500 give 1800 - 1500 + 12 = 312.
    bottom->setOffset(trayPosition.x() - position.x() + 12);

    trace(QString::fromLatin1(Q_FUNC_INFO));
    trace(QStringLiteral("Listing displays:"));
    const QList<QScreen *> screens = QGuiApplication::screens();
    for (int i = 0; i < screens.size(); ++i)
        trace(QStringLiteral("display %1  %2  %3")
                  .arg(i)
                  .arg(rectText(screens.at(i)->geometry()),
                       screens.at(i) == screen ? QStringLiteral("primary") : QString()));
    trace(QStringLiteral("primary    %1").arg(rectText(screen ? screen->geometry() : QRect())));
    trace(QStringLiteral("desktop    %1")
              .arg(rectText(screen ? screen->virtualGeometry() : QRect())));
    trace(QStringLiteral("desktop(a) %1").arg(rectText(available)));
    trace(QStringLiteral("----"));
    trace(QStringLiteral("pixelratio %1").arg(ratio));
    trace(QStringLiteral("traypos    %1").arg(pointText(trayPosition)));
    trace(QStringLiteral("traypos(n) %1").arg(trianglewidget::sideName(bottom->side())));
    trace(QStringLiteral("trayoffset %1").arg(bottom->offset()));
    trace(QStringLiteral("tray.geo   %1").arg(rectText(trayGeometry)));

    move(position);
    // Read after the move, so the log shows the resulting place beside the values it came from.
    trace(QStringLiteral("this.size  %1").arg(sizeText(size())));
    trace(QStringLiteral("this.rect  %1").arg(rectText(rect())));
    trace(QStringLiteral("this.pos   %1").arg(pointText(pos())));
    trace(QString(55, QLatin1Char('-')));

    setFocus();
    // The position is captured by value, so afterShow returns to this same spot. With this as
    // context the timer is dropped if the pop-up is destroyed first.
    QTimer::singleShot(PostShowDelayMs, Qt::PreciseTimer, this, [this, position] {
        afterShow(position);
    });
}

void notificationwidget::sendMouse(QEvent::Type type, const QPoint &at, Qt::MouseButton button)
{
    // The button state as it is after the event: nothing is held once released, while the moves
    // report the left button held although no button caused them.
    const Qt::MouseButtons held =
        type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, QPointF(at), QPointF(mapToGlobal(at)), button, held, Qt::NoModifier);
    // sendEvent delivers before it returns, so the event can live on the stack.
    QCoreApplication::sendEvent(this, &event);
}

void notificationwidget::afterShow(const QPoint &position)
{
    // A press, two moves and a release through the window's own handlers,
    // as a user's first touch would do, then back into place.
    sendMouse(QEvent::MouseButtonPress, QPoint(1, 1), Qt::LeftButton);
    setMouseTracking(true);
    sendMouse(QEvent::MouseMove, QPoint(1, 2), Qt::NoButton);
    sendMouse(QEvent::MouseMove, QPoint(1, 3), Qt::NoButton);
    setMouseTracking(false);
    sendMouse(QEvent::MouseButtonRelease, QPoint(1, 1), Qt::LeftButton);
    // On the first show the gesture really drags the window. The first move shifts it down by 1
    // and the second, measured from the new place, by 2 more, so it stands 3 too low until this
    // call.
    move(position);
    // Lifts the maximum that setFixedSize left, which would cap the new fit. The minimum stays, so
    // the pop-up can grow here but not shrink.
    setMaximumSize(123102, 123123);
    fitToContents();
    // Set last, because mouseMoveEvent would otherwise ignore the moves sent above.
    m_dragLocked = true;
}

std::shared_ptr<errorstation::WarningPopup> make_notification_popup(const Error &error,
                                                                    const Mftp::User &user,
                                                                    const QString &email)
{
    auto *popup = new notificationwidget(error, user, email);
    QPointer<notificationwidget> guard(popup);
    // The pop-up has no parent, so the shared pointer owns it. deleteLater lets the last reference
    // be dropped from within a closed handler while the pop-up's own slot is still running, and
    // the QPointer covers a widget that was already destroyed by other means.
    return std::shared_ptr<errorstation::WarningPopup>(popup,
                                                       [guard](errorstation::WarningPopup *) {
                                                           if (guard)
                                                               guard->deleteLater();
                                                       });
}
