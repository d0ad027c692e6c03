#pragma once

// The download manager against the test service, answering a download test
// bed's sync manager: what the manager relays is fetched for real.

#include "download/downloadmanager.h"
#include "downloadrun.h"

#include <memory>

namespace SyncTest {

inline std::unique_ptr<Downloadmanager> serviceDownloads(const DownloadRun &d)
{
    auto downloads = std::make_unique<Downloadmanager>(4,
                                                       0,
                                                       d.run->root() + "/..",
                                                       Downloadmanager::Credentials());
    QObject::connect(d.manager.get(),
                     &MSync::MSyncManager::download_please,
                     downloads.get(),
                     &Downloadmanager::download_please);
    QObject::connect(d.manager.get(),
                     &MSync::MSyncManager::abort_sync_downloads,
                     downloads.get(),
                     &Downloadmanager::abort_sync_downloads);
    QObject::connect(downloads.get(),
                     &Downloadmanager::download_completed,
                     d.manager.get(),
                     &MSync::MSyncManager::download_completed);
    // Its start makes downloads available.
    downloads->start();
    return downloads;
}

} // namespace SyncTest
