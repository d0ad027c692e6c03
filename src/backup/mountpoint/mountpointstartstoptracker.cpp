/*
 * Carries a folder's start or stop from request to completion. A request that passes the refusals
 * gets a record in one of two tables, then goes out as a bus message. Reports mark the record, and
 * the last one needed, or the limit timer in its place, goes through finish, which erases the
 * record, updates the active set and runs what waited for that folder. afterReport then looks at
 * the tables as a whole and tells the manager when the starts are through or the backup has
 * stopped. The owner must be set before any request, since messages, timers and the manager's
 * state are all reached through it.
 */
#include "backup/mountpoint/mountpointstartstoptracker.h"

#include "backup/mountpoint/mountpointmanager.h"
#include "foundation/log/logger.h"
#include "managers/message.h"
#include "managers/messages/mountpointmessage.h"

#include <QStringList>
#include <QTimer>

#include <utility>

namespace {

const Log::LoggerRef mountpointStartStopTrackerLog("MPM");

// Milliseconds. It is shorter than the default report limit of 30000, so a listing of missing
// reports can appear before a request is taken as done.
constexpr int kTrackerDiagnosticInterval = 5000;

// Folder 4 named Photos gives "[4]Photos".
QString folderText(const Mountpoint &folder)
{
    return QStringLiteral("[%1]%2").arg(folder.id).arg(folder.name);
}

} // namespace

// Both types begin as false, so completion takes one report from each; two reports from the same
// manager still leave the other one open.
MountpointStartStopTracker::PendingReport::PendingReport(int folderId, const QString &folderName)
    : id(folderId)
    , name(folderName)
    , reported({{Message::ScanManager, false}, {Message::NetworkManager, false}})
{}

void MountpointStartStopTracker::PendingReport::mark(int type)
{
    // Looked up with find because operator[] would add an entry for a type that is not waited for.
    const auto found = reported.find(type);
    if (found != reported.end())
        *found = true;
}

bool MountpointStartStopTracker::PendingReport::complete() const
{
    for (bool done : reported) {
        if (!done)
            return false;
    }
    return true;
}

// The idle function starts as a no-op because runIdleCallback calls it without a check, and
// calling an empty std::function throws.
MountpointStartStopTracker::MountpointStartStopTracker()
    : m_idleCallback([] {})
{}

MountpointStartStopTracker::~MountpointStartStopTracker() = default;

void MountpointStartStopTracker::reset()
{
    // Waiting functions are dropped here, not run. Limit timers already armed still fire, but find
    // no record; m_lastSerial keeps counting, so an old timer cannot match a record entered after
    // the reset.
    m_pendingStarts.clear();
    m_pendingStops.clear();
    m_active.clear();
    m_stopCallbacks.clear();
    m_settledFunctions.clear();
}

void MountpointStartStopTracker::startFolders(const QList<Mountpoint> &folders)
{
    for (const Mountpoint &folder : folders) {
        if (isStarting(folder.id)) {
            MLOG_WARN(mountpointStartStopTrackerLog,
                      QStringLiteral("Unable to start. already starting [%1] %2")
                          .arg(folder.id)
                          .arg(folder.path));
            continue;
        }
        addPending(true, folder);
    }
    m_owner->publish(std::make_unique<MountpointMessage>(folders));
    // The list holds const copies, so the status is set on the manager's own record, found by id;
    // an id without a record is passed over.
    for (const Mountpoint &folder : folders) {
        if (Mountpoint *record = m_owner->m_foldersById.value(folder.id))
            record->setStatus(Mountpoint::QueuedForScan);
    }
    if (m_pendingStarts.size() == 1)
        QTimer::singleShot(kTrackerDiagnosticInterval, m_owner, &MountpointManager::startingTimer);
}

bool MountpointStartStopTracker::startFolder(Mountpoint *folder)
{
    if (isStarting(folder->id)) {
        MLOG_WARN(mountpointStartStopTrackerLog,
                  QStringLiteral("cannot send start for already starting mp: %1")
                      .arg(folderText(*folder)));
        return false;
    }
    // An unstored folder (id -1) is never reported back: the other
    // managers' reports for -1 speak of every folder.
    if (folder->id < 0) {
        MLOG_WARN(mountpointStartStopTrackerLog,
                  QStringLiteral("cannot send start for unstored mp: %1").arg(folderText(*folder)));
        return false;
    }
    if (!m_owner->m_roots.test(folder->path)) {
        MLOG_WARN(mountpointStartStopTrackerLog,
                  QStringLiteral("Unable to start when root is unavailiable %1")
                      .arg(folderText(*folder)));
        return false;
    }
    // An active folder has to complete a stop before it can be started again.
    if (isActive(folder->id)) {
        MLOG_WARN(mountpointStartStopTrackerLog,
                  QStringLiteral("cannot send start for active mp: %1").arg(folderText(*folder)));
        return false;
    }
    // The record is entered before the message goes out, so that no report can come ahead of the
    // entry it is matched with.
    addPending(true, *folder);
    m_owner->publish(
        std::make_unique<MountpointMessage>(MountpointMessage::StartMountpoint, *folder, false));
    if (Mountpoint *record = m_owner->m_foldersById.value(folder->id))
        record->setStatus(Mountpoint::QueuedForScan);
    QTimer::singleShot(kTrackerDiagnosticInterval, m_owner, &MountpointManager::startingTimer);
    return true;
}

