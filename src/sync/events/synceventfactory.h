#pragma once

#include "sync/core/eventfactory.h"

#include <functional>

namespace MSync {

class MAbstractEvent;

// The event factory of the program: makes the run's shared-folder manager,
// and the block index's retry events on the sync thread and hands each to the running engine through the deliver
// function given when it is installed (the engine queues it; an engine that
// cannot take it deletes it). Without a deliver function a retry batch is
// dropped and the block index's retry clock reset, so its blocks are tried
// again later rather than left marked as in flight.
class SyncEventFactory : public EventFactory
{
public:
    // Takes ownership of the event.
    using Deliver = std::function<void(MAbstractEvent *event)>;

    explicit SyncEventFactory(Deliver deliver);

    // An upload event in retry mode holding the paths it accepts.
    void retryUploads(const QStringList &localPaths) override;
    // A download event in retry mode holding the records.
    void retryDownloads(const QList<SyncManagerMessage::SyncFile> &files) override;
    std::shared_ptr<SharedFolderManager> makeSharedFolderManager(
        std::shared_ptr<msynccontext> context) override;

private:
    Deliver m_deliver;
};

} // namespace MSync
