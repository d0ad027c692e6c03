/*
 * Creates, wires, starts and stops the backup managers as one group. prepare makes the exception
 * manager, whose signals lead to start and emergencyStop; the first start runs create, which
 * builds the managers, links them to the models and subscribes them to each other. Stopping takes
 * two steps: stop asks m_mm to wind down, and its stoppedManagers signal then stops the managers
 * one by one and emits stopped. The manager pointers are null before create and after
 * releaseManagers, so requests such as set_sync_root check them before passing a call on by method
 * name.
 */
#include "managers/backupmanager.h"

#include "foundation/appdata.h"
#include "foundation/log/logger.h"
#include "foundation/saturating.h"
#include "foundation/settings/mwsettings.h"
#include "foundation/text.h"
#include "managers/abstractmanager.h"
#include "managers/abstractmanagerworker.h"
#include "managers/messages/jobmanagermessage.h"
#include "managers/messages/mountpoint.h"
#include "managers/messages/scantypes.h"
#include "managers/networkmanager.h"
#include "managers/taskmanager.h"
#include "managers/taskmanagerproxy.h"
#include "mftp/filemetadata.h"
#include "mftp/mnote/mnote.h"
#include "mftp/mnote/mnotification.h"

#include <QAtomicInt>
#include <QMetaObject>
#include <QMutexLocker>
#include <QSettings>
#include <QThread>

#include <functional>
#include <utility>

namespace {

const Log::LoggerRef backupManagerLog("BackupManager");

// The push subtypes that ask for the checksums the server misses.
constexpr int VerifyMissingChecksums = 37;
constexpr int MissingChecksums = 38;

// Account growth above which the uploads that failed for lack of space are
// retried; an unlimited account counts as this much growth.
constexpr qint64 RetryGrowth = 1000000000;
constexpr qint64 UnlimitedGrowth = 2000000000;

QAtomicInt trayMessageCounter;

QVariant setting(const QString &key, const QVariant &fallback = QVariant())
{
    // A default QSettings reads the store chosen by the application's organization and application
    // names, so both must be set before the first call.
    return QSettings().value(key, fallback);
}

// Connects by signature text, so that neither side's class is needed here.
// A missing signal or slot is logged by Qt and leaves that link out.
void link(QObject *sender, const char *signal, QObject *receiver, const char *method)
{
    // A null side leaves the link out too, so callers need no check for a model that was not
    // handed in.
    if (sender && receiver)
        QObject::connect(sender, signal, receiver, method);
}

} // namespace

BackupManager::BackupManager(QObject *downloadModel,
                             QObject *downloadQueueModel,
                             QObject *mountpointModel,
                             QObject *uploadErrorModel,
                             BackupState *state,
                             BackupFactories factories,
                             QObject *parent)
    : QObject(parent)
    , m_dataDir(app_data_dir())
    , m_downloadModel(downloadModel)
    , m_downloadQueueModel(downloadQueueModel)
    , m_mountpointModel(mountpointModel)
    , m_uploadErrorModel(uploadErrorModel)
    , m_state(state)
    , m_factories(std::move(factories))
    , m_credentials(setting(QStringLiteral("locale/uname")).toString().toLower(), QString())
{
    // Queued calls copy their arguments by registered type name, and the lookup goes by text. A
    // type that signatures spell in more than one way, such as ExceptionInfo, is therefore
    // registered under each spelling. A queued call with an unregistered type would fail at run
    // time, not at compile time.
    qRegisterMetaType<Mountpoint>("Mountpoint");
    qRegisterMetaType<QList<Mountpoint>>("QList<Mountpoint>");
    qRegisterMetaType<Error>("Error");
    qRegisterMetaType<Count>("Count");
    qRegisterMetaType<ExceptionInfo>("ExceptionManager::ExceptionInfo");
    qRegisterMetaType<ExceptionInfo>("ExceptionInfo");
    JobmanagerMessage::registerMetaTypes();
    qRegisterMetaType<UploadRetryPredicate>("UploadErrorManager::force_retry_func");
    qRegisterMetaType<Mivra::AccountInfo>("Mivra::AccountInfo");
    qRegisterMetaType<std::vector<QPair<QString, QString>>>("std::vector<QPair<QString,QString> >");
    qRegisterMetaType<std::vector<QString>>("std::vector<QString>");
    SyncManagerMessage::registerMetaTypes();
    Scan::registerScanMetaTypes();
    qRegisterMetaType<Scan::ScanResults>("ScanManagerWorker::ScanResults");
    qRegisterMetaType<Mftp::FileMetaData>("Mftp::FileMetaData");
    shellext::net::registerPathStateMetaType();
    if (m_state)
        connect(m_state,
                &BackupState::AccountInfoChanged,
                this,
                &BackupManager::accountInfoChanged);
}

