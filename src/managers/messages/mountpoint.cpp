/*
 * Holds one backup folder's record: built from a path or a database row, copied between threads,
 * and matched against file paths. Statuses are numbers in memory and names in storage, so
 * statusName and statusFromName translate at that border, though not every name reads back. Status
 * changes made through setStatus reach a callback that belongs to one object and is left behind by
 * copy construction.
 */
#include "managers/messages/mountpoint.h"

#include "foundation/filesystem.h"

#include <QSqlRecord>
#include <QVariant>

namespace {

// Indexed by the StatusName number, so the order must follow the enum exactly: entry 6 is "Ready"
// because Ready is 6. A new status needs its entry at the same position.
const char *const kStatusNames[] = {
    "InvalidStatus",    "Parsed",      "Added",         "AddingRemotely",    "AddError",
    "Created",          "Ready",       "QueuedForScan", "Scanning",          "Uploading",
    "ScheduleWaiting",  "Paused",      "Stopping",      "DeleteQueue",       "Deleting",
    "DeletingRemotely", "DeleteError", "AllGood",       "ExcludedAboveRoot", "ScheduleRunning",
};
constexpr int kStatusCount = int(sizeof(kStatusNames) / sizeof(kStatusNames[0]));

// A record's column, or an invalid QVariant when the row lacks it.
QVariant column(const QSqlRecord &record, const char *name)
{
    return record.value(QLatin1String(name));
}

} // namespace

Mountpoint::Mountpoint() = default;

Mountpoint::Mountpoint(const QString &folderName, const QString &folderPath, int folderType)
    : type(folderType)
    , name(folderName)
    , path(folderPath)
    , present(path_exists(folderPath))
    , status(Added)
    , location(is_network_path(folderPath))
{}

Mountpoint::Mountpoint(const QSqlRecord &record)
{
    // Each column is applied only when the row has it; otherwise the member keeps its default,
    // such as id -1.
    QVariant value = column(record, "mwc_id");
    if (value.isValid())
        id = value.toInt();
    if ((value = column(record, "mwc_name")).isValid())
        name = value.toString();
    if ((value = column(record, "mwc_path")).isValid())
        path = value.toString();
    if ((value = column(record, "mwc_status")).isValid())
        status = statusFromName(value.toString());
    if ((value = column(record, "mwc_type")).isValid())
        type = value.toInt();
    if ((value = column(record, "mwc_location")).isValid())
        location = drive_kind_from_name(value.toString());
    if ((value = column(record, "mwc_ip")).isValid())
        ip = Network::IPAddress(value.toString());
    if ((value = column(record, "mwc_description")).isValid())
        description = value.toString();
    if ((value = column(record, "mwc_device")).isValid())
        device = value.toString();
    if ((value = column(record, "mwc_suspended")).isValid())
        suspended = value.toString().size() >= 2;
    // Presence is looked up on disk now rather than read from the row, so this must come after
    // path is set; likewise the counters take their id only once the row's id is known.
    present = path_exists(path);
    counts.mountpointId = id;
}

// A new field must be added here and in operator= or copies silently lose it. As no move
// constructor exists, std::move and a detaching Qt container also come through here and drop the
// callback.
Mountpoint::Mountpoint(const Mountpoint &other)
    : type(other.type)
    , suspended(other.suspended)
    , id(other.id)
    , name(other.name)
    , path(other.path)
    , description(other.description)
    , present(other.present)
    , status(other.status)
    , location(other.location)
    , ip(other.ip)
    , counts(other.counts)
    , device(other.device)
    , unscheduled(other.unscheduled)
    , nextSchedule(other.nextSchedule)
{}

// Because the source's callback is taken too, assigning from a copy-constructed folder, whose
// callback is empty, removes the one set on this object.
Mountpoint &Mountpoint::operator=(const Mountpoint &other)
{
    if (this == &other)
        return *this;
    type = other.type;
    suspended = other.suspended;
    id = other.id;
    name = other.name;
    path = other.path;
    description = other.description;
    present = other.present;
    status = other.status;
    location = other.location;
    ip = other.ip;
    counts = other.counts;
    device = other.device;
    unscheduled = other.unscheduled;
    nextSchedule = other.nextSchedule;
    statusCallback = other.statusCallback;
    return *this;
}

void Mountpoint::setStatus(StatusName newStatus)
{
    const StatusName old = status;
    status = newStatus;
    // Calling an empty std::function would throw, so a folder without a callback just stores the
    // status. The callback runs after the store, on the calling thread.
    if (statusCallback)
        statusCallback(id, old, newStatus);
}

