#include "sync/events/filestates.h"

#include "sync/core/records/msyncfile.h"

#include <QHash>

namespace MSync {

namespace {

// Every unit looked at, no early way out: the loop runs vectorised, and
// paths hardly ever hold a surrogate.
bool hasSurrogates(const QString &text)
{
    const ushort *unit = text.utf16();
    const ushort *end = unit + text.size();
    ushort found = 0;
    for (; unit != end; ++unit)
        found |= ushort((*unit & 0xf800) == 0xd800);
    return found != 0;
}

// Texts as UTF-8. Text without surrogates encodes one to one, so equal
// UTF-16 is the whole answer there; a stray surrogate encodes as another
// character would, so only then are the encodings compared.
bool sameUtf8(const QString &a, const QString &b)
{
    if (a == b)
        return true;
    if (!hasSurrogates(a) && !hasSurrogates(b))
        return false;
    return a.toUtf8() == b.toUtf8();
}

// Hashes the text as sameUtf8 compares it: through its UTF-8 form where a
// surrogate could make two texts one.
uint hashUtf8(const QString &text, uint seed)
{
    if (!hasSurrogates(text))
        return qHash(text, seed);
    // Decoded with its size: a NUL does not end it.
    const QByteArray utf8 = text.toUtf8();
    return qHash(QString::fromUtf8(utf8.constData(), utf8.size()), seed);
}

uint combine(uint hash, uint value)
{
    return hash ^ (value + 0x9e3779b9u + (hash << 6) + (hash >> 2));
}

} // namespace

LocalFileState::LocalFileState(qint64 size_, qint64 modified_, const QString &path_, int state_)
    : size(size_)
    , modified(modified_)
    , path(path_)
    , state(state_)
{}

bool LocalFileState::operator==(const LocalFileState &other) const
{
    return size == other.size && modified == other.modified && sameUtf8(path, other.path);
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
    state.remotePath = row.remotePath();
    state.localPath = row.localPath();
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
    state.remotePath = file.remotepath;
    state.localPath = file.localpath;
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
    file.md5 = checksum;
    file.modified = modified;
    file.created = created;
    file.revision = revision;
    file.remotepath = remotePath;
    file.localpath = localPath;
    file.name = remotePath.section(QLatin1Char('/'), -1);
    file.mountpoint = remotePath.split(QLatin1Char('/')).value(2);
    file.state = SyncManagerMessage::SyncFile::Completed;
    return file;
}

bool RemoteFileState::operator==(const RemoteFileState &other) const
{
    return size == other.size && sameUtf8(remotePath, other.remotePath)
           && sameUtf8(checksum, other.checksum);
}

uint qHash(const LocalFileState &state, uint seed)
{
    return combine(combine(hashUtf8(state.path, seed), ::qHash(state.size)),
                   ::qHash(state.modified));
}

uint qHash(const RemoteFileState &state, uint seed)
{
    return combine(combine(hashUtf8(state.remotePath, seed), hashUtf8(state.checksum, seed)),
                   ::qHash(state.size));
}

bool isCaseRename(const LocalFileState &added, const LocalFileState &removed)
{
    return added.size == removed.size && added.modified == removed.modified
           && added.path.compare(removed.path, Qt::CaseInsensitive) == 0;
}

bool isCaseRename(const RemoteFileState &added, const RemoteFileState &removed)
{
    return added.size == removed.size && added.checksum == removed.checksum
           && added.remotePath.compare(removed.remotePath, Qt::CaseInsensitive) == 0;
}

bool isCaseRename(const QString &added, const QString &removed)
{
    return added.compare(removed, Qt::CaseInsensitive) == 0;
}

} // namespace MSync
