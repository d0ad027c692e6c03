/*
 * Turns database rows and service listings into plain values that can be compared and hashed, and
 * turns a remote state back into a file message for a download. Each hash draws on the same fields
 * as its equality test, so equal states always hash alike; a field added to one must be added to
 * the other. The case-rename tests make the final decision in pairCaseRenames, after it has found
 * candidates by case-folded path.
 */
#include "sync/events/filestates.h"

#include "sync/core/records/msyncfile.h"

#include <QHash>

#include <tuple>

namespace MSync {

namespace {

uint combine(uint hash, uint value)
{
    // The shifted running hash makes the order of the values count. A plain xor would cancel two
    // equal values to 0 and give one result for size and modified swapped.
    return hash ^ (value + 0x9e3779b9u + (hash << 6) + (hash >> 2));
}

} // namespace

LocalFileState::LocalFileState(qint64 size_, qint64 modified_, const Utf8Text &path_, int state_)
    : size(size_)
    , modified(modified_)
    , path(path_)
    , state(state_)
{}

bool LocalFileState::operator==(const LocalFileState &other) const
{
    // The state field takes no part, so a disk state holding 0 still matches its row whatever
    // state the row records.
    return size == other.size && modified == other.modified && path == other.path;
}

LocalFileState LocalFileState::fromRow(const MSyncFile &row)
{
    return LocalFileState(row.localSize(), row.modified(), row.localPath(), row.state());
}

LocalFileState LocalFileState::fromRemote(const SyncManagerMessage::SyncFile &file)
{
    return LocalFileState(file.size, file.modified, file.localpath);
}

RemoteFileState RemoteFileState::fromRow(const MSyncFile &row)
{
    RemoteFileState state;
    state.size = row.remoteSize();
    // The tie and the arguments must keep the same order, remote first: both members are Utf8Text,
    // so a swap would compile unnoticed.
    std::tie(state.remotePath, state.localPath) =
        Utf8Text::sharingRest(row.remotePath(), row.localPath());
    state.checksum = row.checksum();
    state.modified = row.modified();
    state.created = row.created();
    state.revision = row.revision();
    return state;
}

RemoteFileState RemoteFileState::fromRemote(const SyncManagerMessage::SyncFile &file)
{
    RemoteFileState state;
    state.size = file.size;
    std::tie(state.remotePath, state.localPath) =
        Utf8Text::sharingRest(file.remotepath, file.localpath);
    state.checksum = file.md5;
    state.modified = file.modified;
    state.created = file.created;
    state.revision = file.revision;
    return state;
}

SyncManagerMessage::SyncFile RemoteFileState::toSyncFile() const
{
    SyncManagerMessage::SyncFile file;
    file.size = size;
    file.md5 = checksum.toString();
    file.modified = modified;
    file.created = created;
    file.revision = revision;
    file.remotepath = remotePath.toString();
    file.localpath = localPath.toString();
    file.name = file.remotepath.section(QLatin1Char('/'), -1);
    // The leading slash yields an empty first part: "/user/Docs/a.txt" splits into "", "user",
    // "Docs" and "a.txt", so index 2 is "Docs". A shorter path such as "/user" gives an empty
    // string, since value() does not fail out of range.
    file.mountpoint = file.remotepath.split(QLatin1Char('/')).value(2);
    // A RemoteFileState keeps no completion state, so the result is Completed whatever the listing
    // said.
    file.state = SyncManagerMessage::SyncFile::Completed;
    return file;
}

bool RemoteFileState::operator==(const RemoteFileState &other) const
{
    return size == other.size && remotePath == other.remotePath && checksum == other.checksum;
}

uint qHash(const LocalFileState &state, uint seed)
{
    // The integers need the leading colons: the qHash overloads of this namespace hide the global
    // ones, and a plain integer gives argument lookup no namespace to search.
    return combine(combine(qHash(state.path, seed), ::qHash(state.size)), ::qHash(state.modified));
}

uint qHash(const RemoteFileState &state, uint seed)
{
    return combine(combine(qHash(state.remotePath, seed), qHash(state.checksum, seed)),
                   ::qHash(state.size));
}

bool isCaseRename(const LocalFileState &added, const LocalFileState &removed)
{
    // Paths with identical spelling pass as well. A file renamed from "a.txt" to "A.txt" and
    // edited so that its size changed does not, and stays one removal and one addition.
    return added.size == removed.size && added.modified == removed.modified
           && added.path.toString().compare(removed.path.toString(), Qt::CaseInsensitive) == 0;
}

bool isCaseRename(const RemoteFileState &added, const RemoteFileState &removed)
{
    return added.size == removed.size && added.checksum.toString() == removed.checksum.toString()
           && added.remotePath.toString().compare(removed.remotePath.toString(),
                                                  Qt::CaseInsensitive)
                  == 0;
}

bool isCaseRename(const QString &added, const QString &removed)
{
    return added.compare(removed, Qt::CaseInsensitive) == 0;
}

} // namespace MSync