bool MountpointStartStopTracker::refusesStop(const Mountpoint &folder, const QString &kind) const
{
    // Tested before the active set: a folder being stopped stays active until its stop finishes,
    // so the test below would let a second stop through.
    if (isStopping(folder.id)) {
        MLOG_WARN(mountpointStartStopTrackerLog,
                  QStringLiteral("cannot send stop for already stopping mp: %1")
                      .arg(folderText(folder)));
        return true;
    }
    // A folder whose first start is still pending is not active yet, so its stop is refused too.
    // whenSettled is the way to have a stop wait for that start.
    if (!isActive(folder.id)) {
        MLOG_WARN(mountpointStartStopTrackerLog,
                  QStringLiteral("cannot send %1 for non-active mp: %2")
                      .arg(kind, folderText(folder)));
        return true;
    }
    return false;
}

bool MountpointStartStopTracker::stopFolder(Mountpoint *folder)
{
    if (refusesStop(*folder, QStringLiteral("stop")))
        return false;
    addPending(false, *folder);
    m_owner->publish(std::make_unique<MountpointMessage>(MountpointMessage::StopMountpoint,
                                                         *folder,
                                                         m_shutdown));
    // Only the stop that makes the table non-empty arms the listing; one that joins others already
    // pending adds no timer.
    if (m_pendingStops.size() == 1)
        QTimer::singleShot(kTrackerDiagnosticInterval, m_owner, &MountpointManager::stoppingTimer);
    return true;
}

bool MountpointStartStopTracker::stopFolderThen(Mountpoint *folder, std::function<void()> fn)
{
    // Checked before the function is stored. Otherwise a refused call could replace the function
    // of the stop under way, or leave one behind for a later stop to run.
    if (refusesStop(*folder, QStringLiteral("stopfn")))
        return false;
    m_stopCallbacks.insert(folder->id, std::move(fn));
    // Makes the same checks again, which still pass because storing the function changes neither
    // table nor the active set.
    return stopFolder(folder);
}

bool MountpointStartStopTracker::startReported(int type, int id)
{
    return reported(true, type, id);
}

bool MountpointStartStopTracker::stopReported(int type, int id)
{
    return reported(false, type, id);
}

bool MountpointStartStopTracker::reported(bool start, int type, int id)
{
    Table &table = start ? m_pendingStarts : m_pendingStops;
    // No record means the request has completed, ran past its limit or was never made; such a
    // report changes nothing.
    const auto found = table.find(id);
    if (found == table.end())
        return false;
    // The iterator is good only up to finish, which erases the record, so nothing below may use
    // it.
    found->second->mark(type);
    if (found->second->complete())
        finish(start, found);
    afterReport(start);
    return true;
}

// Reports and the limit timer both end here. The tables and the active set are brought up to date
// before any function runs, so a function sees the folder as settled and may start or stop it
// again.
void MountpointStartStopTracker::finish(bool start, Table::iterator found)
{
    // Copied first, as erasing the record takes the key with it.
    const int id = found->first;
    if (start) {
        m_pendingStarts.erase(found);
        m_active.insert(id);
    } else {
        m_pendingStops.erase(found);
        m_active.remove(id);
        // Taken out of the table before it runs, so a function that asks for another stop with a
        // function of its own does not lose the new entry.
        const std::function<void()> fn = m_stopCallbacks.take(id);
        if (fn)
            fn();
    }
    // A suspend, resume or delete that came while the request was under way.
    runSettledFunctions(id);
}

void MountpointStartStopTracker::afterReport(bool start)
{
    if (start) {
        // With starts of 7 and 9 pending, the end of 7 does nothing here and the end of 9
        // announces the start. A start made by a function that finish ran keeps the table
        // non-empty and puts this off.
        if (m_pendingStarts.empty()) {
            m_owner->m_stopped = false;
            emit m_owner->startedManagers();
            runIdleIfSettled();
            m_owner->publish(
                std::make_unique<MountpointMessage>(MountpointMessage::AllStarted, -1));
        }
        return;
    }
    // A stop of the backup that waited for these reports runs now: it stops
    // the folders that are still active, and the last of their reports ends
    // the backup's stop below.
    runIdleIfSettled();
    // Without a requested stop, the last active folder going away does not count as the backup
    // having stopped.
    if (m_active.isEmpty() && m_owner->m_stopRequested) {
        m_owner->m_stopped = true;
        m_owner->postStop();
        emit m_owner->stoppedManagers();
        m_owner->m_stopRequested = false;
        // The function run above has been replaced by the no-op, so this runs only one that was
        // set since.
        runIdleCallback();
    }
}

