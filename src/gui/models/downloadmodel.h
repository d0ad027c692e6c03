#pragma once

#include "download/downloadmodelitem.h"
#include "foundation/count.h"
#include "gui/models/keyedrows.h"
#include "gui/models/transferratetracker.h"

#include <QTimer>

// The download table of the transfers page: one row per file download of
// the download queue (sync downloads and restores alike) with state,
// progress, speed, bytes done and size, and the overall download progress,
// pushed to the main window and the tray. New rows go above the block of
// failed ones at the bottom; a download that fails moves to the end, one
// being confirmed to the top. The download manager's reports arrive as
// queued slot calls (BackupManager connects them by signature); the model
// never calls back. Lives on the GUI thread; one instance, owned by the
// application object.
class DownloadModel : public KeyedRows<DownloadModelItem::Data, qint64>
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
    // The states a download manager's record carries.
    enum State {
        Queued = DownloadModelItem::Data::Queued,
        Confirming = DownloadModelItem::Data::Starting,
        Downloading = DownloadModelItem::Data::Downloading,
        Failed = 3,
        AuthError = 4,
        Completed = 5,
    };
    // The rate step: the tracker's interval.
    static constexpr int RateIntervalMs = 250;
    // The overall progress push while reports come in.
    static constexpr int ProgressIntervalMs = 100;

    explicit DownloadModel(QObject *parent = nullptr);

    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section,
                        Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // For the download delegate: the row's Progress value (0.0 outside the
    // list and where it has none); whether the row is being confirmed or
    // downloaded (false outside the list).
    double progressAt(int row) const;
    bool isRunningAt(int row) const;

    // Takes the setting "useBytes" as it is: true shows rates in bits
    // (Kbit/s, Mbit/s), false in bytes (KB/s, MB/s); from the next repaint.
    void setUseBytes(bool useBytes) { m_useBits = useBytes; }
    bool useBytes() const { return m_useBits; }

    // The State column's text of a state; empty for an unknown one.
    static QString stateText(int state);

public slots:
    // A new row, above the failed ones; a record for an id already shown is
    // taken as an update.
    void addDownload(DownloadModelItem::Data data);
    // The row's new state, its bytes back to 0; nothing else of the record
    // is taken over.
    void updateDownload(DownloadModelItem::Data data);
    // The running byte count of one file (total is not used).
    void addProgress(int id, qint64 bytes, qint64 total);
    void removeDownload(int id);
    // The download manager's overall counts; pushed at once only when the
    // total holds no file, else with the next progress tick.
    void setGlobalProgress(Count completed, Count total);

signals:
    void downloadProgress(Count completed, Count total, qint64 bps);

private:
    void push();
    void progressTick();
    void rateTick();
    void rowTicked(qint64 id);
    void startProgressTimer();
    QVariant display(const DownloadModelItem::Data &row, int column) const;

    bool m_useBits = true;
    QTimer m_rateTimer;
    TransferRateTracker m_tracker{RateIntervalMs};
    QTimer m_progressTimer;
    Count m_completed; // as last reported by the download manager
    Count m_total;
    qint64 m_rowBytes = 0; // the bytes done summed over all rows
};
