/*
 * Turns the upload observer's reports into table rows and a periodic signal for the overall
 * progress. The handlers set in the constructor lead to add, update, rem and setCounts, which
 * change the rows, the counts and the rate tracker. While rows exist, a timer runs pushTick, which
 * advances the tracker and emits uploadProgress. Rows, tracker and timer have to change together:
 * add enters an upload in the list and the tracker and starts the timer, rem undoes this.
 */
#include "gui/models/uploadmodel.h"

#include "foundation/text.h"
#include "upload/mupl.h"
#include "upload/uploaddata.h"
#include "upload/uploadobserver.h"

UploadModel::UploadModel(QObject *parent)
    : KeyedRows([](const UploadData &row) { return row.uploadId; }, parent)
{
    // Registered by name so that queued connections can carry these types as arguments.
    qRegisterMetaType<UploadData>("UploadData");
    qRegisterMetaType<UploadData::UploadAction>("UploadData::UploadAction");
    Count::registerMetaTypes();
    setColumnCount(ColumnCount);

    m_pushTimer.setInterval(PushIntervalMs);
    // The tracker is built with this same interval. A coarse timer, Qt's default, may be off by 5
    // per cent, about 12 ms here.
    m_pushTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_pushTimer, &QTimer::timeout, this, &UploadModel::pushTick);
    m_tracker.setTickCallback([this](qint64 id, qint64, qint64, qint64) { rowTicked(id); });

    m_observer = mupl::make_observer();
    m_observer->on_added = [this](int id, QString path, mupl::Action, qint64 size) {
        UploadData row;
        // Without a "/" lastIndexOf gives -1, so mid(0) keeps the whole path; "/a/b.txt" gives
        // "b.txt".
        row.filename = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
        row.path = path;
        row.size = size;
        row.uploadId = id;
        add(row);
    };
    m_observer->on_updated = [this](int id, mupl::Action action, qint64 completed, qint64 total) {
        update(id, action, completed, total);
    };
    m_observer->on_removed = [this](int id) {
        rem(id);
    };
    m_observer->on_counts = [this](Count completed, Count total) {
        setCounts(completed, total);
    };
    // Per-tag counts are not shown.
    m_observer->on_tags = [](int, Count, Count) {
    };
}

// The observer goes first (the last member): no report reaches a model
// being taken apart.
UploadModel::~UploadModel() = default;

UploadData::UploadAction UploadModel::stateOf(mupl::Action action)
{
    // Several phases share one state, and a phase not listed here falls to Queued instead of being
    // an error.
    switch (action) {
    case mupl::None:
        return UploadData::Failed;
    case mupl::Checksumming:
        return UploadData::Checksumming;
    case mupl::Checksummed:
    case mupl::Waiting:
        return UploadData::Checksummed;
    case mupl::Ready:
        return UploadData::DataChanged;
    case mupl::Allocating:
        return UploadData::CheckingWithServer;
    case mupl::Uploading:
        return UploadData::Uploading;
    default:
        return UploadData::Queued;
    }
}

QString UploadModel::stateText(UploadData::UploadAction state)
{
    switch (state) {
    case UploadData::Queued:
    case UploadData::Checksummed:
    case UploadData::QueuedLater:
        return QObject::tr("Queued");
    case UploadData::Checksumming:
        return QObject::tr("Checksumming");
    case UploadData::RetryingChecksum:
        return QObject::tr("Retrying checksum");
    case UploadData::CheckingWithServer:
        return QObject::tr("Checking with server");
    case UploadData::Uploading:
        return QObject::tr("Uploading");
    case UploadData::Done:
        return QObject::tr("Done!");
    case UploadData::Failed:
        return QObject::tr("Error");
    case UploadData::DataChanged:
        return QObject::tr("Data changed. Waiting");
    }
    return QString();
}

QVariant UploadModel::data(const QModelIndex &index, int role) const
{
    const UploadData *row = rowAt(index);
    if (!row)
        return QVariant();
    if (role == Qt::ToolTipRole)
        return row->path;
    if (role == Qt::DisplayRole)
        return display(*row, index.column());
    return QVariant();
}

QVariant UploadModel::display(const UploadData &row, int column) const
{
    const bool uploading = row.action == UploadData::Uploading;
    const bool counting = uploading || row.action == UploadData::Checksumming;
    switch (column) {
    case FilenameColumn:
        return row.filename;
    case StateColumn:
        return stateText(row.action);
    case ProgressColumn:
        if (!counting)
            return QVariant();
        // A size of 0 or less would make the division meaningless, so it counts as no progress.
        // The cast keeps the fraction: 50 of 200 bytes gives 0.25, not 0.
        return row.size <= 0 ? 0.0 : static_cast<double>(row.completed) / row.size;
    case SpeedColumn:
        if (!uploading)
            return QVariant();
        return format_rate(m_tracker.stats(row.uploadId).rate, m_useBits) + QLatin1Char('s');
    case CompletedColumn:
        if (!counting && row.action != UploadData::Done)
            return QVariant();
        return format_size(row.completed);
    case SizeColumn:
        return format_size(row.size);
    default:
        return QVariant();
    }
}

