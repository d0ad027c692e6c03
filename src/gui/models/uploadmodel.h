#pragma once

#include "foundation/count.h"
#include "gui/models/keyedrows.h"
#include "gui/models/transferratetracker.h"
#include "gui/models/uploaddata.h"

#include <QTimer>

#include <memory>

namespace mupl {
class observer;
enum Action : int;
} // namespace mupl

// The upload table of the transfers page: one row per file the upload engine
// knows (name, state, progress, speed, bytes done, size), in arrival order,
// and the overall upload progress, pushed to the main window and the tray
// every 250 ms while rows exist. It learns everything from its own view of
// the process-wide upload observer (mupl::make_observer, made in the
// constructor) and never calls the engine. Lives on the GUI thread, where the
// observer's reports arrive queued; one instance, owned by the application
// object.
class UploadModel : public KeyedRows<UploadData, int>
{
    Q_OBJECT

public:
    enum Column {
        FilenameColumn = 0,
        StateColumn,
        ProgressColumn,
        SpeedColumn,
        CompletedColumn,
        SizeColumn,
        ColumnCount,
    };
    static constexpr int PushIntervalMs = 250;

    explicit UploadModel(QObject *parent = nullptr);
    ~UploadModel() override;

    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section,
                        Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    // For the upload delegate: the row's record, null outside the list; the
    // row's Progress value, 0.0 where it has none.
    const UploadData *itemAt(int row) const;
    double progressAt(int row) const;

    // Takes the setting "useBytes" as it is: true shows rates in bits
    // (Kbit/s, Mbit/s), false in bytes (KB/s, MB/s); from the next repaint.
    void setUseBytes(bool useBytes) { m_useBits = useBytes; }
    bool useBytes() const { return m_useBits; }

    // The row state of an upload phase the engine reports.
    static UploadData::UploadAction stateOf(mupl::Action action);
    // The State column's text of a row state; empty for an unknown one.
    static QString stateText(UploadData::UploadAction state);

public slots:
    // A new row; a row with that upload id already shown stays as it is.
    void add(UploadData data);
    void rem(int uploadid);

signals:
    void uploadProgress(Count completed, Count total, qint64 bps);

private:
    void update(int uploadid, mupl::Action action, qint64 completed, qint64 total);
    void setCounts(const Count &completed, const Count &total);
    void push();
    void pushTick();
    void rowTicked(qint64 uploadid);
    QVariant display(const UploadData &row, int column) const;

    Count m_completed; // as last reported, plus the sizes of rows removed since
    Count m_total;
    TransferRateTracker m_tracker{PushIntervalMs};
    QTimer m_pushTimer;
    bool m_useBits = true;
    std::shared_ptr<mupl::observer> m_observer;
};
