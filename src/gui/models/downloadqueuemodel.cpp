/*
 * Keeps one row per download job and decides when a finished one leaves the table. A job enters
 * through queue_started(), changes through queue_updated() and ends through queue_completed(),
 * which removes an aborted job at once and puts any other on a waiting list that a timer checks.
 * abort() and clear() let a job go earlier. These paths meet in removeJob(), which takes the id
 * out of the table, the abort set and the waiting list together, so none of them keeps a stale
 * entry.
 */
#include "gui/models/downloadqueuemodel.h"

#include "foundation/log/logger.h"
#include "foundation/timeutils.h"

namespace {

const Log::LoggerRef downloadQueueModelLog("DQM");

} // namespace

DownloadQueueModel::DownloadQueueModel(QObject *parent)
    : KeyedRows([](const DownloadQueueRow &row) { return row.id; }, parent)
    , m_expiryTimer(this)
    , m_clock(current_secs_since_epoch)
{
    // Needed for queued connections that carry a job description.
    qRegisterMetaType<DownloadJobDescription>("DownloadJobDescription");
    Count::registerMetaTypes();
    setColumnCount(ColumnCount);
    m_expiryTimer.setObjectName(QStringLiteral("expiryTimer"));
    m_expiryTimer.setInterval(ExpiryIntervalMs);
    connect(&m_expiryTimer, &QTimer::timeout, this, &DownloadQueueModel::expire);
}

QVariant DownloadQueueModel::data(const QModelIndex &index, int role) const
{
    const DownloadQueueRow *row = rowAt(index);
    if (!row)
        return QVariant();
    const int column = index.column();
    if (role == Qt::TextAlignmentRole) {
        if (column == ButtonColumn)
            return int(Qt::AlignCenter);
        const Qt::Alignment side =
            column == CompletedColumn || column == TotalColumn ? Qt::AlignRight : Qt::AlignLeft;
        return int(side | Qt::AlignVCenter);
    }
    if (role == Qt::ToolTipRole) {
        if (column == FromColumn)
            return row->from;
        if (column == ToColumn)
            return row->to;
        return QVariant();
    }
    if (role != Qt::DisplayRole)
        return QVariant();
    switch (column) {
    case IdColumn:
        return row->id;
    case FromColumn:
        return row->from;
    case ToColumn:
        return row->to;
    case CompletedColumn:
        return row->completed.describe();
    case TotalColumn:
        return row->total.describe();
    default:
        return QVariant();
    }
}

QVariant DownloadQueueModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= ColumnCount)
        return QVariant();
    if (role == Qt::TextAlignmentRole) {
        if (section == ButtonColumn)
            return int(Qt::AlignCenter);
        return int(section == CompletedColumn || section == TotalColumn ? Qt::AlignRight
                                                                        : Qt::AlignLeft);
    }
    if (role != Qt::DisplayRole)
        return QVariant();
    switch (section) {
    case IdColumn:
        return tr("Id");
    case FromColumn:
        return tr("From");
    case ToColumn:
        return tr("To");
    case CompletedColumn:
        return tr("Completed");
    case TotalColumn:
        return tr("Total");
    default:
        return QString();
    }
}

Qt::ItemFlags DownloadQueueModel::flags(const QModelIndex &index) const
{
    if (!rowAt(index))
        return Qt::NoItemFlags;
    // The queue window opens its button editors in the last column.
    if (index.column() == ButtonColumn)
        return Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsEnabled;
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
}

void DownloadQueueModel::abort(int id)
{
    const int row = rowOfKey(id);
    if (row < 0)
        return;
    MLOG_INFO(downloadQueueModelLog,
              QStringLiteral("Abort : %1 : %2").arg(id).arg(m_rows.at(row).from));
    // No completion comes again for a job that has ended.
    if (m_rows.at(row).ended) {
        removeJob(id);
        return;
    }
    // Marked before the signal, so a completion that arrives while it is being handled already
    // finds the mark. The row itself stays until queue_completed() comes.
    m_aborted.insert(id);
    emit abort_please(id);
}

