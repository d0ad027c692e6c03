/*
 * Drives the process's one authentication manager from a test: tokens and failures go to its
 * token_complete as an answer from the network would, while a scripted network takes the real
 * one's place. The manager is set up once, by whichever call needs it first. Its callbacks share
 * the network and the user name with the calling thread under a mutex. A delivery blocks until the
 * authentication thread has handled it, then runs the calling thread's posted events.
 */
#include "support/testtoken.h"

#include "auth/error.h"
#include "auth/manager.h"
#include "auth/mauth.h"
#include "auth/networkthread.h"
#include "auth/token.h"
#include "mftp/net/tlsconfig.h"
#include "mftp/request/requestcore.h"
#include "support/scriptednetwork.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>

#include <cstdio>
#include <mutex>

namespace TestSupport {

namespace {

struct Process
{
    QMutex mutex; // guards network and userName
    MemoryKeyStore keys;
    std::shared_ptr<ScriptedNetwork> network;
    QString userName = QStringLiteral("testuser");
};

// Never deleted, so a callback that still runs while the process's statics are destroyed finds it
// intact.
Process &process()
{
    static Process *state = new Process; // lives until the process ends
    return *state;
}

// The process's manager: an in-memory key store and a network thread that
// answers only when a test tells it, so nothing leaves the machine.
std::shared_ptr<mauth::manager> manager()
{
    static std::once_flag once;
    std::call_once(once, [] {
        mauth::set_networkthread_factory([](const mauth::mauthconfig &config) {
            auto network = std::make_shared<ScriptedNetwork>(config);
            QMutexLocker locker(&process().mutex);
            process().network = network;
            return std::static_pointer_cast<mauth::networkthread>(network);
        });
        mauth::setup([](const QString &key) { return process().keys.read(key); },
                     [](const QString &key, const QByteArray &value) {
                         process().keys.write(key, value);
                     },
                     [] {
                         auto given = std::make_shared<mauth::credentials>();
                         QMutexLocker locker(&process().mutex);
                         given->username = process().userName;
                         return given;
                     },
                     mauth::mauthconfig());
        mauth::initialize_async();
    });
    // The real callbacks were given inside the once block; the empty ones here only fetch the
    // manager set up there.
    return mauth::setup({}, {}, {}, mauth::mauthconfig());
}

// Runs the delivery on the authentication thread and then hands it to the
// stores of the calling thread, so that it is over when this returns.
void deliver(std::shared_ptr<mauth::token> token, std::shared_ptr<mauth::error> error)
{
    // Blocks until token_complete has run, so a call from the manager's own thread would deadlock.
    QMetaObject::invokeMethod(manager().get(),
                              "token_complete",
                              Qt::BlockingQueuedConnection,
                              Q_ARG(std::shared_ptr<mauth::token>, token),
                              Q_ARG(std::shared_ptr<mauth::error>, error));
    // Results for this thread's stores are queued events; without this they would wait for the
    // next turn of its event loop.
    QCoreApplication::sendPostedEvents();
}

// The lifetime is fixed at an hour from createdAt, so callers choose valid or expired by the
// creation time alone.
std::shared_ptr<mauth::token> makeToken(const QString &accessToken, qint64 createdAt)
{
    auto token = std::make_shared<mauth::token>();
    token->access_token = accessToken;
    token->refresh_token = QStringLiteral("refresh-") + accessToken;
    token->created_at = createdAt;
    token->expires_in = 3600;
    token->expires_at = createdAt + 3600;
    return token;
}

} // namespace

// Does not start the manager, so the name can be in place before the credentials callback reads
// it.
void setUserName(const QString &name)
{
    QMutexLocker locker(&process().mutex);
    process().userName = name;
}

void startTokenManager()
{
    manager();
}

ScriptedNetwork *tokenManagerNetwork()
{
    manager();
    // The manager makes its network thread when its initialisation runs.
    QMetaObject::invokeMethod(
        manager().get(),
        [] {},
        Qt::BlockingQueuedConnection);
    // The pointer is borrowed: process() shares ownership of the network, and the caller must not
    // delete it.
    QMutexLocker locker(&process().mutex);
    return process().network.get();
}

void giveToken(const QString &accessToken)
{
    deliver(makeToken(accessToken, QDateTime::currentSecsSinceEpoch()),
            std::make_shared<mauth::error>());
}

// Created 7200 seconds ago with 3600 to live, the token ran out an hour before now.
void giveExpiredToken(const QString &accessToken)
{
    deliver(makeToken(accessToken, QDateTime::currentSecsSinceEpoch() - 7200),
            std::make_shared<mauth::error>());
}

// An empty token travels with the error text; success is the reverse, a filled token with a
// default error.
void failToken(const QString &text)
{
    deliver(std::make_shared<mauth::token>(), std::make_shared<mauth::error>(text));
}

bool useRunningService(const QString &base, const QString &caFile, const QString &token)
{
    QFile ca(caFile);
    // Checked first, so a failure leaves the server roots, the user agent and the token as they
    // were.
    if (!ca.open(QIODevice::ReadOnly) || !TLSConfig(ca.readAll()).isValid()) {
        std::fprintf(stderr, "cannot trust %s\n", qPrintable(caFile));
        return false;
    }
    Mftp::ServerRoots roots;
    roots[QStringLiteral("default")][QStringLiteral("default")] = base;
    roots[QStringLiteral("mode")][QStringLiteral("bin")] = base;
    Mftp::set_server_roots(roots);
    Mftp::set_user_agent("Desktop_Bench 1.0");
    startTokenManager();
    giveToken(token);
    return true;
}

} // namespace TestSupport