// When the thread has already ended after prepare, the managers are gone and their pointers null,
// so this second release deletes nothing.
BackupManager::~BackupManager()
{
    releaseManagers();
}

void BackupManager::releaseManagers()
{
    // The table holds the same pointers that are deleted below, so it is emptied first. With
    // m_started false, a late stop answers InvalidState instead of calling into deleted managers.
    m_managers.clear();
    m_created = false;
    m_started = false;
    // The last-made first; the scan worker belongs to the scan manager.
    for (QObject *manager :
         std::initializer_list<QObject *>{m_shm, m_jm, m_dlm, m_uem, m_tmp, m_tm, m_sm, m_nm, m_mm})
        delete manager;
    m_shm = m_jm = m_dlm = m_uem = m_sm = m_mm = nullptr;
    m_tmp = nullptr;
    m_tm = nullptr;
    m_nm = nullptr;
    m_scanWorker = nullptr;
    // Last, because each manager in the table was subscribed to it and it to them. The member is
    // null before the destructor runs, and a later start then reports InvalidState until prepare
    // has made a new one.
    delete std::exchange(m_em, nullptr);
}

QString BackupManager::countText(const Count &count)
{
    // Plural forms from the catalogue: "1 file", "2 files".
    return tr("%n files %1", "", count.files).arg(format_size(count.bytes));
}

void BackupManager::prepare()
{
    // While an exception manager exists a second call does nothing, which keeps the connections
    // below from being made twice. The thread is read here, so this object must have been moved to
    // its final thread before the call.
    if (m_em || !m_factories.exceptionManager)
        return;
    // Direct: runs on the ending thread, after its event loop.
    connect(thread(),
            &QThread::finished,
            this,
            &BackupManager::releaseManagers,
            Qt::DirectConnection);
    m_em = m_factories.exceptionManager();
    connect(m_em, &AbstractExceptionManager::startManagers, this, &BackupManager::start);
    connect(m_em, &AbstractExceptionManager::stopManagers, this, &BackupManager::emergencyStop);
    m_em->clearQueued();
}

// Runs on startManagers, so it can come again after an emergency stop. Only the first run creates
// the managers; later ones start the same objects again, with their links and subscriptions
// intact.
void BackupManager::start()
{
    if (!m_created) {
        if (!m_em || !m_factories.complete()) {
            // Nothing to run: the application object did not hand over the
            // managers. Reported rather than claimed as started.
            MLOG_INFO(backupManagerLog, QStringLiteral("No backup managers to start"));
            emit started(Error(Error::InvalidState, QStringLiteral("Backup managers are missing")));
            return;
        }
        create();
    }
    m_sm->start();
    m_nm->start();
    m_tm->start();
    m_mm->start();
    m_tmp->start();
    m_uem->start();
    m_shm->start();
    m_em->clearQueued();
    m_dlm->start();
    m_jm->start();
    m_started = true;
    // accountInfoChanged passes the lock state on only if m_em exists at that moment. A lock that
    // was known before prepare is therefore handed over here.
    if (m_state && m_state->isWriteLocked())
        m_em->setLockState(1, m_state->lockError());
    emit started(Error());
}

