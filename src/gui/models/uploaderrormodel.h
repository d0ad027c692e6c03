#pragma once

#include "gui/models/keyedrows.h"
#include "upload/uploaderrormanager.h"

#include <QHash>

// The uploads that failed and wait for a retry, as the upload-error manager
// reports them: one row per failed upload in the order of arrival, five
// columns (id, path, file name, attempts, error), and the number of listed
// errors per Error type, which the application and the main window ask for
// the capacity errors. Lives on the GUI thread, owned by the application
// object; the manager's reports arrive as queued slot calls (BackupManager
// connects them by signature text) and the user's retry goes back to the
// manager through retryPlease.
class UploadErrorModel : public KeyedRows<UploadErrorManager::UploadError, int>
{
    Q_OBJECT

public:
    enum Column {
        IdColumn = 0,
        PathColumn = 1,
        FileNameColumn = 2,
        AttemptsColumn = 3,
        ErrorColumn = 4,
        ColumnCount = 5,
    };

    explicit UploadErrorModel(QObject *parent = nullptr);

    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section,
                        Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    // The number of listed upload errors of that Error type, 0 when none.
    int errorCount(int type) const { return m_counts.value(type); }
    // Replaces the counts per Error type (the rows stay as they are; their
    // later changes count from there), then emits errors_updated with the
    // number of all counted errors.
    void setErrorCounts(const QHash<int, int> &counts);

    // The last "/"-separated part of path: the whole path without a "/",
    // empty for a path ending in "/".
    static QString fileNameOf(const QString &path);

public slots:
    // A failed upload: listed with one attempt unless its id is listed
    // already (then nothing happens).
    void addErrorUpload(UploadErrorManager::UploadError error);
    // A listed upload failed again: its attempts and error follow the
    // record; nothing for an id not listed.
    void updateErrorUpload(UploadErrorManager::UploadError error);
    // The failed upload of that id is gone; nothing for an id not listed.
    void removeErrorUpload(int id);

signals:
    // The number of listed errors after every addition and removal.
    void errors_updated(int errorcount);
    // The user asks to retry the errors of that backup folder; -1 for all.
    void retryPlease(int id);

private:
    // Adds change to the count of the error's type.
    void count(const Error &error, int change);

    QHash<int, int> m_counts; // Error type -> listed errors of that type
};
