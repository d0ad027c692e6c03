#pragma once

#include "mftp/request/networkrequest.h"

#include <functional>
#include <memory>

namespace Mftp {

// The outcome of a request as its owner's record keeps it (the records of
// the copy by hash and of the sharing actions).
struct RequestOutcome
{
    QString errorMessage;
    int errorCode = 0;

    void take(const Error &error)
    {
        errorMessage = error.message();
        errorCode = error.type();
    }
};

// The base of the tasks whose request path starts with the account's user
// name ("/<user>/<device>/..."). The name comes with the bearer token from
// the token source, so the first start of such a task asks for it and builds
// and sends its request in a later event; later starts (renewed attempts)
// reuse it. Lives on the thread that launched it, like every request.
//
// Every such task's successful reply has a cap fitted to what it carries
// (RecordReplyBytes unless the task sets another): past it the task ends
// with an error naming the cap.
class AccountRequest : public NetworkRequest
{
    Q_OBJECT

public:
    // A reply of one record (a folder, a file, a device, a share).
    static constexpr qint64 RecordReplyBytes = 256 * 1024;
    // A reply of a list of records (shares, incomplete files, task names,
    // checksums).
    static constexpr qint64 ListReplyBytes = MaxWholeBodyBytes;
    // A reply of a folder tree or of a backup folder's whole file list.
    static constexpr qint64 TreeReplyBytes = 256 * 1024 * 1024;

    AccountRequest(const ServerPath &serverPath,
                   MNetworkAccessManager *manager,
                   QObject *parent = nullptr,
                   int deliveryMode = 0,
                   DownloadRateController *rateController = nullptr);

    // While the user name is asked for, the task ends at once as cancelled.
    void abort() override;

    // The account's user name, empty until the token source has named it.
    const QString &userName() const { return m_userName; }

protected:
    using Send = std::function<Error(const QString &userName)>;

    // Calls `send` with the user name: at once when it is known, else once
    // the token source has answered. A failure to get the name, or a send
    // that fails then, ends the task with that error.
    Error withUserName(Send send);
    // A start is refused while a request is out or the name is asked for.
    bool isBusy() const { return hasReply() || m_waitingForUser; }
    // Ends the task before any reply came, with this error.
    virtual void endWithoutReply(const Error &error);

private:
    std::shared_ptr<TokenSource> m_userSource;
    QString m_userName;
    bool m_waitingForUser = false;
};

} // namespace Mftp
