// What the backup folder model shows: headers, status texts and the value
// of each column.
#include "foundation/text.h"
#include "gui/models/mountpointmodel.h"

#include <QCoreApplication>

namespace {

// Indexed by column number, so the order must match the cases of displayValue. An entry left out
// at the end would still compile and leave a null pointer.
const char *const kHeaders[MountpointModel::ColumnCount] = {
    "Name",
    "Localpath",
    "Remotepath",
    "Status",
    "Present",
    "NetworkDrive",
    "Ip",
    "Folders",
    "Files",
    "Bytes",
    "New Files",
    "New Bytes",
    "Modified Files",
    "Modified Bytes",
    "Uploaded New Files",
    "Uploaded New Bytes",
    "Uploaded Mod Files",
    "Uploaded Mod Bytes",
    "Deleting Files",
    "Deleting Bytes",
    "Deleted Files",
    "Deleted Bytes",
    "Upload Error Files",
    "Upload Error Bytes",
    "Percent",
    "Next Schedule",
};

// The counter kind shown from column 7 to 23: a file count then its byte
// count, kind after kind; column 7 alone shows only the folder count.
const int kCounterOfColumn[] = {0, 5, 5, 1, 1, 2, 2, 3, 3, 4, 4, 6, 6, 7, 7, 9, 9};

const int kRemoteDrive = 3;

} // namespace

// The switch has no default, so compilers can warn when a new status lacks a text. A value outside
// the named ones ends at the empty string below.
QString MountpointModel::statusText(const Mountpoint &mp)
{
    switch (mp.status) {
    case Mountpoint::InvalidStatus:
        return QString();
    case Mountpoint::Parsed:
        return QStringLiteral("Parsed");
    case Mountpoint::Added:
        return QStringLiteral("Added locally");
    case Mountpoint::AddingRemotely:
        return QStringLiteral("Adding on server");
    case Mountpoint::AddError:
        return QStringLiteral("AddError");
    case Mountpoint::Created:
        return QStringLiteral("Created");
    case Mountpoint::Ready:
        return QStringLiteral("Added remotely");
    case Mountpoint::QueuedForScan:
        return QStringLiteral("QueuedForScan");
    case Mountpoint::Scanning:
        return QStringLiteral("Scanning");
    case Mountpoint::Uploading:
        return QStringLiteral("Uploading");
    case Mountpoint::ScheduleWaiting:
        return QStringLiteral("Scheduled for backup");
    case Mountpoint::Paused:
        return QStringLiteral("Stopped");
    case Mountpoint::Stopping:
        return QStringLiteral("Stopping");
    case Mountpoint::DeleteQueue:
        return QStringLiteral("Preparing to delete");
    case Mountpoint::Deleting:
        return QStringLiteral("Deleting");
    case Mountpoint::DeletingRemotely:
        return QStringLiteral("Deleting remotely");
    case Mountpoint::DeleteError:
        return QStringLiteral("DeleteError");
    case Mountpoint::AllGood:
        // The status alone does not decide here: files still counted under kind 1 or 2, the ones
        // columns 10 to 13 show, turn the text into an upload.
        if (mp.counts.count(1).files > 0 || mp.counts.count(2).files > 0)
            return QStringLiteral("Uploading");
        return QStringLiteral("All Good :)");
    case Mountpoint::ExcludedAboveRoot:
        return QStringLiteral("Excluded above root");
    case Mountpoint::ScheduleRunning:
        return QStringLiteral("Running on schedule");
    }
    return QString();
}

QVariant MountpointModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // The tool tip repeats the header text. The range test protects the array access below.
    if (orientation != Qt::Horizontal || (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        || section < 0 || section >= ColumnCount)
        return QVariant();
    return QString::fromLatin1(kHeaders[section]);
}

// The placeholder row has no folder, so mountpointAt gives null and the row shows nothing here.
// Only the display and tool tip roles carry values.
QVariant MountpointModel::data(const QModelIndex &index, int role) const
{
    const Mountpoint *mp = mountpointAt(index);
    if (!mp || index.column() >= ColumnCount)
        return QVariant();
    // The tip is the same for each column of the row: the plain byte count of kind 5, which column
    // 9 shows in formatted form.
    if (role == Qt::ToolTipRole)
        return QCoreApplication::translate("QObject", "%1 bytes").arg(mp->counts.count(5).bytes);
    if (role != Qt::DisplayRole)
        return QVariant();
    return displayValue(*mp, index.column());
}

// Expects a column from 0 to 25, which data has checked. A column outside that range would reach
// the default case and index kCounterOfColumn out of bounds.
QVariant MountpointModel::displayValue(const Mountpoint &mp, int column) const
{
    switch (column) {
    case 0:
        return mp.name;
    case 1:
    case 2:
        return mp.path;
    case 3:
        return statusText(mp);
    case 4:
        return mp.present;
    case 5:
        return mp.location == kRemoteDrive;
    case 6:
        return mp.ip.toString();
    case PercentColumn: {
        const int files = mp.counts.count(5).files;
        // No share of nothing: an empty folder has no percentage.
        if (files == 0)
            return QVariant();
        // A share, not a number up to 100: with 10 files of kind 5, 2 of kind 1 and 3 of kind 2 it
        // is 0.5. The conversion to double comes before the division, which would otherwise cut
        // such shares to 0.
        return double(mp.counts.count(1).files + mp.counts.count(2).files) / files;
    }
    case NextScheduleColumn:
        // A start that is not a valid date gives an empty text.
        return mp.nextSchedule.start.toString(Qt::TextDate);
    default:
        break;
    }
    // Subtracting 7 makes column 7 the first entry. Column 12 reads entry 5 and column 13 entry 6,
    // both kind 2; 12 is even and shows the files, 13 is odd and shows the formatted bytes. Column
    // 7 is odd but shows a count, hence its own test.
    const Count count = mp.counts.count(kCounterOfColumn[column - 7]);
    // Column 7 and then every other column show a file count; the ones
    // between them the byte count of the same kind.
    if (column == 7 || column % 2 == 0)
        return count.files;
    return format_size(count.bytes);
}
