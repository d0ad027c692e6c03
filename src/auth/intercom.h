#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QMetaType>
#include <QObject>
#include <QString>

#include <memory>

class MNetworkAccessManager;

class QThread;

namespace mauth {
class store;
}

// Reporting a few attributes of the signed-in user and of this installation
// (client version, operating system, update channel, when last seen) to the
// service's hook for its customer-messaging service. The worker runs on a
// reporting thread of its own; other components hand it data through a
// pusher. Nothing comes back: invalid data gets a Qt warning, a missing token
// and every HTTP outcome are only logged.
namespace intercom {

// The attributes of one report. Valid when the user id is not empty.
struct data
{
    QString userId;
    QString version;
    QString os;
    QString updateChannel;

    bool isValid() const { return !userId.isEmpty(); }
    // The settings' user name and update channel, the application version
    // and the operating system.
    static data current();
    // The report's JSON object: "user_id", "last_request_at" (`now`, whole
    // seconds since 1970) and "custom_attributes" with "desktop_last_seen_at"
    // (`now` again), "desktop_version", "desktop_os" and
    // "desktop_update_channel".
    QJsonObject toJson(qint64 now) const;
};

// Lives on the reporting thread; made by initialize() and shared by the
// pushers. Its token store and network access manager are made there.
class worker : public QObject
{
    Q_OBJECT

public:
    worker();
    ~worker() override;

public slots:
    void initialize();
    // POSTs the report to the hook once the token store has a token.
    void push(intercom::data data);
    // Only logs what it would send.
    void notify(QString key, intercom::data data);

private:
    std::shared_ptr<mauth::store> m_store;
    std::shared_ptr<MNetworkAccessManager> m_manager;
};

// A caller's handle on the process-wide worker; used on the caller's thread,
// it only queues calls.
class pusher : public QObject
{
    Q_OBJECT

public:
    explicit pusher(std::shared_ptr<intercom::worker> bound);

    void push(const data &data);
    void notify(const QString &key, const data &data);

    // The worker this pusher hands to (null before initialize).
    const std::shared_ptr<intercom::worker> &boundWorker() const { return m_worker; }

private:
    std::shared_ptr<intercom::worker> m_worker;
};

// Starts the reporting thread with a new worker unless it runs already.
// Main thread.
void initialize();
// Asks the reporting thread to quit and waits for it at most 100 ms; a
// thread still busy then is left to end on its own, never destroyed running.
void shutdown();
// The reporting thread ("intercom"), null before initialize(); never destroyed.
QThread *thread();
// A new pusher bound to the process-wide worker.
std::shared_ptr<pusher> get_pusher();

} // namespace intercom

Q_DECLARE_METATYPE(intercom::data)
