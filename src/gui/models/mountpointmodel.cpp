/*
 * Keeps a flat list of folder records in step with the reports that reach its slots. Additions and
 * removals go through changeRows, which also rebuilds the path lookup m_rowOfPath, while updates
 * are merged into the existing record and announced as a range of columns. m_ids keeps a second
 * row from appearing for the same id and must change together with m_rows. Changes to rows or
 * records are followed by checkIdle, which sends a new verdict. The timer m_refresh is started for
 * scheduled folders and stopped by its own tick when it finds none.
 */
#include "gui/models/mountpointmodel.h"

#include "foundation/log/logger.h"

namespace {

const Log::LoggerRef mountpointModelLog("MPModel");

// The listed statuses are idle by themselves; with another status a folder is idle only when
// suspended or absent. An Uploading folder that is present thus counts as busy until it is
// suspended.
bool isIdle(const Mountpoint &mp)
{
    switch (mp.status) {
    case Mountpoint::AllGood:
    case Mountpoint::ScheduleRunning:
    case Mountpoint::ScheduleWaiting:
    case Mountpoint::ExcludedAboveRoot:
        return true;
    default:
        return mp.suspended || !mp.present;
    }
}

// A range test on the enumerators: it relies on the creation statuses standing together between
// Added and Created.
bool isBeingCreated(Mountpoint::StatusName status)
{
    return status >= Mountpoint::Added && status <= Mountpoint::Created;
}

} // namespace

MountpointModel::MountpointModel(QObject *parent)
    : QAbstractItemModel(parent)
    , m_refresh(this)
{
    m_refresh.setInterval(1000);
    m_refresh.setSingleShot(false);
    connect(&m_refresh, &QTimer::timeout, this, &MountpointModel::refreshTick);
}

MountpointModel::~MountpointModel() = default;

QModelIndex MountpointModel::index(int row, int column, const QModelIndex &parent) const
{
    if (!hasIndex(row, column, parent))
        return QModelIndex();
    // The placeholder row of an empty model carries no folder.
    Mountpoint *mp = row < int(m_rows.size()) ? m_rows[row].get() : nullptr;
    return createIndex(row, column, mp);
}

QModelIndex MountpointModel::parent(const QModelIndex &) const
{
    return QModelIndex();
}

int MountpointModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat, so a folder row has no children; only the invisible root reports rows.
    if (parent.isValid())
        return 0;
    return m_rows.empty() ? 1 : int(m_rows.size());
}

int MountpointModel::columnCount(const QModelIndex &) const
{
    return ColumnCount;
}

Mountpoint *MountpointModel::mountpointAt(const QModelIndex &index) const
{
    // The model check turns away indexes of a proxy, whose row numbers may mean other folders. In
    // an empty model the placeholder's row 0 fails the last test, as the size is 0.
    if (!index.isValid() || index.model() != this || index.row() < 0
        || index.row() >= int(m_rows.size()))
        return nullptr;
    return m_rows[index.row()].get();
}

void MountpointModel::list(QList<Mountpoint> mpl)
{
    for (const Mountpoint &mp : qAsConst(mpl))
        added(mp, Error());
    // Each added folder gave its verdict; without folders the tray still
    // needs one, or a user without backup folders is never up to date.
    if (mpl.isEmpty())
        checkIdle();
}

// A folder whose id already has a row is ignored, so a repeated report adds no duplicate. With an
// error no row is made and add_error goes out instead.
void MountpointModel::added(Mountpoint mp, Error err)
{
    if (mp.type != Mountpoint::Ordinary || m_ids.contains(mp.id))
        return;
    if (err.type() != Error::NoError) {
        MLOG_WARN(mountpointModelLog,
                  QStringLiteral("Error adding mountpoint %1 : %2").arg(mp.name, err.toString()));
        emit add_error(err);
    } else {
        changeRows([this, &mp] {
            m_ids.insert(mp.id);
            m_rows.push_back(std::make_unique<Mountpoint>(mp));
        });
    }
    checkIdle();
    // Starting the timer needs no look at the other rows: the first tick that finds no scheduled
    // row stops it.
    if (!mp.unscheduled)
        m_refresh.start();
}

// The row is found by path, not by id, and a folder without a row is ignored. When merge finds no
// difference, neither a verdict nor a repaint is sent.
void MountpointModel::updated(Mountpoint mp)
{
    if (mp.type != Mountpoint::Ordinary)
        return;
    const int row = rowOf(mp);
    if (row < 0)
        return;
    const QPair<int, int> changed = merge(*m_rows[row], mp);
    if (changed.first > changed.second)
        return;
    checkIdle();
    emit dataChanged(index(row, changed.first), index(row, changed.second));
    if (!m_refresh.isActive() && !mp.unscheduled)
        m_refresh.start();
}

