#include "sync/core/filters/mignorelist.h"

#include "foundation/filesystem.h"

#include <QFileInfo>

namespace MSync {

MIgnoreList::MIgnoreList(QObject *parent)
    : QObject(parent)
{
    BusyPath::registerMetaTypes();
    m_expiryTimer.setSingleShot(true);
    connect(&m_expiryTimer, &QTimer::timeout, this, &MIgnoreList::timeoutSlot);
    m_clock.start();
}

void MIgnoreList::addBusyPath(QString path, MSync::BusyType bt)
{
    const BusyPath busy(path, bt);
    // A second mark of the same change is one mark; its new operation holds
    // it until that ends. The echoes an earlier upload still waits for stay.
    Mark &mark = m_paths[busy.key];
    mark.busy = busy;
    mark.expiresAt = -1;
    mark.size = -1;
    mark.modified = -1;
}

void MIgnoreList::addUploadVersion(const QString &path, const QString &md5)
{
    const auto it = m_paths.find(BusyPath::keyOf(path, BusyRemoteUpload));
    if (it != m_paths.end() && !md5.isEmpty())
        ++it->versions[md5.toLower()];
}

void MIgnoreList::dropUploadVersion(const QString &path, const QString &md5)
{
    const auto it = m_paths.find(BusyPath::keyOf(path, BusyRemoteUpload));
    if (it == m_paths.end())
        return;
    const auto version = it->versions.find(md5.toLower());
    if (version != it->versions.end() && --version.value() <= 0)
        it->versions.erase(version);
    if (it->versions.isEmpty())
        m_paths.erase(it);
}

bool MIgnoreList::checkUploadEcho(const QString &path, const QString &md5, const MUuid &uuid)
{
    const QByteArray key = BusyPath::keyOf(path, BusyRemoteUpload);
    const auto it = m_paths.find(key);
    if (it == m_paths.end())
        return false;
    if (md5.isEmpty()) {
        noteEchoTaken(key, path, uuid);
        return release(m_paths, key, uuid);
    }
    const auto version = it->versions.find(md5.toLower());
    if (version == it->versions.end())
        return false;
    // One echo per upload of those bytes; the mark stays while another
    // upload of the path still waits for its own.
    if (--version.value() <= 0)
        it->versions.erase(version);
    noteEchoTaken(key, path, uuid);
    if (!it->versions.isEmpty()) {
        noteUuid(uuid);
        return true;
    }
    return release(m_paths, key, uuid);
}

bool MIgnoreList::awaitsUploadEcho(const QString &path) const
{
    return m_paths.contains(BusyPath::keyOf(path, BusyRemoteUpload));
}

QStringList MIgnoreList::uploadEchoesAwaitedBelow(const QString &folder) const
{
    QStringList below;
    for (const Mark &mark : m_paths) {
        if (mark.busy.type == BusyRemoteUpload && is_path_inside(folder, mark.busy.path))
            below.append(mark.busy.path);
    }
    return below;
}

QStringList MIgnoreList::uploadsStoredBelowAfter(const QString &folder, const MUuid &change) const
{
    QStringList below = uploadEchoesAwaitedBelow(folder);
    if (change.isNull())
        return below;
    const qint64 changed = uuid_timestamp_msecs(change);
    const qint64 now = m_clock.elapsed();
    for (const Echo &echo : m_echoed) {
        if (now - echo.at <= m_expiryMs && echo.uuidMsecs > changed
            && is_path_inside(folder, echo.path))
            below.append(echo.path);
    }
    return below;
}

bool MIgnoreList::uploadStoredAfter(const QString &path, const MUuid &change) const
{
    if (awaitsUploadEcho(path))
        return true;
    if (change.isNull())
        return false;
    const auto found = m_echoed.find(BusyPath::keyOf(path, BusyRemoteUpload));
    return found != m_echoed.end() && m_clock.elapsed() - found->at <= m_expiryMs
           && found->uuidMsecs > uuid_timestamp_msecs(change);
}

void MIgnoreList::noteEchoTaken(const QByteArray &key, const QString &path, const MUuid &uuid)
{
    const qint64 now = m_clock.elapsed();
    while (!m_echoes.isEmpty() && now - m_echoes.head().expiresAt > m_expiryMs) {
        const Pending old = m_echoes.dequeue();
        const auto found = m_echoed.find(old.key);
        if (found != m_echoed.end() && found->at == old.expiresAt)
            m_echoed.erase(found);
    }
    if (uuid.isNull())
        return;
    m_echoed.insert(key, {now, uuid_timestamp_msecs(uuid), path});
    m_echoes.enqueue({key, now});
}

void MIgnoreList::addBusyWrite(const QString &path, qint64 size, qint64 modified)
{
    const BusyPath busy(path, BusyLocalWrite);
    Mark mark;
    mark.busy = busy;
    mark.size = size;
    mark.modified = modified;
    m_paths[busy.key] = mark;
    const qint64 now = m_clock.elapsed();
    while (!m_landings.isEmpty() && now - m_landings.head().expiresAt > m_expiryMs) {
        const Pending old = m_landings.dequeue();
        const auto found = m_landed.find(old.key);
        if (found != m_landed.end() && found->at == old.expiresAt)
            m_landed.erase(found);
    }
    m_landed.insert(busy.key, {now, size, modified});
    m_landings.enqueue({busy.key, now});
}

bool MIgnoreList::takeLandedWithin(const QString &path, qint64 ms)
{
    const auto found = m_landed.find(BusyPath::keyOf(path, BusyLocalWrite));
    if (found == m_landed.end())
        return false;
    const bool within = m_clock.elapsed() - found->at < ms;
    m_landed.erase(found);
    return within;
}

bool MIgnoreList::holdsLandedFile(const QString &path) const
{
    const auto found = m_landed.constFind(BusyPath::keyOf(path, BusyLocalWrite));
    if (found == m_landed.cend())
        return false;
    // Another report of the write comes soon after it or never: like every
    // mark, a landing answers for the expiry interval only.
    if (m_clock.elapsed() - found->at > m_expiryMs)
        return false;
    const QFileInfo info(path);
    return info.isFile() && !info.isSymLink() && info.size() == found->size
           && info.lastModified().toSecsSinceEpoch() == found->modified;
}

void MIgnoreList::addBusyPaths(QString oldpath, QString newpath)
{
    BusyPath busy;
    busy.path = oldpath + QStringLiteral(" >> ") + newpath;
    busy.key = BusyPath::moveKeyOf(oldpath, newpath);
    Mark mark;
    mark.busy = busy;
    m_moves[busy.key] = mark;
}

bool MIgnoreList::checkShouldIgnoreAndRelease(const QString &path, const MUuid &uuid, int type)
{
    const QByteArray key = BusyPath::keyOf(path, type);
    const auto found = m_paths.constFind(key);
    if (found != m_paths.cend() && found->size >= 0) {
        const QFileInfo info(path);
        if (!info.isFile() || info.size() != found->size
            || info.lastModified().toSecsSinceEpoch() != found->modified)
            return false;
    }
    return release(m_paths, key, uuid);
}

bool MIgnoreList::checkShouldIgnoreAndReleaseRename(const QString &oldpath,
                                                    const QString &newpath,
                                                    const MUuid &uuid)
{
    return release(m_moves, BusyPath::moveKeyOf(oldpath, newpath), uuid);
}

bool MIgnoreList::release(Marks &marks, const QByteArray &key, const MUuid &uuid)
{
    if (marks.remove(key) == 0)
        return false;
    noteUuid(uuid);
    return true;
}

void MIgnoreList::noteUuid(const MUuid &uuid)
{
    if (!uuid.isNull()
        && (m_newestUuid.isNull()
            || uuid_timestamp_msecs(uuid) > uuid_timestamp_msecs(m_newestUuid)))
        m_newestUuid = uuid;
}

void MIgnoreList::expireBusyPath(const QString &path, MSync::BusyType bt)
{
    expire(m_paths, m_pendingPaths, BusyPath::keyOf(path, bt));
}

void MIgnoreList::expireBusyPaths(const QString &oldpath, const QString &newpath)
{
    expire(m_moves, m_pendingMoves, BusyPath::moveKeyOf(oldpath, newpath));
}

void MIgnoreList::expire(Marks &marks, QQueue<Pending> &queue, const QByteArray &key)
{
    const auto it = marks.find(key);
    if (it == marks.end())
        return;
    it->expiresAt = m_clock.elapsed() + m_expiryMs;
    queue.enqueue(Pending{key, it->expiresAt});
    if (!m_expiryTimer.isActive())
        scheduleNext();
}

void MIgnoreList::resetExpiry()
{
    // Deliberately keeps both queues: see the header.
    scheduleNext();
}

void MIgnoreList::timeoutSlot()
{
    const qint64 now = m_clock.elapsed();
    drain(m_paths, m_pendingPaths, now);
    drain(m_moves, m_pendingMoves, now);
    scheduleNext();
}

void MIgnoreList::drain(Marks &marks, QQueue<Pending> &queue, qint64 now)
{
    while (!queue.isEmpty() && queue.head().expiresAt <= now) {
        const Pending pending = queue.dequeue();
        // A mark consumed meanwhile, or marked again by a newer operation,
        // no longer carries this expiry.
        const auto it = marks.find(pending.key);
        if (it != marks.end() && it->expiresAt == pending.expiresAt)
            marks.erase(it);
    }
}

void MIgnoreList::scheduleNext()
{
    m_expiryTimer.stop();
    qint64 next = -1;
    for (const QQueue<Pending> *queue : {&m_pendingPaths, &m_pendingMoves}) {
        if (!queue->isEmpty() && (next < 0 || queue->head().expiresAt < next))
            next = queue->head().expiresAt;
    }
    if (next < 0)
        return;
    m_expiryTimer.start(int(qBound<qint64>(0, next - m_clock.elapsed(), m_expiryMs)));
}

} // namespace MSync
