/*
 * Opens and closes a sync run. A start checks the state record, watches the local root, listens
 * for remote notes and then builds the run's context with its database, caches, queue and block
 * index; a failure on the way is unwound before the error is returned. A set m_context is the sign
 * that a run exists. A stop cuts off new events first, then closes at once if the queue can be
 * aborted, or else keeps the completion while the queue is still busy. Closing saves the state
 * record before the context is let go.
 */
#include "sync/core/msyncmanager.h"

#include "foundation/log/logger.h"
#include "foundation/platform/mounttable.h"
#include "mftp/mnote/mnote.h"
#include "sync/core/blockitem.h"
#include "sync/core/blocks/blockindex.h"
#include "sync/core/cache/msyncfoldercache.h"
#include "sync/core/eventfactory.h"
#include "sync/core/filesystemevents.h"
#include "sync/core/filters/mignorelist.h"
#include "sync/core/filters/mpathblacklist.h"
#include "sync/core/local/syncappearance.h"
#include "sync/core/msynccontext.h"
#include "sync/core/msyncpathwatcher.h"
#include "sync/core/store/msyncdatabase.h"
#include "sync/core/syncqueue.h"
#include "sync/core/syncsetup.h"
#include "sync/core/transforms/transform.h"

#include <QFileInfo>
#include <QMetaType>
#include <QtDebug>

