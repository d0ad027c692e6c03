#pragma once

#include <QList>
#include <QString>

namespace MSync {

class SharedFolderManager;

// One shared folder carried along with a moved parent folder.
struct ShareMove
{
    QString from;
    QString to;
    bool moved = false;
};

// Moves every shared folder registered below oldFolder to the same place
// below newFolder ("/" boundary, letter case counts). The move events log
// the outcome each in their own words.
QList<ShareMove> moveSharesUnder(SharedFolderManager &shares,
                                 const QString &oldFolder,
                                 const QString &newFolder);

} // namespace MSync
