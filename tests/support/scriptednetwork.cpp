/*
 * Stands in for the network side of a token manager, and for its key store, in tests. Each
 * overridden operation adds a line of text to a shared record and, where a test has to answer it,
 * keeps the callback or object it was given. The answering methods fetch these under the mutex and
 * run them after releasing it, so an operation must have come in before it can be answered.
 * Setting a session name is the exception: it answers itself through the event loop. The key store
 * is separate, with a lock and values of its own.
 */
#include "support/scriptednetwork.h"

#include <QMetaObject>
#include <QMutexLocker>

namespace TestSupport {

ScriptedNetwork::ScriptedNetwork(const mauth::mauthconfig &config)
    : mauth::networkthread(config)
{}

// Takes m_mutex itself, so the operations call it before they lock: QMutex is not recursive, and
// the other order would deadlock.
void ScriptedNetwork::record(const QString &call)
{
    QMutexLocker locker(&m_mutex);
    m_calls.append(call);
}

QStringList ScriptedNetwork::calls() const
{
    QMutexLocker locker(&m_mutex);
    return m_calls;
}

// Counts on the copy that calls() returns. The match is by prefix: "refresh_token a" also counts
// "refresh_token ab".
int ScriptedNetwork::count(const QString &prefix) const
{
    int found = 0;
    for (const QString &call : calls())
        found += call.startsWith(prefix) ? 1 : 0;
    return found;
}

// Forgets the record only; kept callbacks and open logouts can still be answered.
void ScriptedNetwork::clearCalls()
{
    QMutexLocker locker(&m_mutex);
    m_calls.clear();
}

void ScriptedNetwork::answer(std::shared_ptr<mauth::token> token,
                             std::shared_ptr<mauth::error> error)
{
    emit token_ready(token, error);
}

// Needs an earlier get_user_info_for_patch, as the callback is called unchecked. It stays stored,
// so a second answer calls it again.
void ScriptedNetwork::answerUserInfo(const QString &brandCode,
                                     const QString &username,
                                     const Error &result)
{
    user_info_callback callback;
    std::shared_ptr<mauth::token> given;
    {
        // The lock ends before the call, so a callback that starts another operation can take it.
        QMutexLocker locker(&m_mutex);
        callback = m_userInfoCallback;
        given = m_userInfoToken;
    }
    callback(given, brandCode, username, result);
}

bool ScriptedNetwork::finishLogout()
{
    std::function<void()> callback;
    {
        QMutexLocker locker(&m_mutex);
        if (m_logouts.isEmpty())
            return false;
        // Taken off the list before it runs, so a logout started by the callback queues up behind
        // the others.
        callback = m_logouts.takeFirst();
    }
    callback();
    return true;
}

mauth::config_load_callback ScriptedNetwork::configCallback() const
{
    QMutexLocker locker(&m_mutex);
    return m_configCallback;
}

mauth::networkthread::user_info_callback ScriptedNetwork::userInfoCallback() const
{
    QMutexLocker locker(&m_mutex);
    return m_userInfoCallback;
}

std::shared_ptr<mauth::registration> ScriptedNetwork::lastRegistration() const
{
    QMutexLocker locker(&m_mutex);
    return m_registration;
}

void ScriptedNetwork::logout(std::shared_ptr<mauth::token>, std::function<void()> callback)
{
    record(QStringLiteral("logout"));
    QMutexLocker locker(&m_mutex);
    m_logouts.append(std::move(callback));
}

void ScriptedNetwork::patch_token(QString devicename, std::shared_ptr<mauth::token> token)
{
    // All four texts go into one arg call, so a "%1" inside a token or name is not replaced in
    // turn.
    record(QStringLiteral("patch_token %1 %2 %3 %4")
               .arg(devicename,
                    token->access_token,
                    token->username,
                    token->openidcfg ? QStringLiteral("cfg") : QStringLiteral("nocfg")));
}

void ScriptedNetwork::create_token(std::shared_ptr<mauth::openidcconfig>, QString code)
{
    record(QStringLiteral("create_token ") + code);
}

void ScriptedNetwork::refresh_token(std::shared_ptr<mauth::token> token,
                                    std::shared_ptr<mauth::registration> reg)
{
    record(QStringLiteral("refresh_token ") + token->access_token);
    QMutexLocker locker(&m_mutex);
    m_registration = reg;
}

void ScriptedNetwork::get_user_info_for_patch(std::shared_ptr<mauth::token> token,
                                              user_info_callback callback)
{
    record(QStringLiteral("get_user_info_for_patch ") + token->access_token);
    QMutexLocker locker(&m_mutex);
    m_userInfoCallback = std::move(callback);
    // Kept so that answerUserInfo hands back the very object the request came with.
    m_userInfoToken = token;
}

void ScriptedNetwork::load_config(QString provider, mauth::config_load_callback callback)
{
    record(QStringLiteral("load_config ") + provider);
    QMutexLocker locker(&m_mutex);
    m_configCallback = std::move(callback);
}

void ScriptedNetwork::set_session_name(std::shared_ptr<mauth::token>,
                                       QString name,
                                       std::function<void(Error)> callback)
{
    record(QStringLiteral("set_session_name ") + name);
    // Queued, so the callback runs from this object's event loop after the caller has returned,
    // with a default Error.
    QMetaObject::invokeMethod(
        this,
        [callback] { callback(Error()); },
        Qt::QueuedConnection);
}

void ScriptedNetwork::setup_from_mfstoken(QString username,
                                          QString,
                                          std::shared_ptr<mauth::openidcconfig>)
{
    record(QStringLiteral("setup_from_mfstoken ") + username);
}

// Queued answers come first, whatever the key, and count as reads too. An unknown key gives an
// empty array.
QByteArray MemoryKeyStore::read(const QString &key) const
{
    QMutexLocker locker(&m_mutex);
    ++m_reads;
    if (!m_queued.isEmpty())
        return m_queued.takeFirst();
    return m_values.value(key);
}

void MemoryKeyStore::write(const QString &key, const QByteArray &value)
{
    QMutexLocker locker(&m_mutex);
    // With corrupt writes on, "abc" is stored as "abcx"; values written earlier stay as they are.
    m_values.insert(key, m_corrupt ? value + "x" : value);
}

void MemoryKeyStore::setCorruptWrites(bool corrupt)
{
    QMutexLocker locker(&m_mutex);
    m_corrupt = corrupt;
}

// Replaces answers still waiting rather than adding to them; an empty list returns reads to the
// stored values.
void MemoryKeyStore::queueReads(const QList<QByteArray> &answers)
{
    QMutexLocker locker(&m_mutex);
    m_queued = answers;
}

int MemoryKeyStore::readCount() const
{
    QMutexLocker locker(&m_mutex);
    return m_reads;
}

} // namespace TestSupport