void Mountpoint::setStatusCallback(StatusCallback callback)
{
    statusCallback = std::move(callback);
}

bool Mountpoint::mergeCounts(const MountpointCounts &block)
{
    bool changed = false;
    // The loop goes on after the first difference because every counter must be stored. With
    // ToUpload at 10 files and Uploaded at 3, a block holding only Uploaded 4 returns true and
    // leaves ToUpload at 10.
    for (auto it = block.counts.cbegin(); it != block.counts.cend(); ++it) {
        // Compared before the store, which would hide the change. A kind not held yet reads as
        // zero, so receiving a zero for it is no change.
        if (counts.count(it.key()) != it.value())
            changed = true;
        counts.setCount(it.key(), it.value());
    }
    return changed;
}

QString Mountpoint::toString() const
{
    if (status == InvalidStatus)
        return QStringLiteral("Invalid mountpoint");
    // The three texts go into one arg call, which replaces its markers in a single pass; chained
    // calls would also replace a "%3" that is part of a folder's name.
    return QStringLiteral("%1 - %2 - %3 - '%4'").arg(id).arg(name, path, statusName(status));
}

QString Mountpoint::statusName(int value)
{
    // Guards the table against numbers outside the enum: 20 gives "Invalid", whereas 0 gives
    // "InvalidStatus".
    if (value < 0 || value >= kStatusCount)
        return QStringLiteral("Invalid");
    return QLatin1String(kStatusNames[value]);
}

Mountpoint::StatusName Mountpoint::statusFromName(const QString &text)
{
    // The statuses a stored folder may carry; the passing ones (Paused,
    // Stopping, DeletingRemotely) and "InvalidStatus" read as InvalidStatus.
    static const QHash<QString, StatusName> stored = {
        {QStringLiteral("Added"), Added},
        {QStringLiteral("AddingRemotely"), AddingRemotely},
        {QStringLiteral("AddError"), AddError},
        {QStringLiteral("Created"), Created},
        {QStringLiteral("Ready"), Ready},
        {QStringLiteral("QueuedForScan"), QueuedForScan},
        {QStringLiteral("Scanning"), Scanning},
        {QStringLiteral("Uploading"), Uploading},
        {QStringLiteral("Deleting"), Deleting},
        {QStringLiteral("DeleteQueue"), DeleteQueue},
        {QStringLiteral("DeleteError"), DeleteError},
        {QStringLiteral("AllGood"), AllGood},
        {QStringLiteral("ScheduleRunning"), ScheduleRunning},
        {QStringLiteral("ScheduleWaiting"), ScheduleWaiting},
        {QStringLiteral("Parsed"), Parsed},
        {QStringLiteral("ExcludedAboveRoot"), ExcludedAboveRoot},
    };
    // The match is exact and case-sensitive, so "ready" gives InvalidStatus.
    return stored.value(text, InvalidStatus);
}

void Mountpoint::registerMetaTypes()
{
    // Queued signals look up argument types by name, so this must run before a Mountpoint or a
    // list of them crosses threads that way.
    qRegisterMetaType<Mountpoint>("Mountpoint");
    qRegisterMetaType<QList<Mountpoint>>("QList<Mountpoint>");
}

int mountpointIdForPath(const QMap<int, Mountpoint> &mountpoints, const QString &path)
{
    const auto holds = [&path](const Mountpoint &folder) {
        // A folder without a path is skipped, or it would match an empty query.
        return !folder.path.isEmpty() && (path == folder.path || is_path_inside(folder.path, path));
    };
    int syncId = -1;
    const Mountpoint *sync = nullptr;
    // If several sync folders were present, the one with the highest key would be kept.
    for (auto it = mountpoints.cbegin(); it != mountpoints.cend(); ++it) {
        if (it->type == Mountpoint::SyncFolder) {
            sync = &it.value();
            syncId = it.key();
        }
    }
    // With folder 2 at /home/a and the sync folder 7 at /home/a/Sync, /home/a/Sync/x gives 7; the
    // key-order search below would reach 2 first.
    if (sync && holds(*sync))
        return syncId;
    // Among nested ordinary folders the lowest key wins, not the deepest path.
    for (auto it = mountpoints.cbegin(); it != mountpoints.cend(); ++it) {
        if (holds(it.value()))
            return it.key();
    }
    return -1;
}
