#pragma once

#include "backup/mountpoint/mscheduler.h"
#include "foundation/error.h"

#include <QString>
#include <QStringList>
#include <QTime>

class QSqlRecord;

namespace Scan {
class FolderDigest;
}

// What the older desktop client kept, as the migration reads it: the rows of
// its database "main.db" (tables mwt_mpl, mwt_folder, mwt_fl, mwt_excludes,
// mwt_version) and its weekly schedule "schedule.xml". Plain values, read
// once on the migration's thread; the program never writes these files.
namespace Old {

// A folder or file row: the directory that holds it and its name.
class Node
{
public:
    Node() = default;
    // mwc_path and mwc_name; a missing column reads as an empty text.
    explicit Node(const QSqlRecord &record);
    virtual ~Node();

    // Adds the node to its folder's change digest.
    virtual void serialize(Scan::FolderDigest &digest) const = 0;

    // path + "/" + name, or path + name when path ends with "/".
    QString fullPath() const;

    QString path;
    QString name;
};

class Folder : public Node
{
public:
    Folder() = default;
    explicit Folder(const QSqlRecord &record);

    // The name only.
    void serialize(Scan::FolderDigest &digest) const override;

    qint32 id = 0;
    qint32 parentId = 0;
};

class File : public Node
{
public:
    File() = default;
    explicit File(const QSqlRecord &record);

    // Name, created, modified and size.
    void serialize(Scan::FolderDigest &digest) const override;

    qint32 id = 0;
    qint32 folderId = 0;
    qint32 mountpointId = 0;
    qint32 revision = 0; // below 1: never uploaded
    QString checksum;
    qint64 size = 0;
    quint32 modified = 0; // seconds since 1970
    quint32 created = 0;
};

// One backup folder (table mwt_mpl), every column read by its name: older
// files do not all keep their columns in one order.
struct Mountpoint
{
    Mountpoint() = default;
    explicit Mountpoint(const QSqlRecord &record);

    // The path without its last section; a bare drive ("C:") gets its "/".
    QString parentPath() const;

    qint32 id = 0;
    QString name;
    QString path;
    QString device;
    QString ip;
    QString type; // "normal" or "network"
};

struct Exclude
{
    Exclude() = default;
    explicit Exclude(const QSqlRecord &record);

    QString pattern;
    bool active = false;
};

// The weekly schedule: the days it runs, when it starts and how long it may
// run; a time the file does not give stays invalid.
struct Schedule
{
    QString days;
    QStringList dayList;
    QTime start;
    QTime maxDuration;

    QString toString() const;
};

} // namespace Old

// Reads the schedule file into `schedule`: DoesNotExist when there is no such
// file, NotOpen when it cannot be read, else NoError (also for XML that stops
// early: what was read before stays).
Error read_schedule_file(const QString &fileName, Old::Schedule &schedule);

// The drive kind of an old type text: "network" (any case) is Remote (3),
// anything else Local (1).
int mountpoint_location_from_type(const QString &type);

// The day after a weekday (Monday after Sunday); a day outside 1..7 stays.
int next_weekday(int day);

// The point of the week `duration` (hours and minutes) after `point`.
MScheduler::WeekTime add_duration(MScheduler::WeekTime point, const QTime &duration);
