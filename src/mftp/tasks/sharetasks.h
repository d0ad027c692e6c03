#pragma once

#include "mftp/tasks/accountrequest.h"
#include "mftp/token/mtoken.h"
#include "mftp/xml/sharefolderstartrequest.h"

#include <memory>

namespace Mftp {

// The owner's record of an unshare (action 1, as the share's owner) or a
// leave (action 0, as a member); the task writes its outcome into it.
struct RemoveShareRequestData : RequestOutcome
{
    QString uuid;
    int action = 0;
};

// The owner's record of a new share of the folder at `path` on the service;
// the task writes its outcome and the service's reply into it.
struct CreateShareRequestData : RequestOutcome
{
    QString path;
    std::shared_ptr<MShareFolderStartRequest> reply;
};

// What the two sharing actions share: each first gets a share token from the
// process-wide TokenStore, then sends a form POST to
// "/rest/webrest/<user>/action/<action>" with "authToken" in the query.
// Every outcome, also one without a reply (no share token, a send that
// failed at once), is copied into the owner's record, which the owner reads
// after finished(id). Never retried, no idle limit. Lives on the thread that
// launched it (see mftp/request/launch.h).
class ShareRequest : public AccountRequest
{
    Q_OBJECT

public:
    ~ShareRequest() override;

    Error start() override;
    void abort() override;
    void afterReply() override;

public slots:
    void gotToken(MToken token, Error err);

protected:
    // The outcome goes into `outcome`, the owner's record.
    ShareRequest(std::shared_ptr<RequestOutcome> outcome,
                 MNetworkAccessManager *manager,
                 QObject *parent);

    // The action's name and form body.
    virtual QString action() const = 0;
    virtual QByteArray formBody() const = 0;
    virtual void warnNoToken() const = 0;
    void endWithoutReply(const Error &error) override;

private:
    std::shared_ptr<RequestOutcome> m_outcome;
    bool m_waitingForToken = false;
    QString m_shareToken;
};

// Unshares (action flag 1: "unshareFolderShare") or leaves (0:
// "leaveFolderShare") the share with the record's uuid. An unshare whose
// reply does not report the delete as done fails.
class ClearShareRequest : public ShareRequest
{
    Q_OBJECT

public:
    ClearShareRequest(std::shared_ptr<RemoveShareRequestData> data,
                      MNetworkAccessManager *manager,
                      QObject *parent = nullptr);

    QString describe() const override;
    void parseData(const QByteArray &body) override;
    std::shared_ptr<RemoveShareRequestData> data() const { return m_data; }

protected:
    QString action() const override;
    QByteArray formBody() const override;
    void warnNoToken() const override;

private:
    std::shared_ptr<RemoveShareRequestData> m_data;
};

// Starts sharing the folder at the record's path ("initFolderShare"); the
// reply (the share and its web page) goes into the record.
class CreateSharedFolderTask : public ShareRequest
{
    Q_OBJECT

public:
    CreateSharedFolderTask(std::shared_ptr<CreateShareRequestData> data,
                           MNetworkAccessManager *manager,
                           QObject *parent = nullptr);

    QString describe() const override;
    void parseData(const QByteArray &body) override;
    std::shared_ptr<CreateShareRequestData> data() const { return m_data; }

protected:
    QString action() const override;
    QByteArray formBody() const override;
    void warnNoToken() const override;

private:
    std::shared_ptr<CreateShareRequestData> m_data;
};

} // namespace Mftp
