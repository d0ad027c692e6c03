/*
 * Finds renamed folders by comparing the files recorded below a gone folder with those found below
 * new ones. States are reduced to maps from relative path to a key of size and second mark, so
 * that two folders compare equal wherever they lie. The pairing gathers the content of the
 * possible new folders in one go, gives each topmost gone folder the first new one that fits, and
 * then takes what the moves carry out of both lists. What differs between the two sides comes in
 * through the view's functions, while the sets of paired folders belong to the caller and may
 * already be filled.
 */
#include "sync/events/contentrenames.h"

#include "foundation/log/logger.h"

#include <algorithm>
#include <limits>

namespace MSync {

namespace {

const Log::LoggerRef contentRenamesLog("MCONF");

ContentKey contentKey(const LocalFileState &state)
{
    return ContentKey(state.size, QString::number(state.modified));
}

// Lowering the checksum keeps letter case from making equal content differ. Local keys carry the
// modified time in this place, so both maps of a comparison must come from the same kind of state.
ContentKey contentKey(const RemoteFileState &state)
{
    return ContentKey(state.size, state.checksum.toLower());
}

QString statePath(const LocalFileState &state)
{
    return state.path;
}

QString statePath(const RemoteFileState &state)
{
    return state.remotePath;
}

template<typename States>
FolderContent filesBelow(const States &states, const QString &folder)
{
    FolderContent files;
    // The closing slash keeps /a/bc/f from counting as a file below /a/b.
    const QString prefix = folder + QLatin1Char('/');
    for (const auto &state : states) {
        const QString path = statePath(state);
        if (path.startsWith(prefix))
            files.insert(path.mid(prefix.size()), contentKey(state));
    }
    return files;
}

// Folders without files get no entry in the result, and the pairing then passes them over as
// candidates.
template<typename States>
QHash<QString, FolderContent> filesBelowEach(const States &states, const QSet<QString> &folders)
{
    QHash<QString, FolderContent> files;
    if (folders.isEmpty())
        return files;
    // No folder is shorter than the shortest: the walk up stops there.
    int shortest = std::numeric_limits<int>::max();
    for (const QString &folder : folders)
        shortest = std::min(shortest, int(folder.size()));
    for (const auto &state : states) {
        const QString path = statePath(state);
        // The slash index is also the length of the folder before it. For the folder /s/ab (5) and
        // the file /s/ab/c/f, the slashes at 7 and 5 are tried, the second storing c/f, and the
        // one at 2 ends the walk.
        for (int slash = path.lastIndexOf(QLatin1Char('/')); slash >= shortest;
             slash = path.lastIndexOf(QLatin1Char('/'), slash - 1)) {
            const QString folder = path.left(slash);
            if (folders.contains(folder))
                files[folder].insert(path.mid(slash + 1), contentKey(state));
        }
    }
    return files;
}

} // namespace

FolderContent contentBelow(const LocalStateSet &states, const QString &folder)
{
    return filesBelow(states, folder);
}

FolderContent contentBelow(const RemoteStateSet &states, const QString &folder)
{
    return filesBelow(states, folder);
}

QHash<QString, FolderContent> contentBelowEach(const LocalStateSet &states,
                                               const QSet<QString> &folders)
{
    return filesBelowEach(states, folders);
}

QHash<QString, FolderContent> contentBelowEach(const RemoteStateSet &states,
                                               const QSet<QString> &folders)
{
    return filesBelowEach(states, folders);
}

// The folder itself does not count as inside, so callers that mean it too ask contains as well.
bool insideAny(const QString &path, const QSet<QString> &folders)
{
    for (const QString &folder : folders) {
        if (path.startsWith(folder + QLatin1Char('/')))
            return true;
    }
    return false;
}

bool holdsAny(const QString &folder, const QSet<QString> &folders)
{
    const QString prefix = folder + QLatin1Char('/');
    for (const QString &path : folders) {
        if (path.startsWith(prefix))
            return true;
    }
    return false;
}

namespace {

// Whether found holds what recorded does: the same files, or with more
// allowed, every recorded file as recorded.
bool holdsRecorded(const FolderContent &found, const FolderContent &recorded, bool more)
{
    // If a and b are recorded and a, b and c found, the exact comparison fails and the looser one
    // passes.
    if (!more)
        return found == recorded;
    if (found.size() < recorded.size())
        return false;
    for (auto it = recorded.cbegin(); it != recorded.cend(); ++it) {
        const auto there = found.constFind(it.key());
        if (there == found.cend() || *there != it.value())
            return false;
    }
    return true;
}

} // namespace

// Both lists must come parents first, and removed must name every gone folder, since only the
// direct parent is asked to tell whether one is topmost.
void pairByContent(QList<QString> &added,
                   QList<QString> &removed,
                   const RenameSideView &view,
                   QSet<QString> &pairedOld,
                   QSet<QString> &pairedNew,
                   QList<QPair<QString, QString>> &pairs)
{
    if (added.isEmpty() || removed.isEmpty())
        return;
    const QSet<QString> removedSet(removed.cbegin(), removed.cend());
    // The topmost of the old side: a pair carries its subfolders. On the new
    // side any added folder, since a folder may have moved into folders made
    // for it; those stay added and are made.
    QSet<QString> newNames;
    for (const QString &path : qAsConst(added)) {
        if (view.mayLand(path))
            newNames.insert(path);
    }
    const QHash<QString, FolderContent> candidates = view.foundBelowEach(newNames);
    for (const QString &old : qAsConst(removed)) {
        const QString parent = old.left(old.lastIndexOf(QLatin1Char('/')));
        if (removedSet.contains(parent) || !view.mayMove(old))
            continue;
        const FolderContent files = view.recordedBelow(old);
        // With newMayHoldMore an empty record would fit any candidate, so a folder without
        // recorded files is never paired.
        if (files.isEmpty())
            continue;
        // Parents first, as added is: the same plan for the same pictures.
        for (const QString &path : qAsConst(added)) {
            // A folder at, below or above a paired one carries or is
            // carried by that move.
            const auto found = candidates.constFind(path);
            // Once /new/a is paired, neither /new nor /new/a/b can take another move, as the moves
            // would overlap.
            if (found == candidates.cend() || !holdsRecorded(*found, files, view.newMayHoldMore)
                || pairedNew.contains(path) || insideAny(path, pairedNew)
                || holdsAny(path, pairedNew))
                continue;
            MLOG_DEBUG(contentRenamesLog, view.pairedLine.arg(old, path));
            pairs.append(qMakePair(old, path));
            pairedOld.insert(old);
            pairedNew.insert(path);
            // One gone folder takes one new folder, even if others hold the same files.
            break;
        }
    }
    // Pairs from an earlier call count too: with pairedNew already filled, the lists are still
    // cleared of what those moves carry.
    if (pairedNew.isEmpty())
        return;
    // remove_if keeps the order of what stays, so the list is still parents first. Folders above a
    // paired one remain, because they have to be made before the move can land.
    added.erase(std::remove_if(added.begin(),
                               added.end(),
                               [&](const QString &path) {
                                   return pairedNew.contains(path) || insideAny(path, pairedNew);
                               }),
                added.end());
    // Subfolders of a moved folder go with it; left in the list they would still count as gone.
    removed.erase(std::remove_if(removed.begin(),
                                 removed.end(),
                                 [&](const QString &path) {
                                     return pairedOld.contains(path) || insideAny(path, pairedOld);
                                 }),
                  removed.end());
}

} // namespace MSync
