#pragma once

#include <QApplication>
#include <QPointer>
#include <QString>
#include <QWidget>

class SingleInstance;
class TerminationSignals;

// The program's application object: a QApplication that is the one running
// instance per user and edition (SingleInstance), receives the texts that
// later starts send, and turns the operating system's close request into
// external_quit_called() instead of ending the event loop.
//
// A close request is a Close event sent to this object, or SIGTERM or SIGINT,
// which arrive as such an event through TerminationSignals. The end of the
// user's session (SIGHUP) is reported apart, as session_end_called(). The
// receiver decides how to end the program; the event loop keeps running until
// then.
//
// Created on the stack of main on the GUI thread; lives as long as the process.
class QtSingleApplication : public QApplication
{
    Q_OBJECT

public:
    // The instance identity is this user's (the runtime folder) and this
    // edition's (instanceId()).
    QtSingleApplication(int &argc, char **argv, bool GUIenabled = true);
    ~QtSingleApplication() override;

    // True when another process of this user and edition runs.
    bool isRunning() const;

    // The window activateWindow() raises; none by default.
    void setActivationWindow(QWidget *window) { m_activationWindow = window; }
    QWidget *activationWindow() const { return m_activationWindow; }

    // "<internal name of the edition>[-dev]": one instance per edition, and the
    // development edition apart from the release one.
    static QString instanceId();

signals:
    void external_quit_called();
    void session_end_called();
    void messageReceived(const QString &message);

public slots:
    // Sends message to the running instance and waits at most timeout ms for
    // it to confirm; false when it did not.
    bool sendMessage(const QString &message, int timeout);
    bool sendMessage(const QString &message) { return sendMessage(message, 5000); }
    // Shows, raises and activates the activation window, if there is one.
    void activateWindow();

protected:
    bool event(QEvent *event) override;

private:
    SingleInstance *m_instance = nullptr;
    TerminationSignals *m_termination = nullptr;
    QPointer<QWidget> m_activationWindow;
};
