#pragma once

#include "managers/abstractnetworkmanagerworker.h"
#include "managers/messages/networkmanagermessage.h"
#include "managers/networkmanagerrequest.h"

#include <QHash>
#include <QList>
#include <QSet>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

// The network manager's worker thread. It keeps one server connection per
// active backup folder, runs the requests the manager queues as request
// tasks (at most MaxRunning at a time), retries a request that failed with a
// disabled network twice, turns a folder creation answered "deleted" into a
// restore, and reports every outcome through one of its result signals.
//
// enqueue is the only call from another thread; everything else runs on the
// worker thread. The queues are guarded by dataMutex.
class NetworkManagerWorker : public AbstractNetworkManagerWorker
{
    Q_OBJECT

public:
    static constexpr int MaxRunning = 6;
    static constexpr int MaxRetries = 2;
    static constexpr int StartLockMsecs = 100;

    NetworkManagerWorker(const QString &user, const QString &second, const Mftp::Device &device);
    ~NetworkManagerWorker() override;

    // Takes ownership of the request; any thread. Always true.
    bool enqueue(NetworkManagerRequest *request);

    // Test seam: maps the error of each completed task before it is read.
    using ErrorHook = std::function<Error(const NetworkManagerRequest &, const Error &)>;
    void setCompletionErrorHook(ErrorHook hook);

    // The number of running tasks and of open connections.
    int runningCount() const;
    int connectionCount() const;

signals:
    void removed(int mountpoint,
                 QString path,
                 int id,
                 int parentid,
                 bool folder,
                 bool sync,
                 Error error);
    void created(int mountpoint, QString path, int id, int parentid, bool sync, Error error);
    void renamed(int mountpoint,
                 QString path,
                 QString path2,
                 int id,
                 int parentid,
                 bool folder,
                 bool sync,
                 Error error);
    void created(Mountpoint mountpoint, Error error);
    void removed(Mountpoint mountpoint, Error error);
    void failure(Error error);
    void available(int id);
    void unavailable(int id);
    void listed(std::shared_ptr<Mftp::ModeListResult> result, Error err);
    void gotshares(std::shared_ptr<Mftp::SharedFolderList> result, Error err);
    void incomplete(std::shared_ptr<Mftp::FileList> result, Error err);
    void createdshare(std::shared_ptr<Mftp::CreateShareRequestData> result);
    void clearedshare(std::shared_ptr<Mftp::RemoveShareRequestData> result);
    void posted(std::shared_ptr<Mftp::CphashRequestData> result);
    void gotmaintanencetasks(std::vector<QString> tasks, Error err);
    void gotreuploadlist(std::vector<QString> checksums, Error err);
    void gotbackupconfirmlist(std::shared_ptr<Mftp::ConfirmfileStore> results, Error err);

public slots:
    void requestFinished(int id);

protected:
    void workStep() override;
    bool gracefulStopDone() override;
    void cleanup() override;

private:
    using RequestPtr = std::unique_ptr<NetworkManagerRequest>;

    void processCompletions();
    void applyControl(RequestPtr request);
    void activate(RequestPtr request);
    void deactivate(RequestPtr request);
    void startRequests();
    // Starts R's task; null (after reporting) when it was refused.
    Mftp::NetworkRequest *launch(NetworkManagerRequest &request);
    Mftp::NetworkRequest *launchOnConnection(Mftp::Connection &connection,
                                             NetworkManagerRequest &request);
    void emitResult(NetworkManagerRequest &request, const Error &error);
    ServerPath rootFor(const Mountpoint &mountpoint, bool allowSyncDevice) const;
    void requeue(std::vector<RequestPtr> requests);

    std::deque<RequestPtr> m_incoming;
    std::deque<RequestPtr> m_ready;
    std::deque<RequestPtr> m_control;
    std::deque<int> m_finishedIds;
    std::unordered_map<int, RequestPtr> m_running;
    QHash<int, QSet<int>> m_closing;
    ErrorHook m_errorHook;
};
