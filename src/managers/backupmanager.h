#pragma once

#include <QObject>

class DownloadModel;
class DownloadQueueModel;
class MountpointModel;
class UploadErrorModel;
class UploadModel;

// Creates, wires, starts and stops the backup managers. Created by the
// application object on the GUI thread and moved to the backup thread; the
// models stay the application object's. So far it has its set-up slot and
// final-stop flag; the managers come with the backup work.
class BackupManager : public QObject
{
    Q_OBJECT

public:
    BackupManager(MountpointModel *folders,
                  UploadModel *uploads,
                  DownloadModel *downloads,
                  DownloadQueueModel *downloadQueue,
                  UploadErrorModel *uploadErrors,
                  QObject *parent = nullptr);

    // Set before an orderly shut-down: the next stop is the last one.
    void setFinalStop(bool finalStop) { m_finalStop = finalStop; }
    bool isFinalStop() const { return m_finalStop; }

public slots:
    // Builds the managers, on the backup thread.
    void prepare();

private:
    MountpointModel *m_folders;
    UploadModel *m_uploads;
    DownloadModel *m_downloads;
    DownloadQueueModel *m_downloadQueue;
    UploadErrorModel *m_uploadErrors;
    bool m_finalStop = false;
};