// Builds everything but starts nothing, so each link and subscription is in place before a worker
// runs. The order matters where one object is passed to another: the scan worker has to exist
// before the scan manager that takes it.
void BackupManager::create()
{
    const QString devname = setting(QStringLiteral("locale/devname")).toString();
    m_device.name = devname;

    m_dispatcher = MNote::make_mnote();
    // Both callbacks hold a bare pointer to this object, so the dispatcher must not deliver events
    // after it is gone.
    m_dispatcher->add_subscription_callback(VerifyMissingChecksums,
                                            [this](std::shared_ptr<MNote::MNotification>) {
                                                onChecksumListEvent();
                                            });
    m_dispatcher->add_subscription_callback(MissingChecksums,
                                            [this](std::shared_ptr<MNote::MNotification> event) {
                                                onMissingChecksumsEvent(event);
                                            });

    // The constructor lower-cases the stored name, but accountInfoChanged keeps the name as it
    // arrives, so it is lower-cased again here.
    const QString user = m_credentials.first.toLower();
    MWSettings *settings = MWSettings::instance();

    m_scanWorker =
        m_factories.scanWorker(m_dataDir + QStringLiteral("/db/sm.db"), settings->includeHidden());
    // Replaces the default of 20 while the worker's thread has not been started yet.
    m_scanWorker->setTuningValue(100);

    m_mm =
        m_factories.mountpointManager(m_dataDir + QStringLiteral("/db/mm.db"), m_device.name, user);
    QMetaObject::invokeMethod(m_mm, "setDeviceName", Qt::DirectConnection, Q_ARG(QString, devname));
    // A root that was set before the managers existed was only kept in m_syncRoot. The direct call
    // makes sure that m_mm has it before it is started.
    if (!m_syncRoot.isEmpty())
        QMetaObject::invokeMethod(m_mm,
                                  "setSyncRoot",
                                  Qt::DirectConnection,
                                  Q_ARG(QString, m_syncRoot));
    link(m_mm,
         SIGNAL(backup_finished(QString, Count)),
         this,
         SIGNAL(backup_finished(QString, Count)));

    m_nm = new NetworkManager(m_credentials.first, m_credentials.second, m_device);

    m_sm = m_factories.scanManager(m_scanWorker);
    // includeHidden was read once for the scan worker above; later changes reach the worker
    // through this connection.
    connect(settings,
            &MWSettings::includeHiddenChanged,
            this,
            &BackupManager::includeHiddenChanged);

    m_tm = new Taskmanager(m_dataDir);
    connect(m_tm, &Taskmanager::please_reupload, this, &BackupManager::please_reupload);

    m_tmp = new TaskManagerProxy();
    m_uem = m_factories.uploadErrorManager();
    connect(m_tmp,
            &TaskManagerProxy::RequestOpenViewOnline,
            this,
            &BackupManager::RequestOpenViewOnline);
    connect(m_tmp, &TaskManagerProxy::RequestShareFolder, this, &BackupManager::RequestShareFolder);

    m_dlm = m_factories.downloadManager(settings->maxDownloads(),
                                        settings->downloadRate(),
                                        m_dataDir + QStringLiteral("/db"),
                                        m_credentials);
    // The rate and the maximum passed to the factory are only starting values; these links carry
    // later changes of the settings to m_dlm.
    link(settings, SIGNAL(maxDownloadsChanged(int)), m_dlm, SLOT(setMaxDownloads(int)));
    link(settings, SIGNAL(downloadRateChanged(qint64)), m_dlm, SLOT(setMaxRate(qint64)));
    link(m_dlm,
         SIGNAL(download_completed(SyncManagerMessage::SyncFile, Error)),
         this,
         SIGNAL(download_completed(SyncManagerMessage::SyncFile, Error)));

    m_jm = m_factories.jobManager(m_dataDir + QStringLiteral("/db"));

    m_shm = m_factories.shellManager(m_device.name, user);
    // Signals linked to signals: receivers connect to this object and need not know m_shm, which
    // does not exist before create. Two of them go out under another name, path_query as
    // sync_path_query and openAppRequested as openWindowRequested.
    link(m_shm, SIGNAL(share_file_path(QString)), this, SIGNAL(share_file_path(QString)));
    link(m_shm, SIGNAL(path_query(QString)), this, SIGNAL(sync_path_query(QString)));
    link(m_shm, SIGNAL(openAppRequested()), this, SIGNAL(openWindowRequested()));

    connectModels();

    // subscribeAll and emergencyStop both walk this table. A manager left out of it would get no
    // messages from the others and would keep its running flag when the network goes down. m_em is
    // not in it, and subscribeAll links it separately.
    m_managers.insert(Message::MountpointMessage, {m_mm, QStringLiteral("mm")});
    m_managers.insert(Message::ScanManager, {m_sm, QStringLiteral("sm")});
    m_managers.insert(Message::Downloader, {m_dlm, QStringLiteral("dlm")});
    m_managers.insert(Message::NetworkManager, {m_nm, QStringLiteral("nm")});
    m_managers.insert(Message::Task, {m_tmp, QStringLiteral("tmp")});
    m_managers.insert(Message::TaskManager, {m_tm, QStringLiteral("tm")});
    m_managers.insert(Message::UploadError, {m_uem, QStringLiteral("uem")});
    m_managers.insert(Message::ShellManager, {m_shm, QStringLiteral("shm")});
    m_managers.insert(Message::JobManager, {m_jm, QStringLiteral("jm")});

    subscribeAll();
    m_created = true;
}

