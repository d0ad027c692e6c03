#pragma once

#include <QList>
#include <QString>

// A sync operation that failed and waits to be retried, as the sync
// engine's block index records it. A plain value, usable on any thread.
struct blockitem
{
    // What the blocked operation was doing.
    enum block_action {
        DeleteFile = 1,
        DeleteFolder = 2,
        Upload = 3,
        AccountFull = 4,
        Download = 5,
        DownloadUnavailable = 6,
        NoSpace = 10,
    };

    int action = 0; // a block_action; other numbers come from newer engines
    QString path;
};

namespace MSync {

// The blocked operations of the sync engine at one moment, handed to the
// tray when they change. So far the engine blocks nothing, so it is empty.
struct BlockState
{
    QList<blockitem> items;
};

} // namespace MSync
