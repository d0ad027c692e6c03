#pragma once

#include "foundation/error.h"
#include "managers/backupservices.h"
#include "managers/messages/exceptioninfo.h"

#include <QString>

// The exception manager: watches the backup managers' bus for failures that
// make further work pointless, stops the managers (stopManagers) and starts
// them again when it may (startManagers). It publishes message type 8, among
// them the account's lock state. So far it announces the lock state and
// reads its messages; classifying failures comes with the exception manager.
class ExceptionManager : public AbstractExceptionManager
{
    Q_OBJECT

public:
    using ExceptionInfo = ::ExceptionInfo;

    explicit ExceptionManager(QObject *parent = nullptr);

    // "ExceptionInfoAuthenticationError" ... "ExceptionInfoUnknown".
    static QString infoName(int kind) { return ExceptionInfo::name(kind); }

    void clearQueued() override;
    // Publishes action 3 when the state becomes 1 (locked), action 4 when it
    // changes from 1 to another state.
    void setLockState(int state, const Error &cause) override;
    int lockState() const { return m_lockState; }

public slots:
    void accountLocked() override;
    void deviceDeleted() override;

protected:
    // Reads its messages, then purges its own store: it has no tick.
    void processInbox() override;

private:
    int m_lockState = 0;
};