void MountpointStartStopTracker::whenSettled(int id, std::function<void()> fn)
{
    if (!fn)
        return;
    // Appended even when the folder is settled already, so functions given earlier keep their
    // turn.
    m_settledFunctions[id].append(std::move(fn));
    runSettledFunctions(id);
}

void MountpointStartStopTracker::runSettledFunctions(int id)
{
    // One at a time, each looked up afresh: a function may start or stop the
    // folder again (the rest then wait for that), or ask for more.
    while (!isStarting(id) && !isStopping(id)) {
        const auto found = m_settledFunctions.find(id);
        if (found == m_settledFunctions.end())
            return;
        const std::function<void()> fn = found->takeFirst();
        if (found->isEmpty())
            m_settledFunctions.erase(found);
        // The function has left the list by now. If it calls whenSettled for the same idle folder,
        // that nested call runs the rest of the list before this one returns, and the loop then
        // finds nothing left.
        fn();
    }
}

void MountpointStartStopTracker::addPending(bool start, const Mountpoint &folder)
{
    auto record = std::make_unique<PendingReport>(folder.id, folder.name);
    // Starts and stops share one counter, and the first serial is 1, so no record entered here
    // keeps the default 0.
    const quint64 serial = ++m_lastSerial;
    record->serial = serial;
    (start ? m_pendingStarts : m_pendingStops)[folder.id] = std::move(record);
    const int id = folder.id;
    const int limit = m_reportLimitMsecs;
    // The limit is copied, so a later setReportLimit does not touch this request. With the manager
    // as context object, the timer does not fire once the manager is gone.
    QTimer::singleShot(limit, m_owner, [this, start, id, serial, limit] {
        reportLimitPassed(start, id, serial, limit);
    });
}

void MountpointStartStopTracker::reportLimitPassed(bool start, int id, quint64 serial, int limit)
{
    Table &table = start ? m_pendingStarts : m_pendingStops;
    const auto found = table.find(id);
    // If start 5 completed and the folder was started again as 7, the timer of 5 finds serial 7
    // and leaves that record to its own timer.
    if (found == table.end() || found->second->serial != serial)
        return; // completed, or a later request of the folder
    QStringList silent;
    const QHash<int, bool> &reported = found->second->reported;
    for (auto it = reported.cbegin(); it != reported.cend(); ++it) {
        if (!it.value())
            silent << Message::typeName(it.key());
    }
    // QHash has no fixed order; sorting keeps the names in the same order from one log line to the
    // next.
    silent.sort();
    MLOG_WARN(mountpointStartStopTrackerLog,
              QStringLiteral("%1 of mp [%2]%3 not reported by %4 within %5 ms, taken as done")
                  .arg(start ? QStringLiteral("Start") : QStringLiteral("Stop"))
                  .arg(id)
                  .arg(found->second->name, silent.join(QStringLiteral(", ")))
                  .arg(limit));
    // The same path as a last report, so waiting functions and the manager's signals still run. A
    // real report that comes later finds no record and returns false.
    finish(start, found);
    afterReport(start);
}

void MountpointStartStopTracker::runIdleIfSettled()
{
    if (!hasPending())
        runIdleCallback();
}

void MountpointStartStopTracker::setIdleCallback(std::function<void()> fn)
{
    // An empty function becomes the no-op, which keeps the stored one callable.
    m_idleCallback = fn ? std::move(fn) : [] {
    };
}

void MountpointStartStopTracker::runIdleCallback()
{
    // Replaced first: the function may set another.
    const std::function<void()> fn = std::exchange(m_idleCallback, [] {});
    fn();
}

// The caller's line function gets the folder id and the bus type of each report still open and
// supplies the text.
bool MountpointStartStopTracker::logMissing(const Table &table,
                                            const std::function<QString(int id, int type)> &line)
{
    if (table.empty())
        return false;
    MLOG_TRACE(mountpointStartStopTrackerLog, QStringLiteral("-----------------------------"));
    for (const auto &entry : table) {
        const QHash<int, bool> &reported = entry.second->reported;
        for (auto it = reported.cbegin(); it != reported.cend(); ++it) {
            if (!it.value())
                MLOG_TRACE(mountpointStartStopTrackerLog, line(entry.first, it.key()));
        }
    }
    return true;
}

bool MountpointStartStopTracker::logMissingStarts() const
{
    return logMissing(m_pendingStarts, [](int, int type) {
        return QStringLiteral("Not started owner: %1 -- %2").arg(Message::typeName(type)).arg(0);
    });
}

bool MountpointStartStopTracker::logMissingStops() const
{
    return logMissing(m_pendingStops, [](int id, int type) {
        return QStringLiteral("Not stopped[%1] owner: %2 -- %3")
            .arg(id)
            .arg(Message::typeName(type))
            .arg(0);
    });
}
