#include "sync/events/filestates.h"

#include "sync/core/records/msyncfile.h"

#include <QCryptographicHash>

#include <cstdio>
#include <cstring>

namespace MSync {

namespace {

// The fields one after the other, each followed by a NUL byte, which no
// decimal text, path or checksum holds. One digest object a thread, reset
// for each key: a walk makes a key per file.
class KeyBuilder
{
public:
    KeyBuilder() { hash().reset(); }
    KeyBuilder &add(qint64 number)
    {
        char text[24];
        const int length = std::snprintf(text, sizeof text, "%lld", static_cast<long long>(number));
        return add(text, length);
    }
    KeyBuilder &add(const QString &text) { return add(text.toUtf8()); }
    KeyBuilder &add(const QByteArray &bytes) { return add(bytes.constData(), bytes.size()); }
    StateKey result() const
    {
        StateKey key;
        const QByteArray digest = hash().result();
        std::memcpy(key.bytes.data(), digest.constData(), key.bytes.size());
        return key;
    }

private:
    KeyBuilder &add(const char *data, int length)
    {
        hash().addData(data, length);
        hash().addData("\0", 1);
        return *this;
    }
    static QCryptographicHash &hash()
    {
        thread_local QCryptographicHash digest(QCryptographicHash::Sha1);
        return digest;
    }
};

uint hashKey(const StateKey &key, uint seed)
{
    uint value = 0;
    std::memcpy(&value, key.bytes.data(), sizeof value);
    return value ^ seed;
}

} // namespace

LocalFileState::LocalFileState(qint64 size_, qint64 modified_, const QString &path_, int state_)
    : size(size_)
    , modified(modified_)
    , path(path_)
    , state(state_)
    , key(KeyBuilder().add(size_).add(modified_).add(path_).result())
{}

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
    state.makeKey();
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
    state.makeKey();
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

void RemoteFileState::makeKey()
{
    key = KeyBuilder().add(size).add(QByteArrayLiteral("0")).add(remotePath).add(checksum).result();
}

uint qHash(const LocalFileState &state, uint seed)
{
    return hashKey(state.key, seed);
}

uint qHash(const RemoteFileState &state, uint seed)
{
    return hashKey(state.key, seed);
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