// Links the managers with the models of the user interface. Managers report changes to their
// model, and the model sends requests such as a retry or an abort back. The signatures are
// compared as text, so a renamed signal or a type spelled differently breaks its link only at run
// time.
void BackupManager::connectModels()
{
    QObject *mm = m_mm;
    connectFolderModel(m_mountpointModel, mm);
    // The second half of stop: without this link the managers would never be stopped and stopped
    // would not be emitted after a stop request.
    link(mm, SIGNAL(stoppedManagers()), this, SLOT(stoppedManagers()));
    link(mm,
         SIGNAL(new_name_please(QString, QString, QString, std::function<void(QString, QString)>)),
         this,
         SIGNAL(new_name_please(QString, QString, QString, std::function<void(QString, QString)>)));

    QObject *uem = m_uem;
    QObject *uerm = m_uploadErrorModel;
    link(uem,
         SIGNAL(addedError(UploadErrorManager::UploadError)),
         uerm,
         SLOT(addErrorUpload(UploadErrorManager::UploadError)));
    link(uem,
         SIGNAL(updatedError(UploadErrorManager::UploadError)),
         uerm,
         SLOT(updateErrorUpload(UploadErrorManager::UploadError)));
    link(uem, SIGNAL(clearedError(int)), uerm, SLOT(removeErrorUpload(int)));
    // The int is the same key that clearedError and removeErrorUpload use, so the model can name
    // an entry without holding the manager's object.
    link(uerm, SIGNAL(retryPlease(int)), uem, SLOT(retryRequested(int)));

    QObject *jm = m_jm;
    QObject *dqm = m_downloadQueueModel;
    link(jm,
         SIGNAL(started_download_queue(int, DownloadJobDescription, CountPair)),
         dqm,
         SLOT(queue_started(int, DownloadJobDescription, CountPair)));
    link(jm,
         SIGNAL(updated_download_queue(int, CountPair)),
         dqm,
         SLOT(queue_updated(int, CountPair)));
    link(jm, SIGNAL(completed_download_queue(int)), dqm, SLOT(queue_completed(int)));
    link(dqm, SIGNAL(abort_please(int)), jm, SLOT(abortDownloadJob(int)));

    QObject *dlm = m_dlm;
    QObject *dm = m_downloadModel;
    link(dlm,
         SIGNAL(added(DownloadModelItem::Data)),
         dm,
         SLOT(addDownload(DownloadModelItem::Data)));
    link(dlm,
         SIGNAL(update(DownloadModelItem::Data)),
         dm,
         SLOT(updateDownload(DownloadModelItem::Data)));
    // m_dlm has two progress signals that differ only in their arguments. The one with an int
    // reports a single download; the one with two Count values, linked below, sets the global
    // progress.
    link(dlm, SIGNAL(progress(int, qint64, qint64)), dm, SLOT(addProgress(int, qint64, qint64)));
    link(dlm, SIGNAL(removed(int)), dm, SLOT(removeDownload(int)));
    link(dlm, SIGNAL(progress(Count, Count)), dm, SLOT(setGlobalProgress(Count, Count)));
    link(jm,
         SIGNAL(download_job_completed(Count, Count, DownloadJobDescription)),
         this,
         SLOT(download_job_completed(Count, Count, DownloadJobDescription)));
}