void DownloadQueueModel::clear(int id)
{
    const int row = rowOfKey(id);
    if (row < 0) {
        MLOG_WARN(downloadQueueModelLog, QStringLiteral("No such queue to clear : %1").arg(id));
        return;
    }
    const DownloadQueueRow &job = m_rows.at(row);
    // Equal counts are enough even before the completion arrives, and an ended job may go although
    // it fell short of its total. A completion that comes after the row has gone finds no row and
    // is ignored.
    if (!job.ended && job.completed != job.total) {
        MLOG_WARN(downloadQueueModelLog,
                  QStringLiteral("Cannot clear incomplete download : %1").arg(id));
        return;
    }
    removeJob(id);
}

void DownloadQueueModel::forEachRow(const std::function<void(const QModelIndex &)> &callback,
                                    int column) const
{
    // The callback must not add or remove rows: dropping the current one would shift the next into
    // its place, and the loop would skip it.
    for (int row = 0; row < m_rows.size(); ++row)
        callback(index(row, column));
}

void DownloadQueueModel::queue_started(int id, DownloadJobDescription description, CountPair total)
{
    // A repeated start refreshes the counts of the row already shown and leaves its paths alone.
    if (rowOfKey(id) >= 0) {
        queue_updated(id, total);
        return;
    }
    DownloadQueueRow row;
    row.to = description.path;
    row.from = description.uri;
    row.completed = total.completed;
    row.total = total.total;
    row.id = id;
    appendRow(row);
}

void DownloadQueueModel::queue_updated(int id, CountPair total)
{
    const int row = rowOfKey(id);
    if (row < 0) {
        MLOG_WARN(downloadQueueModelLog, QStringLiteral("Invalid update : %1").arg(id));
        return;
    }
    DownloadQueueRow &job = m_rows[row];
    job.completed = total.completed;
    job.total = total.total;
    emit dataChanged(index(row, 0), index(row, ColumnCount - 1));
}

void DownloadQueueModel::queue_completed(int id)
{
    const int row = rowOfKey(id);
    if (row < 0)
        return;
    // Set for aborted and finished jobs alike; from now on clear() accepts the job whatever its
    // counts, and abort() removes it directly.
    m_rows[row].ended = true;
    if (m_aborted.contains(id)) {
        removeJob(id);
        return;
    }
    // The time of completion is noted, not a deadline, so expire() works out the age at each
    // check.
    m_pending.append({id, m_clock()});
    // Restarting a running timer would put off the check for jobs already waiting.
    if (!m_expiryTimer.isActive())
        m_expiryTimer.start();
    emit rows_updated();
}

void DownloadQueueModel::expire()
{
    const qint64 now = m_clock();
    // The ids are collected first, because removeJob() changes m_pending and must not do so while
    // it is being looped over.
    QList<int> due;
    for (const PendingRemoval &pending : qAsConst(m_pending)) {
        // The limit itself still counts as young: a job aged exactly KeepCompletedSecs stays, and
        // one a second older goes at this check.
        const qint64 age = now - pending.completedAt;
        // A clock stepped back keeps the job until it is old enough again.
        if (age > KeepCompletedSecs)
            due.append(pending.id);
    }
    // An id listed twice does no harm, as the second call finds nothing left to remove.
    for (int id : qAsConst(due))
        removeJob(id);
}

void DownloadQueueModel::removeJob(int id)
{
    m_aborted.remove(id);
    // A job cleared before its time is up waits no more either.
    for (int at = m_pending.size() - 1; at >= 0; --at) {
        // The search goes on after a match, since a repeated queue_completed() can have listed the
        // id twice. Running backwards keeps the positions still to be visited unchanged.
        if (m_pending.at(at).id == id)
            m_pending.removeAt(at);
    }
    if (m_pending.isEmpty())
        m_expiryTimer.stop();
    // Looked up only now, because rows dropped earlier in the same expire() shift those below
    // them.
    const int row = rowOfKey(id);
    if (row >= 0)
        dropRow(row);
}
