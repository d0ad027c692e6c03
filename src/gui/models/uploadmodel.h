#pragma once

#include "foundation/count.h"
#include "gui/models/keyedrows.h"
#include "gui/models/uploaddata.h"

// The running and finished uploads, for the main window and the tray.
// Lives on the GUI thread, owned by the application object. So far it keeps
// the rows it is given and passes the overall progress on; the engine's
// observer that feeds it and the columns come with the views that show them.
class UploadModel : public KeyedRows<UploadData, int>
{
    Q_OBJECT

public:
    explicit UploadModel(QObject *parent = nullptr);

    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    // Sizes and rates in bytes (true) or bits (false).
    void setUseBytes(bool useBytes) { m_useBytes = useBytes; }
    bool useBytes() const { return m_useBytes; }

public slots:
    // A new row, or the new state of the row with the same upload id.
    void add(UploadData data);
    void rem(int uploadid);

signals:
    void uploadProgress(Count completed, Count total, qint64 bps);

private:
    bool m_useBytes = true;
};
