#pragma once

#include "auth/error.h"
#include "auth/mauthconfig.h"
#include "auth/openid.h"
#include "auth/openidcconfigmaintainer.h"
#include "auth/token.h"
#include "foundation/error.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QNetworkRequest>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>

class MNetworkAccessManager;
class QNetworkReply;

namespace mauth {

// The HTTP side of the token manager: token requests at the identity
// provider and the service, refresh with a retry queue for failed
// refreshes, the sign-in grants, the legacy-token conversion, logout and
// session naming. Despite its name it has no thread of its own: the manager
// creates it in initialize on the authentication thread and calls it there
// (directly, or queued for create_token and setup_from_mfstoken); every
// reply, timer and signal runs on that thread, so nothing is locked.
//
// Every token-producing operation ends with one token_ready (a failure
// never carries a null token, only an empty one); every other one with its
// callback. Secrets (client secret, tokens, codes, passwords) go only to
// https addresses and never into the log. The operations are virtual so
// that tests can script the answers (TestSupport::ScriptedNetwork).
class networkthread : public QObject
{
    Q_OBJECT

public:
    using user_info_callback = std::function<void(std::shared_ptr<mauth::token> token,
                                                  QString brand_code,
                                                  QString username,
                                                  Error error)>;
    // A finished request: HTTP status (0 when there is none), the body (empty
    // past MaxReplyBytes, auth/boundedreply.h), and the reply, still readable
    // during the call.
    using reply_callback = std::function<void(int status, QByteArray body, QNetworkReply *reply)>;

    // The fields of a form POST, sent as string pairs, then integer pairs.
    struct form_fields
    {
        QList<QPair<QString, QString>> strings;
        QList<QPair<QString, qint64>> integers;
        void add(const QString &key, const QString &value) { strings.append({key, value}); }
        void add(const QString &key, qint64 value) { integers.append({key, value}); }
    };

    explicit networkthread(const mauthconfig &config);
    ~networkthread() override;

    // The form body: keys and values percent-encoded (letters, digits,
    // "-._~/:" kept, every other UTF-8 byte as %XX), joined by "&".
    static QByteArray encode_form(const form_fields &fields);
    // The process's client session id (empty until the first POST).
    static QByteArray client_session_id();

    // Test hooks: the unit of the retry delays (5000 ms) and the time after
    // which a POST is aborted (30000 ms). Every request is also aborted after
    // the request layer's idle limit without progress.
    void set_timing(int retryUnitMsecs, int postTimeoutMsecs);
    // The network access manager in use (replaced after a timed-out refresh).
    std::shared_ptr<MNetworkAccessManager> network_access_manager() const { return m_nam; }
    int failed_refreshes() const { return failed_refresh_count; }
    // The delay the retry timer was last armed with, in ms (0: never).
    int last_retry_delay() const { return m_lastRetryDelay; }
    // The next step of the retry schedule (1, 2, 3, 6, then 8 to 24 units),
    // taken: a failed refresh waits this long before the next. A delivered
    // token starts the schedule over.
    int next_retry_delay();

signals:
    // A failed refresh was queued for retry.
    void retried();
    void token_ready(std::shared_ptr<mauth::token> token, std::shared_ptr<mauth::error> error);

public slots:
    virtual void init();
    virtual void logout(std::shared_ptr<mauth::token> token, std::function<void()> callback);
    virtual void patch_token(QString devicename, std::shared_ptr<mauth::token> token);
    virtual void create_token(std::shared_ptr<mauth::openidcconfig> cfg, QString code);
    virtual void refresh_token(std::shared_ptr<mauth::token> token,
                               std::shared_ptr<mauth::registration> reg);
    virtual void get_user_info_for_patch(std::shared_ptr<mauth::token> token,
                                         mauth::networkthread::user_info_callback callback);
    virtual void load_config(QString provider, mauth::config_load_callback callback);
    virtual void set_session_name(std::shared_ptr<mauth::token> token,
                                  QString device_name,
                                  std::function<void(Error)> callback);
    virtual void setup_from_mfstoken(QString username,
                                     QString mfstoken,
                                     std::shared_ptr<mauth::openidcconfig> cfg);

protected:
    const mauthconfig &config() const { return m_config; }
    void timerEvent(QTimerEvent *event) override;

private:
    // A POST in flight.
    struct request
    {
        QNetworkReply *reply = nullptr;
        // The manager it went out on: kept until the reply is gone.
        std::shared_ptr<MNetworkAccessManager> nam;
    };
    using retry_entry =
        std::shared_ptr<QPair<std::shared_ptr<mauth::token>, std::shared_ptr<mauth::registration>>>;

