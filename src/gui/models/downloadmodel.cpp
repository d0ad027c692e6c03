/*
 * Keeps one table row per download and publishes row and overall progress from two timers. The
 * rate timer runs while there are rows and ticks the tracker, whose callback repaints a row's
 * figures; the progress timer is started by reports and stops itself once it finds the table
 * empty. The bytes of all rows are kept as a running sum, which push() adds to the manager's
 * count. Code that changes a row's transferred value, or adds or drops a row, must adjust
 * m_rowBytes too, or the overall figure drifts.
 */
#include "gui/models/downloadmodel.h"

#include "foundation/text.h"

namespace {

// Both states count as failed when addDownload() looks for the place of a new row.
bool isFailed(int state)
{
    return state == DownloadModel::Failed || state == DownloadModel::AuthError;
}

} // namespace

DownloadModel::DownloadModel(QObject *parent)
    : KeyedRows([](const DownloadModelItem::Data &row) { return row.id; }, parent)
    , m_rateTimer(this)
    , m_progressTimer(this)
{
    // Queued signal connections can only carry registered types.
    qRegisterMetaType<DownloadModelItem::Data>("DownloadModelItem::Data");
    Count::registerMetaTypes();
    setColumnCount(ColumnCount);

    m_rateTimer.setObjectName(QStringLiteral("rateTimer"));
    m_rateTimer.setInterval(RateIntervalMs);
    // A coarse timer may be off by 5 percent, about 12 ms here, while the tracker is built for a
    // fixed step of RateIntervalMs.
    m_rateTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_rateTimer, &QTimer::timeout, this, &DownloadModel::rateTick);
    m_progressTimer.setObjectName(QStringLiteral("progressTimer"));
    m_progressTimer.setInterval(ProgressIntervalMs);
    connect(&m_progressTimer, &QTimer::timeout, this, &DownloadModel::progressTick);
    // The tracker reports an id, not a row number, because rows move and disappear between ticks.
    m_tracker.setTickCallback([this](qint64 id, qint64, qint64, qint64) { rowTicked(id); });
}

QString DownloadModel::stateText(int state)
{
    switch (state) {
    case Queued:
        return QObject::tr("Queued...");
    case Confirming:
        return QObject::tr("Confirming");
    case Downloading:
        return QObject::tr("Downloading...");
    case Failed:
        return QObject::tr("Error...");
    case AuthError:
        return QObject::tr("AuthError");
    case Completed:
        return QObject::tr("Completed!");
    default:
        return QString();
    }
}

QVariant DownloadModel::data(const QModelIndex &index, int role) const
{
    const DownloadModelItem::Data *row = rowAt(index);
    if (!row)
        return QVariant();
    if (role == Qt::TextAlignmentRole)
        return int(index.column() >= SpeedColumn ? Qt::AlignRight : Qt::AlignLeft);
    if (role == Qt::DisplayRole)
        return display(*row, index.column());
    return QVariant();
}

QVariant DownloadModel::display(const DownloadModelItem::Data &row, int column) const
{
    const bool downloading = row.state == Downloading;
    const bool running = downloading || row.state == Confirming;
    switch (column) {
    case FilenameColumn:
        return row.name;
    case StateColumn: {
        const QString text = stateText(row.state);
        return text.isEmpty() ? QVariant() : QVariant(text);
    }
    case ProgressColumn:
        if (!running)
            return QVariant();
        // 50 of 200 bytes give 0.25. A size of 0 or less gives 0.0 instead of a division by zero
        // or a negative fraction.
        return row.size <= 0 ? 0.0 : static_cast<double>(row.transferred) / row.size;
    case SpeedColumn:
        if (!downloading)
            return QVariant();
        return format_rate(m_tracker.stats(row.id).rate, m_useBits) + QLatin1Char('s');
    case CompletedColumn:
        return running ? QVariant(format_size(row.transferred)) : QVariant();
    case SizeColumn:
        return format_size(row.size);
    default:
        return QVariant();
    }
}

QVariant DownloadModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= ColumnCount)
        return QVariant();
    if (role == Qt::TextAlignmentRole)
        return int(section >= SpeedColumn ? Qt::AlignRight : Qt::AlignLeft);
    if (role != Qt::DisplayRole)
        return QVariant();
    switch (section) {
    case FilenameColumn:
        return tr("Filename");
    case StateColumn:
        return tr("State");
    case ProgressColumn:
        return tr("Progress");
    case SpeedColumn:
        return tr("Speed");
    case CompletedColumn:
        return tr("Completed");
    default:
        return tr("Size");
    }
}

double DownloadModel::progressAt(int row) const
{
    if (row < 0 || row >= m_rows.size())
        return 0.0;
    return display(m_rows.at(row), ProgressColumn).toDouble();
}

