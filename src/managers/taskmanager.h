#pragma once

#include "managers/abstractmanager.h"

#include <QPair>
#include <QString>

#include <vector>

class TaskManagerWorker;

// The backup manager that brings the service's maintenance requests
// together and hands them to its worker, which runs the tasks. It lives on
// the backup thread and talks only over the bus: it asks the network
// manager for the task list and the re-upload checksums (TaskManagerMessage,
// type 7), takes the answers from network-manager messages (type 4), and
// passes the files a task found on, backup files to the scan manager over
// the bus and sync files through please_reupload.
//
// A checksum list pushed by the service waits in pendingChecksums until the
// running task asks for its list; a newer push replaces it.
class Taskmanager : public AbstractManager
{
    Q_OBJECT

public:
    explicit Taskmanager(const QString &dataDir, QObject *parent = nullptr);

    TaskManagerWorker *taskWorker() const;
    std::vector<QString> pendingChecksums() const { return m_pendingChecksums; }

signals:
    // Files of the sync folder to upload again, as (checksum, local path).
    void please_reupload(std::vector<QPair<QString, QString>> files);

public slots:
    // The worker wants the service's task list.
    void get_tasks();
    // The running re-upload task wants its checksums: the pushed list when
    // there is one, else the network manager fetches it.
    void get_reupload_checksums();
    // The service pushed that it has a checksum list for this client.
    void start_get_checksumlist();
    // The service pushed the checksums themselves.
    void start_get_checksum(std::vector<QString> checksums);
    // What a finished task found.
    void reupload_please(bool sync, std::vector<QPair<QString, QString>> files);

protected:
    void processInbox() override;

private:
    void handleMountpointMessage(const Message &message);
    void handleNetworkManagerMessage(const Message &message);
    void publishTaskMessage(int action, int mountpointId);

    std::vector<QString> m_pendingChecksums;
};
