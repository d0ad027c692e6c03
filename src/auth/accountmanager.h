#pragma once

#include "mftp/xml/user.h"

#include <QObject>

#include <atomic>
#include <functional>
#include <memory>

class QTimer;

namespace Mftp {
class stub;
}

// Keeps the client's picture of the account (capacity, usage, locks,
// devices) current: reads the account record every two hours, when poked
// (at most once per 30 minutes; pokes in between are folded into one delayed
// check) and when refreshed after work that changed what the account holds
// (at most once a minute, folded likewise), and announces every record read
// with updated(). A check the
// service answers with HTTP 401 tells the token manager that its token was
// refused (mauth::authentication_required), which starts a new sign-in.
//
// Created without parent by the application object and moved to the account
// thread, which calls its slots by name (queued). Everything it does runs on
// that thread: its request stub is made there by the first start() (or
// check()), so the answers arrive there too.
class AccountManager : public QObject
{
    Q_OBJECT

public:
    // The time source and the delayed call the manager uses; tests replace
    // both to move time instead of waiting for it.
    struct Clock
    {
        virtual ~Clock() = default;
        // Milliseconds on a monotonic clock.
        virtual qint64 elapsedMs() const = 0;
        // Calls `call` once, on `context`'s thread, after `ms` milliseconds.
        virtual void singleShot(int ms, QObject *context, std::function<void()> call) = 0;
    };

    static constexpr int PollIntervalMs = 7200000; // two hours
    static constexpr int PokeSpacingMs = 1800000;  // 30 minutes
    static constexpr int RefreshSpacingMs = 60000; // one minute

    explicit AccountManager(QObject *parent = nullptr);
    AccountManager(std::shared_ptr<Clock> clock, QObject *parent = nullptr);
    ~AccountManager() override;

public slots:
    // Starts the two-hour poll (no check at once); again changes nothing.
    void start();
    void stop();
    // A check at once when the last one is 30 minutes old, else one delayed
    // check at the 30-minute mark.
    void poke();
    // As poke, a minute apart: a backup or a sync burst ended, and the
    // figures it changed are read again.
    void refresh();
    // A check at once.
    void force_poke();
    void check();

signals:
    void updated(Mftp::User user);

private:
    void answered(const QByteArray &body, const Error &err);
    void makeStub();
    // A check at once (logged as atOnce) when the last one is spacingMs
    // old, else one delayed check at that mark, which later calls of the
    // same name join while *pending.
    void spacedCheck(qint64 spacingMs, bool *pending, const QString &name, const QString &atOnce);

    std::shared_ptr<Clock> m_clock;
    std::atomic<bool> m_checking{false};
    bool m_pokePending = false;
    bool m_refreshPending = false;
    qint64 m_lastCheck = 0;
    QTimer *m_pollTimer = nullptr;
    std::shared_ptr<Mftp::stub> m_stub;
};
