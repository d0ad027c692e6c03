#pragma once

#include "mftp/mnote/changeorigin.h"

#include <QtGlobal>

namespace MSync {

// What an event did, for the user: the event leaves it, the sync manager
// turns it into a desktop notification. Kinds: 0 files uploaded, 2 and 3
// downloads, 4 and 5 moves, 6 a file deleted, 7 a folder deleted, 8 a local
// folder added, 9 a remote folder added. A plain value.
struct SyncNotice
{
    SyncNotice() = default;
    SyncNotice(int noticeKind, qint64 noticeCount, const ChangeOrigin &changeOrigin)
        : count(noticeCount)
        , kind(noticeKind)
        , origin(changeOrigin)
    {}

    qint64 count = 0;  // how many items
    qint64 spare1 = 0; // kept for the notice's form; nothing sets it
    qint64 spare2 = 0; // kept for the notice's form; nothing sets it
    int kind = 0;
    ChangeOrigin origin; // who made a remote change
};

} // namespace MSync
