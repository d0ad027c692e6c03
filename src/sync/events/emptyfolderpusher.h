#pragma once

#include "sync/events/abstractfilteredevent.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <functional>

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
// watcher's own added event later. A folder never quiet is walked
// MaxDelayMs after it arrived all the same. After its walk it lives
// GraceFlushes more flushes, dropping the added events of what it reported
// that were still on their way through the chain (a folder among them would
// be walked a second time).
class empty_folder_pusher final : public AbstractFilteredEvent
{
public:
    static constexpr qint64 DelayMs = 1000;
    static constexpr qint64 MaxDelayMs = 60000;
    static constexpr int GraceFlushes = 4;

    // The folder, arrived at clock().
    empty_folder_pusher(QString folder, std::function<qint64()> clock);

    // Events inside the folder; a move out of it is left to pass.
    bool accepts(const std::shared_ptr<Event> &event) const override;
    bool filter(const std::shared_ptr<Event> &event) override;
    // From the due time on: the folder, then its tree, to ready; 1.
    int flush(qint64 nowMs, const EventSink &ready, const EventSink &reinject) override;
    QString name() const override;

private:
    QString m_path;
    std::function<qint64()> m_clock;
    qint64 m_dueMs;
    qint64 m_latestDueMs;
    // Paths inside the folder deleted or moved away while it was held: the
    // walk finds only what is there, so those gone are reported deleted
    // before it (a synced file renamed there would stay at the service
    // under its old name).
    QHash<QString, bool> m_leftBehind; // path -> was a folder
    // After the walk: what it reported, and the flushes still to live.
    bool m_walked = false;
    QSet<QString> m_reported;
    int m_graceLeft = GraceFlushes;
};

} // namespace MSync
