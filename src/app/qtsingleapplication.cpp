/*
 * Ties the single-instance link and the termination signals to one application object. Both
 * helpers are its children and reach the outside through its own signals. SIGTERM and SIGINT are
 * posted back to it as Close events, so event() is the one place where a request to quit is
 * answered.
 */
#include "app/qtsingleapplication.h"

#include "foundation/platform/singleinstance.h"
#include "foundation/platform/terminationsignals.h"
#include "foundation/whitelabel.h"

#include <QCloseEvent>
#include <QWidget>

QtSingleApplication::QtSingleApplication(int &argc, char **argv, bool GUIenabled)
    : QApplication(argc, argv, GUIenabled)
{
    m_instance = new SingleInstance(instanceId(), this);
    connect(m_instance,
            &SingleInstance::messageReceived,
            this,
            &QtSingleApplication::messageReceived);

    // SIGTERM and SIGINT become the same Close event that the system's close
    // request is, so both take one road.
    m_termination = new TerminationSignals(this);
    // The event goes through the queue, which takes ownership and deletes it after delivery.
    connect(m_termination, &TerminationSignals::received, this, [this] {
        QCoreApplication::postEvent(this, new QCloseEvent);
    });
    connect(m_termination,
            &TerminationSignals::sessionEnding,
            this,
            &QtSingleApplication::session_end_called);
}

QtSingleApplication::~QtSingleApplication() = default;

QString QtSingleApplication::instanceId()
{
    QString id = WhiteLabel::instance()->internalName();
    if (WhiteLabel::isDevelopmentEdition())
        id += QStringLiteral("-dev");
    return id;
}

bool QtSingleApplication::isRunning() const
{
    return m_instance->isRunning();
}

bool QtSingleApplication::sendMessage(const QString &message, int timeout)
{
    return m_instance->sendMessage(message, timeout);
}

void QtSingleApplication::activateWindow()
{
    if (!m_activationWindow)
        return;
    // Clears only the minimized bit, so a maximized window comes back maximized.
    m_activationWindow->setWindowState(m_activationWindow->windowState() & ~Qt::WindowMinimized);
    m_activationWindow->show();
    m_activationWindow->raise();
    m_activationWindow->activateWindow();
}

bool QtSingleApplication::event(QEvent *event)
{
    if (event->type() == QEvent::Close) {
        // The event stops here and doesn't reach QApplication::event(), which leaves the decision
        // to quit to the receiver of the signal.
        event->ignore();
        emit external_quit_called();
        return true;
    }
    return QApplication::event(event);
}