// Links the folder model with the mountpoint manager in both directions. Requests such as add,
// del, scan and suspend go to mm, and results come back, several of them with an Error that tells
// the model whether the request worked.
void BackupManager::connectFolderModel(QObject *mpm, QObject *mm)
{
    link(mpm, SIGNAL(add(QString, QString)), mm, SLOT(add(QString, QString)));
    link(mpm, SIGNAL(del(Mountpoint)), mm, SLOT(del(Mountpoint)));
    link(mpm, SIGNAL(scan(Mountpoint)), mm, SLOT(scan(Mountpoint)));
    link(mpm,
         SIGNAL(excludesAdded(int, QStringList, bool)),
         mm,
         SLOT(addExcludes(int, QStringList, bool)));
    link(mpm,
         SIGNAL(excludesRemoved(int, QStringList)),
         mm,
         SLOT(removeExcludes(int, QStringList)));
    link(mpm, SIGNAL(suspend(Mountpoint)), mm, SLOT(suspend(Mountpoint)));
    link(mm,
         SIGNAL(excludes(MExcluder::MExcludes, Error)),
         mpm,
         SLOT(excludeList(MExcluder::MExcludes, Error)));
    link(mm, SIGNAL(added(Mountpoint, Error)), mpm, SLOT(added(Mountpoint, Error)));
    link(mm, SIGNAL(list(QList<Mountpoint>)), mpm, SLOT(list(QList<Mountpoint>)));
    link(mm, SIGNAL(deleted(Mountpoint, Error)), mpm, SLOT(deleted(Mountpoint, Error)));
    link(mm, SIGNAL(error(Mountpoint, Error)), mpm, SLOT(error(Mountpoint, Error)));
    link(mm, SIGNAL(updated(Mountpoint)), mpm, SLOT(updated(Mountpoint)));
    // Runs against the direction of excludesAdded above despite the similar name: here mm tells
    // the model.
    link(mm,
         SIGNAL(addedExcludes(int, QStringList, bool)),
         mpm,
         SLOT(addExclude(int, QStringList, bool)));
    link(mm,
         SIGNAL(removedExcludes(int, QStringList, bool)),
         mpm,
         SLOT(removeExclude(int, QStringList, bool)));
    link(mpm,
         SIGNAL(set_schedules(QList<MScheduler::MSchedulerPeriod>)),
         mm,
         SLOT(setSchedules(QList<MScheduler::MSchedulerPeriod>)));
    // A request by int with no return value; the answer arrives later through schedules, linked
    // below to gotschedules.
    link(mpm, SIGNAL(listSchedules(int)), mm, SLOT(listSchedules(int)));
    link(mm,
         SIGNAL(schedules(QList<MScheduler::MSchedulerPeriod>, Error)),
         mpm,
         SLOT(gotschedules(QList<MScheduler::MSchedulerPeriod>, Error)));
}

