// The confirmation's plan and its run: the follow-ups start one at a time,
// in a fixed order, inside the confirmation.
#include "foundation/log/logger.h"
#include "foundation/uuid.h"
#include "sync/core/blocks/block.h"
#include "sync/core/blocks/blockindex.h"
#include "sync/core/msynccontext.h"
#include "sync/core/msyncmanager.h"
#include "sync/core/store/msyncdatabase.h"
#include "sync/events/massremoval.h"
#include "sync/events/mconfirmstateevent.h"
#include "sync/events/mdeletepathevent.h"
#include "sync/events/mdownloadevent.h"
#include "sync/events/mlocaldeleteevent.h"
#include "sync/events/mlocalfolderadded.h"
#include "sync/events/mlocalmoveevent.h"
#include "sync/events/mmoveevent.h"
#include "sync/events/mremotefolderadded.h"
#include "sync/events/muploadevent.h"
#include "sync/events/syncdiagnostic.h"

#include <QSet>
#include <QStringList>

#include <algorithm>

namespace MSync {

namespace {

// Takes the pictures gathered of the database, the service and the disk through to finished
// follow-ups. The planner turns the pictures into follow-up events held in m_followUps; a plan
// that would remove too many files can be thrown away there and put to the user instead. Otherwise
// the events are flattened into m_runList, and processEvent and internalEventCompleted hand
// control to each other until that list is empty. The plan's tables and the run list point to the
// same events, so an event has to leave both before it is deleted. The counters m_total,
// m_completed and m_failed decide when the confirmation finishes.
const Log::LoggerRef confirmStateEventRunLog("MCONF");

// Drops every entry of the table that holds the event.
template<typename Table>
void removeValue(Table &table, const MAbstractEvent *event)
{
    // The iterator moves on only when nothing was erased, since erase already returns the entry
    // after the removed one. The loop does not stop at the first match, so an event held under two
    // keys leaves no pointer behind.
    for (auto it = table.begin(); it != table.end();) {
        if (*it == event)
            it = table.erase(it);
        else
            ++it;
    }
}

// " --- <count line>" then " ------ <key>" per key.
template<typename Table>
void logKeys(const Table &table, const QString &line)
{
    if (table.isEmpty())
        return;
    // QString::arg replaces each place where the lowest marker stands, so a line that carries %1
    // twice shows the count twice.
    MLOG_TRACE(confirmStateEventRunLog, line.arg(table.size()));
    for (auto it = table.cbegin(); it != table.cend(); ++it)
        MLOG_TRACE(confirmStateEventRunLog, QStringLiteral(" ------ %1").arg(it.key()));
}

// The planned local folder adds above the new path of a planned local
// move, parents first: the folders made here for a move to land in.
QList<MLocalFolderAdded *> addsMovesLandIn(const ConfirmFollowUps &plan)
{
    QList<MLocalFolderAdded *> adds;
    if (plan.localMoves.isEmpty() || plan.localAdds.isEmpty())
        return adds;
    QSet<QString> above;
    for (const MLocalMoveEvent *move : plan.localMoves) {
        const QString &to = move->newLocalPath();
        // Cuts the path at each slash from the right, which gives the parents and not the path
        // itself: "/s/a/b/f" yields "/s/a/b", "/s/a" and "/s". The loop ends at a leading slash,
        // because a search from position -1 would start again at the end of the text.
        for (int slash = to.lastIndexOf(QLatin1Char('/')); slash > 0;
             slash = to.lastIndexOf(QLatin1Char('/'), slash - 1))
            above.insert(to.left(slash));
    }
    QStringList paths;
    for (auto it = plan.localAdds.cbegin(); it != plan.localAdds.cend(); ++it) {
        if (above.contains(it.key()))
            paths.append(it.key());
    }
    // A parent's path is shorter than any path below it, so sorting by length puts "/s/a" before
    // "/s/a/b". Paths of equal length cannot contain each other; comparing their text only makes
    // the order fixed.
    std::sort(paths.begin(), paths.end(), [](const QString &a, const QString &b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    for (const QString &path : qAsConst(paths))
        adds.append(plan.localAdds.value(path));
    return adds;
}

} // namespace

void MConfirmStateEvent::processData()
{
    m_planner->plan(m_pictures, ConfirmPlanContext{m_context, m_uuid}, m_followUps);
}

void MConfirmStateEvent::keepAnsweredFiles()
{
    QStringList kept;
    // Both sides are asked in turn, as the user may have answered for each of them; a side without
    // the answer Keep adds nothing.
    for (const RemovalSide side : {RemovalSide::Here, RemovalSide::AtService}) {
        if (m_answer.word(side) == RemovalAnswer::Keep)
            kept += keepFiles(side, m_pictures, *m_context);
    }
    if (kept.isEmpty())
        return;
    MLOG_INFO(confirmStateEventRunLog,
              QStringLiteral("The user keeps %1 files the plan would have removed")
                  .arg(kept.size()));
    // A row that cannot be deleted does not stop the others; the failures are only counted for the
    // warning below.
    int failed = 0;
    for (const QString &path : qAsConst(kept)) {
        // Without its row the kept file is new on the side that lost it;
        // its transfer records it again.
        if (!m_context->database->deleteFileByLocalPath(path))
            ++failed;
    }
    if (failed > 0)
        MLOG_WARN(confirmStateEventRunLog,
                  QStringLiteral("Unable to forget %1 of the %2 kept files")
                      .arg(failed)
                      .arg(kept.size()));
}

// Does more than log: when local deletes are planned, its last step hands the plan to the planner
// to reduce them. Leaving the call out would therefore change what runs, not just what is written.
void MConfirmStateEvent::logPlan()
{
    ConfirmFollowUps &plan = m_followUps;
    for (const MLocalMoveEvent *move : qAsConst(plan.localMoves))
        MLOG_TRACE(confirmStateEventRunLog, move->text());
    if (plan.uploadEvent)
        MLOG_TRACE(confirmStateEventRunLog, plan.uploadEvent->text());
    if (plan.downloadEvent)
        MLOG_TRACE(confirmStateEventRunLog, plan.downloadEvent->text());
    for (const MDeletePathEvent *remove : qAsConst(plan.remoteDeletes))
        MLOG_TRACE(confirmStateEventRunLog, remove->text());
    if (!plan.localMoves.isEmpty()) {
        MLOG_TRACE(confirmStateEventRunLog,
                   QStringLiteral(" --- %1 paths queued for move ").arg(plan.localMoves.size()));
        for (const MLocalMoveEvent *move : qAsConst(plan.localMoves))
            MLOG_TRACE(confirmStateEventRunLog, QStringLiteral(" ------ %1").arg(move->text()));
    }
    if (plan.uploadEvent)
        MLOG_TRACE(confirmStateEventRunLog,
                   QStringLiteral(" --- %1 files queued for upload ")
                       .arg(plan.uploadEvent->queuedFileCount()));
    logKeys(plan.conflicts, QStringLiteral(" --- %1 conflicted files need resolution"));
    if (plan.downloadEvent)
        MLOG_TRACE(confirmStateEventRunLog,
                   QStringLiteral(" --- %1 files queued for download ")
                       .arg(plan.downloadEvent->fileCount()));
    logKeys(plan.remoteDeletes, QStringLiteral(" --- %1 paths queued for remote delete %1"));
    logKeys(plan.remoteAdds, QStringLiteral(" --- %1 paths queued for remote add %1"));
    logKeys(plan.localAdds, QStringLiteral(" --- %1 paths queued for local add %1"));
    logKeys(plan.localDeletes, QStringLiteral(" --- %1 paths queued for local delete %1"));
    // Comes after the log lines, so the local deletes listed above are those from before the
    // reduction.
    if (!plan.localDeletes.isEmpty())
        m_planner->reduceLocalDeletes(plan);
}

// Returns true when the plan was thrown away and the confirmation has already been finished here,
// so the caller must not start it. It has to run before startProcessingEvents, which copies the
// event pointers into m_runList; the events deleted here would otherwise still be queued there.
bool MConfirmStateEvent::holdsMassRemoval()
{
    const qint64 total = m_pictures.database.remoteStates.size();
    // The user's word to remove covers the files the user was told of; a
    // plan that would remove another one is another plan, asked about again.
    const auto held = [this, total](RemovalSide side, const QStringList &files) {
        // Both conditions count: a large removal passes if the user's answer covers these files,
        // and a small one passes without any answer.
        return isMassRemoval(files.size(), total) && !m_answer.removes(side, files);
    };
    // Removals here are looked at first, and those at the service only if the first are not held.
    // When both would be held, the question is about the files here. From this point side and
    // files belong together, and the second check, the log and the question all use that pair.
    RemovalSide side = RemovalSide::Here;
    QStringList files = localRemovals(m_followUps, m_pictures.database);
    if (!held(side, files)) {
        side = RemovalSide::AtService;
        files = serviceRemovals(m_followUps, m_pictures.database, m_answer.goneFolders);
    }
    const qint64 removing = files.size();
    if (!held(side, files)) {
        // The plan runs as it is: a question about an earlier one is moot.
        if (m_context->manager)
            m_context->manager->removalPlanGone();
        return false;
    }
    MLOG_WARN(confirmStateEventRunLog,
              side == RemovalSide::Here
                  ? QStringLiteral("Holding the plan: it would remove %1 of %2 synchronised "
                                   "files here (%3 listed by the service)")
                        .arg(removing)
                        .arg(total)
                        .arg(m_pictures.remote.states.size())
                  : QStringLiteral("Holding the plan: it would delete %1 of %2 synchronised "
                                   "files at the service (%3 found here)")
                        .arg(removing)
                        .arg(total)
                        .arg(m_pictures.disk.localStates.size()));
    // The pointers are copied out before the tables are emptied, as the tables are where
    // collectFollowUps finds them. None of these events has been started, so they are deleted at
    // once.
    const QList<MAbstractEvent *> planned = collectFollowUps();
    m_followUps = ConfirmFollowUps();
    qDeleteAll(planned);
    // The error and the failure count are set before finishEvent, so that the confirmation does
    // not end looking like a run that had nothing to do.
    m_error = Error(Error::InvalidState, QStringLiteral("held for the user's word"));
    m_failed = 1;
    if (m_context->manager)
        m_context->manager->askAboutRemoval(side, files, total);
    finishEvent();
    return true;
}

bool MConfirmStateEvent::hasFollowUps() const
{
    return !m_followUps.isEmpty();
}

// Flattens the plan into the order of the run without changing the plan. holdsMassRemoval also
// uses the result to find the events it must delete, so a new kind of follow-up has to be added
// here as well as to the plan, or it would neither run nor be freed.
QList<MAbstractEvent *> MConfirmStateEvent::collectFollowUps() const
{
    const ConfirmFollowUps &plan = m_followUps;
    QList<MAbstractEvent *> run;
    // A folder made here for a folder moved into it is made at the service
    // before the move: the move cannot land in a folder not there yet.
    const QList<MLocalFolderAdded *> landings = addsMovesLandIn(plan);
    for (MLocalFolderAdded *add : landings)
        run.append(add);
    for (MLocalMoveEvent *move : plan.localMoves)
        run.append(move);
    for (MMoveEvent *move : plan.remoteMoves)
        run.append(move);
    for (MRemoteFolderAdded *add : plan.remoteAdds)
        run.append(add);
    for (MDeletePathEvent *remove : plan.remoteDeletes)
        run.append(remove);
    for (MLocalDeleteEvent *remove : plan.localDeletes)
        run.append(remove);
    if (plan.uploadEvent)
        run.append(plan.uploadEvent);
    for (MAbstractEvent *conflict : plan.conflicts)
        run.append(conflict);
    if (plan.downloadEvent)
        run.append(plan.downloadEvent);
    // The adds already placed before the moves are skipped here. An event listed twice would be
    // queued twice, and deleted twice when the plan is held.
    const QSet<MLocalFolderAdded *> early(landings.cbegin(), landings.cend());
    for (MLocalFolderAdded *add : plan.localAdds) {
        if (!early.contains(add))
            run.append(add);
    }
    return run;
}

// Takes the event out of the plan and the run list but neither deletes it nor touches the
// counters. Callers do this before deleteLater, so that no table keeps a pointer to a deleted
// event.
void MConfirmStateEvent::forget(MAbstractEvent *followUp)
{
    ConfirmFollowUps &plan = m_followUps;
    if (plan.uploadEvent == followUp)
        plan.uploadEvent = nullptr;
    if (plan.downloadEvent == followUp)
        plan.downloadEvent = nullptr;
    removeValue(plan.localMoves, followUp);
    removeValue(plan.remoteMoves, followUp);
    removeValue(plan.remoteDeletes, followUp);
    removeValue(plan.localDeletes, followUp);
    removeValue(plan.localAdds, followUp);
    removeValue(plan.remoteAdds, followUp);
    removeValue(plan.conflicts, followUp);
    m_runList.removeAll(followUp);
}

void MConfirmStateEvent::startProcessingEvents()
{
    // An empty plan finishes at once, since no completion would ever arrive to finish it.
    m_runList = collectFollowUps();
    if (m_runList.isEmpty()) {
        finishEvent();
        return;
    }
    m_total = m_runList.size();
    MLOG_INFO(confirmStateEventRunLog,
              QStringLiteral("Starting to process %1 events").arg(m_total));
    // The listing's completion returns before the first follow-up starts.
    QMetaObject::invokeMethod(
        this,
        [this] { processEvent(); },
        Qt::QueuedConnection);
}

// Starts at most one follow-up per call and returns; its completion leads back here through
// internalEventCompleted.
void MConfirmStateEvent::processEvent()
{
    if (isAborted()) {
        MLOG_TRACE(confirmStateEventRunLog, QStringLiteral("abortin"));
        complete();
        return;
    }
    while (!m_runList.isEmpty()) {
        MAbstractEvent *next = m_runList.takeFirst();
        // Checked when its turn comes and not when planned, as the follow-ups that ran before it
        // may have changed what it relies on.
        if (next->validate()) {
            // Set, like the connection below, before start(): a follow-up that completes within
            // start() must still be heard and be recognised as the current one.
            m_current = next;
            MLOG_DEBUG(confirmStateEventRunLog,
                       QStringLiteral("Starting %1 / %2 - %3")
                           .arg(m_completed + 1)
                           .arg(m_total)
                           .arg(next->text()));
            connect(next, &MAbstractEvent::eventCompleted, this, [this, next] {
                internalEventCompleted(next);
            });
            next->start();
            return;
        }
        forget(next);
        next->deleteLater();
        // A dropped event counts neither as completed nor as failed, so the total shrinks instead.
        // With three planned and the second dropped, the run is over at two.
        --m_total;
    }
    // Reached when the list ran out without a start. If the last of three events is dropped after
    // two completed, the total falls to two only now, after the check in internalEventCompleted
    // compared two with three, so the run has to be finished here.
    if (!m_current)
        finishEvent();
}

void MConfirmStateEvent::uploadsFollowMove(const QString &oldPath, const QString &newPath)
{
    // The files changed or made here below a folder the service moved were
    // planned at the old path: the move took them along, and they go up at
    // the new one.
    MUploadEvent *upload = m_followUps.uploadEvent;
    // Without an old path the text replacement below would put the new path in front of the whole
    // file path.
    if (!upload || oldPath.isEmpty() || newPath.isEmpty())
        return;
    for (const QString &file : upload->pathsUnder(oldPath)) {
        upload->dropMovedFile(file);
        // Only the leading folder is exchanged: with a move from "/s/a" to "/s/b", the file
        // "/s/a/x/f" becomes "/s/b/x/f".
        const QString moved = newPath + file.mid(oldPath.size());
        MLOG_TRACE(confirmStateEventRunLog,
                   QStringLiteral("Upload follows the move %1 >> %2").arg(file, moved));
        upload->addFile(moved, UploadOffer::Arrived);
    }
}

void MConfirmStateEvent::internalEventCompleted(MAbstractEvent *sender)
{
    // A follow-up that signals its completion again is no longer heard, so it cannot be counted
    // twice.
    disconnect(sender, &MAbstractEvent::eventCompleted, this, nullptr);
    if (isAborted()) {
        if (!m_runList.isEmpty()) {
            MLOG_TRACE(confirmStateEventRunLog,
                       QStringLiteral("(ABORT) Internal event completed. Clearing %1 queued")
                           .arg(m_runList.size()));
            // The list is emptied first and the loop walks its own copy, because forget removes
            // entries from m_runList.
            const QList<MAbstractEvent *> waiting = std::exchange(m_runList, {});
            for (MAbstractEvent *event : waiting) {
                forget(event);
                event->deleteLater();
            }
        }
        MLOG_TRACE(confirmStateEventRunLog, QStringLiteral("(ABORT) ok"));
        if (m_current == sender)
            m_current = nullptr;
        forget(sender);
        sender->deleteLater();
        finishEvent();
        return;
    }
    // A completion from an event that is not the current one is reported and otherwise ignored:
    // the counters stay as they are and nothing new is started.
    if (sender != m_current) {
        if (m_current)
            SyncDiagnostic{sender->text(), m_current->text()}.report(
                QStringLiteral("sync.unhandled.return.withcurrent"));
        else
            SyncDiagnostic{sender->text(), QString()}.report(
                QStringLiteral("sync.unhandled.return"));
        return;
    }
    // Taken over before the upload branch, whose condition reads the confirmation's own
    // hadAuthError().
    if (sender->hadAuthError())
        setAuthError();
    m_current = nullptr;
    auto *upload = qobject_cast<MUploadEvent *>(sender);
    // A failed upload with an authentication error does not enter this branch: it goes on below,
    // counts as failed and leaves no blocks for retry.
    if (upload && !upload->succeeded() && !hadAuthError()) {
        // Its files become upload blocks that the block index retries on
        // its own schedule; the batch counts as done.
        ++m_completed;
        addNotices(sender->notices());
        const QList<SyncManagerMessage::SyncFile> failed = upload->failedFiles();
        for (const SyncManagerMessage::SyncFile &file : failed)
            BlockIndex::add(Block(BlockedUploadFile, file.localpath));
        MLOG_WARN(confirmStateEventRunLog,
                  QStringLiteral("Upload failed %1 / %2 files. Retrying them shortly")
                      .arg(failed.size())
                      .arg(upload->queuedFileCount()));
        // The totals are not compared here; if nothing is left to start, processEvent finishes the
        // confirmation itself.
        processEvent();
        return;
    }
    if (sender->succeeded())
        ++m_completed;
    else
        ++m_failed;
    // Has to happen before the next follow-up starts, which may be the upload itself. The remote
    // moves stand before the upload in the run list, so its paths can still be changed at this
    // point.
    if (auto *move = qobject_cast<MMoveEvent *>(sender); move && move->succeeded())
        uploadsFollowMove(move->oldLocalPath(), move->newLocalPath());
    addNotices(sender->notices());
    forget(sender);
    sender->deleteLater();
    // Failures count towards the end as well, so one failed follow-up does not stop the rest: with
    // a total of three, two completed and one failed finish the run.
    if (m_completed + m_failed == m_total) {
        MLOG_INFO(confirmStateEventRunLog,
                  QStringLiteral("Completed confirm event %1 / %2 >> %3")
                      .arg(m_completed)
                      .arg(m_total)
                      .arg(uuid_to_string(m_uuid)));
        finishEvent();
        return;
    }
    if (m_failed > 0)
        MLOG_DEBUG(confirmStateEventRunLog,
                   QStringLiteral("Completed %1 / %2 ( %3 errors )")
                       .arg(m_completed)
                       .arg(m_total)
                       .arg(m_failed));
    else
        MLOG_DEBUG(confirmStateEventRunLog,
                   QStringLiteral("Completed %1 / %2").arg(m_completed).arg(m_total));
    processEvent();
}

} // namespace MSync