namespace MSync {

namespace {

const Log::LoggerRef syncManagerLog("MSMW");

void registerMetaTypesOnce()
{
    // The initialiser of a local static runs once, however many starts there are. Queued
    // connections need these types registered to carry them as arguments.
    static const bool registered = [] {
        qRegisterMetaType<MSync::BusyPath>("MSync::BusyPath");
        qRegisterMetaType<MUuid>("MUuid");
        qRegisterMetaType<MSync::SharedFolder>("MSync::SharedFolder");
        qRegisterMetaType<MSync::BlockState>("MSync::BlockState");
        qRegisterMetaType<std::shared_ptr<MSync::BlockState>>("std::shared_ptr<MSync::BlockState>");
        return true;
    }();
    Q_UNUSED(registered)
}

} // namespace

MSyncManager::MSyncManager(const QString &fileApiBase,
                           const QString &downloadBase,
                           const QString &portalHost,
                           QObject *parent)
    : QObject(parent)
    , m_fileApiBase(fileApiBase)
    , m_downloadBase(downloadBase)
    , m_portalHost(portalHost)
{
    m_intakeClock.start();
    m_recentExpiry.setSingleShot(true);
    connect(&m_recentExpiry, &QTimer::timeout, this, &MSyncManager::dropPastChanges);
    // Queued, so uploadKeptChange runs from the event loop and not inside the code that emits
    // upload_please.
    connect(this,
            &MSyncManager::upload_please,
            this,
            &MSyncManager::uploadKeptChange,
            Qt::QueuedConnection);
}

MSyncManager::MSyncManager(QObject *parent)
    : MSyncManager(QString(), QString(), QString(), parent)
{}

MSyncManager::~MSyncManager()
{
    // A manager dropped while it runs (its thread ending) lets go of the
    // run without leaving its context current or its watch running.
    if (m_context)
        undoStart();
    qDebug() << Q_FUNC_INFO;
}

Error MSyncManager::start(std::shared_ptr<syncdata> data)
{
    // The context stays set while a stop waits for a busy queue, so a start in that time is
    // refused as well.
    if (m_context)
        return Error(Error::AlreadyStarted, QString());
    if (!data)
        return Error(Error::InvalidState, QStringLiteral("No sync settings"));
    MLOG_TRACE(syncManagerLog,
               QStringLiteral("Starting with sync settings => %1")
                   .arg(QString::fromUtf8(data->toJson())));
    Error error = checkRecord(*data);
    if (error.type() == Error::NoError) {
        m_factory = EventFactory::current();
        if (!m_factory)
            error = Error(Error::InvalidState, QStringLiteral("No sync events installed"));
    }
    if (error.type() != Error::NoError) {
        MLOG_WARN(syncManagerLog,
                  QStringLiteral("Invalid intial data for sync: %1").arg(error.toString()));
        return error;
    }
    // watchFileSystem takes down its own adapter on failure and nothing else has been made yet, so
    // no undoStart is needed here.
    error = watchFileSystem(*data);
    if (error.type() != Error::NoError)
        return error;
    listen();
    // The record is given away here, so data must not be used after this call. openRun can fail
    // with the run half built; undoStart tests for what exists and copes with that.
    error = openRun(std::move(data));
    if (error.type() != Error::NoError) {
        undoStart();
        return error;
    }
    setWorking(true);
    return Error();
}

Error MSyncManager::checkRecord(const syncdata &data)
{
    if (data.appdata.isEmpty() || !QFileInfo::exists(data.appdata)) {
        MLOG_TRACE(syncManagerLog, QStringLiteral("Application data directory does not exist"));
        return Error(Error::DoesNotExist,
                     QStringLiteral(
                         "The application data directory does not exist. Sync cannot start"));
    }
    if (data.local.isEmpty() || !QFileInfo::exists(data.local)) {
        MLOG_TRACE(syncManagerLog, QStringLiteral("Sync root does not exist"));
        return Error(Error::DoesNotExist,
                     QStringLiteral("The sync root does not exist. Sync cannot start"));
    }
    // Reached when both folders are known to exist, so a refused record leaves no link or icon
    // request behind.
    setup_sync_folder_appearance(data.local);
    registerMetaTypesOnce();
    return Error();
}

Error MSyncManager::watchFileSystem(const syncdata &data)
{
    m_fileSystem = m_factory->makeFileSystemEvents();
    Error error = m_fileSystem
                      ? Error()
                      : Error(Error::InvalidState, QStringLiteral("No file-system adapter"));
    if (error.type() == Error::NoError) {
        connect(m_fileSystem.get(),
                &FileSystemEvents::filesystemDisappeared,
                this,
                &MSyncManager::filesystemDisappeared);
        connect(m_fileSystem.get(),
                &FileSystemEvents::filesystemReappeared,
                this,
                &MSyncManager::filesystemReappeared);
        // The adapter is this manager's and stopped before it goes.
        m_fileSystem->setEngineFolders([this](const QString &folder) {
            // The watch begins before openRun makes the context and its ignore list, so both are
            // tested; until then no folder counts as the engine's own.
            return m_context && m_context->ignoreList
                   && m_context->ignoreList->awaitsFolderEcho(folder);
        });
        error = m_fileSystem->watch(data.local, [this](std::shared_ptr<Event> event) {
            local_filesystem_event(std::move(event));
        });
    }
    if (error.type() != Error::NoError) {
        MLOG_WARN(syncManagerLog,
                  QStringLiteral("Unable to watch filesystem for events: %1")
                      .arg(error.toString()));
        // Also right when the factory gave no adapter, since stopWatching accepts a null one.
        stopWatching();
    }
    return error;
}

void MSyncManager::listen()
{
    m_listener = MNote::make_mnote();
    // The listener calls back on this thread and only while this manager
    // holds it (it is dropped at stop).
    m_listener->listen(
        [this](std::shared_ptr<MNote::MNotification> note) {
            // Notes of a kind other than PATH and META are dropped without a log line.
            if (!note)
                return;
            if (note->kind() == MNote::PATH)
                add_remote_event(*note);
            else if (note->kind() == MNote::META)
                add_meta_event(*note);
        },
        [this](std::shared_ptr<MNote::subscription> sub) { subscribed_ok(std::move(sub)); });
}

Error MSyncManager::openRun(std::shared_ptr<syncdata> data)
{
    // Held in a local until it has loaded: a database that fails leaves m_context empty, with no
    // context installed.
    auto database = std::make_shared<MDao::MSyncDatabase>(data->databasepath, data);
    if (!database->load()) {
        MLOG_ERROR(syncManagerLog,
                   QStringLiteral("Unable to setup sync database: %1").arg(data->databasepath));
        return Error(Error::DatabaseError, QStringLiteral("Invalid database"));
    }
    // Copied now because the next line moves data away, and the root is needed again for the cache
    // check and the transforms.
    const QString root = data->local;
    m_context = std::make_shared<msynccontext>(std::move(data));
    m_context->address = m_fileApiBase;
    context_instance::install(m_context);
    m_context->blackList = std::make_shared<MPathBlackList>();
    m_context->ignoreList = std::make_shared<MIgnoreList>();
    // The context owns the ignore list and the list keeps this lambda, so a shared pointer here
    // would make the context hold itself. Once the context is gone the check answers false.
    m_context->ignoreList->setLandedBytesCheck(
        [context = std::weak_ptr<msynccontext>(m_context)](const QString &path) {
            const std::shared_ptr<msynccontext> held = context.lock();
            return held && holdsRecordedBytes(*held, path);
        });
    // From here the context's reset() unloads the database, so the early returns below need no
    // clean-up of their own.
    m_context->database = std::move(database);
    m_context->folderCache = std::make_shared<MSyncFolderCache>(m_context);
    // A cache that loads but does not know the sync root is refused too, with the same error.
    if (!m_context->folderCache->init() || !m_context->folderCache->hasFolder(root))
        return Error(Error::DatabaseError,
                     QStringLiteral("Missing root folder in cache. Cannot start"));
    m_context->pathWatcher = std::make_shared<MSyncPathWatcher>(m_context);
    // A plain pointer that owns nothing; the context's reset() clears it, so a holder that
    // outlives the run does not reach this manager through it.
    m_context->manager = this;
    m_context->sharedFolders = m_factory->makeSharedFolderManager(m_context);
    if (!m_context->sharedFolders)
        return Error(Error::InvalidState, QStringLiteral("No shared-folder manager"));
    // Takes the place of the queue an earlier run of this manager left, as undoStart keeps that
    // one.
    m_queue = m_factory->makeQueue(m_context);
    if (!m_queue)
        return Error(Error::InvalidState, QStringLiteral("No event queue"));
    m_queue->setHandlers([this](QObject *event) { eventCompleted(event); },
                         [this](bool working) { setWorking(working); });
    // A failure here is no reason to refuse the start: sync runs on after the warning.
    if (!BlockIndex::init(m_context))
        MLOG_WARN(syncManagerLog, QStringLiteral("Unable to load the blocked operations"));
    // Set even when init failed, so that undoStart disconnects from the index and clears it in
    // either case.
    m_blockIndexStarted = true;
    connect(BlockIndex::instance(),
            &BlockIndex::StateChanged,
            this,
            &MSyncManager::errors,
            Qt::UniqueConnection);
    transforms::set_root(root);
    watchMounts();
    checkMounts();
    return Error();
}

// May be called twice in one close: stop() calls it early and undoStart again, when the pointer is
// already null.
void MSyncManager::stopWatching()
{
    if (m_fileSystem) {
        m_fileSystem->stop();
        m_fileSystem->disconnect(this);
    }
    m_fileSystem.reset();
}

// Serves a failed start, a normal close and the destructor, so each part is tested or may be
// empty. The order matters: the index is disconnected before it is cleared, so that nothing it
// emits then reaches errors, and the mount table is disconnected before reset() drops the
// context's pointer to it.
void MSyncManager::undoStart()
{
    if (m_blockIndexStarted) {
        disconnect(BlockIndex::instance(), nullptr, this, nullptr);
        BlockIndex::clear();
        m_blockIndexStarted = false;
    }
    // The queue stays until this manager goes: the close can run from
    // inside the queue's own report of a finished event.
    if (m_context && m_context->mountTable)
        m_context->mountTable->disconnect(this);
    if (m_context) {
        m_context->reset();
        m_context.reset();
    }
    m_listener.reset();
    stopWatching();
}

Error MSyncManager::stop(std::function<void()> completion)
{
    // A second stop during a pending one is refused and its completion is not called.
    if (!m_context || m_stopping)
        return Error(Error::AlreadyStarted, QStringLiteral("Already stopped/stopping"));
    MLOG_TRACE(syncManagerLog, QStringLiteral("stopping"));
    // The held plan ends with the run; the next run asks again if it holds.
    withdrawRemovalQuestion(QStringLiteral("Sync stops"));
    m_awayKnown = false;
    if (!m_awayFolders.isEmpty()) {
        m_awayFolders.clear();
        emit away_folders_unknown();
    }
    // The sources of local and remote events go before the queue is aborted, so they add no work
    // to a queue that is winding down.
    stopWatching();
    m_listener.reset();
    BlockIndex::stop();
    if (m_confirmTimer != -1) {
        killTimer(m_confirmTimer);
        m_confirmTimer = -1;
    }
    // Without a queue, or when abort() reports true, the run closes inside this call. Otherwise
    // the context stays for the events still running.
    if (!m_queue || m_queue->abort()) {
        MLOG_TRACE(syncManagerLog,
                   QStringLiteral("stopped %1").arg(m_queue ? m_queue->liveEvents().size() : 0));
        dumpLiveEvents();
        saveStateOnClose();
        // Called last, when the state has been saved and m_context is already empty.
        if (completion)
            completion();
        return Error();
    }
    MLOG_DEBUG(syncManagerLog, QStringLiteral("sync is busy. Will stop shortly"));
    m_stopping = true;
    m_stopAction = std::move(completion);
    return Error();
}

void MSyncManager::dumpLiveEvents() const
{
    if (!m_queue)
        return;
    const QHash<int, QString> live = m_queue->liveEvents();
    for (auto it = live.cbegin(); it != live.cend(); ++it)
        qDebug() << "live event" << it.key() << it.value();
}

// The save must come before undoStart, which drops the context holding the record. A failed save
// is logged and the close goes on, so the result is no error either way.
Error MSyncManager::saveStateOnClose()
{
    if (m_context && m_context->data
        && !m_context->data->save(syncStateFilePath(m_context->data->local)))
        MLOG_WARN(syncManagerLog, QStringLiteral("Unable to save syncstate on close"));
    undoStart();
    return Error();
}

shellext::net::PathState MSyncManager::pathState(const QString &path) const
{
    // The queue outlives a closed run, so it does not prove that one is open; the context and its
    // path watcher are tested too. Without them the state is 0.
    if (!m_queue || !m_context || !m_context->pathWatcher)
        return shellext::net::PathState(0);
    return m_context->pathWatcher->shellState(path);
}

} // namespace MSync