QVariant UploadModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal)
        return QVariant();
    if (role == Qt::TextAlignmentRole) {
        // Both range checks rely on the order of the Column enum: Speed to Size align right,
        // Filename to Progress left. A column inserted in between takes the alignment of its
        // neighbours.
        if (section >= SpeedColumn && section <= SizeColumn)
            return int(Qt::AlignRight);
        if (section >= FilenameColumn && section < SpeedColumn)
            return int(Qt::AlignLeft);
        return QVariant();
    }
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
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
    case SizeColumn:
        return tr("Size");
    default:
        return QVariant();
    }
}

// An invalid index stands for the area outside the rows, so a drop is accepted there too.
Qt::ItemFlags UploadModel::flags(const QModelIndex &index) const
{
    // Neither selectable nor enabled: the upload delegate paints the rows.
    if (!index.isValid())
        return Qt::ItemIsDropEnabled;
    return Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled;
}

const UploadData *UploadModel::itemAt(int row) const
{
    // The pointer leads into m_rows itself: use it at once, as adding or removing rows may move or
    // destroy the record.
    return row >= 0 && row < m_rows.size() ? &m_rows.at(row) : nullptr;
}

double UploadModel::progressAt(int row) const
{
    const UploadData *item = itemAt(row);
    // An invalid QVariant, which display returns for a row that is neither uploading nor
    // checksumming, converts to 0.0.
    return item ? display(*item, ProgressColumn).toDouble() : 0.0;
}

void UploadModel::add(UploadData data)
{
    if (rowOfKey(data.uploadId) >= 0)
        return;
    // The tracker learns the id before the row appears, since a view may ask for the row's data as
    // soon as it is inserted.
    m_tracker.addItem(data.uploadId, data.size);
    appendRow(data);
    // Starting a running QTimer restarts its interval, so uploads added less than 250 ms apart
    // would keep putting off the push.
    if (!m_pushTimer.isActive())
        m_pushTimer.start();
}

void UploadModel::update(int uploadid, mupl::Action action, qint64 completed, qint64 total)
{
    const int row = rowOfKey(uploadid);
    if (row < 0)
        return;
    UploadData &item = m_rows[row];
    // Taken before the old value is overwritten. The tracker gets differences, not totals: reports
    // of 300 and then 500 bytes during the upload add 200.
    const qint64 delta = completed - item.completed;
    item.completed = completed;
    item.size = total;
    const UploadData::UploadAction state = stateOf(action);
    // Compares with the old action, so it has to be worked out before item.action is replaced. If
    // checksumming ended at 1000 bytes, the first Uploading report sets completed to 0, and a next
    // report of 300 then yields a delta of 300 rather than -700.
    const bool entering = state == UploadData::Uploading && item.action != UploadData::Uploading;
    item.action = state;
    if (entering) {
        // The body starts from nothing: what the report carries is the
        // phase before it, shown and counted from the next report on.
        item.completed = 0;
    } else if (state == UploadData::Uploading) {
        m_tracker.addProgress(uploadid, delta);
    }
    emit dataChanged(index(row, ProgressColumn), index(row, CompletedColumn));
}

void UploadModel::rem(int uploadid)
{
    // The size has to be read before dropRow, which takes the record away. A row uploading at 900
    // of 1000 bytes gave 900 to the last push and gives its full 1000 to the next, so the total
    // does not dip.
    const int row = rowOfKey(uploadid);
    if (row < 0)
        return;
    // The finished file stays counted until the observer's next counts.
    m_completed.bytes += m_rows.at(row).size;
    m_tracker.removeItem(uploadid);
    dropRow(row);
    if (m_rows.isEmpty()) {
        // Nothing is sent any more: the overall rate falls to 0 now, not
        // when the next uploads have filled its window.
        m_pushTimer.stop();
        m_tracker.resetGlobalRate();
    }
    // Sent at once, because after the last row the stopped timer brings no further push.
    push();
}

// The reported counts replace m_completed as a whole, which also drops the sizes rem has added
// since the previous report. Normally the next tick sends them; a total of no files is sent
// directly, as the timer may have stopped with the last row.
void UploadModel::setCounts(const Count &completed, const Count &total)
{
    m_completed = completed;
    m_total = total;
    if (total.files == 0)
        push();
}

void UploadModel::push()
{
    // Works on a copy, so the bytes of running uploads never pile up in m_completed. With 1000
    // bytes completed and two rows uploading at 200 and 300, 1500 is emitted and m_completed stays
    // 1000.
    Count completed = m_completed;
    for (const UploadData &row : qAsConst(m_rows)) {
        if (row.action == UploadData::Uploading)
            completed.bytes += row.completed;
    }
    emit uploadProgress(completed, m_total, m_tracker.globalRate());
}

void UploadModel::pushTick()
{
    // The tracker advances first, so that the rate push reads belongs to this tick.
    m_tracker.tick();
    push();
}

void UploadModel::rowTicked(qint64 uploadid)
{
    // The tracker's ids are 64 bits wide, but they came from int upload ids in add, so narrowing
    // loses nothing.
    const int row = rowOfKey(static_cast<int>(uploadid));
    if (row >= 0)
        emit dataChanged(index(row, ProgressColumn), index(row, SizeColumn));
}
