#pragma once

#include "managers/messages/syncmanagermessage.h"
#include "sync/events/stateset.h"
#include "sync/events/statetexts.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>
#include <QVector>

namespace MSync {

class MSyncFile;

// What the two confirmations compare of one file: plain values. Two states
// are equal when the fields that decide whether the file changed are, the
// texts compared as UTF-8 (as a name is stored and sent), so names that
// differ only in letters outside Latin-1 (Cyrillic or CJK copies of one size
// and second) stay two states. The fields themselves are compared: no digest
// stands in for them, so no two different states can ever be taken for one.
// The texts are held as UTF-8 (Utf8Text, Md5Text): a confirmation holds
// three pictures of every synchronised file at once.

// A file seen on disk, recorded in the database or listed by the service,
// by its local path: size, modified second and path decide equality (a
// content change keeping both size and second is not seen).
struct LocalFileState
{
    LocalFileState() = default;
    LocalFileState(qint64 size, qint64 modified, const Utf8Text &path, int state = 0);
    // A database row: its local size, modified time, local path and state.
    static LocalFileState fromRow(const MSyncFile &row);
    // A listed file: its size, modified time and local path; state 0.
    static LocalFileState fromRemote(const SyncManagerMessage::SyncFile &file);

    bool operator==(const LocalFileState &other) const;
    bool operator!=(const LocalFileState &other) const { return !(*this == other); }

    qint64 size = 0;
    qint64 modified = 0;
    Utf8Text path;
    // A database row's file state; 0 for the service, and for the disk but
    // where the disk's picture is the database's own (every file as
    // recorded): nothing reads it of a disk state.
    int state = 0;
};

// A file as the service knows it, by its remote path: size, remote path and
// MD5 decide equality (times and revision do not).
struct RemoteFileState
{
    RemoteFileState() = default;
    // A database row: its remote size, paths and checksum.
    static RemoteFileState fromRow(const MSyncFile &row);
    // A listed file: size, paths, checksum, times and revision.
    static RemoteFileState fromRemote(const SyncManagerMessage::SyncFile &file);
    // The completed file to download: its size, checksum, times, revision
    // and paths, its name, and the level below the user as mountpoint.
    SyncManagerMessage::SyncFile toSyncFile() const;

    bool operator==(const RemoteFileState &other) const;
    bool operator!=(const RemoteFileState &other) const { return !(*this == other); }

    qint64 size = 0;
    Utf8Text remotePath;
    Utf8Text localPath;
    Md5Text checksum;
    qint64 modified = 0;
    qint64 created = 0;
    qint32 revision = 0;
};

uint qHash(const LocalFileState &state, uint seed = 0);
uint qHash(const RemoteFileState &state, uint seed = 0);

using LocalStateSet = StateSet<LocalFileState>;
using RemoteStateSet = StateSet<RemoteFileState>;

// A case-only rename of a local file: equal size and second, paths equal
// but for letter case.
bool isCaseRename(const LocalFileState &added, const LocalFileState &removed);
// A case-only rename of a remote file: equal size and MD5, remote paths equal
// but for letter case.
bool isCaseRename(const RemoteFileState &added, const RemoteFileState &removed);
// A case-only rename of a folder: paths equal but for letter case.
bool isCaseRename(const QString &added, const QString &removed);

// The path a case-only rename keeps but for letter case.
inline QString renamedPath(const LocalFileState &state)
{
    return state.path;
}
inline QString renamedPath(const RemoteFileState &state)
{
    return state.remotePath;
}
inline const QString &renamedPath(const QString &folder)
{
    return folder;
}

// Pairs the case-only renames of two lists: each added item, in order, with
// the first removed item it matches and that `gone` accepts; both leave their
// lists and the pair is appended to pairs as (removed, added). On a file
// system that tells letter case apart both spellings can exist at once, so
// the callers accept a pair only when the removed spelling is gone. Removed
// items are looked up by their case-folded path, so thousands of renames
// pair in one pass.
template<typename Item, typename Gone>
void pairCaseRenames(QList<Item> &added,
                     QList<Item> &removed,
                     QList<QPair<Item, Item>> &pairs,
                     Gone gone)
{
    QHash<QString, QList<int>> byFolded;
    for (int r = 0; r < removed.size(); ++r)
        byFolded[renamedPath(removed.at(r)).toCaseFolded()].append(r);
    QVector<bool> taken(removed.size(), false);
    QList<Item> unpaired;
    for (const Item &item : qAsConst(added)) {
        bool matched = false;
        const auto candidates = byFolded.constFind(renamedPath(item).toCaseFolded());
        if (candidates != byFolded.cend()) {
            for (int r : *candidates) {
                if (!taken.at(r) && isCaseRename(item, removed.at(r)) && gone(removed.at(r))) {
                    taken[r] = true;
                    pairs.append(qMakePair(removed.at(r), item));
                    matched = true;
                    break;
                }
            }
        }
        if (!matched)
            unpaired.append(item);
    }
    QList<Item> left;
    for (int r = 0; r < removed.size(); ++r) {
        if (!taken.at(r))
            left.append(removed.at(r));
    }
    added = unpaired;
    removed = left;
}

} // namespace MSync
