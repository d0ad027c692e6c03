#pragma once

#include "foundation/error.h"
#include "managers/messages/syncmanagermessage.h"

#include <QObject>

#include <memory>

struct Event;

namespace MSync {

// The controller of the sync engine: one per run of the engine, on the sync
// thread, reachable by the events through the run's context. So far the
// least one the events need: the signals they listen to.
class MSyncManager : public QObject
{
    Q_OBJECT

public:
    explicit MSyncManager(QObject *parent = nullptr);
    ~MSyncManager() override;

public slots:
    // One change in the local sync folder, as the file-system adapter or the
    // engine itself (a folder to look at again) reports it. The intake that
    // turns it into sync events is not here yet: this one drops it.
    virtual void local_filesystem_event(std::shared_ptr<Event> event);

signals:
    // The sync folder's volume went away: running uploads are given up.
    void mountpoint_unavailiable();
    // A download event asks for one file, to be written under the record's
    // local path (the target followed by ".mivraclouddownload"); the front
    // relays it to the download manager.
    void download_please(SyncManagerMessage::SyncFile file);
    // Every queued sync download is to be dropped.
    void abort_sync_downloads();
    // The download manager's answer for one requested file, relayed back.
    void download_completed(SyncManagerMessage::SyncFile file, Error error);
};

} // namespace MSync
