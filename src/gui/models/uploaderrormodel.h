#pragma once

#include "gui/models/keyedrows.h"
#include "upload/uploaderrormanager.h"

#include <QHash>

// The uploads that failed and wait for a retry, as the upload-error manager
// reports them. Lives on the GUI thread, owned by the application object;
// the manager's reports arrive as queued slot calls. So far it keeps the
// failed uploads and their number per error type; the columns come with the
// views that show them.
class UploadErrorModel : public KeyedRows<UploadErrorManager::UploadError, int>
{
    Q_OBJECT

public:
    explicit UploadErrorModel(QObject *parent = nullptr);

    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    // The number of current upload errors of that Error type, 0 when none.
    int errorCount(int type) const { return m_counts.value(type); }
    // Replaces the counts per Error type, then emits errors_updated with
    // the number of all current errors.
    void setErrorCounts(const QHash<int, int> &counts);

public slots:
    // A new failed upload, or a new failure of one already listed.
    void addErrorUpload(UploadErrorManager::UploadError error);
    void updateErrorUpload(UploadErrorManager::UploadError error);
    // The failed upload of that file id is gone.
    void removeErrorUpload(int id);

signals:
    void errors_updated(int errorcount);
    // The user asks to retry the failed upload of that file id.
    void retryPlease(int id);

private:
    int rowOf(int id) const;
    // Adds change to the rows' count of the error's type.
    void count(const UploadErrorManager::UploadError &error, int change);

    QHash<int, int> m_counts;
    QHash<int, int> m_rowCounts; // the rows per error type, kept as they change
};
