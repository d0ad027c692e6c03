#pragma once

#include "auth/error.h"
#include "auth/mauthconfig.h"
#include "auth/openid.h"
#include "auth/token.h"
#include "foundation/error.h"

#include <QDeadlineTimer>
#include <QMutex>
#include <QObject>

#include <functional>
#include <memory>

namespace mauth {

class networkthread;

// The owner of the process's one authentication token: loads the stored
// token at start, refreshes it before it expires, takes new tokens from the
// sign-in paths, stores every new token and reads it back, decides when new
// credentials are needed, converts a legacy token in the background, and
// hands the current token to every store that asks.
//
// Lives alone on the authentication thread (made by mauth::setup) with its
// mauth::networkthread; components reach it only through their own
// mauth::store, whose requests arrive here queued, and hear from it through
// token_created, which every store receives. The current token is never
// changed in place: others may hold it; a change makes an updated copy.
class manager : public QObject
{
    Q_OBJECT

public:
    manager(read_func read, write_func write, credentials_func credentials);
    ~manager() override;

    // Callable from any thread: the account's user name, taken from the
    // credentials function when it is still empty.
    QString username();

    // Callable from any thread: the current token when it is valid and not
    // expired (the one get would answer with at once), else null.
    std::shared_ptr<token> fresh_token();

    // Starts or restarts the conversion of a legacy token (no id token).
    void start_patch();

    // The wait before a failed conversion step is tried again (30 s).
    void set_patch_retry_interval(int msecs) { m_patchRetryInterval = msecs; }

    // Renames the session; `done` runs with this rename's own result (on
    // this thread), session_renamed is emitted as well.
    void rename_session(QString name, std::function<void(Error)> done);

public slots:
    // The result of every token-producing network operation.
    void token_complete(std::shared_ptr<mauth::token> token, std::shared_ptr<mauth::error> error);
    void logout();
    void rename_session(QString name);
    void setUsername(QString username);
    void auto_setup_create_token(QString username,
                                 QString mfstoken,
                                 std::shared_ptr<mauth::openidcconfig> cfg);
    void create_new_token(std::shared_ptr<mauth::openidcconfig> cfg, QString code);
    void initialize(mauth::mauthconfig cfg);
    // Answers with the current token when it is valid and not expired, asks
    // for a refresh when it has expired; else the callers wait.
    void get();
    void get_if_exists();
    void set_credentials_func(mauth::credentials_func fn);
    // The service refused the token handed out (an HTTP 401): new
    // credentials are needed. Raises authentication_error and stops the
    // refreshes until a new token completes; further refusals meanwhile
    // change nothing. Nothing is answered at once: the current token may be
    // the refused one, and waiting stores hear of the next delivery.
    void authentication_required();

signals:
    void initial_token_loaded(bool ok);
    void session_renamed(Error err);
    void customer_group_mismatch(QString application_customer_group, QString user_customer_group);
    void token_created(std::shared_ptr<mauth::token> token, std::shared_ptr<mauth::error> error);
    void token_created_or_not(std::shared_ptr<mauth::token> token, bool existed);
    void authentication_error();
    void logged_out();

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    std::shared_ptr<token> current();
    void makeCurrent(std::shared_ptr<token> next);
    std::shared_ptr<token> readStored();
    bool needsCredentials();
    void setNeedCredentials(bool need);
    // Asks for a refresh unless the retry step of an earlier one still runs.
    void refresh(const std::shared_ptr<token> &expired);
    // After a completion: a token still expired waits for the next step of
    // the retry schedule before it is refreshed again.
    void paceRefresh();
    void startPatchRetry();
    void stopPatchRetry();
    // The conversion's share of a completion; true when it took it.
    bool patchCompletion(const std::shared_ptr<token> &delivered,
                         const std::shared_ptr<error> &result);
    // Loads the provider configuration, then asks who the user is.
    void patchWithConfig(bool refreshedFirst);
    void patchUserInfo(const std::shared_ptr<token> &given,
                       const QString &brandCode,
                       const QString &name,
                       const Error &result,
                       bool refreshedFirst);

    mauthconfig m_config;
    bool m_patchPending = false;
    read_func m_read;
    write_func m_write;
    std::shared_ptr<networkthread> m_network;
    int m_refreshTimer = -1;
    qint64 m_lastRefreshAt = -1;          // now_secs() of the last refresh asked for
    QDeadlineTimer m_refreshNotBefore{0}; // no refresh before it ends
    int m_patchRetryTimer = -1;
    int m_patchRetryInterval = 30000;

    QMutex m_stateLock; // guards m_needCredentials, m_registration and m_current
    bool m_needCredentials = false;
    std::shared_ptr<mauth::registration> m_registration = std::make_shared<mauth::registration>();
    std::shared_ptr<token> m_current = std::make_shared<token>();

    QMutex m_nameLock; // guards m_username and m_credentials
    QString m_username;
    credentials_func m_credentials;
};

} // namespace mauth