    void post_form(QNetworkRequest request, const form_fields &fields, reply_callback callback);
    void post_json(QNetworkRequest request, const QJsonObject &object, reply_callback callback);
    void post(QNetworkRequest request, const QByteArray &body, reply_callback callback);
    // A GET with the user agent; the callback gets status, body and reply.
    void get(QNetworkRequest request, reply_callback callback);
    // True for an https address; otherwise logs that nothing was sent.
    bool secure(const QUrl &url, const QString &operation) const;
    // Reports a token-producing failure in a later event.
    void report_later(std::shared_ptr<mauth::token> token, std::shared_ptr<mauth::error> error);
    void ready(std::shared_ptr<mauth::token> token, std::shared_ptr<mauth::error> error);
    void on_token_ready(const std::shared_ptr<mauth::token> &token);
    void refresh_reply(int status,
                       const QByteArray &body,
                       QNetworkReply *reply,
                       const std::shared_ptr<mauth::token> &old,
                       const std::shared_ptr<mauth::registration> &reg);
    void queue_retry(const std::shared_ptr<mauth::token> &old,
                     const std::shared_ptr<mauth::registration> &reg,
                     const std::shared_ptr<mauth::error> &failure);
    void arm_retry_timer();
    void replace_network_manager();
    void prune_retired();
    // Revokes the token's refresh token where its provider lists a
    // revocation endpoint (in the token's discovery document, else in the
    // provider's current one), then calls back.
    void revoke_refresh_token(std::shared_ptr<mauth::token> current,
                              std::function<void()> callback);
    void revoke_at(const QString &endpoint,
                   const std::shared_ptr<mauth::token> &current,
                   const std::function<void()> &callback);
    void patch_with_intermediate(std::shared_ptr<mauth::token> legacy, QString intermediate);

    // User agent (every request), API base (the service requests), customer
    // group (the conversion's configuration) and whether to retry refreshes.
    mauthconfig m_config;
    int failed_refresh_count = 0;
    bool reset_network_manager = false;
    std::shared_ptr<MNetworkAccessManager> m_nam;
    bool started = false;
    bool isRefreshing = false;
    int request_counter = 0;
    int retry_timer_id = -1;
    int retry_attempt = 0;
    qint64 created_msecs = 0;
    QHash<int, std::shared_ptr<request>> pending;
    QList<retry_entry> retry_queue;
    std::shared_ptr<openidcconfigmaintainer> maintainer;
    // Managers replaced while replies issued on them were still alive.
    QList<std::shared_ptr<MNetworkAccessManager>> m_retired;
    // GETs in flight, so that none of their handlers runs after us.
    QSet<QNetworkReply *> m_gets;
    int m_retryUnit = 5000;
    int m_postTimeout = 30000;
    int m_lastRetryDelay = 0;
};

// Makes the manager's network thread; tests install a factory of their own
// (an empty one restores the built-in). Any thread.
using networkthread_factory =
    std::function<std::shared_ptr<networkthread>(const mauthconfig &config)>;
void set_networkthread_factory(networkthread_factory factory);
std::shared_ptr<networkthread> make_networkthread(const mauthconfig &config);

} // namespace mauth
