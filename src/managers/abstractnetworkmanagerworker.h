#pragma once

#include "managers/abstractmanagerworker.h"
#include "mftp/xml/device.h"

#include <QHash>
#include <QPair>
#include <QString>

#include <memory>

class MNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

namespace Mftp {
class Connection;
}

// The worker base of a manager that talks to the service: a network access
// manager made on first use (on the worker thread), the account's credential
// pair and this client's device, and a connectivity check of the pair.
//
// The check runs one step per call of checkConnectivity: while the pair to
// verify differs from the one last verified, it sends one GET to the web
// host's "/mfs/<user>" with Basic credentials; a success adopts the pair, a
// failure quarantines the check for a minute. Nothing is reported: the
// subclass only looks at checkState before it starts its own requests.
class AbstractNetworkManagerWorker : public AbstractManagerWorker
{
    Q_OBJECT

public:
    enum CheckState {
        CheckIdle = 0,
        CheckInFlight = 1,
        CheckSucceeded = 2,
        CheckFailed = 3,
        CheckQuarantined = 4,
    };
    static constexpr int QuarantineMsecs = 60000;

    using Credentials = QPair<QString, QString>;

    AbstractNetworkManagerWorker(const QString &user,
                                 const QString &second,
                                 const Mftp::Device &device,
                                 QObject *parent = nullptr);
    ~AbstractNetworkManagerWorker() override;

    // Made on the first call, in the calling thread (the worker thread).
    MNetworkAccessManager *networkAccessManager();

    // One step of the connectivity check; worker thread only.
    void checkConnectivity();

    int checkState() const { return m_check.checkState; }
    Credentials verifiedCredentials() const { return m_verifiedCredentials; }
    Credentials currentCredentials() const { return m_currentCredentials; }
    const Mftp::Device &device() const { return m_device; }

    // The check's request for the given pair (user name lower-cased).
    static QNetworkRequest checkRequest(const Credentials &credentials);

    // Test seams: the pair to verify, and the quarantine length.
    void setCurrentCredentials(const Credentials &credentials)
    {
        m_currentCredentials = credentials;
    }
    void setQuarantineMsecs(int msecs) { m_quarantineMsecs = msecs; }

public slots:
    void checkFinished();
    void unquarantineCheck();

protected:
    // Deletes the access manager (and its replies) on the thread that ends.
    void cleanup() override;

    // For the subclass: the network manager's worker keeps its per-folder
    // connections here.
    QHash<int, std::shared_ptr<Mftp::Connection>> m_connections;

private:
    struct Check
    {
        int checkState = CheckIdle;
        QNetworkReply *reply = nullptr;
    };

    std::unique_ptr<MNetworkAccessManager> m_accessManager;
    Credentials m_verifiedCredentials;
    Credentials m_currentCredentials;
    Mftp::Device m_device;
    Check m_check;
    int m_quarantineMsecs = QuarantineMsecs;
};
