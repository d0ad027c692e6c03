#pragma once

#include "download/downloadmodelitem.h"
#include "foundation/count.h"
#include "gui/models/keyedrows.h"

// The running and finished downloads, for the main window and the tray.
// Lives on the GUI thread, owned by the application object; the download
// manager's reports arrive as queued slot calls. So far it keeps the rows
// and passes the overall progress on; the columns, the rate and the
// progress timer come with the views that show them.
class DownloadModel : public KeyedRows<DownloadModelItem::Data, qint64>
{
    Q_OBJECT

public:
    explicit DownloadModel(QObject *parent = nullptr);

    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    // Sizes and rates in bytes (true) or bits (false).
    void setUseBytes(bool useBytes) { m_useBytes = useBytes; }
    bool useBytes() const { return m_useBytes; }

public slots:
    void addDownload(DownloadModelItem::Data data);
    void updateDownload(DownloadModelItem::Data data);
    void addProgress(int id, qint64 bytes, qint64 total);
    void removeDownload(int id);
    // The download manager's overall counts.
    void setGlobalProgress(Count completed, Count total);

signals:
    void downloadProgress(Count completed, Count total, qint64 bps);

private:
    int rowOf(qint64 id) const;

    Count m_completed;
    Count m_total;
    bool m_useBytes = true;
};