// Subscribes every manager in the table to every other one, and links each with m_em both ways.
// Nine entries give 9 x 8 = 72 subscriptions between managers and 18 with m_em. It belongs to
// create rather than start, so a restart does not subscribe anything a second time.
void BackupManager::subscribeAll()
{
    // A cheap, implicitly shared copy; the iterators stay valid even if m_managers changes during
    // the loops.
    const QHash<int, ManagerEntry> table = m_managers;
    for (auto s = table.cbegin(); s != table.cend(); ++s) {
        for (auto x = table.cbegin(); x != table.cend(); ++x) {
            // Keeps a manager from being subscribed to its own messages.
            if (x.key() != s.key())
                s->manager->addSubscriber(x->manager);
        }
        s->manager->addSubscriber(m_em);
        m_em->addSubscriber(s->manager);
    }
}

// Only begins the stop. The final stopped signal comes from stoppedManagers once m_mm has
// answered, so a caller must wait for the signal and not rely on the return. Before the first
// successful start there is nothing to stop, and InvalidState is emitted at once.
void BackupManager::stop()
{
    if (!m_started) {
        emit stopped(Error(Error::InvalidState, QString()));
        return;
    }
    // Direct, so that the abort has been carried out before m_mm is asked to wind down.
    QMetaObject::invokeMethod(m_dlm, "abort_sync_downloads", Qt::DirectConnection);
    MLOG_INFO(backupManagerLog, QStringLiteral("Stopping all"));
    QMetaObject::invokeMethod(m_mm,
                              "stopManagers",
                              Qt::DirectConnection,
                              Q_ARG(bool, m_shuttingDown.load()));
}

// Stops the managers one after another on this thread. Each stop can block until its worker has
// ended, at the default limits up to 10000 ms for a graceful stop plus 5000 ms for the immediate
// one that follows it. The trace lines between the calls show which manager a slow stop is waiting
// for.
void BackupManager::stoppedManagers()
{
    MLOG_TRACE(backupManagerLog, QStringLiteral("Stopped managers"));
    // The only immediate stop here: the scan worker's loop ends without the graceful phase that
    // the other workers get to finish work in flight.
    m_sm->stop(true);
    MLOG_TRACE(backupManagerLog, QStringLiteral("Stopped managers1"));
    m_nm->stop(false);
    MLOG_TRACE(backupManagerLog, QStringLiteral("Stopped managers2"));
    m_mm->stop(false);
    MLOG_TRACE(backupManagerLog, QStringLiteral("Stopped managers3"));
    m_tmp->stop(false);
    MLOG_TRACE(backupManagerLog, QStringLiteral("Stopped managers6"));
    m_uem->stop(false);
    MLOG_TRACE(backupManagerLog, QStringLiteral("Stopped managers7"));
    m_dlm->stop(false);
    MLOG_TRACE(backupManagerLog, QStringLiteral("Stopped managers8"));
    m_jm->stop(false);
    MLOG_TRACE(backupManagerLog, QStringLiteral("Stopped managers9"));
    m_tm->stop(false);
    MLOG_TRACE(backupManagerLog, QStringLiteral("Stopped manager10"));
    MLOG_TRACE(backupManagerLog, QStringLiteral("Stopped managers10"));
    m_shm->stop(false);
    MLOG_INFO(backupManagerLog, QStringLiteral("Stopped all"));
    emit stopped(Error());
}

void BackupManager::emergencyStop(ExceptionInfo info)
{
    MLOG_TRACE(backupManagerLog,
               QStringLiteral("emergency stop called, info: %1")
                   .arg(ExceptionInfo::name(info.kind)));
    // Sent before stop, so receivers know the reason by the time stopped arrives.
    if (info.kind == ExceptionInfo::NetworkDownError)
        emit stoppingForNetwork();
    stop();
    // AbstractManager::stop leaves the running flag set, so after a network failure it is cleared
    // here for each manager in the table. The next start sets it again.
    if (info.kind == ExceptionInfo::NetworkDownError) {
        for (const ManagerEntry &entry : qAsConst(m_managers))
            entry.manager->setRunning(false);
    }
}

