#pragma once

#include "backup/scan/scanmanagerworker.h"
#include "foundation/error.h"
#include "managers/abstractmanager.h"

#include <QList>
#include <QStringList>

class MountpointMessage;
class NetworkManagerMessage;

// The scanner's member of the message bus. It publishes every report of its
// worker as a scan message (type 2) and turns the other managers' messages
// (backup folders started, stopped, scanned and excluded, removals done on
// the server, re-upload requests, rescans of failed uploads, path-state
// queries, lock states) into the worker's requests. Lives on the backup
// thread; owns the worker, which has its own thread.
class ScanManager : public AbstractManager
{
    Q_OBJECT

public:
    // Takes ownership of the worker.
    explicit ScanManager(ScanManagerWorker *worker, QObject *parent = nullptr);

    ScanManagerWorker *scanWorker() const;
    // The last folder reported started without being scanned (the sync
    // folder); -1 when none.
    int unscannedMountpoint() const { return m_unscannedMountpoint; }
    // The lock state of the last lock-state message; kept, not acted on.
    Error lastError() const { return m_lastError; }

public slots:
    void setIncludeHidden(bool include);

    // The worker's reports, each published as one message.
    void pathQueried(const QString &path, shellext::net::PathState state);
    void scanning(int mountpointId, Scan::ScanType type);
    void found(int mountpointId, ScanMessageFindingList findings);
    void done(int mountpointId, ScanManagerWorker::ScanResults result, Scan::ScanType type);
    void available(int mountpointId);
    void unavailable(int mountpointId);
    void mountpointDeleted(int mountpointId);
    void mountpointCreated(int mountpointId);
    void excludeAdded(int mountpointId, const QStringList &patterns);
    void excludeRemoved(int mountpointId, const QStringList &patterns);
    void cancelActions(int mountpointId, QList<int> toCancel);
    void mountpointStatus(
        int mountpointId,
        ScanCounts::Counts local,
        ScanManagerMessage::ScanMountpointStatusReasons reason = ScanManagerMessage::NoReason);
    void ignoredRequest(int mountpointId, int folderId = -1);

protected:
    void processInbox() override;

private:
    void publishMessage(std::unique_ptr<ScanManagerMessage> message);
    void publishKind(int mountpointId, int kind);
    void handleMountpointMessage(const MountpointMessage &message);
    void handleNetworkMessage(const NetworkManagerMessage &message);

    int m_unscannedMountpoint = -1;
    Error m_lastError;
};
