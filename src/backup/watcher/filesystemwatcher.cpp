/*
 * Passes the platform watcher's reports, made on its own thread, to the Watch objects on the
 * owner's thread. Requests go over as queued calls, and add blocks until the arming result is in;
 * reports come back as queued signals, which watchFor matches to a Watch by id before emitEvent
 * sends them on. m_paths leads from id to path and m_watches from path to Watch, so both must
 * change together. Watches whose re-arming failed wait in m_waitingForRearm for the next add or
 * remove.
 */
#include "backup/watcher/filesystemwatcher.h"

#include "backup/watcher/linuxfilesystemwatcherprivate.h"
#include "foundation/filesystem.h"
#include "foundation/log/logger.h"
#include "foundation/platform/crashhandler.h"

#include <QThread>

#include <atomic>

namespace {

const Log::LoggerRef filesystemWatcherLog("FSW");

// The limit holds for each watch armed, and the owner's thread is blocked meanwhile. An add that
// first re-arms two waiting watches can thus take up to 30 seconds.
constexpr int kArmingWaitMsecs = 10000;

// A bare drive ("c:") stands for its root.
QString adjustedPath(const QString &path)
{
    // add and remove both look paths up in this form, so "c:" and "c:/" name the same watch.
    if (path.size() == 2 && path.at(1) == QLatin1Char(':'))
        return path + QLatin1Char('/');
    return path;
}

} // namespace

// The private object is created without a parent, because Qt does not move an object that has one
// to another thread. After the move its signals, emitted on the watcher thread, are queued to this
// object's thread.
FilesystemWatcher::FilesystemWatcher(QObject *parent)
    : QObject(parent)
    , m_private(new LinuxFilesystemWatcherPrivate)
    , m_thread(new QThread)
{
    register_event_meta_type();
    m_thread->setObjectName(QStringLiteral("FilesystemWatcher"));
    crash_stack_on_start(m_thread);
    m_thread->start(QThread::InheritPriority);
    m_private->moveToThread(m_thread);
    connect(m_private, &FilesystemWatcherPrivate::added, this, &FilesystemWatcher::added);
    connect(m_private, &FilesystemWatcherPrivate::deleted, this, &FilesystemWatcher::deleted);
    connect(m_private, &FilesystemWatcherPrivate::moved, this, &FilesystemWatcher::moved);
    connect(m_private, &FilesystemWatcherPrivate::updated, this, &FilesystemWatcher::updated);
    connect(m_private, &FilesystemWatcherPrivate::rescan, this, &FilesystemWatcher::rescan);
    connect(m_private, &FilesystemWatcherPrivate::changed, this, &FilesystemWatcher::changed);
}

FilesystemWatcher::~FilesystemWatcher()
{
    // Deleted on its own thread, where its notifiers and timer live.
    QMetaObject::invokeMethod(
        m_private,
        [p = m_private]() { delete p; },
        Qt::BlockingQueuedConnection);
    // Only after the blocking deletion above, which needs the thread's event loop still running.
    // The destructor must not run on the watcher thread itself, as it would wait for itself.
    m_thread->quit();
    m_thread->wait();
    delete m_thread;
    qDeleteAll(m_watches);
}

Watch *FilesystemWatcher::add(const QString &rawPath, int recursive, Error &error)
{
    rearmWaiting();
    const QString path = adjustedPath(rawPath);
    if (m_watches.contains(path)) {
        error = Error(Error::AlreadyExists, QString());
        return nullptr;
    }
    // The recursive value is not passed to the watcher thread; watchFor applies it to each report.
    // An id is used up even when arming fails, and none is given out twice.
    auto *watch = new Watch(m_nextId++, path, recursive);
    error = arm(watch);
    if (error.type() != Error::NoError) {
        delete watch;
        return nullptr;
    }
    // Entered only once armed, so a failed add leaves neither table changed.
    m_paths.insert(watch->id(), path);
    m_watches.insert(path, watch);
    MLOG_INFO(filesystemWatcherLog, QStringLiteral("Watching [%1]").arg(path));
    return watch;
}

Error FilesystemWatcher::remove(const QString &rawPath)
{
    rearmWaiting();
    const QString path = adjustedPath(rawPath);
    Watch *watch = m_watches.take(path);
    if (!watch)
        return Error(Error::DoesNotExist, QString());
    // From here on, reports for this id that are still queued find no entry and are dropped.
    m_paths.remove(watch->id());
    m_waitingForRearm.remove(watch->id());
    const int watchId = watch->id();
    QMetaObject::invokeMethod(
        m_private,
        [p = m_private, watchId]() { p->remove(watchId); },
        Qt::QueuedConnection);
    delete watch;
    return Error();
}

void FilesystemWatcher::setReadingPausedForTesting(bool paused)
{
    // Blocks until the watcher thread has run the call, so it must come from another thread.
    QMetaObject::invokeMethod(
        m_private,
        [p = m_private, paused]() { p->setReadingPaused(paused); },
        Qt::BlockingQueuedConnection);
}

void FilesystemWatcher::setReadSizeForTesting(int bytes)
{
    QMetaObject::invokeMethod(
        m_private,
        [p = m_private, bytes]() { p->setReadSize(bytes); },
        Qt::BlockingQueuedConnection);
}

