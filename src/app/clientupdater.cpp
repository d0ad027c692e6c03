/*
 * Schedules update checks on the owner's thread and hands the network, download and install work
 * to an UpdateWorker on a second thread. A check goes out through m_checkFunction and comes back
 * in check_finished, which either queues a download or reports that nothing newer exists. The
 * download's outcome arrives in download_completed, which announces the update or arms a retry;
 * update() then starts the installation. m_busy, m_lastCheck and the other state change only on
 * the owner's thread, because calls to the worker are queued and its signals return the same way.
 * shutdown() closes the route to the worker for good.
 */
#include "app/clientupdater.h"

#include "app/updateworker.h"
#include "foundation/log/logger.h"
#include "foundation/platform/crashhandler.h"

#include <QDateTime>

namespace {

const Log::LoggerRef clientUpdaterLog("CU");

// A timer period in ms for `seconds`, kept within one interval: a clock set
// back must not make it overflow or run for years.
int period_ms(qint64 seconds)
{
    // Clamping before multiplying keeps the result at 3,600,000 ms or less, which fits an int.
    // With a last check at 10000 and a clock set back to 5000, the 8600 s remaining become 3600.
    return int(qBound<qint64>(0, seconds, ClientUpdater::Interval) * 1000);
}

} // namespace

ClientUpdater::ClientUpdater(const ClientVersion &current,
                             const QString &brandId,
                             const QString &channel,
                             const QString &tempDir,
                             const QByteArray &userAgent,
                             QObject *parent)
    : QObject(parent)
    , m_current(current)
    , m_brandId(brandId.toLower())
    , m_channel(channel.toLower())
    , m_tempDir(tempDir)
    , m_userAgent(userAgent)
    , m_clock([] { return QDateTime::currentSecsSinceEpoch(); })
{
    // Queued signals copy their arguments between the threads, which Qt can do only for registered
    // types.
    qRegisterMetaType<Mftp::Channel>("Mftp::Channel");
    qRegisterMetaType<ClientVersion>("ClientVersion");
    Count::registerMetaTypes();

    m_timer.setTimerType(Qt::VeryCoarseTimer);
    m_timer.setSingleShot(false);
    m_timer.setInterval(int(Interval * 1000));
    connect(&m_timer, &QTimer::timeout, this, &ClientUpdater::timer_tick);

    // No parent is passed: Qt refuses to move an object that has one to another thread.
    m_worker = new UpdateWorker(m_brandId, m_channel, m_tempDir, m_userAgent, m_current);
    m_thread.setObjectName(QStringLiteral("updater"));
    crash_stack_on_start(&m_thread);
    m_thread.start(QThread::InheritPriority);
    m_worker->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    connect(m_worker, &UpdateWorker::done, this, &ClientUpdater::check_finished);
    connect(m_worker, &UpdateWorker::downloadProgress, this, &ClientUpdater::downloadProgress);
    connect(m_worker, &UpdateWorker::downloadCompleted, this, &ClientUpdater::download_completed);
    connect(m_worker, &UpdateWorker::installStarted, this, &ClientUpdater::installStarted);
    connect(m_worker, &UpdateWorker::installFailed, this, [this](const Error &error) {
        // Fetched again by the next pass.
        m_updating = false;
        // Without this flag update() returns at once, so a failed installation cannot be repeated
        // until a download completes again.
        m_downloaded = false;
        emit updateError(error);
    });
    // A retry timer of this thread: it goes with the updater, not with the
    // worker's stopped thread.
    m_retryTimer.setSingleShot(true);
    connect(&m_retryTimer, &QTimer::timeout, this, [this] {
        // Read when the timer fires, so a check that finished during the wait has its newer
        // channel fetched.
        const Mftp::Channel retry = m_lastChannel;
        toWorker([retry](UpdateWorker *worker) { worker->start_download(retry); });
    });
    m_checkFunction = [this] {
        toWorker([](UpdateWorker *worker) { worker->start_check(); });
    };
}

ClientUpdater::~ClientUpdater()
{
    // Destroying a running thread aborts the program, and the worker is
    // deleted when its thread ends.
    m_thread.quit();
    // Unlike the wait in shutdown(), this one has no time limit.
    m_thread.wait();
}

bool ClientUpdater::toWorker(std::function<void(UpdateWorker *)> call)
{
    // After shutdown() the worker is deleted, or about to be, with its
    // thread's end: nothing may reach it any more.
    if (m_shutDown)
        return false;
    UpdateWorker *worker = m_worker;
    // The worker is also the context object: the call runs on its thread, and is dropped if the
    // worker is deleted first.
    return QMetaObject::invokeMethod(
        worker,
        [worker, call = std::move(call)] { call(worker); },
        Qt::QueuedConnection);
}

