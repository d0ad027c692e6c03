#pragma once

#include <QAbstractListModel>

// The running and finished uploads, for the main window and the tray.
// Lives on the GUI thread, owned by the application object. So far it holds
// no rows; its rows come with the views that show them.
class UploadModel : public QAbstractListModel
{
    Q_OBJECT

public:
    explicit UploadModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    // Sizes and rates in bytes (true) or bits (false).
    void setUseBytes(bool useBytes) { m_useBytes = useBytes; }
    bool useBytes() const { return m_useBytes; }

private:
    bool m_useBytes = true;
};