// Copies only the fields compared here. Path and id stay as stored, which keeps m_rowOfPath and
// m_ids valid without a rebuild. The range starts as 26 and -1, so it stays inverted if nothing
// differs; a new status and a new ip together give 3 to 6.
QPair<int, int> MountpointModel::merge(Mountpoint &stored, const Mountpoint &mp)
{
    int first = ColumnCount;
    int last = -1;
    const auto mark = [&first, &last](int from, int to) {
        first = qMin(first, from);
        last = qMax(last, to);
    };
    if (stored.suspended != mp.suspended) {
        stored.suspended = mp.suspended;
        mark(0, 0);
    }
    if (stored.name != mp.name) {
        stored.name = mp.name;
        mark(0, 0);
    }
    if (stored.status != mp.status) {
        stored.setStatus(mp.status);
        mark(3, 3);
    }
    if (stored.present != mp.present) {
        stored.present = mp.present;
        mark(4, 4);
    }
    if (stored.ip != mp.ip) {
        stored.ip = mp.ip;
        mark(6, 6);
    }
    if (stored.mergeCounts(mp.counts))
        mark(7, 23);
    if (stored.nextSchedule.start != mp.nextSchedule.start) {
        stored.nextSchedule = mp.nextSchedule;
        mark(NextScheduleColumn, NextScheduleColumn);
    }
    return {first, last};
}

void MountpointModel::deleted(Mountpoint mp, Error err)
{
    if (mp.type != Mountpoint::Ordinary)
        return;
    // The folder still exists after a failed delete, so its row stays and takes over the reported
    // state.
    if (err.type() != Error::NoError) {
        MLOG_WARN(mountpointModelLog, QStringLiteral("Delete failed %1").arg(mp.toString()));
        updated(mp);
        return;
    }
    const int row = rowOf(mp);
    if (row < 0) {
        MLOG_WARN(mountpointModelLog, QStringLiteral("Invalid deleted %1").arg(mp.toString()));
        return;
    }
    removeRow(row);
}

void MountpointModel::error(Mountpoint mp, Error err)
{
    MLOG_ERROR(mountpointModelLog, QStringLiteral("Error %1 : %2").arg(mp.name, err.toString()));
    MLOG_ERROR(mountpointModelLog,
               QStringLiteral("State %1 mp").arg(Mountpoint::statusName(mp.status)));
    if (!m_ids.contains(mp.id))
        return;
    // A row whose path changed under the same id is still this folder's:
    // leaving it would keep an id without a row, or a row nobody removes.
    int row = rowOf(mp);
    if (row < 0)
        row = rowWithId(mp.id);
    if (row < 0)
        return;
    // Read from the stored row, as the reported folder may carry a later status, and read before
    // removeRow frees the record.
    const Mountpoint::StatusName status = m_rows[row]->status;
    if (isBeingCreated(status)) {
        emit add_error(err);
        MLOG_TRACE(mountpointModelLog, QStringLiteral("WAS CREATING! ?"));
    }
    MLOG_ERROR(mountpointModelLog,
               QStringLiteral("Deleting instead %1 mp").arg(Mountpoint::statusName(status)));
    removeRow(row);
}

void MountpointModel::removeRow(int row)
{
    changeRows([this, row] {
        // The id has to be taken out first, because erase frees the record that holds it.
        m_ids.remove(m_rows[row]->id);
        m_rows.erase(m_rows.begin() + row);
    });
    checkIdle();
}

int MountpointModel::rowOf(const Mountpoint &mp) const
{
    return m_rowOfPath.value(mp.path, -1);
}

int MountpointModel::rowWithId(int id) const
{
    for (int row = 0; row < int(m_rows.size()); ++row) {
        if (m_rows[row]->id == id)
            return row;
    }
    return -1;
}

// Persistent indexes are matched to their records by address. If B goes from the rows A, B, C, an
// index on C moves from row 2 to row 1 with its column kept, and an index on B becomes invalid. An
// index on the placeholder holds null and becomes invalid too.
void MountpointModel::changeRows(const std::function<void()> &change)
{
    emit layoutAboutToBeChanged();
    const QModelIndexList before = persistentIndexList();
    QVector<const void *> held;
    held.reserve(before.size());
    for (const QModelIndex &index : before)
        held.append(index.internalPointer());
    // Held addresses are only compared, never followed: a removed row is
    // freed by change, and no change both frees and allocates a row.
    change();

    m_rowOfPath.clear();
    QHash<const void *, int> rowOfRecord;
    // Runs from the last row to the first so that the first row of a path wins: if rows 0 and 2
    // share one, the entry for 2 is overwritten by 0.
    for (int row = int(m_rows.size()) - 1; row >= 0; --row) {
        m_rowOfPath.insert(m_rows[row]->path, row);
        rowOfRecord.insert(m_rows[row].get(), row);
    }
    QModelIndexList after;
    after.reserve(before.size());
    for (int i = 0; i < before.size(); ++i) {
        const int row = held.at(i) ? rowOfRecord.value(held.at(i), -1) : -1;
        after.append(row >= 0 ? createIndex(row, before.at(i).column(), m_rows[row].get())
                              : QModelIndex());
    }
    changePersistentIndexList(before, after);
    emit layoutChanged();
}

// One busy folder is enough for a false verdict. An empty list is idle.
void MountpointModel::checkIdle()
{
    for (const auto &row : m_rows) {
        if (!isIdle(*row)) {
            emit idle(false);
            return;
        }
    }
    MLOG_TRACE(mountpointModelLog, QStringLiteral("Idle"));
    emit idle(true);
}

void MountpointModel::refreshTick()
{
    bool scheduled = false;
    for (int row = 0; row < int(m_rows.size()); ++row) {
        if (m_rows[row]->unscheduled)
            continue;
        scheduled = true;
        // Only the first column is announced, which is enough to make views repaint that cell each
        // second.
        emit dataChanged(index(row, 0), index(row, 0));
    }
    if (!scheduled)
        m_refresh.stop();
}