void BackupManager::accountInfoChanged(Mivra::AccountInfo info)
{
    // Must be computed before m_accountInfo is overwritten, since it compares with the last known
    // capacity. Going from 5000000000 to 7000000000 gives 2000000000, above RetryGrowth, and asks
    // for a retry; a growth of exactly 1000000000 does not. A capacity of -1 means unlimited and
    // gives 2000000000 on each update, so each one asks for a retry.
    const qint64 growth = info.capacity == -1
                              ? UnlimitedGrowth
                              : saturating_sub(info.capacity, m_accountInfo.capacity);
    m_accountInfo = info;
    // create reads the device name and the credentials, so account data that arrives before the
    // first start reaches the managers through these members.
    m_device.name = info.deviceName;
    m_credentials = qMakePair(info.username, info.password);
    if (m_em)
        m_em->setLockState(info.writeLocked ? 1 : 0, info.lockCause);
    if (growth > RetryGrowth)
        askCapacityRetry();
}

void BackupManager::askCapacityRetry()
{
    if (!m_uem)
        return;
    // Called with an error's type; it accepts just CapacityError, so this request leaves uploads
    // that failed for another reason alone.
    const UploadRetryPredicate retry = [](int type) {
        return type == Error::CapacityError;
    };
    // The argument's type name is written out because it has to match the slot's signature as
    // text, and Q_ARG would use the local name UploadRetryPredicate instead. The constructor
    // registers the type under this same name, which the queued call needs to copy the predicate.
    QMetaObject::invokeMethod(
        m_uem,
        "retry_requested",
        Qt::QueuedConnection,
        QArgument<UploadRetryPredicate>("UploadErrorManager::force_retry_func", retry));
}

void BackupManager::retry_errors()
{
    MLOG_TRACE(backupManagerLog, QStringLiteral("%1 => TODO").arg(QLatin1String(Q_FUNC_INFO)));
    askCapacityRetry();
}

void BackupManager::download_job_started(DownloadJobDescription job)
{
    // Direct, so m_jm has taken the call when this returns; before create the job is ignored.
    if (m_jm)
        QMetaObject::invokeMethod(m_jm,
                                  "addDownloadJob",
                                  Qt::DirectConnection,
                                  Q_ARG(DownloadJobDescription, job));
}

// Turns the totals of a finished job into one tray message. Any failed file selects the text with
// both counts, and job.failure is added only in that case; with zero errors it is left out even if
// it is set. Without m_state no message is shown.
void BackupManager::download_job_completed(Count completed,
                                           Count errors,
                                           DownloadJobDescription job)
{
    const QString title = tr("Download completed!");
    // The count chooses the verb's form ("1 file ... was", "2 files ... were").
    QString text =
        errors.files != 0
            ? tr("%1 was downloaded, but there were errors. %2 errors", "", completed.files)
                  .arg(countText(completed), countText(errors))
            : tr("%1 was downloaded", "", completed.files).arg(countText(completed));
    // What went wrong, on a line of its own: the folder that refused the
    // files and why, say, so the user can act on it.
    if (errors.files != 0 && !job.failure.isEmpty())
        text += QLatin1Char('\n') + job.failure;
    Mivra::TrayMessage message(title, text, [] {});
    message.subtitle = job.path;
    // fetchAndAddOrdered returns the value before the addition, so the first message gets the id
    // "1". The counter belongs to the process, not to this object, and so ids do not repeat if a
    // second BackupManager is made.
    message.id = QString::number(trayMessageCounter.fetchAndAddOrdered(1) + 1);
    if (m_state)
        m_state->showTrayMessage(message);
}

