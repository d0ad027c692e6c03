#pragma once

#include "state/clientversion.h"
#include "foundation/count.h"
#include "foundation/error.h"
#include "mftp/xml/channel.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QThread>
#include <QTimer>

#include <functional>

class UpdateWorker;

// The self-update checker: asks the update server, once an hour while the
// periodic check is on and whenever asked, what the edition's update channel
// offers; a newer version is downloaded by its worker and then reported with
// updateAvailiable(true, ...), anything else at once with false.
//
// Lives on the thread that created it (the GUI thread), owned by the
// application object; its UpdateWorker runs on a thread of its own, reached
// only by queued calls and signals. One check runs at a time under the
// periodic rule.
class ClientUpdater : public QObject
{
    Q_OBJECT

public:
    using check_callback = std::function<void(bool newer, ClientVersion offered)>;
    using clock_func = std::function<qint64()>;

    // The hourly period, in seconds.
    static constexpr qint64 Interval = 3600;

    ClientUpdater(const ClientVersion &current,
                  const QString &brandId,
                  const QString &channel,
                  const QString &tempDir,
                  const QByteArray &userAgent,
                  QObject *parent = nullptr);
    // Ends the worker's thread, waiting for it.
    ~ClientUpdater() override;

    void setCheckCallback(check_callback callback) { m_checkCallback = std::move(callback); }
    // Checks now, whatever the periodic state.
    void check();
    // Turns the periodic check on: checks at once when the last one is an
    // interval old, else makes sure the timer runs.
    void startChecking();
    // Turns the periodic check off.
    void stopChecking();
    // The offered version; four -1 until a check reports one.
    ClientVersion newVersion() const { return m_offered; }
    // Starts the installation of a downloaded update; nothing when none is
    // ready or one has started. Ends with installStarted, or updateError
    // when the downloaded files no longer match or the script cannot start.
    void update();
    // A downloaded update is ready to install.
    bool hasUpdateReady() const { return m_downloaded; }
    // Stops both timers and ends the worker's thread, waiting at most
    // 100 ms; afterwards no check, download, retry or installation starts.
    void shutdown();
    // The worker's thread ("updater"), owned by this object.
    QThread *workerThread() { return &m_thread; }

    // Seconds since 1970 (UTC); tests set their own clock.
    void setClock(clock_func clock) { m_clock = std::move(clock); }
    // What a check does (by default a queued start_check of the worker).
    void setCheckFunction(std::function<void()> check) { m_checkFunction = std::move(check); }
    // The idle limit of a check in seconds; call before the first check.
    void setCheckTimeout(int seconds);
    // The wait before a failed download pass is tried again (5000 ms).
    void setRetryDelay(int ms) { m_retryDelayMs = ms; }
    int retryDelay() const { return m_retryDelayMs; }
    bool isChecking() const { return m_running; }
    bool isBusy() const { return m_busy; }
    const QTimer &timer() const { return m_timer; }
    const QTimer &retryTimer() const { return m_retryTimer; }

public slots:
    void check_finished(Mftp::Channel channel);

signals:
    void updateAvailiable(bool newversion, ClientVersion version);
    void downloadProgress(Count completed, Count total);
    void updateError(Error err);
    // The installation runs: the program is to end by its normal shut-down.
    void installStarted();

private:
    friend class TestClientUpdater;

    void timer_tick();
    // Queues call on the worker's thread; false once shut down.
    bool toWorker(std::function<void(UpdateWorker *)> call);
    void download_completed(const Mftp::Channel &channel, const Error &error);
    // Version, four files each with a size and a 32-character MD5.
    bool lastChannelComplete() const;

    ClientVersion m_current;
    QString m_brandId;
    QString m_channel;
    QString m_tempDir;
    QByteArray m_userAgent;

    bool m_running = false;
    bool m_busy = false;
    qint64 m_lastCheck = 0;
    QTimer m_timer;
    std::function<void()> m_checkFunction;
    clock_func m_clock;

    ClientVersion m_offered;
    Mftp::Channel m_lastChannel;
    // The offered version's text of the last outcome without a newer one.
    QString m_lastNotNewer = QStringLiteral("Unknown");
    bool m_downloaded = false;
    bool m_updating = false;
    bool m_shutDown = false;
    int m_retryDelayMs = 5000;
    QTimer m_retryTimer; // the next pass after a failed one
    check_callback m_checkCallback = [](bool, ClientVersion) {
    };

    UpdateWorker *m_worker = nullptr;
    QThread m_thread;
};
