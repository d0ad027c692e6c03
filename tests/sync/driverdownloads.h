#pragma once

// A test driver's downloads: the sync manager's download requests go to a
// download manager of the driver's folder, and its answers come back.

#include "download/downloadmanager.h"
#include "sync/core/msyncmanager.h"

#include <QObject>
#include <QString>

#include <memory>

namespace SyncTest {

inline std::unique_ptr<Downloadmanager> connectDownloads(MSync::MSyncManager &manager,
                                                         const QString &folder)
{
    auto downloads =
        std::make_unique<Downloadmanager>(2, 0, folder, Downloadmanager::Credentials());
    QObject::connect(&manager,
                     &MSync::MSyncManager::download_please,
                     downloads.get(),
                     &Downloadmanager::download_please);
    QObject::connect(downloads.get(),
                     &Downloadmanager::download_completed,
                     &manager,
                     &MSync::MSyncManager::download_completed);
    // Its start makes downloads available.
    downloads->start();
    return downloads;
}

} // namespace SyncTest