Error FilesystemWatcher::arm(Watch *watch)
{
    // Held by shared pointer and captured by the queued call, so it outlives the Watch if the wait
    // times out and the Watch is deleted before the call runs.
    const std::shared_ptr<WatchArming> arming = watch->arming();
    // Comes before the call is queued, so that it cannot wipe out the new result.
    arming->reset();
    const int watchId = watch->id();
    const QString path = watch->path();
    QMetaObject::invokeMethod(
        m_private,
        [p = m_private, watchId, path, arming]() { p->add(watchId, path, arming); },
        Qt::QueuedConnection);
    if (!arming->wait(kArmingWaitMsecs)) {
        MLOG_WARN(filesystemWatcherLog,
                  QStringLiteral("Arming %1 took longer than %2 ms; taken as armed")
                      .arg(path)
                      .arg(kArmingWaitMsecs));
        return Error();
    }
    return arming->error();
}

void FilesystemWatcher::rearm(Watch *watch)
{
    const Error error = arm(watch);
    if (error.type() != Error::NoError) {
        MLOG_ERROR(filesystemWatcherLog,
                   QStringLiteral("Unable to watch %1 again: %2")
                       .arg(watch->path(), error.toString()));
        m_waitingForRearm.insert(watch->id());
        return;
    }
    m_waitingForRearm.remove(watch->id());
    MLOG_INFO(filesystemWatcherLog, QStringLiteral("Watching [%1] again").arg(watch->path()));
}

void FilesystemWatcher::rearmWaiting()
{
    // A copy, because rearm changes the set while the loop runs.
    const QSet<int> waiting = m_waitingForRearm;
    for (int watchId : waiting) {
        // Looked up afresh for each id, since a receiver of an event sent in this loop may have
        // removed another watch.
        Watch *watch = m_watches.value(m_paths.value(watchId));
        if (!watch || !path_exists(watch->path()))
            continue;
        rearm(watch);
        // Changes made while the folder was not watched went unseen, so the owner is told to look
        // at the whole folder.
        if (!m_waitingForRearm.contains(watchId))
            emitEvent(watch, Event::Changed, true, watch->path());
    }
}

Watch *FilesystemWatcher::watchFor(int watchId, const QString &path) const
{
    const auto found = m_paths.constFind(watchId);
    if (found == m_paths.cend())
        return nullptr;
    Watch *watch = m_watches.value(*found);
    // With recursive 0 on /a, a report for /a/b is dropped and one for /a passes.
    if (!watch || (watch->recursive() != 1 && path != watch->path()))
        return nullptr;
    return watch;
}

void FilesystemWatcher::emitEvent(Watch *watch,
                                  int type,
                                  bool isDir,
                                  const QString &path,
                                  const QString &secondPath)
{
    // Shared by all watchers in the process and atomic, as they may live on different threads. The
    // first event gets 1, which leaves 0 for events that were not reported here.
    static std::atomic<quint64> reported{0};
    Event event;
    event.isDir = isDir;
    event.watchId = watch->id();
    event.serial = ++reported;
    event.type = type;
    event.path = path;
    if (type == Event::Moved)
        event.secondPath = secondPath;
    emit watch->changed(event);
}

void FilesystemWatcher::added(int watchId, bool isDir, const QString &path)
{
    if (Watch *watch = watchFor(watchId, path))
        emitEvent(watch, Event::Added, isDir, path);
}

void FilesystemWatcher::deleted(int watchId, bool isDir, const QString &path)
{
    if (Watch *watch = watchFor(watchId, path))
        emitEvent(watch, Event::Deleted, isDir, path);
}

void FilesystemWatcher::moved(int watchId, bool isDir, const QString &from, const QString &to)
{
    // Matched by the old path alone, so a watch that is not recursive reports a move only when its
    // own folder was renamed.
    if (Watch *watch = watchFor(watchId, from))
        emitEvent(watch, Event::Moved, isDir, from, to);
}

void FilesystemWatcher::updated(int watchId, bool isDir, const QString &path)
{
    if (Watch *watch = watchFor(watchId, path))
        emitEvent(watch, Event::Updated, isDir, path);
}

void FilesystemWatcher::changed(int watchId, const QString &path)
{
    // Only an unknown id is worth a warning; a report dropped because the watch is not recursive
    // stays silent.
    if (!m_paths.contains(watchId)) {
        MLOG_WARN(filesystemWatcherLog,
                  QStringLiteral("Invalid changed %1 %2").arg(watchId).arg(path));
        return;
    }
    if (Watch *watch = watchFor(watchId, path))
        emitEvent(watch, Event::Changed, is_directory(path), path);
}

// The system dropped the folder's notifications: arm it again and have the
// owner scan it, since changes may have been missed meanwhile.
void FilesystemWatcher::rescan(int watchId)
{
    MLOG_TRACE(filesystemWatcherLog, QStringLiteral("RESCAN REQUESTED %1").arg(watchId));
    Watch *watch = m_watches.value(m_paths.value(watchId));
    if (!watch)
        return;
    // A missing root fails at once; it is tried again with the next
    // request, or when a mount brings it back.
    rearm(watch);
    // Sent whether or not the arming worked, so the owner also hears about a root that has
    // vanished.
    emitEvent(watch, Event::Changed, is_directory(watch->path()), watch->path());
}
