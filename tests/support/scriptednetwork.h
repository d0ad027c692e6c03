#pragma once

#include "auth/networkthread.h"

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QStringList>

#include <memory>

namespace TestSupport {

// A token manager's network thread that sends nothing and answers only when
// the test tells it: it records each operation by name (with what matters
// of its arguments) and keeps the callbacks for the test to call. Lives on
// the manager's thread; the test reads its record under its lock.
class ScriptedNetwork : public mauth::networkthread
{
    Q_OBJECT

public:
    explicit ScriptedNetwork(const mauth::mauthconfig &config);

    // "refresh_token <access token>", "load_config <provider>",
    // "get_user_info_for_patch <access token>", "patch_token <device>
    // <access token> <user name> cfg|nocfg" (with or without provider
    // configuration), "logout", "set_session_name <name>",
    // "create_token <code>", "setup_from_mfstoken <user>".
    QStringList calls() const;
    int count(const QString &prefix) const;
    void clearCalls();

    // Reports a token-producing result, as the real thread would.
    void answer(std::shared_ptr<mauth::token> token, std::shared_ptr<mauth::error> error);

    // Ends the oldest logout still open (its callback runs); false when none
    // is. Call it on the manager's thread.
    bool finishLogout();

    // Answers the latest get_user_info_for_patch with the token it was given.
    void answerUserInfo(const QString &brandCode, const QString &username, const Error &result);

    // The latest callbacks of each kind; empty until asked for.
    mauth::config_load_callback configCallback() const;
    user_info_callback userInfoCallback() const;
    std::shared_ptr<mauth::registration> lastRegistration() const;

public slots:
    void logout(std::shared_ptr<mauth::token> token, std::function<void()> callback) override;
    void patch_token(QString devicename, std::shared_ptr<mauth::token> token) override;
    void create_token(std::shared_ptr<mauth::openidcconfig> cfg, QString code) override;
    void refresh_token(std::shared_ptr<mauth::token> token,
                       std::shared_ptr<mauth::registration> reg) override;
    void get_user_info_for_patch(std::shared_ptr<mauth::token> token,
                                 user_info_callback callback) override;
    void load_config(QString provider, mauth::config_load_callback callback) override;
    void set_session_name(std::shared_ptr<mauth::token> token,
                          QString device_name,
                          std::function<void(Error)> callback) override;
    void setup_from_mfstoken(QString username,
                             QString mfstoken,
                             std::shared_ptr<mauth::openidcconfig> cfg) override;

private:
    void record(const QString &call);

    mutable QMutex m_mutex; // guards everything below
    QStringList m_calls;
    mauth::config_load_callback m_configCallback;
    user_info_callback m_userInfoCallback;
    std::shared_ptr<mauth::token> m_userInfoToken;
    std::shared_ptr<mauth::registration> m_registration;
    QList<std::function<void()>> m_logouts;
};

// A key store in memory, for the manager's read and write functions. Any
// thread. A write can be set to keep other bytes than it was given, as a
// failing disk would.
class MemoryKeyStore
{
public:
    QByteArray read(const QString &key) const;
    void write(const QString &key, const QByteArray &value);
    void setCorruptWrites(bool corrupt);
    // Each of the next reads returns these bytes instead, once.
    void queueReads(const QList<QByteArray> &answers);
    int readCount() const;

private:
    mutable QMutex m_mutex; // guards everything below
    QHash<QString, QByteArray> m_values;
    bool m_corrupt = false;
    mutable QList<QByteArray> m_queued;
    mutable int m_reads = 0;
};

} // namespace TestSupport
