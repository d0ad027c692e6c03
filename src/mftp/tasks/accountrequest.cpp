/*
 * Holds a request back until the account's user name is known, then lets the caller's function
 * send it. The first start asks the token source and stores the name; later starts send directly.
 * Abort and the answer meet in one waiting flag: an answer that finds it cleared does nothing.
 */
#include "mftp/tasks/accountrequest.h"

#include <QPointer>

namespace Mftp {

AccountRequest::AccountRequest(const ServerPath &serverPath,
                               MNetworkAccessManager *manager,
                               QObject *parent,
                               int deliveryMode,
                               DownloadRateController *rateController)
    : NetworkRequest(serverPath, manager, parent, deliveryMode, rateController)
{
    setBodyLimit(RecordReplyBytes);
}

void AccountRequest::abort()
{
    // Read before the base abort, so the tests see the state this call found.
    const bool waiting = m_waitingForUser && !isAborted() && !isFinished();
    NetworkRequest::abort();
    if (waiting) {
        m_waitingForUser = false;
        endWithoutReply(Error(Error::Cancelled, QString()));
    }
}

void AccountRequest::endWithoutReply(const Error &error)
{
    setError(error);
    finish();
}

Error AccountRequest::withUserName(Send send)
{
    if (!m_userName.isEmpty())
        return send(m_userName);
    if (!m_userSource)
        m_userSource = make_token_source();
    if (!m_userSource)
        return Error(Error::UnkownError, QStringLiteral("no token store"));

    // Set before the call: an answer arriving inside get would be dropped if this were still
    // false.
    m_waitingForUser = true;
    QPointer<AccountRequest> self(this);
    m_userSource->get(
        [self, send](const TokenSource::Authorizer &, const Error &result, const TokenInfo &info) {
            if (!self || !self->m_waitingForUser)
                return; // deleted or aborted meanwhile
            self->m_waitingForUser = false;
            if (self->isFinished())
                return;
            Error outcome = result;
            if (outcome.type() == Error::NoError && info.userName.isEmpty())
                outcome = Error(Error::UnkownError, QStringLiteral("No username detected"));
            if (outcome.type() == Error::NoError) {
                self->m_userName = info.userName;
                outcome = send(info.userName);
            } else {
                // A failed lookup keeps only its message; an error from send keeps its type.
                outcome = Error(Error::UnkownError, outcome.message());
            }
            if (outcome.type() != Error::NoError)
                self->endWithoutReply(outcome);
        });
    // Success here means only that the name was asked for; later failures go through
    // endWithoutReply.
    return Error();
}

} // namespace Mftp
