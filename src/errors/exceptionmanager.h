#pragma once

#include "foundation/error.h"
#include "managers/backupservices.h"
#include "managers/messages/exceptioninfo.h"

#include <QSet>
#include <QString>

class Message;

namespace Log {
enum class Level : int;
} // namespace Log

// The exception manager: a member of the backup managers' bus without a
// worker thread of its own, living on the backup thread beside BackupManager,
// which creates it (without parent) and keeps it. It reads the download and
// network managers' failure reports and, for the first failure of each kind
// since the last clearQueued, asks for every backup manager to stop
// (stopManagers, which BackupManager connects to its emergency stop). It
// never starts them again itself. It also announces changes of the account's
// write lock on the bus (message type 8) and through locked.
class ExceptionManager : public AbstractExceptionManager
{
    Q_OBJECT

public:
    using ExceptionInfo = ::ExceptionInfo;

    explicit ExceptionManager(QObject *parent = nullptr);

    // "ExceptionInfoAuthenticationError" ... "ExceptionInfoUnknown".
    static QString infoName(int kind) { return ExceptionInfo::name(kind); }

    // Forgets the kinds already acted on: the next failure of each stops
    // the managers again.
    void clearQueued() override;
    // On a change of state only: remembers it, publishes action 3 when the
    // state is 1 (write-locked), else action 4, with cause, then emits locked.
    void setLockState(int state, const Error &cause) override;
    int lockState() const { return m_lockState; }

signals:
    // The write-lock state changed; cause came with the change.
    void locked(Error cause);

public slots:
    void accountLocked() override;
    void deviceDeleted() override;

protected:
    // Handles the unread messages, oldest first, then purges its own store:
    // it has no tick of its own.
    void processInbox() override;

private:
    void handleDownloader(const Message &message);
    void handleNetworkManager(const Message &message);
    // A kind not yet queued is queued, newLine written at newLevel and
    // stopManagers emitted; a queued one only writes queuedLine (TRACE).
    void actOn(int kind, Log::Level newLevel, const QString &newLine, const QString &queuedLine);

    int m_lockState = 0;
    QSet<ExceptionInfo> m_queued; // kinds acted on since the last clearQueued
};
