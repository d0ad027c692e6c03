/*
 * Turns the older client's rows and schedule XML into plain values and does the week arithmetic on
 * them. The row constructors look columns up by name and copy what they find, so a value outlives
 * its query. Folders and files can then feed a digest through serialize. add_duration leans on
 * next_weekday to carry a time past midnight, from Sunday into Monday too.
 */
#include "app/oldclientdb.h"

#include "backup/scan/folderdigest.h"

#include <QFile>
#include <QSqlRecord>
#include <QVariant>
#include <QXmlStreamReader>

namespace Old {

namespace {

// Qt's reading of a time of day: "08:30" or "08:30:00".
QTime parseTime(const QString &text)
{
    // Blanks or line breaks around the time would make the parse fail; text that is no time gives
    // an invalid QTime.
    return QTime::fromString(text.trimmed(), Qt::TextDate);
}

} // namespace

Node::Node(const QSqlRecord &record)
    : path(record.value(QStringLiteral("mwc_path")).toString())
    , name(record.value(QStringLiteral("mwc_name")).toString())
{}

Node::~Node() = default;

QString Node::fullPath() const
{
    if (path.endsWith(QLatin1Char('/')))
        return path + name;
    return path + QLatin1Char('/') + name;
}

Folder::Folder(const QSqlRecord &record)
    : Node(record)
    , id(record.value(QStringLiteral("mwc_id")).toInt())
    , parentId(record.value(QStringLiteral("mwc_parentid")).toInt())
{}

void Folder::serialize(Scan::FolderDigest &digest) const
{
    digest.addFolder(name);
}

// A column the query did not select comes back as an invalid variant and turns into 0 or an empty
// text. The size needs 64 bits for files of 2 GiB and more.
File::File(const QSqlRecord &record)
    : Node(record)
    , id(record.value(QStringLiteral("mwc_id")).toInt())
    , folderId(record.value(QStringLiteral("mwc_folderid")).toInt())
    , mountpointId(record.value(QStringLiteral("mwc_mp")).toInt())
    , revision(record.value(QStringLiteral("mwc_revision")).toInt())
    , checksum(record.value(QStringLiteral("mwc_chksum")).toString())
    , size(record.value(QStringLiteral("mwc_size")).toLongLong())
    , modified(record.value(QStringLiteral("mwc_modified")).toUInt())
    , created(record.value(QStringLiteral("mwc_created")).toUInt())
{}

void File::serialize(Scan::FolderDigest &digest) const
{
    // Both times are quint32, so swapping created and modified would still compile and quietly
    // change the digest. checksum and revision take no part.
    digest.addFile(name, created, modified, size);
}

Mountpoint::Mountpoint(const QSqlRecord &record)
    : id(record.value(QStringLiteral("mwc_id")).toInt())
    , name(record.value(QStringLiteral("mwc_name")).toString())
    , path(record.value(QStringLiteral("mwc_path")).toString())
    , device(record.value(QStringLiteral("mwc_device")).toString())
    , ip(record.value(QStringLiteral("mwc_ip")).toString())
    , type(record.value(QStringLiteral("mwc_type")).toString())
{}

QString Mountpoint::parentPath() const
{
    QString parent = path.section(QLatin1Char('/'), 0, -2);
    // "C:/data/docs" has become "C:/data" and stays so, but "C:/data" has become "C:", which on
    // Windows means the drive's current directory, not its root.
    if (parent.size() == 2 && parent.at(1) == QLatin1Char(':'))
        parent += QLatin1Char('/');
    return parent;
}

Exclude::Exclude(const QSqlRecord &record)
    : pattern(record.value(QStringLiteral("mwc_string")).toString())
    , active(record.value(QStringLiteral("mwc_active")).toBool())
{}

QString Schedule::toString() const
{
    if (!maxDuration.isValid())
        return QStringLiteral("%1 days (%2) - Start @ '%3'")
            .arg(dayList.size())
            .arg(days, start.toString(Qt::TextDate));
    return QStringLiteral("%1 days (%2) - Start @ %3 , run for %4")
        .arg(dayList.size())
        .arg(days, start.toString(Qt::TextDate), maxDuration.toString(Qt::TextDate));
}

} // namespace Old

Error read_schedule_file(const QString &fileName, Old::Schedule &schedule)
{
    QFile file(fileName);
    if (!file.exists())
        return Error(Error::DoesNotExist, QString());
    if (!file.open(QIODevice::ReadOnly))
        return Error(Error::NotOpen, QString());
    const QByteArray content = file.readAll();
    file.close();

    QXmlStreamReader reader(content);
    while (!reader.atEnd() && !reader.hasError()) {
        reader.readNext();
        if (!reader.isStartElement())
            continue;
        const QStringRef element = reader.name();
        if (element == QLatin1String("days")) {
            // The text is the token after the start tag. In an empty element that token is the end
            // tag: days becomes empty and SkipEmptyParts leaves dayList without entries.
            reader.readNext();
            schedule.days = reader.text().toString();
            schedule.dayList = schedule.days.split(QLatin1Char(','), Qt::SkipEmptyParts);
        } else if (element == QLatin1String("start")) {
            reader.readNext();
            schedule.start = Old::parseTime(reader.text().toString());
        } else if (element == QLatin1String("maxduration")) {
            reader.readNext();
            schedule.maxDuration = Old::parseTime(reader.text().toString());
        }
    }
    return Error();
}

int mountpoint_location_from_type(const QString &type)
{
    if (type.compare(QLatin1String("network"), Qt::CaseInsensitive) == 0)
        return 3;
    return 1;
}

int next_weekday(int day)
{
    // A day that is not known stays so.
    if (day < 1 || day > 7)
        return day;
    return day == 7 ? 1 : day + 1;
}

MScheduler::WeekTime add_duration(MScheduler::WeekTime point, const QTime &duration)
{
    // Minutes go first, as their carry must be in point.hour before the hours are summed. Day 7,
    // 23:30 plus 1:45: 75 minutes leave 15 and make the hour 24, then 25 hours leave 1 and the day
    // becomes 1.
    const int minutes = point.minute + duration.minute();
    if (minutes >= 60) {
        point.minute = minutes % 60;
        ++point.hour;
    } else {
        point.minute = minutes;
    }
    const int hours = point.hour + duration.hour();
    // One day's step is enough: 24 hours after the carry plus a QTime's 23 make 47 at most.
    if (hours >= 24) {
        point.hour = hours % 24;
        point.day = next_weekday(point.day);
    } else {
        point.hour = hours;
    }
    return point;
}
