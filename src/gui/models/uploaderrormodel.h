#pragma once

#include <QAbstractListModel>
#include <QHash>

// The uploads that failed and wait for a retry.
// Lives on the GUI thread, owned by the application object. So far it holds
// no rows, only the number of current errors per error type; its rows come
// with the views that show them.
class UploadErrorModel : public QAbstractListModel
{
    Q_OBJECT

public:
    explicit UploadErrorModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    // The number of current upload errors of that Error type, 0 when none.
    int errorCount(int type) const { return m_counts.value(type); }
    // Replaces the counts per Error type, then emits errors_updated with
    // the number of all current errors.
    void setErrorCounts(const QHash<int, int> &counts);

signals:
    void errors_updated(int errorcount);

private:
    QHash<int, int> m_counts;
};
