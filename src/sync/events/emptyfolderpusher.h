#pragma once

#include "sync/events/abstractfilteredevent.h"

#include <QSet>
#include <QString>

#include <functional>
#include <vector>

namespace MSync {

// The filter of the local event chain for a folder that arrived with
// content (copied or moved in): until it is due it swallows every event
// inside the folder, then reports the folder and everything in it, as found
// on disk, as added events made by the engine (watch id -1), each folder
// before its contents. One walk stands for the watcher's many events. Sync
// thread; owned by the chain.
//
// Due once the folder has been quiet for DelayMs: every event it swallows
// moves the due time on, so that a copy still writing into the folder is
// walked after it ended, and no file the walk reported comes again as the
// watcher's own added event later. Nor is it walked while the chain still
// holds an event inside it (a compactor's, or one released in the same
// flush): a rename held there would reach the pusher after the walk had
// reported its new name as added. A folder never quiet is walked
// MaxDelayMs after it arrived all the same. After its walk it lives
// GraceFlushes more flushes, dropping the added events of what it reported
// that were still on their way through the chain (a folder among them would
// be walked a second time).
//
// What was deleted or renamed inside the folder while it was held is
// handed on in the order it happened, after the walk's folders, each where
// its (first) name is surely gone, before the walk's files: a file renamed
// as that rename (the engine takes the walk's added event of its new name
// in with the rename), a folder renamed as a delete of its old name (the
// walk brings the new). The walk finds only what is
// there: a name deleted must be told (else a synced file stays at the
// service under its old name), and a rename must stay a rename (the service
// compares names without letter case and keeps a deleted name's spelling,
// so a delete and a new upload would not carry a case-only rename; a synced
// file keeps its history). The engine uploads the new name of a rename
// whose old name it never sent.
class empty_folder_pusher final : public AbstractFilteredEvent
{
public:
    static constexpr qint64 DelayMs = 1000;
    static constexpr qint64 MaxDelayMs = 60000;
    static constexpr int GraceFlushes = 4;

    // Whether the chain still holds an event inside the folder.
    using HeldInside = std::function<bool(const QString &folder)>;

    // The folder, arrived at clock(); heldInside (may be empty) asks the
    // chain before the walk.
    empty_folder_pusher(QString folder, std::function<qint64()> clock, HeldInside heldInside = {});

    // Events inside the folder; a move out of it is left to pass.
    bool accepts(const std::shared_ptr<Event> &event) const override;
    bool filter(const std::shared_ptr<Event> &event) override;
    // From the due time on: what left it, the folder, then its tree (its
    // folders, the renames of files, the other files), to ready; 1 once the
    // grace flushes after the walk are over.
    int flush(qint64 nowMs, const EventSink &ready, const EventSink &reinject) override;
    // The due time while it is ahead; past it (the walk waiting for an
    // event held inside, or the grace flushes) every retryMs.
    qint64 nextDueMs(qint64 nowMs, qint64 retryMs) const override;
    QString name() const override;

private:
    QString m_path;
    std::function<qint64()> m_clock;
    HeldInside m_heldInside;
    qint64 m_dueMs;
    qint64 m_latestDueMs;
    // What is gone, the folder, its folders, what left and its files, to
    // ready.
    void walk(const EventSink &ready);

    // A delete (to empty) or a file's rename inside the folder, while held.
    struct Left
    {
        QString path;
        QString to;
        bool isDir = false;
    };
    std::vector<Left> m_left;
    // After the walk: what it reported, and the flushes still to live.
    bool m_walked = false;
    QSet<QString> m_reported;
    int m_graceLeft = GraceFlushes;
};

} // namespace MSync