bool DownloadModel::isRunningAt(int row) const
{
    if (row < 0 || row >= m_rows.size())
        return false;
    const int state = m_rows.at(row).state;
    return state == Confirming || state == Downloading;
}

void DownloadModel::addDownload(DownloadModelItem::Data data)
{
    if (rowOfKey(data.id) >= 0) {
        updateDownload(data);
        return;
    }
    // Directly below the last row that has not failed: new downloads stay
    // above the failed ones at the bottom.
    int position = m_rows.size();
    // With the states Downloading, Queued, Failed, Failed the position goes from 4 down to 2, so
    // the new row lands between Queued and the first Failed.
    while (position > 0 && isFailed(m_rows.at(position - 1).state))
        --position;
    m_rowBytes += data.transferred;
    // Done before the insert, since the new row makes views ask for its data, including the
    // tracker's rate.
    m_tracker.addItem(data.id, data.size);
    insertRowAt(position, data);
    if (!m_rateTimer.isActive())
        m_rateTimer.start();
}

void DownloadModel::updateDownload(DownloadModelItem::Data data)
{
    int row = rowOfKey(data.id);
    if (row < 0)
        return;
    DownloadModelItem::Data &item = m_rows[row];
    // The row's bytes leave the sum before they are reset: a sum of 500 with 200 in this row
    // becomes 300.
    m_rowBytes -= item.transferred;
    item.transferred = 0;
    item.state = data.state;
    // A move can leave item referring to another row, so from here on the row is known by its
    // number only. That number changes only if the move took place, so dataChanged names the right
    // row.
    if (data.state == Failed) {
        if (moveRowTo(row, m_rows.size() - 1))
            row = m_rows.size() - 1;
    } else if (data.state == Confirming) {
        if (moveRowTo(row, 0))
            row = 0;
    }
    // The state text changed too, not only the figures.
    emit dataChanged(index(row, StateColumn), index(row, SizeColumn));
    startProgressTimer();
}

void DownloadModel::addProgress(int id, qint64 bytes, qint64)
{
    // The manager's signal carries the id as int; widened, it matches only
    // the row of exactly that id.
    const int row = rowOfKey(static_cast<qint64>(id));
    if (row < 0)
        return;
    DownloadModelItem::Data &item = m_rows[row];
    const qint64 old = item.transferred;
    item.transferred = bytes;
    // bytes is a running total, so only the difference counts: going from 100 to 160 adds 60, and
    // a lower report subtracts.
    m_rowBytes += bytes - old;
    // Bytes reported in other states change the sum but do not count towards the speed.
    if (item.state == Downloading)
        m_tracker.addProgress(item.id, bytes - old);
    startProgressTimer();
}

void DownloadModel::removeDownload(int id)
{
    const int row = rowOfKey(static_cast<qint64>(id));
    if (row < 0)
        return;
    m_rowBytes -= m_rows.at(row).transferred;
    m_tracker.removeItem(id);
    dropRow(row);
    if (!m_rows.isEmpty())
        return;
    // Nothing is fetched any more: the overall rate falls to 0 now, not
    // when the next downloads have filled its window.
    m_rateTimer.stop();
    m_tracker.resetGlobalRate();
    // Pushed directly, because progressTick() sends nothing for an empty table.
    push();
}

void DownloadModel::setGlobalProgress(Count completed, Count total)
{
    m_completed = completed;
    m_total = total;
    // A total without files may come with an empty table, where no tick would deliver it.
    if (total.files == 0)
        push();
}

void DownloadModel::push()
{
    // The copy is raised, not the member; otherwise the row bytes would be added again at each
    // push.
    Count completed = m_completed;
    completed.bytes += m_rowBytes;
    emit downloadProgress(completed, m_total, m_tracker.globalRate());
}

void DownloadModel::progressTick()
{
    // removeDownload() leaves this timer running; it ends here, at its first tick without rows.
    if (m_rows.isEmpty()) {
        m_progressTimer.stop();
        return;
    }
    push();
}

void DownloadModel::rateTick()
{
    m_tracker.tick();
    // Sends the new rate at once, also for rows that have had no report yet and so have not
    // started the progress timer.
    progressTick();
}

void DownloadModel::rowTicked(qint64 id)
{
    const int row = rowOfKey(id);
    // The name and state columns are left out, as a tick changes only figures.
    if (row >= 0)
        emit dataChanged(index(row, ProgressColumn), index(row, SizeColumn));
}

void DownloadModel::startProgressTimer()
{
    // start() on a running timer begins its interval anew, so reports arriving faster than every
    // 100 ms would keep it from ever firing.
    if (!m_progressTimer.isActive())
        m_progressTimer.start();
}
