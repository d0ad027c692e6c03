#pragma once

#include "foundation/error.h"
#include "mftp/token/mtoken.h"

#include <QHash>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class MNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;
class QTimer;

namespace Mftp {
class TokenSource;
struct TokenInfo;
} // namespace Mftp

// Fetches share tokens ("createToken") for the sharing actions and the web
// pages that need one: requesters register with a callback, and every
// request that arrives while a fetch is under way is answered by that one
// fetch. One process-wide instance, created by create() at start on the
// thread whose event loop then runs its fetches (the GUI thread); request()
// and withdraw() may be called from any thread.
//
// A callback is called at most once, on the store's thread, after the
// store's mutex is released (so it may register again); a request dropped as
// a duplicate, replaced by a later one of the same requester or withdrawn is
// never called. A requester that may be destroyed while it waits withdraws
// first (the share tasks do) and hands in a callback that checks that its
// receiver still exists.
class TokenStore : public QObject
{
    Q_OBJECT

public:
    using username_func = std::function<QString()>;
    // Puts the client's identity headers on a request; false when it cannot.
    using authorize_func = std::function<bool(QNetworkRequest &)>;
    using Callback = std::function<void(MToken token, Error error)>;

    // One registered request.
    struct Request
    {
        Callback callback;
    };

    // Creates the store once; later calls change nothing.
    static void create(username_func username, authorize_func authorize);
    // The store, null before create().
    static TokenStore *instance();

    // Registers a request of `requester` (only a key, never dereferenced).
    void request(const void *requester, Callback callback);
    // Forgets the requester's waiting request, if any: it is not called.
    void withdraw(const void *requester);
    // The token of the last reply with status 200 that held one.
    MToken currentToken() const;

    // Tests: the clock of the 10-second limit (milliseconds since 1970) and
    // the source of the bearer token (by default the registered one).
    void setClock(std::function<qint64()> now);
    void setTokenSource(std::shared_ptr<Mftp::TokenSource> source);

public slots:
    // Starts a fetch when requests wait, or lets the running one answer them.
    void push();
    // Takes the createToken reply and answers every request it serves.
    void finished();
    // Every second: push(), and abort a reply running past its deadline.
    void tick();

private:
    using Requests = QHash<const void *, std::shared_ptr<Request>>;

    TokenStore(username_func username, authorize_func authorize);

    void bearerArrived(const std::function<void(QNetworkRequest &)> &authorize,
                       const Error &result);
    // Empties the in-flight requests (under the mutex) and answers them
    // (without it).
    void answerInFlight(const MToken &token, const Error &error);

    username_func m_username;
    authorize_func m_authorize; // kept for the requests that need the identity headers
    std::shared_ptr<Mftp::TokenSource> m_tokenSource;
    MNetworkAccessManager *m_manager;
    QTimer *m_timer;
    std::function<qint64()> m_now;

    // Guards m_pending, m_inFlight, m_busy, m_reply, m_deadline, m_aborted
    // and m_current. Never held while a callback runs or a reply is aborted.
    mutable QMutex m_mutex;
    Requests m_pending;
    Requests m_inFlight;
    bool m_busy = false; // from the bearer request to the answer of the fetch
    QPointer<QNetworkReply> m_reply;
    qint64 m_deadline = 0;
    bool m_aborted = false;
    MToken m_current;
};
