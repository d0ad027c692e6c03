#pragma once

#include "sync/events/filestates.h"

#include <QHash>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>

#include <functional>

namespace MSync {

// A folder renamed while the engine could neither send nor hear of the
// rename reads, in the confirmation's pictures, as one folder gone and
// another new on one side. Holding the same files as the database recorded
// below the gone one, the two are one rename, sent or followed as one move
// in place of a delete and a copy. The pairing is the same for both sides;
// each side gives its own view of the folders and of the files.

// A file as the pairing compares it: its size and a second mark (the
// modified second on disk, the checksum at the service).
using ContentKey = QPair<qint64, QString>;
// The files below a folder by their path relative to it.
using FolderContent = QHash<QString, ContentKey>;

// The files below a folder; empty when none.
FolderContent contentBelow(const LocalStateSet &states, const QString &folder);
FolderContent contentBelow(const RemoteStateSet &states, const QString &folder);
// The files below each of the folders, in one pass over the states: a file
// counts for every one of the folders above it.
QHash<QString, FolderContent> contentBelowEach(const LocalStateSet &states,
                                               const QSet<QString> &folders);
QHash<QString, FolderContent> contentBelowEach(const RemoteStateSet &states,
                                               const QSet<QString> &folders);

// One side's view for the pairing.
struct RenameSideView
{
    // Whether a new folder may take a move (its name is free for it).
    std::function<bool(const QString &path)> mayLand;
    // Whether a gone folder may be moved (its parent is not gone too).
    std::function<bool(const QString &old)> mayMove;
    // What the database recorded below a gone folder, as the move would
    // carry it; empty when nothing, or when the move cannot carry it.
    std::function<FolderContent(const QString &old)> recordedBelow;
    // What each of the new folders holds.
    std::function<QHash<QString, FolderContent>(const QSet<QString> &)> foundBelowEach;
    // The log line of a pair, "%1 >> %2".
    QString pairedLine;
    // A new folder may hold more files than the move carries (written into
    // the folder elsewhere since): each recorded file must be there as
    // recorded, and the others are new files of the folder. Else the two
    // must hold the same files.
    bool newMayHoldMore = false;
};

// Pairs the gone folders (removed) with the new ones (added), both parents
// first, into pairs; the folders paired join pairedOld and pairedNew, and
// they and the ones below them leave both lists. A new folder at, below or
// above one paired before (pairedNew) takes no second move.
void pairByContent(QList<QString> &added,
                   QList<QString> &removed,
                   const RenameSideView &view,
                   QSet<QString> &pairedOld,
                   QSet<QString> &pairedNew,
                   QList<QPair<QString, QString>> &pairs);

// Whether the path lies below any of the folders; whether any of the
// folders lies below the folder.
bool insideAny(const QString &path, const QSet<QString> &folders);
bool holdsAny(const QString &folder, const QSet<QString> &folders);

} // namespace MSync
