#pragma once

// Backup and sync fronts whose starts and stops complete when the test says
// so, in any order, with the result it chooses.
#include "auth/accountmanager.h"
#include "managers/backupwrapper.h"
#include "sync/core/sync.h"

#include <QList>
#include <QStringList>

#include <functional>
#include <utility>

namespace TestSupport {

class FakeBackupFront : public backupwrapper
{
public:
    FakeBackupFront()
        : backupwrapper(nullptr)
    {}
    // As the real front: running from the start request on, not running
    // from the stop request on.
    bool is_running() const override { return running && !stopping; }
    bool is_stopping() const override { return stopping; }
    void start(std::function<void(Error)> done) override
    {
        ++starts;
        running = true;
        pendingStart = std::move(done);
    }
    void stop(std::function<void(Error)> done) override
    {
        ++stops;
        stopping = true;
        pendingStop = std::move(done);
    }
    void set_sync_root(const QString &folder) override { syncRoot = folder; }
    void retry_errors() override { ++retries; }

    void completeStart(Error error = Error())
    {
        running = error.type() == Error::NoError;
        std::exchange(pendingStart, nullptr)(error);
    }
    void completeStop(Error error = Error())
    {
        stopping = false;
        running = false;
        std::exchange(pendingStop, nullptr)(error);
    }

    bool running = false;
    bool stopping = false;
    int starts = 0;
    int stops = 0;
    int retries = 0;
    QString syncRoot;
    std::function<void(Error)> pendingStart;
    std::function<void(Error)> pendingStop;
};

class FakeSyncFront : public MSync::Sync
{
public:
    FakeSyncFront()
        : MSync::Sync(QString(), QString(), QString())
    {}
    // Running until its stop completes; the state file is read by the real
    // front.
    bool isRunning() const override { return running; }
    void start(std::function<void(Error)> done) override
    {
        ++starts;
        running = true;
        pendingStart = std::move(done);
    }
    // Every stop asked for while it runs completes with the next one.
    void stop(std::function<void(Error)> done) override
    {
        ++stops;
        pendingStops.append(std::move(done));
    }
    bool stopPending() const { return !pendingStops.isEmpty(); }
    void retryErrors() override { ++retries; }

    void completeStart(Error error = Error()) { std::exchange(pendingStart, nullptr)(error); }
    void completeStop(Error error = Error())
    {
        running = false;
        for (const auto &done : std::exchange(pendingStops, {}))
            done(error);
    }

    bool running = false;
    int starts = 0;
    int stops = 0;
    int retries = 0;
    std::function<void(Error)> pendingStart;
    QList<std::function<void(Error)>> pendingStops;
};

// Records the slots invoked on it (queued, by name, on the test's thread).
class RecordingAccountManager : public AccountManager
{
    Q_OBJECT

public:
    QStringList calls;

public slots:
    void start() { calls << QStringLiteral("start"); }
    void poke() { calls << QStringLiteral("poke"); }
    void force_poke() { calls << QStringLiteral("force_poke"); }
    void refresh() { calls << QStringLiteral("refresh"); }
};

} // namespace TestSupport
