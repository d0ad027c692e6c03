#pragma once

#include "foundation/count.h"
#include "foundation/ipaddress.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QMetaType>
#include <QString>

#include <functional>

class QSqlRecord;

// Progress counters of one backup folder, by kind; a kind never set reads as
// a zero Count. Not stored.
struct MountpointCounts
{
    enum Kind {
        ScanStatus = 5,    // files and bytes of the scanner's last report
        FailedUploads = 9, // failed uploads (as a file count)
        ToUpload = 10,     // files to upload in the current pass
        Uploaded = 11,     // files uploaded so far in that pass
    };

    int mountpointId = 0; // the folder's id once it has one
    QHash<int, Count> counts;

    Count count(int kind) const { return counts.value(kind); }
    void setCount(int kind, const Count &value) { counts[kind] = value; }
    // Fewer files uploaded than to upload in the current pass.
    bool isUploading() const { return count(Uploaded).files < count(ToUpload).files; }
};

// The next weekly period in which a scheduled folder may back up; null times
// until the backup-folder worker reports one. Not stored.
struct MountpointSchedule
{
    QDateTime start;
    QDateTime stop;
    bool active = false; // the current time lies inside a running period
};

// One backup folder ("mountpoint") of this device, or the backup folder of
// the sync folder: a plain value passed between threads and stored as a row
// of the backup-folder database. Fields are written directly; setStatus is
// the one way to change the status that tells the status callback.
class Mountpoint
{
public:
    enum Type {
        Ordinary = 0,
        SyncFolder = 1,
    };
    // In memory a number; stored and logged as its name (statusName).
    enum StatusName {
        InvalidStatus = 0,
        Parsed = 1,
        Added = 2,
        AddingRemotely = 3,
        AddError = 4,
        Created = 5,
        Ready = 6,
        QueuedForScan = 7,
        Scanning = 8,
        Uploading = 9,
        ScheduleWaiting = 10,
        Paused = 11,
        Stopping = 12,
        DeleteQueue = 13,
        Deleting = 14,
        DeletingRemotely = 15,
        DeleteError = 16,
        AllGood = 17,
        ExcludedAboveRoot = 18,
        ScheduleRunning = 19,
    };
    // Called by setStatus with (id, old status, new status).
    using StatusCallback = std::function<void(int, StatusName, StatusName)>;

    // The invalid record.
    Mountpoint();
    // A new folder before it is stored: status Added, id -1, presence and
    // drive kind of the path as they are now.
    Mountpoint(const QString &name, const QString &path, int type);
    // One row of table "mountpoints", columns read by name; a status name
    // that statusFromName does not know reads as InvalidStatus.
    explicit Mountpoint(const QSqlRecord &record);
    // Copies every field but the status callback, which becomes the no-op:
    // a copy that crosses a queued signal never calls its source's callback.
    Mountpoint(const Mountpoint &other);
    // Copies every field, the status callback included.
    Mountpoint &operator=(const Mountpoint &other);
    ~Mountpoint() = default;

    int type = Ordinary;
    bool suspended = false;
    int id = -1;
    QString name;
    QString path;
    QString description;
    bool present = false;
    StatusName status = InvalidStatus;
    int location = 0; // drive kind: 0 Invalid, 1 Local, 2 External, 3 Remote
    Network::IPAddress ip;
    MountpointCounts counts;
    QString device;
    bool unscheduled = true; // no weekly schedule restricts the folder
    MountpointSchedule nextSchedule;

    // Stores the new status, then calls the callback with the old and the
    // new one (also when they are equal).
    void setStatus(StatusName newStatus);
    // An empty function stands for the no-op callback.
    void setStatusCallback(StatusCallback callback);
    // Sets every counter of block into this folder's counters (kinds absent
    // from block keep their values); true when any value changed.
    bool mergeCounts(const MountpointCounts &block);

    // "Invalid mountpoint" for status InvalidStatus, otherwise
    // "<id> - <name> - <path> - '<status name>'".
    QString toString() const;

    // The name of the status; "Invalid" outside 0..19.
    static QString statusName(int status);
    // The status of a stored name; only the names a stored folder can carry
    // are known, every other text gives InvalidStatus.
    static StatusName statusFromName(const QString &name);

    // "Mountpoint" and "QList<Mountpoint>"; calling it again is harmless.
    static void registerMetaTypes();

private:
    StatusCallback statusCallback;
};

// The id of the folder that holds the path (the folder's path itself or a
// path below it), -1 for none. The sync folder is asked first, so a sync
// folder inside a backup folder keeps its own paths; then the folders in the
// map's order.
int mountpointIdForPath(const QMap<int, Mountpoint> &mountpoints, const QString &path);

Q_DECLARE_METATYPE(Mountpoint)