void BackupManager::download_please(SyncManagerMessage::SyncFile file)
{
    if (!m_dlm) {
        // The sync engine waits for an answer to every request: one dropped
        // here would hold its queue for good.
        MLOG_WARN(backupManagerLog,
                  QStringLiteral("No download manager for %1").arg(file.localpath));
        emit download_completed(file,
                                Error(Error::InvalidState,
                                      QStringLiteral("Downloads are not available")));
        return;
    }
    // Returns before the download begins. The answer comes back through m_dlm's
    // download_completed, which create links to the signal of the same name here.
    QMetaObject::invokeMethod(m_dlm,
                              "download_please",
                              Qt::QueuedConnection,
                              Q_ARG(SyncManagerMessage::SyncFile, file));
}

void BackupManager::abort_sync_downloads()
{
    // Direct: the abort runs on the calling thread and is done when this returns.
    if (m_dlm)
        QMetaObject::invokeMethod(m_dlm, "abort_sync_downloads", Qt::DirectConnection);
}

void BackupManager::includeHiddenChanged(bool include)
{
    if (!m_scanWorker)
        return;
    // The worker writes the flag under its data lock.
    QMetaObject::invokeMethod(m_scanWorker,
                              "setIncludeHidden",
                              Qt::DirectConnection,
                              Q_ARG(bool, include));
    // Has to be queued: the worker lives in its own thread, and a direct call would run its work
    // step on this one. It makes the worker look at the new flag without waiting for its next 250
    // ms tick.
    QMetaObject::invokeMethod(m_scanWorker, "tick", Qt::QueuedConnection);
}

void BackupManager::set_sync_root(QString path)
{
    m_syncRoot = path;
    if (m_mm)
        QMetaObject::invokeMethod(m_mm, "setSyncRoot", Qt::QueuedConnection, Q_ARG(QString, path));
    if (!m_shm) {
        MLOG_TRACE(backupManagerLog, QStringLiteral("No shellmanager for set_sync_root"));
        return;
    }
    QMetaObject::invokeMethod(m_shm,
                              "set_sync_mountpoint",
                              Qt::QueuedConnection,
                              Q_ARG(QString, path));
}

// The way back for sync_path_query: the receiver of that signal reports the path's state here, and
// m_shm gets it as path_queried. PathState can travel in a queued call because the constructor
// registered it.
void BackupManager::sync_path_query_response(QString path, shellext::net::PathState state)
{
    if (!m_shm) {
        MLOG_TRACE(backupManagerLog, QStringLiteral("No shellmanager for path query response"));
        return;
    }
    QMetaObject::invokeMethod(m_shm,
                              "path_queried",
                              Qt::QueuedConnection,
                              Q_ARG(QString, path),
                              Q_ARG(shellext::net::PathState, state));
}

void BackupManager::accountLocked()
{
    // Ignored before prepare. The call is queued, so whatever m_em does in response runs after the
    // caller has returned and not inside its call.
    if (m_em)
        QMetaObject::invokeMethod(m_em, "accountLocked", Qt::QueuedConnection);
}

void BackupManager::deviceDeleted()
{
    if (m_em)
        QMetaObject::invokeMethod(m_em, "deviceDeleted", Qt::QueuedConnection);
}

void BackupManager::onChecksumListEvent()
{
    // Queued, so the dispatcher's callback returns at once and m_tm does the work later from its
    // own thread's event loop.
    QMetaObject::invokeMethod(m_tm, "start_get_checksumlist", Qt::QueuedConnection);
}

void BackupManager::onMissingChecksumsEvent(const std::shared_ptr<MNote::MNotification> &event)
{
    std::vector<QString> checksums;
    // A null event is not dropped: m_tm is still called, with an empty list.
    if (event) {
        const QStringList list = event->metaChecksums();
        checksums.assign(list.cbegin(), list.cend());
    }
    // The vector is copied into the queued call, so the local one may go out of scope. This relies
    // on the constructor having registered std::vector<QString> under exactly this name.
    QMetaObject::invokeMethod(m_tm,
                              "start_get_checksum",
                              Qt::QueuedConnection,
                              Q_ARG(std::vector<QString>, checksums));
}
