#pragma once

#include <QObject>

class QSocketNotifier;

// The operating system's close request, SIGTERM and SIGINT, and the end of
// the user's session, SIGHUP, turned into Qt signals on the thread that owns
// this object. The signal handler only writes one byte into a socket pair; a
// socket notifier reads it in the event loop, where anything may be done.
//
// One object per process, created on the GUI thread by the application
// object; destroying it restores the default handlers.
class TerminationSignals : public QObject
{
    Q_OBJECT

public:
    explicit TerminationSignals(QObject *parent = nullptr);
    ~TerminationSignals() override;

    // False when the socket pair or the handlers could not be set up.
    bool isActive() const { return m_notifier != nullptr; }

signals:
    // The close request; signalNumber is SIGTERM or SIGINT.
    void received(int signalNumber);
    // The session ends (SIGHUP): the program has a short while left.
    void sessionEnding();

private:
    void readPending();

    QSocketNotifier *m_notifier = nullptr;
};
