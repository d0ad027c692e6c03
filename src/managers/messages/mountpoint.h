#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

#include <functional>

// One backup folder ("mountpoint") of this device: its database id, its name
// on the service, its local root, the device that holds it on the service
// (for the sync folder's backup folder: the remote device of the sync area),
// its type and its status. A plain value.
class Mountpoint
{
public:
    enum Type {
        Ordinary = 0,
        SyncFolder = 1, // the backup folder of the sync folder
    };
    enum StatusName {
        Added = 0,
        Ready = 6,
    };
    // Called by setStatus with (id, old status, new status).
    using StatusChange = std::function<void(int, int, int)>;

    Mountpoint() = default;
    Mountpoint(const QString &name, const QString &path, int id);

    qint32 id = -1;
    QString name;
    QString path;
    QString device;
    qint32 type = Ordinary;

    int status() const { return m_status; }
    // Stores the new status and tells the status-change function, if any.
    void setStatus(StatusName status);
    void setStatusChange(StatusChange change) { m_statusChange = std::move(change); }

    static void registerMetaTypes();

private:
    int m_status = Added;
    StatusChange m_statusChange;
};

Q_DECLARE_METATYPE(Mountpoint)
