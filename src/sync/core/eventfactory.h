#pragma once

#include "managers/messages/syncmanagermessage.h"

#include <QList>
#include <QStringList>

#include <memory>

namespace MSync {

class msynccontext;
class SharedFolderManager;

// How the sync engine core makes sync events without linking the library
// that holds them (sync_events links sync_core, never the reverse). The
// program installs the one implementation at start-up, before the sync
// thread runs; tests install a recording one. Its calls are made on the sync
// thread, and an implementation makes the event there and hands it to the
// running engine.
class EventFactory
{
public:
    virtual ~EventFactory();

    // Makes an upload event in retry mode for the local paths of blocked
    // uploads and queues it; the event reports each path to the block index
    // (BlockIndex::uploadFinished) and resets its retry clock when done.
    virtual void retryUploads(const QStringList &localPaths) = 0;
    // Makes a download event in retry mode for the download records of
    // blocked downloads and queues it; the event reports each remote path to
    // the block index (BlockIndex::downloadFinished).
    virtual void retryDownloads(const QList<SyncManagerMessage::SyncFile> &files) = 0;
    // Makes the run's shared-folder manager on the sync thread, for the
    // sync manager's start to keep in the run's context; null refuses the
    // start.
    virtual std::shared_ptr<SharedFolderManager> makeSharedFolderManager(
        std::shared_ptr<msynccontext> context) = 0;

    // The installed factory; null before install.
    static std::shared_ptr<EventFactory> current();
    // Installs the factory, replacing any earlier one (null uninstalls).
    static void install(std::shared_ptr<EventFactory> factory);
};

} // namespace MSync
