#pragma once

#include "foundation/filesystem.h"
#include "foundation/uuid.h"

#include <QHash>
#include <QString>
#include <QStringList>

namespace MSync {

// The deletes another device made at the service that the engine took in
// lately, by path, with the uuid of their notification. A notification of
// the version the database holds, newer than a delete of the path or of a
// folder above it that is itself newer than that version, tells of the
// file made again at the service (put back after a folder's delete took
// it): the delete, still on its way here, must keep it. A bounded record:
// the oldest goes first. Sync thread.
class RemoteDeletes
{
public:
    static constexpr int Kept = 256;

    void note(const QString &path, const MUuid &uuid)
    {
        if (path.isEmpty() || uuid.isNull())
            return;
        m_order.removeAll(path);
        m_order.append(path);
        m_deletes.insert(path, uuid_timestamp_msecs(uuid));
        while (m_order.size() > Kept)
            m_deletes.remove(m_order.takeFirst());
    }

    bool isEmpty() const { return m_deletes.isEmpty(); }

    // A delete of path, or of a folder above it, came after the version of
    // the given uuid (a null uuid is older than every delete) and before
    // the notification `now` (a notification sent again from before the
    // delete tells nothing new).
    bool deletedBetween(const QString &path, const MUuid &version, const MUuid &now) const
    {
        const qint64 since = uuid_timestamp_msecs(version);
        const qint64 until = uuid_timestamp_msecs(now);
        for (auto it = m_deletes.cbegin(); it != m_deletes.cend(); ++it) {
            if (it.value() > since && it.value() < until
                && (it.key() == path || is_path_inside(it.key(), path)))
                return true;
        }
        return false;
    }

private:
    QHash<QString, qint64> m_deletes; // path: the ms of its notification's uuid
    QStringList m_order;
};

} // namespace MSync
