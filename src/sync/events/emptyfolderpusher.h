#pragma once

#include "sync/events/abstractfilteredevent.h"

#include <QString>

namespace MSync {

// The filter of the local event chain for a folder that arrived with
// content (copied or moved in): until it is due it swallows every event
// inside the folder, then reports the folder and everything in it, as found
// on disk, as added events made by the engine (watch id -1), each folder
// before its contents. One walk stands for the watcher's many events. Sync
// thread; owned by the chain.
class empty_folder_pusher final : public AbstractFilteredEvent
{
public:
    static constexpr qint64 DelayMs = 1000;

    empty_folder_pusher(QString folder, qint64 nowMs);

    // Events inside the folder; a move out of it is left to pass.
    bool accepts(const std::shared_ptr<Event> &event) const override;
    bool filter(const std::shared_ptr<Event> &event) override;
    // From the due time on: the folder, then its tree, to ready; 1.
    int flush(qint64 nowMs, const EventSink &ready, const EventSink &reinject) override;
    QString name() const override;

private:
    QString m_path;
    qint64 m_dueMs;
};

} // namespace MSync