void ClientUpdater::setCheckTimeout(int seconds)
{
    toWorker([seconds](UpdateWorker *worker) { worker->setCheckTimeout(seconds); });
}

void ClientUpdater::check()
{
    m_busy = true;
    m_checkFunction();
}

void ClientUpdater::startChecking()
{
    if (m_shutDown)
        return;
    m_running = true;
    const qint64 now = m_clock();
    // m_lastCheck starts at 0, so the first call checks at once. The two seconds of slack let a
    // slightly early tick count: 3599 s passes, 3598 s does not.
    if (!m_busy && now - m_lastCheck > Interval - 2) {
        m_busy = true;
        m_checkFunction();
    } else if (!m_timer.isActive()) {
        // A running check restarts the timer itself when it finishes. Otherwise only the rest of
        // the hour is waited: 1800 s after the last check, the period is 1800 s.
        if (m_busy)
            m_timer.start();
        else
            m_timer.start(period_ms(m_lastCheck + Interval - now));
    }
}

void ClientUpdater::stopChecking()
{
    m_running = false;
    if (m_timer.isActive())
        m_timer.stop();
}

void ClientUpdater::timer_tick()
{
    if (m_running && !m_busy && m_clock() - m_lastCheck > Interval - 2) {
        m_busy = true;
        m_checkFunction();
    }
}

void ClientUpdater::check_finished(Mftp::Channel channel)
{
    m_busy = false;
    const qint64 now = m_clock();
    m_lastCheck = now;
    // Restarting also replaces a shortened period set by startChecking() with the full hour.
    if (m_running)
        m_timer.start(period_ms(Interval - (now - m_lastCheck)));

    ClientVersion offered = ClientVersion::fromString(channel.version);
    offered.forced = channel.forced;
    m_offered = offered;
    const bool newer = offered.isNewerThan(m_current);
    // Runs before the download is queued or a signal is emitted.
    m_checkCallback(newer, offered);

    if (newer) {
        MLOG_INFO(clientUpdaterLog,
                  QStringLiteral("New version for %1/%2 : %3 < %4")
                      .arg(m_brandId, m_channel, m_current.toString(), offered.toString()));
        toWorker([channel](UpdateWorker *worker) { worker->start_download(channel); });
    } else {
        const QString text = offered.toString();
        // Logged only when the offered version differs from the last one logged, so hourly checks
        // don't repeat the line.
        if (text != m_lastNotNewer) {
            m_lastNotNewer = text;
            MLOG_INFO(clientUpdaterLog,
                      QStringLiteral("Already updated %1 >= %2 for %3/%4")
                          .arg(m_current.toString(), text, m_brandId, m_channel));
        }
        emit updateAvailiable(false, offered);
    }
    // Kept for the retry and for download_completed.
    m_lastChannel = channel;
}

bool ClientUpdater::lastChannelComplete() const
{
    if (m_lastChannel.version.isEmpty())
        return false;
    for (const Mftp::Channel::Entry *entry : {&m_lastChannel.windowsInstaller,
                                              &m_lastChannel.windowsScript,
                                              &m_lastChannel.macInstaller,
                                              &m_lastChannel.macScript}) {
        if (entry->size == 0 || entry->md5.size() != 32)
            return false;
    }
    return true;
}

void ClientUpdater::download_completed(const Mftp::Channel &channel, const Error &error)
{
    if (error.type() != Error::NoError) {
        MLOG_WARN(clientUpdaterLog,
                  QStringLiteral("Download of update failed : %1").arg(error.toString()));
        // A pass that ends while the program ends is not tried again.
        if (m_shutDown)
            return;
        // An incomplete channel would fail again, so it is reported as no update, with a default
        // version.
        if (lastChannelComplete()) {
            MLOG_TRACE(clientUpdaterLog, QStringLiteral("Retrying soon"));
            m_retryTimer.start(m_retryDelayMs);
        } else {
            emit updateAvailiable(false, ClientVersion());
        }
        return;
    }
    ClientVersion version = ClientVersion::fromString(m_lastChannel.version);
    version.forced = channel.forced;
    MLOG_TRACE(clientUpdaterLog, QStringLiteral("Download of update complete"));
    m_downloaded = true;
    emit updateAvailiable(true, version);
}

void ClientUpdater::update()
{
    if (!m_downloaded || m_updating)
        return;
    m_updating = true;
    MLOG_TRACE(clientUpdaterLog, QStringLiteral("Updating"));
    if (!toWorker([](UpdateWorker *worker) { worker->start_update(); }))
        m_updating = false;
}

void ClientUpdater::shutdown()
{
    // Set first, so that toWorker() refuses calls from here on.
    m_shutDown = true;
    m_running = false;
    m_timer.stop();
    m_retryTimer.stop();
    m_thread.quit();
    m_thread.wait(100);
}
