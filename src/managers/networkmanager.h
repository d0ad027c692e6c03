#pragma once

#include "managers/abstractmanager.h"
#include "managers/messages/networkmanagermessage.h"
#include "mftp/xml/device.h"

#include <memory>
#include <vector>

class NetworkManagerWorker;
struct NetworkManagerRequest;

// The backup manager that does the server side of backup bookkeeping:
// creates, deletes and restores backup folders on the service, deletes what
// the scanner found removed on disk, opens and closes each folder's server
// connection as it starts and stops, and fetches the maintenance lists for
// the server-task manager. Every bus message that asks for server work
// becomes one request for its worker; each result the worker signals is
// published as one NetworkManagerMessage (type 4).
//
// While the account is write-locked, removals found by the scanner are
// answered at once with the lock error and nothing is sent.
class NetworkManager : public AbstractManager
{
    Q_OBJECT

public:
    NetworkManager(const QString &user,
                   const QString &second,
                   const Mftp::Device &device,
                   QObject *parent = nullptr);

    NetworkManagerWorker *networkWorker() const;
    Error lockError() const { return m_lockError; }

    static void registerMetaTypes();

public slots:
    void created(Mountpoint mountpoint, Error error);
    void removed(Mountpoint mountpoint, Error error);
    void removed(int mountpoint,
                 QString path,
                 int id,
                 int parentid,
                 bool folder,
                 bool sync,
                 Error error);
    void renamed(int mountpoint,
                 QString path,
                 QString path2,
                 int id,
                 int parentid,
                 bool folder,
                 bool sync,
                 Error error);
    void created(int mountpoint, QString path, int id, int parentid, bool sync, Error err);
    void failure(Error error);
    void listed(std::shared_ptr<Mftp::ModeListResult> result, Error err);
    void gotshares(std::shared_ptr<Mftp::SharedFolderList> result, Error err);
    void posted(std::shared_ptr<Mftp::CphashRequestData> result);
    void incomplete(std::shared_ptr<Mftp::FileList> result, Error err);
    void clearedshare(std::shared_ptr<Mftp::RemoveShareRequestData> result);
    void createdshare(std::shared_ptr<Mftp::CreateShareRequestData> result);
    void available(int id);
    void unavailable(int id);
    void gotmaintanencetasks(std::vector<QString> tasks, Error err);
    void gotreuploadlist(std::vector<QString> checksums, Error err);
    void gotbackupconfirmlist(std::shared_ptr<Mftp::ConfirmfileStore> results, Error err);

protected:
    void processInbox() override;

private:
    void handleMountpointMessage(const Message &message);
    void handleScanManagerMessage(const Message &message);
    void handleTaskManagerMessage(const Message &message);
    void handleExceptionManagerMessage(const Message &message);
    void queue(std::unique_ptr<NetworkManagerRequest> request);
    void publishMessage(std::unique_ptr<NetworkManagerMessage> content);

    Error m_lockError;
};
