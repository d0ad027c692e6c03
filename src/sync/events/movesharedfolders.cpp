/*
 * Carries the shared folders registered below a moved folder along with it, one move per share,
 * and hands every outcome back to the caller.
 */
#include "sync/events/movesharedfolders.h"

#include "sync/events/sharedfoldermanager.h"

#include <QStringList>

namespace MSync {

QList<ShareMove> moveSharesUnder(SharedFolderManager &shares,
                                 const QString &oldFolder,
                                 const QString &newFolder)
{
    QList<ShareMove> moves;
    QStringList below;
    if (!shares.sharesUnder(oldFolder, below))
        return moves;
    for (const QString &path : qAsConst(below)) {
        ShareMove move;
        move.from = path;
        // With /a moved to /b, the share /a/x keeps its tail /x and becomes /b/x.
        move.to = newFolder + path.mid(oldFolder.size());
        move.moved = shares.moveSharedFolder(move.from, move.to);
        moves.append(move);
    }
    return moves;
}

} // namespace MSync
